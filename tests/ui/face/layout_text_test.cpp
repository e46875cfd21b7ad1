// Option readers, natural widths and the text routines of the layout.
#include "ui/face/layout.h"

#include <gtest/gtest.h>

#include "ui/face/rasterize.h"

namespace {

namespace face = ovex::userland::face;

// Single widgets and plain strings are passed to the layout's helper functions, and the results
// are compared with fixed values or with widths measured at run time. The LayoutOptions tests
// cover how option text becomes numbers, truth values, colours and natural widths; the TextHelpers
// tests cover splitting, shortening, date text and wrapping. Because expected text widths come
// from the same measuring functions as the layout, the checks do not depend on the metrics of one
// font. Where a function reports through an output argument, the variable starts at the opposite
// value, so a call that does not write it fails.
std::shared_ptr<face::Widget> widget(const std::string& kind, const std::string& label,
                                     std::vector<std::pair<std::string, std::string>> opts = {},
                                     std::vector<std::string> words = {}) {
    auto w = std::make_shared<face::Widget>();
    w->kind = kind;
    w->label = label;
    w->opts = std::move(opts);
    w->words = std::move(words);
    return w;
}

std::int32_t W(const std::string& text, double px, bool bold = false) {
    return face::text_width(text, face::ui_font(px, bold, false));
}

TEST(LayoutOptions, IntegersFlagsAndTruth) {
    // Leading blanks and a sign are accepted and anything after the digits is ignored, so "200px"
    // reads as 200. Text without digits gives the fallback 5. The last case has twenty digits,
    // more than a 64-bit integer holds, and still has to end at the lower limit.
    struct Case {
        const char* text;
        std::int32_t want;
    } ints[] = {
        {"200px", 200}, {"  -12", -12}, {"+7", 7}, {"", 5}, {"px", 5},
        {"2000000000", 10000000},  // clamped so sums of sizes cannot overflow
        {"-99999999999999999999", -10000000},
    };
    for (const Case& c : ints) EXPECT_EQ(face::opt_int(*widget("x", "", {{"n", c.text}}), "n", 5), c.want) << c.text;
    EXPECT_EQ(face::opt_int(*widget("x", ""), "n", 5), 5);

    face::Runtime rt;
    face::Layout lay(rt);
    // The two readers differ on purpose in this table: an option with empty text or "off" counts
    // as a set flag for has_flag, but opt_bool reads it as false. Swapping one for the other
    // changes what such a widget does.
    struct Truth {
        const char* text;
        bool flag, opt;
    } truths[] = {{"", true, false}, {"off", true, false}, {"no", false, false}, {"0", false, false},
                  {"false", false, false}, {"yes", true, true}};
    for (const Truth& t : truths) {
        auto w = widget("x", "", {{"bold", t.text}});
        EXPECT_EQ(face::has_flag(*w, "bold"), t.flag) << t.text;
        bool out = !t.opt;
        // The return value says that the option is present; its truth comes back in out. An absent
        // option returns false and leaves out alone, so callers can preload it with their default.
        EXPECT_TRUE(lay.opt_bool(*w, "bold", out));
        EXPECT_EQ(out, t.opt) << t.text;
    }
    bool untouched = true;
    EXPECT_FALSE(lay.opt_bool(*widget("x", ""), "bold", untouched));
    EXPECT_TRUE(untouched);
    // A flag may also be a bare word with no option at all.
    EXPECT_TRUE(face::has_flag(*widget("x", "", {}, {"bold"}), "bold"));

    // Both colour options are set and the accent decides; six hex digits are given full opacity.
    // An accent that cannot be read yields the caller's fallback.
    EXPECT_EQ(lay.widget_colour(*widget("x", "", {{"color", "red"}, {"accent", "#102030"}}), 7), 0xff102030u);
    EXPECT_EQ(lay.widget_colour(*widget("x", "", {{"accent", "nonsense"}}), 7), 7u);

    // "needs" asks whether the field has any text other than blanks. A space and a tab count as
    // empty, but "0" counts as filled, although it is false as an option.
    rt.impl->fields["name"] = " \t";
    rt.impl->fields["zero"] = "0";
    EXPECT_TRUE(lay.is_disabled(*widget("button", "", {{"needs", "name"}})));
    EXPECT_FALSE(lay.is_disabled(*widget("button", "", {{"needs", "zero"}})));
    EXPECT_TRUE(lay.is_disabled(*widget("button", "", {{"needs", "missing"}})));
    EXPECT_TRUE(lay.is_disabled(*widget("button", "", {}, {"off"})));
}

TEST(LayoutOptions, IntrinsicWidths) {
    face::Runtime rt;
    face::Layout lay(rt);
    // A fit column is as wide as its widest child plus padding on both sides: 120 + 2 * 10 = 140.
    auto fit = widget("column", "", {{"pad", "10"}}, {"fit"});
    fit->children = {widget("x", "", {{"width", "80"}}), widget("x", "", {{"width", "120"}})};
    auto open = widget("column", "", {}, {"fit"});
    open->children = {widget("x", "", {{"width", "80"}}), widget("text", "grows")};
    // One child without a natural width makes the whole column open, even though its neighbour has
    // a fixed 80.
    auto open2 = widget("column", "", {}, {"fit"});
    open2->children = {widget("x", "", {{"width", "80"}}), widget("gauge", "")};
    // -1 means no natural width, which leaves the widget flexible. A width of 0 is a real answer,
    // while a negative one is passed over and the button falls back to its bare 36. An icon adds
    // 26 next to a label but 18 on its own, giving 54. A select takes its widest option plus 52,
    // and at least 96.
    struct Case {
        const char* what;
        std::shared_ptr<face::Widget> w;
        std::int32_t want;
    } cases[] = {
        {"button with icon", widget("button", "Go", {{"icon", "play"}}), 36 + W("Go", 15, true) + 26},
        {"icon button without label", widget("button", "", {{"icon", "play"}}), 54},
        {"left button label regular", widget("button", "Go", {{"align", "left"}}), 36 + W("Go", 15)},
        {"negative width falls through", widget("button", "", {{"width", "-5"}}), 36},
        {"chart width 0", widget("chart", "", {{"width", "0"}}), 0},
        {"width with letters", widget("chart", "", {{"width", "75abc"}}), 75},
        {"grow", widget("button", "x", {}, {"grow"}), -1},
        {"fit column with pad", fit, 140},
        {"fit column measures text children", open, std::max(80, W("grows", 15) + 4)},
        {"fit column with an open child", open2, -1},
        {"select drops blank items", widget("select", "", {{"options", "a, ,bb"}}),
         std::max({96, W("a", 14) + 52, W("bb", 14) + 52})},
        {"image without picture", widget("image", "", {{"src", "nothing"}}), 120},
        {"signal", widget("signal", "", {{"size", "21"}}), 26},
        {"heading", widget("heading", "Title"), W("Title", 22, true) + 4},
        {"unknown kind", widget("whatever", "x"), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(lay.intrinsic_width(*c.w), c.want) << c.what;
}

TEST(LayoutOptions, BackgroundsPlainOrGradient) {
    face::Runtime rt;
    face::Layout lay(rt);
    // Two colours, with blanks round the comma allowed, make a gradient item. A single colour does
    // not, and the second call falls back to a plain fill in the base colour passed last.
    lay.fill_background(*widget("x", "", {{"gradient", "red , #000"}}), 1, 2, 3, 4, 5, 0xff00ff00u);
    lay.fill_background(*widget("x", "", {{"gradient", "red"}}), 1, 2, 3, 4, 5, 0xff00ff00u);
    // Each call draws one item, so the two results can be read by index.
    ASSERT_EQ(rt.impl->draw_list.size(), 2u);
    EXPECT_EQ(rt.impl->draw_list[0].kind, 9);
    EXPECT_EQ(rt.impl->draw_list[0].colour, face::colour_by_name("red", 0));
    EXPECT_EQ(face::item_colour2(rt.impl->draw_list[0]), 0xff000000u);
    EXPECT_EQ(rt.impl->draw_list[1].kind, 2);
    EXPECT_EQ(rt.impl->draw_list[1].colour, 0xff00ff00u);
}

TEST(TextHelpers, SplitEllipsizeAndDates) {
    // Items are trimmed either way; the last argument decides whether a blank one between commas
    // is kept. An empty text gives no items even then, not one blank item.
    EXPECT_EQ(face::split_list(" a , ,b ", false), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(face::split_list(" a , ,b ", true), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(face::split_list("", true).empty());

    const face::FontKey f = face::ui_font(15, false, false);
    // The ellipsis is three bytes in UTF-8, which is why later checks compare the last three bytes
    // of a line.
    const std::string dots = "\xE2\x80\xA6";
    // No room at all gives an empty string that counts as cut, while an empty text is not cut at
    // any width. A width too small for the ellipsis still gets the ellipsis, so the result can be
    // wider than asked.
    struct Cut {
        std::string text;
        std::int32_t width;
        std::string want;
        bool cut;
    } cuts[] = {
        {"hello", 0, "", true},
        {"", 0, "", false},
        {"hello", 1000, "hello", false},
        {"hello world", 1, dots, true},  // narrower than the ellipsis
        {"hello world", W("hel", 15) + W(dots, 15), "hel" + dots, true},
    };
    for (const Cut& c : cuts) {
        bool cut = !c.cut;
        EXPECT_EQ(face::ellipsize(c.text, f, c.width, cut), c.want) << c.text << " in " << c.width;
        EXPECT_EQ(cut, c.cut) << c.text;
    }
    // Multi-byte characters are never split.
    bool cut = false;
    // Six characters of two bytes each, in one pixel less than they need, force a cut. One made in
    // the middle of a character would leave invalid UTF-8.
    const std::string accented = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    const std::string got = face::ellipsize(accented, f, W(accented, 15) - 1, cut);
    EXPECT_TRUE(face::is_valid_utf8(got));
    EXPECT_TRUE(cut);

    // Either ".." or a comma separates the two dates. Equal dates, or a missing second one, give a
    // single date, and text that is not a date comes back as it was.
    struct Range {
        const char* text;
        const char* mode;
        const char* want;
    } ranges[] = {
        {"2024-03-05..2024-04-01", "range", "Mar 5, 2024 \xE2\x80\x93 Apr 1, 2024"},
        {"2024-03-05,2024-03-05", "range", "Mar 5, 2024"},
        {"2024-03-05..", "range", "Mar 5, 2024"},
        {"2024-03-05..2024-04-01", "single", "Mar 5, 2024"},  // the leading date alone
        {"", "range", ""},
        {"soon", "range", "soon"},
    };
    for (const Range& r : ranges) EXPECT_EQ(face::date_range_text(r.text, r.mode), r.want) << r.text;
}

TEST(TextHelpers, WrapLines) {
    const face::FontKey f = face::ui_font(15, false, false);
    const std::int32_t ten = W("aaaaaaaaaa", 15);
    // Line breaks in the text are kept, including the empty line between two of them.
    // wrap_paragraph below drops such lines.
    EXPECT_EQ(face::wrap_lines("one\n\ntwo", f, 1000), (std::vector<std::string>{"one", "", "two"}));
    // Lines keep their trailing spaces; a long word breaks between characters.
    auto lines = face::wrap_lines("aaaa bbbb", f, W("aaaa ", 15));
    EXPECT_EQ(lines, (std::vector<std::string>{"aaaa ", "bbbb"}));
    lines = face::wrap_lines("aaaaaaaaaaaaaaaaaaaa", f, ten);
    ASSERT_GE(lines.size(), 2u);
    std::string joined;
    for (const std::string& l : lines) {
        // Checking each line's width and then the joined text shows that every piece fits and that
        // no character was lost, repeated or replaced by an ellipsis.
        EXPECT_LE(W(l, 15), ten);
        joined += l;
    }
    EXPECT_EQ(joined, "aaaaaaaaaaaaaaaaaaaa");
}

TEST(TextHelpers, WrapParagraph) {
    const face::FontKey f = face::ui_font(15, false, false);
    const std::int32_t lh = face::line_height(f) + 2;
    const std::string text = "alpha beta gamma delta epsilon zeta eta theta iota kappa";
    // The two spare pixels keep "alpha beta" on one line whatever the rounding, while a third word
    // does not fit.
    const std::int32_t width = W("alpha beta", 15) + 2;
    const std::string dots = "\xE2\x80\xA6";
    // Each run has its own runtime, so its list holds only that paragraph, and the list is copied
    // out before the runtime goes. An empty t stands for the default text, so the case without
    // words has to pass blanks.
    auto run = [&](int max_lines, int align = 0, const std::string& t = "") {
        face::Runtime rt;
        face::Layout lay(rt);
        const std::int32_t h = lay.wrap_paragraph(t.empty() ? text : t, 10, 20, width, f, 0xffffffffu, nullptr,
                                                  align, max_lines);
        return std::pair{h, rt.impl->draw_list};
    };
    // The text needs more than two lines, so the second one ends in an ellipsis and the height
    // stops at two lines.
    auto [h2, two] = run(2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(h2, 2 * lh);
    EXPECT_EQ(two[0].text, "alpha beta");
    EXPECT_EQ(two[1].y, 20 + lh);
    EXPECT_EQ(two[1].text.substr(two[1].text.size() - 3), dots);
    // A limit of 40 is more than ten words can use, so no line may be shortened and the height
    // follows the number of lines drawn.
    auto [h40, many] = run(40);
    EXPECT_GE(many.size(), 5u);
    for (const auto& d : many) EXPECT_EQ(d.text.find(dots), std::string::npos) << d.text;
    EXPECT_EQ(h40, static_cast<std::int32_t>(many.size()) * lh);
    // Blank lines collapse; no tokens still take one line.
    auto [hb, blank] = run(40, 0, "a\n\n\nb");
    EXPECT_EQ(blank.size(), 2u);
    EXPECT_EQ(hb, 2 * lh);
    // Nothing but blanks still returns one line of height, so the space does not collapse.
    EXPECT_EQ(run(40, 0, "   ").first, lh);
    // Right alignment puts the line's end at the box's end.
    auto [hr, right] = run(40, 2, "ab");
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(right[0].x + right[0].w, 10 + width);
    // A word wider than the line is cut with an ellipsis.
    auto [hw, wide] = run(40, 0, "supercalifragilisticexpialidocious");
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].text.substr(wide[0].text.size() - 3), dots);
}

}  // namespace
