// Colours: button states against an outside HLS conversion, the fixed
// colours that no argument changes, and each member's dark and light sets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "painter_support.h"
#include "support/oracle.h"
#include "oracle.h"

using namespace painter_test;
using namespace ovex::userland::velth::painters;

namespace {

// Checks red, green and blue one byte at a time against tol, then asks for the same alpha whatever
// tol is. With tol 1, 0xff2563eb and 0xff2564eb match because green differs by 1, while 0xfe2563eb
// against 0xff2563eb fails on the last line.
bool near_rgb(uint32_t a, uint32_t b, int tol) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > tol) return false;
    return (a >> 24) == (b >> 24);
}

}  // namespace

// All variant and state pairs go to Python in one run, one input line per pair, and the answers
// are matched to the painted buttons purely by their order.
TEST(PainterColors, ButtonStatesMatchAnOutsideHlsConversion) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import colorsys'");
    // Each input line holds a hex colour and a lightness shift. The script adds the shift to the
    // HLS lightness, clamps it to 0..1 and prints six hex digits. For "2563eb 0.08" the lightness
    // (37 + 235) / 2 / 255 = 0.533 becomes 0.613 with hue and saturation kept.
    const char* script =
        "import colorsys,sys\n"
        "for line in sys.stdin:\n"
        "    c,d=line.split(); c=int(c,16); d=float(d)\n"
        "    r,g,b=((c>>16)&255)/255,((c>>8)&255)/255,(c&255)/255\n"
        "    h,l,s=colorsys.rgb_to_hls(r,g,b); l=min(1,max(0,l+d))\n"
        "    r,g,b=colorsys.hls_to_rgb(h,l,s)\n"
        "    print('%02x%02x%02x'%(round(r*255),round(g*255),round(b*255)))\n";
    // The last two names expect the same base colour as "primary", so an unknown variant has to
    // fall back to it and not fail or stay unpainted.
    const struct {
        const char* variant;
        uint32_t bg;
    } variants[] = {{"primary", 0xff2563ebu}, {"secondary", 0xff334155u}, {"danger", 0xffdc2626u},
                    {"success", 0xff16a34au}, {"normal", 0xff2563ebu}, {"nonsense", 0xff2563ebu}};
    // The delta is on the 0..1 lightness scale. "active" and "pressed" must look alike, and
    // "focus" must leave the fill at its base colour.
    const struct {
        const char* state;
        double delta;
    } states[] = {{"hover", 0.08}, {"active", -0.08}, {"pressed", -0.08}, {"normal", 0}, {"focus", 0}};
    // Alpha is masked off because the script handles 24 bits only. std::hex stays set on the
    // stream but touches integers only, so the deltas are still written in decimal.
    std::ostringstream in;
    for (const auto& v : variants)
        for (const auto& s : states) in << std::hex << (v.bg & 0xffffff) << " " << s.delta << "\n";
    std::string path = velth_test::temp_path("painter-hls") + ".py";
    {
        // The inner block closes the stream, which flushes the script to disk before the
        // interpreter opens it.
        std::ofstream f(path);
        f << script;
    }
    auto out = velth_test::run_oracle("/usr/bin/python3 " + path, in.str());
    // Removed before the output is looked at, so that leaving the test early below does not leave
    // the script behind.
    std::remove(path.c_str());
    // Under Wine the Linux interpreter can start yet read nothing: no peer.
    if (!out || out->empty()) VELTH_PEER_MISSING("python3") << "the HLS peer gave no output here";
    std::istringstream lines(*out);
    // These loops must nest and run in the same order as the ones that filled the input, since a
    // line of output carries no name of its pair.
    for (const auto& v : variants)
        for (const auto& s : states) {
            SCOPED_TRACE(std::string(v.variant) + " " + s.state);
            std::string hex;
            lines >> hex;
            // The script prints no alpha, so the expected colour is made opaque here. If a line
            // were missing, hex would be empty and stoul would throw, so a short answer cannot
            // pass unnoticed.
            const uint32_t want = 0xff000000u | static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
            Board b(100, 40);
            // The label is empty so that no glyph can cover the pixel that is read.
            paint(bi_draw_button, b, {num(0), num(0), num(100), num(40), str(""), str(v.variant), str(s.state)});
            // The pixel is halfway along the button and just under its top edge. A tolerance of 1
            // absorbs different rounding when the two conversions go back to bytes.
            EXPECT_TRUE(near_rgb(b.at(50, 3), want, 1)) << std::hex << b.at(50, 3) << " vs " << want;
        }
    // Words only: a variant given as a number is ignored, and a ghost stays transparent.
    Board n(100, 40);
    paint(bi_draw_button, n, {num(0), num(0), num(100), num(40), str(""), make_int(3)});
    EXPECT_EQ(n.at(50, 3), 0xff2563ebu);
    // The board starts opaque black, so an unchanged centre means that even the hover state laid
    // no fill over it.
    Board ghost(100, 40, 0xff000000u);
    paint(bi_draw_button, ghost, {num(0), num(0), num(100), num(40), str(""), str("ghost"), str("hover")});
    EXPECT_EQ(ghost.at(50, 20), 0xff000000u);
    EXPECT_NE(ghost.at(50, 0), 0xff000000u);  // its border
}

// Each block passes or varies an argument that might plausibly change the colour, then expects the
// same constant.
TEST(PainterColors, FixedColoursStayWhateverIsPassed) {
    // The server icon's status lights.
    for (uint32_t color : {0xffff0000u, 0xff22c55eu, 0x00000000u}) {
        Board b(120, 120);
        paint(bi_draw_icon, b, {num(0), num(0), num(100), str("server"), make_int(color)});
        EXPECT_EQ(b.at(75, 32), 0xFF22C55Eu);
        EXPECT_EQ(b.at(75, 67), 0xFF22C55Eu);
    }
    // The grid's dirty marker and dirty text, and the NULL text.
    Board g(300, 120);
    // The dirty map is keyed by row index and column name, so "0:b" marks the second cell of the
    // first row. The first cell holds nil, which is what brings up the NULL text.
    paint(bi_draw_data_grid, g,
          {num(0), num(0), num(300), num(120), list({str("a"), map({{"name", str("b")}})}),
           list({list({Value(), str("WWWW")})}), make_int(-1), make_int(-1), Value(), Value(), num(0), num(0), Value(),
           make_bool(false), map({{"0:b", make_int(1)}})});
    EXPECT_EQ(g.at(160 + 120 - 4, 44), 0xfff59e0bu);  // the 4 x 4 marker of the dirty cell
    EXPECT_FALSE(g.any(0xfff59e0bu, 41, 43, 159, 65)); // the first cell is not dirty
    EXPECT_TRUE(g.any(0xff64748bu, 44, 45, 100, 62));  // "[NULL]"
    // Status bar connection dot in both themes.
    for (bool dark : {true, false})
        for (bool connected : {true, false}) {
            Board s(300, 24);
            paint(bi_draw_status_bar, s,
                  {num(0), num(0), num(300), num(24), str("h"), str("d"), str("q"), str("e"), make_bool(connected),
                   make_bool(dark)});
            // The expected value depends on connected alone; a dot that took its colour from the
            // theme would fail in one of the two dark passes.
            EXPECT_EQ(s.at(12, 12), connected ? 0xff10b981u : 0xffef4444u);
        }
}

TEST(PainterColors, DarkAndLightSets) {
    const Value tabs = list({str("q")}), one = list({str("x")});
    const struct {
        const char* what;
        NativeFn fn;
        std::vector<Value> args;  // after cv, before is_dark
        // The probe has to sit on plain background, away from labels, borders and icons. The menu
        // bar is read at x 290 of 300, for example, far right of its single short item.
        int px, py;
        uint32_t dark, light;
    } rows[] = {
        {"menu bar", bi_draw_menu_bar, {num(0), num(0), num(300), one, make_int(-1)}, 290, 12, 0xff1e293bu, 0xffe2e8f0u},
        {"tab bar", bi_draw_tab_bar, {num(0), num(0), num(300), tabs, make_int(0)}, 290, 12, 0xff0b1120u, 0xffe2e8f0u},
        {"active tab", bi_draw_tab_bar, {num(0), num(0), num(300), tabs, make_int(0)}, 24, 25, 0xff1e293bu, 0xfff8fafcu},
        {"toolbar", bi_draw_toolbar, {num(0), num(0), num(300), one, str("")}, 290, 20, 0xff1e293bu, 0xfff1f5f9u},
        {"status bar", bi_draw_status_bar,
         {num(0), num(0), num(300), num(24), str("h"), str("d"), str("q"), str("e"), make_bool(true)}, 295, 12,
         0xff0b1120u, 0xffe2e8f0u},
        {"window", bi_draw_window_frame, {num(10), num(10), num(200), num(100), str("t"), str("")}, 100, 80,
         0xff0f172au, 0xfff8fafcu},
        {"title bar", bi_draw_window_frame, {num(10), num(10), num(200), num(100), str("t"), str("")}, 180, 30,
         0xff1e293bu, 0xffe2e8f0u},
        {"nav panel", bi_draw_nav_tree, {num(0), num(0), num(200), num(150), one, str(""), num(0)}, 100, 140,
         0xff0f172au, 0xfff8fafcu},
        {"search box", bi_draw_nav_tree, {num(0), num(0), num(200), num(150), one, str(""), num(0)}, 180, 22,
         0xff1e293bu, 0xffffffffu},
        {"grid", bi_draw_data_grid,
         {num(0), num(0), num(300), num(200), one, list({}), make_int(-1), make_int(-1), Value(), Value(), num(0), num(0),
          Value()},
         200, 100, 0xff0f172au, 0xffffffffu},
        {"grid header", bi_draw_data_grid,
         {num(0), num(0), num(300), num(200), one, list({}), make_int(-1), make_int(-1), Value(), Value(), num(0), num(0),
          Value()},
         250, 20, 0xff1e293bu, 0xfff1f5f9u},
        {"designer", bi_draw_table_designer, {num(0), num(0), num(700), num(150), list({}), make_int(0), str("Fields")},
         300, 100, 0xff0f172au, 0xffffffffu},
        {"plan", bi_draw_query_plan, {num(0), num(0), num(300), num(150), list({})}, 150, 100, 0xff0f172au, 0xffffffffu},
        {"dialog", bi_draw_connection_dialog, {num(0), num(0), num(400), num(340), map({}), str("host")}, 200, 285,
         0xff0f172au, 0xffffffffu},
        {"input box", bi_draw_connection_dialog, {num(0), num(0), num(400), num(340), map({}), str("host")}, 350, 70,
         0xff1e293bu, 0xfff1f5f9u},
        {"editor", bi_draw_sql_editor, {num(0), num(0), num(300), num(100), str(""), make_int(0), make_int(0), make_int(0)},
         200, 60, 0xff0b0f19u, 0xffffffffu},
        {"gutter", bi_draw_sql_editor, {num(0), num(0), num(300), num(100), str(""), make_int(0), make_int(0), make_int(0)},
         5, 60, 0xff070a10u, 0xfff1f5f9u},
        {"popup", bi_draw_autocomplete_popup, {num(0), num(0), num(200), one, make_int(-1)}, 150, 10, 0xff1e293bu,
         0xffffffffu},
        {"popup active row", bi_draw_autocomplete_popup, {num(0), num(0), num(200), one, make_int(0)}, 150, 6,
         0xff0f172au, 0xffe0f2feu},
    };
    for (const auto& r : rows)
        for (bool dark : {true, false}) {
            SCOPED_TRACE(std::string(r.what) + (dark ? " dark" : " light"));
            Board b(720, 360);
            // Copied because the flag is appended for each theme while the table row is const and
            // used twice.
            std::vector<Value> args = r.args;
            // Arguments are positional, so a row must fill each optional slot before is_dark. That
            // is why the window rows carry an empty subtitle and the grid rows several nil values.
            args.push_back(make_bool(dark));
            ASSERT_EQ(paint(r.fn, b, args).err, "");
            uint32_t want = dark ? r.dark : r.light;
            EXPECT_EQ(b.at(r.px, r.py), want) << std::hex << b.at(r.px, r.py);
        }
    // Without is_dark the dark set is the default look.
    Board d(300, 30);
    // The same pixel and colour as the dark half of the "menu bar" row, reached here with both
    // optional arguments left out.
    paint(bi_draw_menu_bar, d, {num(0), num(0), num(300), list({})});
    EXPECT_EQ(d.at(290, 12), 0xff1e293bu);
}
