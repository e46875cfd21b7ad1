// Inline items and lines under the fixed font: white space, transforms,
// wrapping beside floats, ellipsis, alignment, vertical alignment, links.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "docs/layout/engine.h"
#include "layout_fixture.h"

namespace {

using namespace layout_test;

std::vector<std::string> texts(const Laid& l) {
    std::vector<std::string> out;
    for (const auto& it : l.doc->items)
        if (it.kind == web::kItemText) out.push_back(it.text);
    return out;
}

struct TextRow {
    const char* what;
    const char* body;
    std::vector<std::string> runs;
};

TEST(LayoutText, WhiteSpaceAndTransformsGiveTheseRuns) {
    const TextRow rows[] = {
        {"normal collapses runs of spaces", "<p>a  \n b</p>", {"a b"}},
        {"pre-line turns line feeds into breaks", "<p style='white-space:pre-line'>a\n\nb</p>", {"a", "b"}},
        {"pre keeps a tab as four spaces and drops CR", "<p style='white-space:pre'>x\ty\r</p>", {"x    y"}},
        {"capitalize starts words after non-letters", "<p style='text-transform:capitalize'>hello wide-world</p>",
         {"Hello Wide-World"}},
        {"capitalize after an upper-cased Latin-1 letter", "<p style='text-transform:capitalize'>\xC3\xA0"
                                                           "b</p>",
         {"\xC3\x80"
          "b"}},
        {"uppercase leaves the division sign", "<p style='text-transform:uppercase'>a\xC3\xB7\xC3\xA9</p>",
         {"A\xC3\xB7\xC3\x89"}},
        {"lowercase leaves the multiplication sign", "<p style='text-transform:lowercase'>A\xC3\x97\xC3\x89</p>",
         {"a\xC3\x97\xC3\xA9"}},
        {"visibility hidden removes the text", "<p>a<span style='visibility:hidden'>b</span>c</p>", {"ac"}},
        {"a closed details shows its first summary only",
         "<details><summary>s</summary><p>p</p><summary>t</summary>loose</details>", {"s", "loose"}},
        {"an open details shows everything", "<details open><summary>s</summary><p>p</p></details>", {"s", "p"}},
        {"generated inline text joins the line", "<p class=q>x</p>", {"[x"}},
    };
    for (const TextRow& row : rows) {
        SCOPED_TRACE(row.what);
        const Laid l = lay_out(page(row.body), ".q::before { content: '[' }");
        EXPECT_EQ(texts(l), row.runs);
    }
}

TEST(LayoutText, LinesWrapAlignAndStack) {
    // 10 px per character: "aaa bbb" is 70 px, so a 50 px box wraps it.
    Laid l = lay_out(page("<p style='width:50px;margin:0'>aaa bbb</p>"));
    ASSERT_NE(l.text("aaa"), nullptr);
    ASSERT_NE(l.text("bbb"), nullptr);
    EXPECT_EQ(l.text("aaa")->y, 0);
    EXPECT_EQ(l.text("bbb")->y, 18);
    EXPECT_EQ(l.text("bbb")->x, 0);
    EXPECT_EQ(l.box("p")->height, 36);
    // Centring 100 px of content in 301 starts 100 px in; right alignment
    // ignores the trailing space.
    l = lay_out(page("<p style='width:301px;margin:0;text-align:center'>abcdefghij</p>"
                     "<p style='width:100px;margin:0;text-align:right'>ab </p>"));
    EXPECT_EQ(l.text("abcdefghij")->x, 100);
    EXPECT_EQ(l.text("ab")->x, 80);
    // A line whose first word does not fit beside a left float moves below it.
    l = lay_out(page("<div style='width:150px'><div style='float:left;width:100px;height:40px'></div>"
                     "<p style='margin:0'>abcdefgh</p></div>"));
    EXPECT_EQ(l.text("abcdefgh")->x, 0);
    EXPECT_EQ(l.text("abcdefgh")->y, 40);
    l = lay_out(page("<div style='width:150px'><div style='float:left;width:100px;height:40px'></div>"
                     "<p style='margin:0'>abcd</p></div>"));
    EXPECT_EQ(l.text("abcd")->x, 100);
    EXPECT_EQ(l.text("abcd")->y, 0);
}

TEST(LayoutText, EllipsisCutsOverflowingWords) {
    // Nowrap with an ellipsis: the first overflowing word ends in "…" and
    // the rest of the line disappears.
    Laid l = lay_out(page("<p style='width:60px;margin:0;white-space:nowrap;text-overflow:ellipsis'>ab cdefgh ij</p>"));
    EXPECT_EQ(texts(l), std::vector<std::string>{"ab cd\xE2\x80\xA6"});
    // A single word wider than the line is cut to what fits with "…".
    l = lay_out(page("<p style='width:40px;margin:0'>abcdefghij</p>"));
    EXPECT_EQ(texts(l), std::vector<std::string>{"abc\xE2\x80\xA6"});
    // Under 16 px nothing fits with the ellipsis: the word stays whole.
    l = lay_out(page("<div style='width:8px'><p style='margin:0'>abcdefghij</p></div>"));
    EXPECT_EQ(texts(l), std::vector<std::string>{"abcdefghij"});
}

// 6.4 px a character, 3 px less for each "av" pair, rounded up as a whole:
// widths that do not add up character by character. `measured` counts the
// bytes handed to the callback.
web::FontCallbacks uneven_font(uint64_t* measured) {
    web::FontCallbacks f = fixed_font();
    f.advance = [measured](std::string_view text, const web::FontKey&) {
        *measured += text.size();
        double w = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) w += 6.4;
            if (i > 0 && text[i - 1] == 'a' && text[i] == 'v') w -= 3;
        }
        return static_cast<int>(std::ceil(w));
    };
    return f;
}

// The cut as the lines have always made it: the last character removed
// and the rest measured again, until the rest and "…" fit.
std::string cut_by_popping(const std::string& word, int limit) {
    uint64_t unused = 0;
    const web::FontCallbacks f = uneven_font(&unused);
    const web::FontKey key;
    const int dots = f.advance("\xE2\x80\xA6", key);
    std::string t = word;
    while (!t.empty() && f.advance(t, key) + dots > limit) {
        size_t n = t.size() - 1;
        while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
        t.resize(n);
    }
    return !t.empty() && t.size() < word.size() ? t + "\xE2\x80\xA6" : word;
}

Laid lay_out_uneven(const std::string& body, uint64_t& measured) {
    Laid l;
    l.doc->root = web::parse_markup(page(body));
    l.author = author_of(*l.doc->root, "");
    web::lay_out_document(*l.doc, l.author, uneven_font(&measured), 800, 0);
    return l;
}

TEST(LayoutText, OverlongWordsAreCutWhereRemovingCharactersOneByOneWould) {
    const struct {
        const char* word;
        int width;
    } rows[] = {
        {"abcdefghijklmnop", 40},
        {"abcdefghijklmnop", 47},
        {"avavavavavavavavav", 50},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 30},
        {"a\x80\x80\x80"
         "bcdefghijkl\xC3",
         33},
        {"\x80\x80\x80\x80\x80\x80", 16},
        {"abcdefghijklmnop", 100},  // fits whole
        {"abcdefghijklmnop", 8},    // nothing fits beside the ellipsis
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.word) + " in " + std::to_string(r.width));
        uint64_t measured = 0;
        const Laid l = lay_out_uneven(
            std::string("<p style='margin:0;width:") + std::to_string(r.width) + "px'>" + r.word + "</p>", measured);
        EXPECT_EQ(texts(l), std::vector<std::string>{cut_by_popping(r.word, std::max(r.width, 16))});
    }
}

TEST(LayoutText, AVeryLongWordIsMeasuredNearlyOnce) {
    // Removing one character at a time measured the word once per character.
    const std::string word(200000, 'x');
    for (const char* style : {"", "white-space:nowrap;text-overflow:ellipsis"}) {
        SCOPED_TRACE(style);
        uint64_t measured = 0;
        const Laid l =
            lay_out_uneven(std::string("<p style='margin:0;width:300px;") + style + "'>" + word + "</p>", measured);
        ASSERT_EQ(texts(l).size(), 1u);
        EXPECT_EQ(texts(l)[0], std::string(45, 'x') + "\xE2\x80\xA6");
        EXPECT_LT(measured, 3 * word.size());
    }
}

TEST(LayoutText, ControlTextIsCutToItsBox) {
    Laid l = lay_out(page("<input style='display:block;width:100px;padding:0;border:0' value='abcdefghijklmnop'>"));
    EXPECT_NE(l.text("abcdefghi\xE2\x80\xA6"), nullptr);
}

TEST(LayoutText, InlineBlocksShrinkAndMoveIntoTheLine) {
    // width 100, padding 10, margins 5: 130 under content-box, 110 under border-box.
    Laid l = lay_out(page("<p style='margin:0'><span style='display:inline-block;width:100px;padding:10px;"
                          "margin:0 5px;height:1px'></span>x</p>"
                          "<p style='margin:0'><span style='display:inline-block;width:100px;padding:10px;"
                          "margin:0 5px;height:1px;box-sizing:border-box'></span>y</p>"));
    EXPECT_EQ(l.text("x")->x, 130);
    EXPECT_EQ(l.text("y")->x, 110);
    ASSERT_NE(l.box("span"), nullptr);
    EXPECT_EQ(l.box("span")->x, 5);
    EXPECT_EQ(l.box("span")->width, 120);
    // An empty inline-block without size leaves nothing behind.
    l = lay_out(page("<p style='margin:0'><a href='u'><span style='display:inline-block'></span></a>z</p>"));
    EXPECT_EQ(l.box("span"), nullptr);
    EXPECT_EQ(l.text("z")->x, 0);
    // A shrink-to-fit inline-block is as wide as its text.
    l = lay_out(page("<p style='margin:0'><span style='display:inline-block;background:red'>abc def</span></p>"));
    EXPECT_EQ(l.box("span")->width, 70);
}

TEST(LayoutText, VerticalAlignShiftsBaselines) {
    auto offset_of = [](const char* align) {
        const Laid l = lay_out(page(std::string("<p style='margin:0;font-size:15px'>a<span style='display:inline-block;"
                                                "vertical-align:") +
                                    align + "'>b</span></p>"));
        return l.text("b")->y - l.text("a")->y;
    };
    EXPECT_EQ(offset_of("baseline"), 0);
    EXPECT_EQ(offset_of("super"), -6);  // trunc(15 / 3) + 1
    EXPECT_EQ(offset_of("sub"), 4);     // trunc(15 / 5) + 1
}

TEST(LayoutText, LinksCoverTheirRunsAndNest) {
    const Laid l = lay_out(page("<p style='margin:0'><a href='http://h/o'>out <a href='in'>in</a> back</a></p>"));
    ASSERT_EQ(l.doc->links.size(), 3u);
    EXPECT_EQ(l.doc->links[0].href, "http://h/o");
    EXPECT_EQ(l.doc->links[0].text, "out ");
    EXPECT_EQ(l.doc->links[1].text, "in");
    EXPECT_EQ(l.doc->links[2].href, "http://h/o");
    EXPECT_EQ(l.doc->links[2].x, 60);
    EXPECT_EQ(l.doc->links[0].height, 18);
    for (const auto& it : l.doc->items)
        if (it.kind == web::kItemText) {
            EXPECT_GE(it.link, 0) << it.text;
        }
}

TEST(LayoutText, InlineContainerHoldingABlockIsABlock) {
    const Laid l = lay_out(page("<a href='x'><div style='height:10px'>in</div></a>after"));
    ASSERT_NE(l.box("a"), nullptr);
    EXPECT_EQ(l.text("after")->y, 18);
}

}  // namespace
