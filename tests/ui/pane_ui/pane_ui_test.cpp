// The pane UI module's C++ side: the link check, accent colours, icon
// names and the FacePane record ui.pane fills in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "hal/env.h"
#include "support/script.h"
#include "ui/icons/icon_names.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/widget_values.h"
#include "ui/panes/memory_display.h"

using namespace ovex::userland::velth;
using velth_test::ScriptVm;

namespace {

// The table pins three rules of is_allowed_link: schemes match whatever their case, a path needs
// something other than a second slash after its first one, and a space, tab, quote, angle bracket,
// backtick or byte 0x7f refuses the text. The "/é" row shows that bytes above 0x7f are accepted in
// a path.
TEST(PaneUiLinks, AllowedAndRefusedLinks) {
    struct Case {
        std::string text;
        bool ok;
    };
    // The last two rows sit on either side of the length limit: a slash with 1999 letters passes,
    // while a slash with 2000 letters makes 2001 bytes and is refused. The count takes in the
    // leading slash.
    const Case cases[] = {
        {"https://x.org/a?b=1", true}, {"HTTPS://X.ORG", true}, {"Tel:+4412", true},
        {"sms:1", true},             {"MAILTO:a@b", true},      {"http://a", true},
        {"/app/page", true},         {"/é", true},              {"/", false},
        {"//evil.org", false},       {"ftp://a", false},        {"javascript:x", false},
        {"", false},                 {"/a b", false},           {"/a\"b", false},
        {"/a<b", false},             {"/a>b", false},           {"/a`b", false},
        {"/a\tb", false},            {"/a\x7f", false},         {"https:/x", false},
        {"/" + std::string(1999, 'a'), true},  // 2000 bytes
        {"/" + std::string(2000, 'a'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_allowed_link(c.text), c.ok) << c.text;
}

// Results are 0xAARRGGBB with the alpha forced to FF, so "#12345678" gives 0xFF123456. That leaves
// a plain 0 free to mean "no accent", which stays distinct from black at 0xFF000000.
TEST(PaneUiAccent, ColoursForOneOrBothThemes) {
    struct Case {
        const char* what;
        Value v;
        uint32_t light, dark;
    };
    // This map has no "dark" key, so its row expects 0 for dark: a theme that is left out gets no
    // accent instead of borrowing the other theme's colour. A plain string, by contrast, sets
    // both.
    Value map_light = make_map_value();
    map_light.map_obj()->set("light", make_string("#ff0000"));
    Value map_both = make_map_value();
    map_both.map_obj()->set("light", make_string("white"));
    map_both.map_obj()->set("dark", make_string("#000"));
    const Case cases[] = {
        {"eight digits lose their alpha", make_string("#12345678"), 0xFF123456u, 0xFF123456u},
        {"transparent is opaque black", make_string("transparent"), 0xFF000000u, 0xFF000000u},
        {"bad digits count as 0", make_string("#zz"), 0xFF000000u, 0xFF000000u},
        {"a light-only map", map_light, 0xFFFF0000u, 0u},
        {"both themes", map_both, 0xFFFFFFFFu, 0xFF000000u},
        {"nil is no accent", make_nil(), 0u, 0u},
        {"empty is no accent", make_string(""), 0u, 0u},
    };
    for (const Case& c : cases) {
        // Both start at 7, which no row expects, so an output that parse_accent fails to write
        // shows up even in the rows that expect 0.
        uint32_t light = 7, dark = 7;
        std::string err;
        ASSERT_TRUE(parse_accent(c.v, light, dark, err, "ui.set_accent")) << c.what << ": " << err;
        EXPECT_EQ(light, c.light) << c.what;
        EXPECT_EQ(dark, c.dark) << c.what;
    }
    uint32_t light = 0, dark = 0;
    std::string err;
    // An unknown name is an error, unlike "#zz" above, which still parses. The message opens with
    // the caller's name passed as the last argument, so the same parser can report for different
    // script functions.
    EXPECT_FALSE(parse_accent(make_string("nocolour"), light, dark, err, "ui.set_accent"));
    EXPECT_EQ(err, "ui.set_accent(): \"nocolour\" is not a colour (\"#rrggbb\" or a named one)");
}

// Names that share a number are aliases of one icon. The numbers go from 21 straight to 23, so do
// not take a row's position in the table for its icon number.
TEST(PaneUiIcons, EveryNameAndAlias) {
    const std::pair<int, std::vector<const char*>> table[] = {
        {1, {"terminal", "shell"}}, {2, {"code", "editor"}}, {3, {"database", "fast_tables", "tables"}},
        {4, {"browser", "globe", "web"}}, {5, {"email", "mail"}}, {6, {"inspector", "settings", "sliders"}},
        {7, {"cog", "gear"}}, {8, {"flame", "hot"}}, {9, {"box", "inventory", "sku"}}, {10, {"sql"}},
        {11, {"cluster", "nodes", "sys"}}, {12, {"search"}}, {13, {"play"}}, {14, {"stop"}},
        {15, {"close"}}, {16, {"minimize"}}, {17, {"maximize"}}, {18, {"arrowup", "up"}},
        {19, {"arrowdown", "down"}}, {20, {"arrowleft", "back", "left"}},
        {21, {"arrowright", "next", "right"}}, {23, {"cmd", "command"}}, {24, {"check"}},
        {25, {"spark", "sparkle"}}, {26, {"avatar", "user"}}, {27, {"power"}}, {28, {"reply"}},
        {29, {"reply_all", "replyall"}}, {30, {"forward"}}, {31, {"flag"}}, {32, {"delete", "trash"}},
        {33, {"archive"}}, {34, {"refresh", "sync"}}, {35, {"copy"}}, {36, {"sun"}}, {37, {"moon"}},
        {38, {"attachment", "paperclip"}}, {39, {"add", "plus"}}, {40, {"minus", "remove"}},
        {41, {"filter", "funnel"}}, {42, {"download", "export"}}, {43, {"first", "skipback"}},
        {44, {"last", "skipforward"}}, {45, {"columns"}}, {46, {"connect", "plug"}},
        {47, {"chevron", "chevrondown"}}, {48, {"chevronup"}}, {49, {"camera"}},
        {50, {"alert", "danger", "warning"}}, {51, {"floor", "map"}}, {52, {"mic", "microphone"}},
        {53, {"menu"}}, {54, {"chat", "message"}}, {55, {"send"}}, {56, {"eye", "show"}},
        {57, {"eye_off", "hide"}}, {58, {"computer", "desktop", "monitor"}}, {59, {"files", "folder"}},
        {60, {"chevron_right", "chevronright"}}, {61, {"edit", "pencil"}}, {62, {"share"}},
        {63, {"more"}}, {64, {"read", "sound", "speaker", "volume"}}, {65, {"print", "printer"}},
        {66, {"layers", "queue", "stack"}}, {67, {"card", "payment", "terminal_card"}},
        {68, {"call", "phone"}}, {69, {"bars", "chart", "report"}},
    };
    for (const auto& [number, names] : table)
        for (const char* name : names) EXPECT_EQ(icon_id(name), number) << name;
    // Lookup is exact: a capital letter or a space at either end makes a known name unknown.
    // Unknown names answer 0, which is why the icon numbers start at 1.
    for (const char* other : {"Trash", "TERMINAL", "trash ", " up", "", "return", "star", "arrow"})
        EXPECT_EQ(icon_id(other), 0) << other;
}

// Runs a program whose last value is a ui.pane result and hands back its
// FacePane.
std::shared_ptr<FacePane> pane_from(ScriptVm& s, const std::string& source) {
    auto r = s.run(source, "<test>", true);
    // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void. After a failed script the lookup still runs, so callers check the returned
    // pointer themselves.
    EXPECT_TRUE(r.ok) << r.error;
    return face_pane_of(*s.vm, r.value);
}

TEST(PaneUiPane, OptionsLandInTheRecord) {
    ovex::hal::set_env("VELTH_VIDEO", "dummy");
    ScriptVm s;
    auto p = pane_from(s,
                       "let v = fn() { ui.column([]) }\n"
                       "ui.pane({\"view\": v, \"refresh\": 2.5, \"shared\": 0, \"workers\": \"\", "
                       "\"css\": \"a\", \"style\": \"b\", \"theme\": \"odd\", \"machine\": \"m7\", "
                       "\"footer\": v, \"on_key\": v, \"accent\": {\"light\": \"#102030\"}, "
                       "\"watch\": {\"thing\": \"Order_2\", \"db\": {}, \"timeout\": 600}})");
    ASSERT_TRUE(p);
    // The fraction is cut off, not rounded up: 2.5 becomes 2.
    EXPECT_EQ(p->refresh_seconds, 2);
    // The number 0 and the empty string both come out as true here, whereas the later pane's
    // literal false turns shared off.
    EXPECT_TRUE(p->shared);
    EXPECT_TRUE(p->workers);
    // When "css" and "style" are both given, "css" wins; the pane without "css" further down takes
    // its value from "style".
    EXPECT_EQ(p->css, "a");
    EXPECT_EQ(p->theme, "odd");
    EXPECT_EQ(p->machine, "m7");
    EXPECT_EQ(p->watch_thing_name, "Order_2");
    // The given 600 is brought down to the upper limit of 60 seconds.
    EXPECT_EQ(p->watch_timeout, 60);
    // The script gave a map, but the record holds a native function named watch_thing in its
    // place, so a thing watch can be called like a function watch.
    ASSERT_EQ(p->watch.tag, ValueTag::Native);
    EXPECT_EQ(p->watch.native_obj()->name, "watch_thing");
    EXPECT_EQ(p->footer.tag, ValueTag::Fn);
    EXPECT_TRUE(p->header.is_nil());
    EXPECT_EQ(p->on_key.tag, ValueTag::Fn);
    EXPECT_EQ(p->runtime.accent_light, 0xFF102030u);
    EXPECT_EQ(p->runtime.accent_dark, 0u);
    EXPECT_FALSE(p->no_view);
    EXPECT_EQ(p->width, 640);

    struct Timeout {
        const char* given;
        int64_t held;
    };
    // Each given value is pasted into the source as script text, so "\"x\"" is a string there. 0
    // is raised to the lower limit of 1, 30.9 is cut to 30, and values that are not numbers fall
    // back to 10.
    for (const Timeout& t : {Timeout{"0", 1}, Timeout{"30.9", 30}, Timeout{"\"x\"", 10}, Timeout{"nil", 10}}) {
        auto w = pane_from(s, std::string("ui.pane({\"view\": fn() { 1 }, \"watch\": {\"thing\": \"T\", "
                                          "\"db\": {}, \"timeout\": ") +
                                  t.given + "}})");
        ASSERT_TRUE(w);
        EXPECT_EQ(w->watch_timeout, t.held) << t.given;
    }

    // A pane with only an "api" and no "view" is still valid. Its "refresh" is a string, not a
    // number, and therefore counts as 0.
    auto r = pane_from(s, "ui.pane({\"api\": {}, \"style\": \"b\", \"shared\": false, \"refresh\": \"9\"})");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->no_view);
    EXPECT_EQ(r->css, "b");
    EXPECT_FALSE(r->shared);
    EXPECT_EQ(r->refresh_seconds, 0);
    ASSERT_EQ(r->view.tag, ValueTag::Native);
    EXPECT_EQ(r->view.native_obj()->name, "no_view");
    std::string err;
    Value shown = s.vm->call(r->view, {}, err);
    EXPECT_EQ(shown.to_text(), "{widget: \"column\", opts: {}, children: []}");
    ovex::hal::unset_env("VELTH_VIDEO");
}

TEST(PaneUiPane, HostBindingsReachClockFilesAndClipboard) {
    // Built directly with a nil view and no script machine, which shows that the constructor alone
    // fills in these bindings.
    FacePane p(make_nil(), 10, 10);
    const ovex::userland::face::HostBindings& h = p.runtime.host;
    ASSERT_TRUE(h.clock && h.read_text_file && h.clipboard_get && h.clipboard_set);
    EXPECT_FALSE(h.store_put || h.web_get || h.write_file);

    const double now = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
    const double t = h.clock();
    // Going through int64_t and back drops any fraction, so equality proves that the clock gives
    // whole milliseconds.
    EXPECT_EQ(t, static_cast<double>(static_cast<int64_t>(t)));
    // The clock is read after now, and the wide margin of one minute keeps a slow machine from
    // failing the test while still catching a wrong unit or epoch.
    EXPECT_NEAR(t, now, 60000.0);

    // The é is spelled as its two UTF-8 bytes, so the read also covers a path outside ASCII.
    const auto file = std::filesystem::temp_directory_path() / "uimod_read_\xC3\xA9.txt";
    {
        // Binary mode keeps "\r\n" as written on every platform; the check below then shows that
        // the reader does not convert line ends either.
        std::ofstream out(file, std::ios::binary);
        out << "a\r\nb\0c";
    }
    // From C++20 on u8string() holds char8_t, hence the cast to the plain char that the binding's
    // std::string path takes.
    const std::string path = reinterpret_cast<const char*>(file.u8string().c_str());
    EXPECT_EQ(h.read_text_file(path), std::string("a\r\nb"));
    std::filesystem::remove(file);
    // A missing file reads as empty text, so a caller cannot tell it from an empty file by the
    // result.
    EXPECT_EQ(h.read_text_file(path), "");

    // The same bindings are used before and after a display is set, so they must look up the
    // current display at each call and not keep the one present at construction.
    set_display(nullptr);
    EXPECT_EQ(h.clipboard_get(), "");
    h.clipboard_set("ignored");  // no display: nothing happens
    MemoryDisplay display;
    set_display(&display);
    h.clipboard_set("copied");
    EXPECT_EQ(h.clipboard_get(), "copied");
    // The display is a local variable, so the global pointer to it has to be cleared before the
    // test returns.
    set_display(nullptr);
}

TEST(PaneUiPane, DriveFolderIsMadeFromTheEnvironment) {
    // Two levels are removed first, so the constructor has to create the parent as well as the
    // folder itself.
    const auto dir = std::filesystem::temp_directory_path() / "uimod_drive" / "deep";
    std::filesystem::remove_all(dir.parent_path());
    ovex::hal::set_env("VELTH_FACE_DRIVE", dir.string());
    FacePane p(make_nil(), 1, 1);
    // The variable is gone before the checks, so drive_dir must have been read and kept during
    // construction.
    ovex::hal::unset_env("VELTH_FACE_DRIVE");
    EXPECT_EQ(p.drive_dir, dir.string());
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    // The name carries its own leading slash, and the file still lands directly inside the drive
    // folder.
    p.write_drive_file("/error.txt", "x\n");
    {
        // Closed before the folder goes: Windows keeps an open file's folder.
        std::ifstream in(dir / "error.txt", std::ios::binary);
        std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, "x\n");
    }
    std::filesystem::remove_all(dir.parent_path());
}

}  // namespace
