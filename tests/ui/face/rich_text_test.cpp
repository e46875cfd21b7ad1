// The rich text flow: words from spans, word breaking, lines, alignment,
// code backgrounds, strike and link lines, merged runs and hit boxes.
#include <gtest/gtest.h>

#include "ui/face/rasterize.h"
#include "ui/face/rich_text.h"
#include "ui/face/theme.h"

namespace {

namespace face = ovex::userland::face;
using Span = ovex::userland::velth::markup::MarkdownSpan;

Span plain(const char* t) {
    Span s;
    s.text = t;
    return s;
}
Span bold(const char* t) {
    Span s = plain(t);
    s.bold = true;
    return s;
}
Span code(const char* t) {
    Span s = plain(t);
    s.code = true;
    return s;
}

struct Flow {
    face::Runtime rt;
    std::int32_t height = 0;
    std::int32_t run(const std::vector<Span>& spans, std::int32_t width, int align = 0, std::int32_t size = 15) {
        rt.impl->draw_list.clear();
        rt.hit_boxes.clear();
        face::Layout lay(rt);
        height = face::flow_rich_words(lay, face::rich_words(spans, size, false, 0xFF112233u), 10, 20, width,
                                       face::ui_font(size, false, false), align, nullptr);
        return height;
    }
    std::vector<const face::DrawItem*> of_kind(int kind) {
        std::vector<const face::DrawItem*> out;
        for (const auto& d : rt.impl->draw_list) {
            if (d.kind == kind) out.push_back(&d);
        }
        return out;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto* d : of_kind(4)) out.push_back(d->text);
        return out;
    }
};

const face::FontKey kBase = face::ui_font(15, false, false);
const std::int32_t kLine = face::line_height(kBase) + 2;

TEST(RichWords, SpansBecomeWordsRunsAndFlags) {
    // Bold straight into plain text is one word of two runs.
    auto w = face::rich_words({bold("ab"), plain("cd ef")}, 15, false, 0xFF000000u);
    ASSERT_EQ(w.size(), 2u);
    ASSERT_EQ(w[0].runs.size(), 2u);
    EXPECT_EQ(w[0].runs[0].text, "ab");
    EXPECT_EQ(w[0].runs[0].font, face::ui_font(15, true, false));
    EXPECT_EQ(w[0].runs[1].font, kBase);
    EXPECT_EQ(w[0].width, w[0].runs[0].width + w[0].runs[1].width);
    EXPECT_FALSE(w[0].space_before);
    EXPECT_TRUE(w[1].space_before);

    // Code: one size smaller (never below 10), mono, bold from the block;
    // a blank inside code before code is a code blank.
    auto c = face::rich_words({code("x y"), plain(" "), code("z")}, 10, true, 0);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].runs[0].font, face::ui_font(10, true, true));
    EXPECT_TRUE(c[1].code_space);
    EXPECT_TRUE(c[2].space_before);
    EXPECT_FALSE(c[2].code_space);  // that blank was outside code

    // Italic, strike and links; links take the readable accent.
    Span it = plain("i");
    it.italic = true;
    Span st = plain("s");
    st.strike = true;
    Span ln = plain("l");
    ln.href = "https://example.org";
    auto m = face::rich_words({it, plain(" "), st, plain(" "), ln}, 15, false, 0xFF445566u);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].runs[0].font.flags, face::kFontItalic);
    EXPECT_TRUE(m[1].runs[0].strike);
    EXPECT_TRUE(m[2].runs[0].link);
    const face::Palette& pal = face::current_palette();
    EXPECT_EQ(m[2].runs[0].colour, face::readable_colour(face::readable_colour(pal.accent, pal.panel), pal.bg));
    EXPECT_EQ(m[1].runs[0].colour, 0xFF445566u);

    // Line feeds are markers of their own; tabs are blanks.
    auto b = face::rich_words({plain("a\n\tb\n\nc")}, 15, false, 0);
    std::vector<std::string> shape;
    for (const auto& x : b) shape.push_back(x.hard_break ? "|" : (x.space_before ? "_" : "") + x.runs[0].text);
    EXPECT_EQ(shape, (std::vector<std::string>{"a", "|", "_b", "|", "|", "c"}));
}

TEST(RichWords, SplitPiecesFitAndOnlyTheFirstKeepsItsBlank) {
    auto words = face::rich_words({plain("x "), bold("abcdefghij"), plain("klmnopqrstuvwxyz")}, 15, false, 0);
    ASSERT_EQ(words.size(), 2u);
    const face::RichWord& wide = words[1];
    const std::int32_t limit = wide.width / 3;
    auto pieces = face::split_rich_word(wide, limit);
    ASSERT_GE(pieces.size(), 3u);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::int32_t sum = 0;
        for (const auto& r : pieces[i].runs) {
            joined += r.text;
            sum += r.width;
            EXPECT_EQ(r.width, face::text_width(r.text, r.font));
        }
        EXPECT_LE(pieces[i].width, limit) << i;
        EXPECT_EQ(pieces[i].width, sum) << i;
        EXPECT_EQ(pieces[i].space_before, i == 0);
        EXPECT_FALSE(pieces[i].code_space);
    }
    EXPECT_EQ(joined, "abcdefghijklmnopqrstuvwxyz");
    // Whole characters only, and a character wider than the limit still
    // gets a piece.
    auto u = face::split_rich_word(face::rich_words({plain("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")}, 15, false, 0)[0], 1);
    ASSERT_EQ(u.size(), 3u);
    EXPECT_EQ(u[1].runs[0].text, "\xE2\x82\xAC");
}

TEST(RichFlow, LinesHeightsAndAlignment) {
    Flow f;
    struct Row {
        std::vector<Span> spans;
        std::int32_t lines;
    } rows[] = {
        {{}, 1},                            // nothing still takes a line
        {{plain("a\n\nb")}, 3},              // two breaks: an empty line between
        {{plain("a\n")}, 1},                 // a break at the end opens no line
        {{plain("one two three")}, 1},
    };
    for (const Row& r : rows) EXPECT_EQ(f.run(r.spans, 400), r.lines * kLine) << r.spans.size();

    // Plain words of one style merge into one text item per line.
    f.run({plain("one two three")}, 400);
    EXPECT_EQ(f.texts(), std::vector<std::string>{"one two three"});
    const std::int32_t w3 = face::text_width("one two three", kBase);
    // Words wrap at the width: each line is one merged item.
    f.run({plain("one two three")}, face::text_width("one two", kBase));
    EXPECT_EQ(f.texts(), (std::vector<std::string>{"one two", "three"}));
    EXPECT_EQ(f.of_kind(4)[1]->y, 20 + kLine);

    // Centred and right-aligned lines; never a negative offset.
    f.run({plain("one two three")}, 400, 1);
    EXPECT_EQ(f.of_kind(4)[0]->x, 10 + (400 - w3) / 2);
    f.run({plain("one two three")}, 400, 2);
    EXPECT_EQ(f.of_kind(4)[0]->x, 10 + 400 - w3);
    f.run({plain("W")}, 1, 1);
    EXPECT_EQ(f.of_kind(4)[0]->x, 10);

    // A taller run raises its line; shorter runs centre in it.
    Flow g;
    face::Layout lay(g.rt);
    auto words = face::rich_words({plain("small ")}, 12, false, 0);
    auto big = face::rich_words({plain("big")}, 30, false, 0);
    words.insert(words.end(), big.begin(), big.end());
    const std::int32_t h = face::flow_rich_words(lay, words, 0, 0, 500, face::ui_font(12, false, false), 0, nullptr);
    const std::int32_t H = face::line_height(face::ui_font(30, false, false)) + 2;
    EXPECT_EQ(h, H);
    const std::int32_t small_h = face::line_height(face::ui_font(12, false, false)) + 2;
    EXPECT_EQ(g.rt.impl->draw_list[0].y, (H - small_h) / 2);
    EXPECT_EQ(g.rt.impl->draw_list[0].h, small_h);
}

TEST(RichFlow, CodeBackgroundsJoinAcrossCodeBlanksOnly) {
    Flow f;
    const face::Palette& pal = face::current_palette();
    // One code span with a blank inside: one box over both words.
    f.run({plain("see "), code("a b"), plain(" here")}, 500);
    auto boxes = f.of_kind(2);
    ASSERT_EQ(boxes.size(), 1u);
    auto outlines = f.of_kind(3);
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_EQ(outlines[0]->colour, face::mix_colour(pal.line_strong, pal.field, 0.6));
    EXPECT_EQ(boxes[0]->colour, pal.field);
    EXPECT_EQ(boxes[0]->radius, 4);
    auto texts = f.of_kind(4);
    ASSERT_EQ(texts.size(), 4u);  // "see", "a", "b", "here": code never merges
    EXPECT_EQ(boxes[0]->x, texts[1]->x - 2);
    EXPECT_EQ(boxes[0]->x + boxes[0]->w, texts[2]->x + texts[2]->w + 2);
    EXPECT_EQ(texts[2]->x, texts[1]->x + texts[1]->w + face::text_width(" ", face::ui_font(14, false, true)));
    // Two code spans with a plain blank between: two boxes.
    f.run({code("a"), plain(" "), code("b")}, 500);
    EXPECT_EQ(f.of_kind(2).size(), 2u);
    // Code straight after text with no blank stays in the same word and
    // gets a box of its own.
    f.run({plain("x"), code("y")}, 500);
    EXPECT_EQ(f.of_kind(2).size(), 1u);
    EXPECT_EQ(f.texts(), (std::vector<std::string>{"x", "y"}));
}

TEST(RichFlow, StrikeAndLinkLinesAndHitBoxes) {
    Flow f;
    Span st = plain("gone");
    st.strike = true;
    Span ln = plain("go");
    ln.href = "x";
    f.run({st, plain(" "), ln}, 500);
    auto texts = f.of_kind(4);
    auto lines = f.of_kind(0);
    ASSERT_EQ(texts.size(), 2u);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ((std::vector<int>{lines[0]->x, lines[0]->y, lines[0]->w, lines[0]->h}),
              (std::vector<int>{texts[0]->x, texts[0]->y + texts[0]->h / 2, texts[0]->w, 1}));
    EXPECT_EQ((std::vector<int>{lines[1]->x, lines[1]->y, lines[1]->w, lines[1]->h}),
              (std::vector<int>{texts[1]->x, texts[1]->y + texts[1]->h - 3, texts[1]->w, 1}));
    EXPECT_EQ(lines[1]->colour, texts[1]->colour);
    ASSERT_EQ(f.rt.hit_boxes.size(), 2u);
    const face::HitBox& hb = f.rt.hit_boxes[1];
    EXPECT_EQ(hb.id, "go");
    EXPECT_EQ(hb.whole, 0);
    EXPECT_EQ(hb.number, 15);
    EXPECT_EQ((std::vector<int>{hb.x, hb.y, hb.w, hb.h}), (std::vector<int>{texts[1]->x, texts[1]->y, texts[1]->w, texts[1]->h}));
}

TEST(RichFlow, WordWiderThanTheLineBreaksIntoFittingLines) {
    Flow f;
    const std::string longword(60, 'w');
    const std::int32_t width = 120;
    f.run({plain("a "), plain(longword.c_str())}, width);
    auto texts = f.of_kind(4);
    ASSERT_GE(texts.size(), 3u);
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_LE(texts[i]->w, width);
        EXPECT_EQ(texts[i]->y, 20 + static_cast<std::int32_t>(i) * kLine);
        if (i > 0) joined += texts[i]->text;
    }
    // A full-width first piece cannot join "a"; the pieces fill lines.
    EXPECT_EQ(texts[0]->text, "a");
    EXPECT_EQ(joined, longword);
    // No width at all: no breaking, each word on a line of its own.
    EXPECT_EQ(f.run({plain("ab cd")}, 0), 2 * kLine);
}

}  // namespace
