/*
 * Sends an editor pane the events a window would give it and reads the result from the code editor
 * inside. Events are Velth maps built by event(); PaneFixture::send hands them to the pane
 * together with its Vm, and the tests then look at the editor's lines, cursor, selection and
 * status. Several tests set those same fields directly first, so the pane and the test share one
 * editor. Key codes, the enlarging of a drawn view, the build command and the `velth edit` usage
 * line are checked on their own.
 */
#include "cli/editor_pane.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/vm/vm.h"
#include "support/run_process.h"

namespace velth = ovex::userland::velth;
using velth_cli::key_code;

namespace {

// Control with a letter gives its place in the alphabet, so z is 26; a letter or a space without
// control has no code and gives -1. Function keys count up from 4112, which makes f12 4112 + 11 =
// 4123. Names must match exactly: "F1", "f1x", "f0" and "f13" are refused.
TEST(EditorPaneKeys, KeyNamesToCodes) {
    struct Case {
        const char* name;
        bool ctrl;
        int code;
    } cases[] = {
        {"a", true, 1},      {"z", true, 26},       {"h", true, 8},       {"space", true, 4128},
        {"a", false, -1},    {"space", false, -1},  {"return", false, 13}, {"keypad enter", false, 13},
        {"pagedown", false, 4103}, {"f1", false, 4112}, {"f12", true, 4123}, {"f13", false, -1},
        {"f0", false, -1},   {"F1", false, -1},     {"f1x", false, -1},   {"escape", false, 27},
    };
    for (const auto& c : cases) EXPECT_EQ(key_code(c.name, c.ctrl), c.code) << c.name;
}

velth::Value event(std::initializer_list<std::pair<const char*, velth::Value>> fields) {
    auto m = std::make_shared<velth::MapObj>();
    for (const auto& [k, v] : fields) m->set(k, v);
    return velth::make_map_value(m);
}

// ASSERT_TRUE in send returns from send alone, so after a refused event the test is marked failed
// but goes on with its next line.
struct PaneFixture {
    velth::Vm vm;
    std::string err;
    std::shared_ptr<velth_cli::EditorPane> pane =
        velth_cli::make_editor_pane(ovex::userland::make_code_editor({}));
    void send(const velth::Value& e) { ASSERT_TRUE(pane->handle_event(vm, e, err)); }
};

TEST(EditorPaneEvents, WheelKeepsTheFractionAndRightPressesDoNothing) {
    PaneFixture f;
    auto& ed = *f.pane->editor;
    ed.lines.assign(100, "x");
    ed.scroll_line = 10;
    // Two turns of -0.4 add up to -0.8, less than a whole step, so nothing moves. The third makes
    // -1.2: the whole step scrolls 3 lines, from 10 to 13, and -0.2 stays in wheel_rest for the
    // next event.
    for (int i = 0; i < 2; ++i) f.send(event({{"type", velth::make_string("wheel")}, {"dy", velth::make_real(-0.4)}}));
    EXPECT_EQ(ed.scroll_line, 10);
    f.send(event({{"type", velth::make_string("wheel")}, {"dy", velth::make_real(-0.4)}}));
    EXPECT_EQ(ed.scroll_line, 13);
    EXPECT_NEAR(f.pane->wheel_rest, -0.2, 1e-9);
    // The cursor comes along to the new scroll line.
    EXPECT_EQ(ed.cursor_line, 13);

    // Cleared first, so that a right press taking the focus would show.
    f.pane->focused = false;
    f.send(event({{"type", velth::make_string("mouse_down")}, {"button", velth::make_string("right")}}));
    EXPECT_FALSE(f.pane->focused);
}

TEST(EditorPaneEvents, PressesPlaceTheCursorAndDragsSelect) {
    PaneFixture f;
    auto& ed = *f.pane->editor;
    ed.lines = {"hello world", "second"};
    std::vector<uint32_t> canvas;
    f.pane->draw(f.vm, canvas, 1000, 600, f.err);
    // Laid out at the size just drawn, so the positions computed below fit what the pane shows.
    const auto l = ed.layout(1000, 600);
    // Gives a point at the left edge of column `col` and 5 pixels down into row `row`, with rows
    // 22 pixels high.
    const auto at = [&](const char* type, int col, int row) {
        return event({{"type", velth::make_string(type)},
                      {"x", velth::make_int(l.text_x + col * l.char_width)},
                      {"y", velth::make_int(l.top + 6 + row * 22 + 5)}});
    };
    f.send(at("mouse_down", 6, 0));
    EXPECT_TRUE(f.pane->focused);
    EXPECT_TRUE(f.pane->dragging);
    EXPECT_EQ(ed.cursor_col, 6);
    f.send(at("mouse_up", 6, 0));
    EXPECT_FALSE(f.pane->dragging);
    // A plain press selects nothing: typing inserts, it does not replace.
    f.send(event({{"type", velth::make_string("text")}, {"text", velth::make_string("big ")}}));
    EXPECT_EQ(ed.lines[0], "hello big world");
    f.send(at("mouse_down", 0, 1));
    f.send(at("mouse_move", 3, 1));
    f.send(at("mouse_up", 3, 1));
    // The drag from column 0 to column 3 takes the three characters between them; the one at
    // column 3 is left out.
    EXPECT_EQ(ed.selected_text(), "sec");
    EXPECT_EQ(canvas.size(), 1000u * 600u);
    EXPECT_EQ(canvas[0], 0xFF171717u);
}

// At scale 2 every logical pixel becomes an exact 2 x 2 block.
TEST(EditorPaneDraw, ScaleTwoGivesWholeBlocks) {
    auto ed = ovex::userland::make_code_editor({});
    ed->lines = {"int x = 1; // scaled", "\t\xC3\xA9"};
    std::vector<uint32_t> view;
    ovex::userland::PixelTarget t{view, 600, 400};
    ed->draw(t, {});
    std::vector<uint32_t> canvas;
    // Twice 600 x 400 is 1200 x 800, so this canvas has one column and one row to spare. They
    // repeat the view's last pixels: x = 1200 halves to 600 and is held at 599.
    velth_cli::enlarge_view(view, 600, 400, 2, canvas, 1201, 801);
    ASSERT_EQ(canvas.size(), 1201u * 801u);
    int mismatches = 0;
    for (int y = 0; y < 801; ++y)
        for (int x = 0; x < 1201; ++x)
            mismatches += canvas[y * 1201 + x] != view[std::min(y / 2, 399) * 600 + std::min(x / 2, 599)];
    EXPECT_EQ(mismatches, 0);
    // The blocks would match on a blank view too, so this asks for a colour that must have been
    // drawn.
    EXPECT_NE(std::count(view.begin(), view.end(), 0xFF161B22u), 0);
}

TEST(EditorPaneEvents, KeysAndTextReachTheEditor) {
    PaneFixture f;
    auto& ed = *f.pane->editor;
    ed.lines = {"a", "b"};
    ed.cursor_line = 1;
    f.send(event({{"type", velth::make_string("key")}, {"key", velth::make_string("up")}, {"alt", velth::make_bool(true)}}));
    EXPECT_EQ(ed.lines, (std::vector<std::string>{"b", "a"}));
    f.send(event({{"type", velth::make_string("text")}, {"text", velth::make_string("é")}}));
    EXPECT_EQ(ed.lines[0], "éb");
}

TEST(EditorPaneCommands, BuildReportsTheFirstErrorAndTheCount) {
    PaneFixture f;
    auto& ed = *f.pane->editor;
    ed.language = ovex::userland::lang::Markdown;
    f.pane->run_command("build");
    EXPECT_EQ(ed.status,
              "Build compiles a Velth file here; build Markdown from a terminal (the OVEX desktop's Build runs cmake --build build)");
    ed.language = ovex::userland::lang::Velth;
    ed.lines = {"let a = 1", "let = 2", "let = 3", "let = 4"};
    f.pane->run_command("build");
    EXPECT_TRUE(ed.status.starts_with("line 2: ")) << ed.status;
    EXPECT_TRUE(ed.status.ends_with(" (3 errors)")) << ed.status;
    EXPECT_EQ(ed.cursor_line, 1);
    ed.lines = {"let a = 1"};
    f.pane->run_command("build");
    EXPECT_EQ(ed.status, "compiled: no errors");
    f.pane->run_command("lint");
    EXPECT_EQ(ed.status, "not a command this editor runs: lint");
}

}  // namespace

namespace {

TEST(EditCommand, TwoWordsGiveTheUsageLine) {
    const auto r = velth_test::run_shell(velth_test::sh_quote(VELTH_EXE) + " edit a b");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "velth edit [file | folder]\n");
}

}  // namespace
