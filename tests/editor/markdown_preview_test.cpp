/*
 * Checks Markdown reading mode in three layers: lines turned into preview records, records drawn
 * as pixels, and the editor's choice of when to show them. The parsing tests compare kinds, texts
 * and spans directly. The drawing tests go through Reading, which paints a small buffer and counts
 * pixels of a given colour, so they judge where ink lies and not the shape of letters. The last
 * test opens real files and presses keys in an editor.
 */
#include "editor/markdown_preview.h"

#include <gtest/gtest.h>

#include "editor/code_editor.h"
#include "editor_files_fixture.h"

using namespace ovex::userland;
using K = PreviewLineKind;

namespace {

PreviewLine one(const std::string& line) {
    std::vector<PreviewLine> out;
    build_markdown_preview({line}, out);
    EXPECT_EQ(out.size(), 1u) << line;
    // The count check above does not stop the test, so an empty result gives a default record
    // instead of a read past the end.
    return out.empty() ? PreviewLine{} : out[0];
}

// Levels beyond three become Heading3, and a heading needs no space after its marks, while a list
// item does: "-item" is a paragraph. Two leading spaces make one indent step, so four give 2; the
// tab before "3. x" adds none. Markers are normalised, "*" to "-" and "12)" to "12.". A rule drops
// the text after it.
TEST(MarkdownPreview, LineKinds) {
    struct Case {
        const char* line;
        K kind;
        const char* text;
        int indent;
        const char* marker;
    } cases[] = {
        {"# Title", K::Heading1, "Title", 0, ""},
        {"### A", K::Heading3, "A", 0, ""},
        {"###### A", K::Heading3, "A", 0, ""},
        {"#", K::Heading1, "", 0, ""},
        {"#tag", K::Heading1, "tag", 0, ""},
        {"## Two", K::Heading2, "Two", 0, ""},
        {"  - item", K::Bullet, "item", 1, "-"},
        {"* star  gap", K::Bullet, "star  gap", 0, "-"},
        {"-item", K::Paragraph, "-item", 0, ""},
        {"12) step", K::Numbered, "step", 0, "12."},
        {"\t3. x", K::Numbered, "x", 0, "3."},
        {"2024 was", K::Paragraph, "2024 was", 0, ""},
        {"> > nested", K::Quote, "nested", 0, ""},
        {"--- title", K::Rule, "", 0, ""},
        {"*** bold ***", K::Rule, "", 0, ""},
        {"| a | b |", K::TableRow, "| a | b |", 0, ""},
        {"    deep", K::Paragraph, "deep", 2, ""},
        {" \t ", K::Blank, "", 0, ""},
        {"", K::Blank, "", 0, ""},
    };
    for (const Case& c : cases) {
        const PreviewLine p = one(c.line);
        EXPECT_EQ(p.kind, c.kind) << c.line;
        EXPECT_EQ(p.text, c.text) << c.line;
        EXPECT_EQ(p.indent, c.indent) << c.line;
        EXPECT_EQ(p.marker, c.marker) << c.line;
    }
}

// Five lines give three records because the two fence lines leave none. A code line keeps its
// leading spaces in the text, so its indent is 0, and it carries no spans.
TEST(MarkdownPreview, FencesGiveRawCodeLinesAndNoRecordOfTheirOwn) {
    std::vector<PreviewLine> out;
    build_markdown_preview({"```python", "    x = 1", "# not a heading", "  ~~~", "after"}, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].kind, K::CodeLine);
    EXPECT_EQ(out[0].text, "    x = 1");
    EXPECT_EQ(out[0].indent, 0);
    EXPECT_TRUE(out[0].spans.empty());
    EXPECT_EQ(out[1].kind, K::CodeLine);
    EXPECT_EQ(out[2].kind, K::Paragraph);
}

// The plain string is the span texts joined without their markers. A marker with no partner stays
// as literal text, and code wins over emphasis, so the stars inside backticks survive. Underscores
// count inside a word too: my_var_name loses both.
TEST(MarkdownPreview, InlineSpans) {
    using S = std::vector<PreviewSpan>;
    const TokenKind P = TokenKind::Plain, E = TokenKind::Emphasis, L = TokenKind::LinkText, C = TokenKind::Code;
    struct Case {
        const char* in;
        S spans;
        const char* plain;
    } cases[] = {
        {"see [docs](guide.md) now", {{"see ", P}, {"docs", L}, {" now", P}}, "see docs now"},
        {"a **b** c", {{"a ", P}, {"b", E}, {" c", P}}, "a b c"},
        {"`d`", {{"d", C}}, "d"},
        {"``", {}, ""},
        {"my_var_name", {{"my", P}, {"var", E}, {"name", P}}, "myvarname"},
        {"a * b", {{"a * b", P}}, "a * b"},
        {"**open", {{"**open", P}}, "**open"},
        {"__x__ _y_", {{"x", E}, {" ", P}, {"y", E}}, "x y"},
        {"`a **b**`", {{"a **b**", C}}, "a **b**"},
        {"[x] (y)", {{"[x] (y)", P}}, "[x] (y)"},
    };
    for (const Case& c : cases) {
        S spans;
        std::string plain;
        parse_inline_spans(c.in, spans, plain);
        EXPECT_EQ(spans, c.spans) << c.in;
        EXPECT_EQ(plain, c.plain) << c.in;
    }
}

// Members are initialised in declaration order, so px has to come before t, which draws into it.
struct Reading {
    std::shared_ptr<CodeEditor> ed = make_code_editor({});
    std::vector<std::uint32_t> px;
    PixelTarget t{px, 400, 300};
    static constexpr int X = 10, Y = 10, W = 300, H = 200;
    explicit Reading(std::vector<std::string> lines) {
        ed->lines = std::move(lines);
        // Clearing also sizes the empty vector to 400 by 300; drawing into a vector smaller than
        // its target does nothing.
        t.clear(0);
        ed->draw_preview(t, Y, H, X, W);
    }
    int count(std::uint32_t c, int y0, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = X + 1; x < X + W - 1; ++x) n += px[static_cast<std::size_t>(y) * 400 + x] == c;
        return n;
    }
    // Preview rows with ink: the 22-pixel steps from the first pen line.
    bool row_inked(int row) const {
        // Row 1, for example, starts at 10 + 14 + 22 = 46. Only 20 of the 22 pixels are counted. A
        // row has ink when fewer than 298 * 20 = 5960 of them show the background colour; the 298
        // must agree with the columns count visits.
        const int y0 = Y + 14 + 22 * row;
        return count(0xFF0D1117, y0, y0 + 20) < (W - 2) * 20;
    }
};

TEST(MarkdownReading, ParagraphsWrapAtSpacesAndLoseStylesOnlyWhenWrapped) {
    const std::uint32_t emphasis = editor_theme().token(TokenKind::Emphasis);
    Reading fits({"a **bold** word"});
    EXPECT_GT(fits.count(emphasis, Reading::Y, Reading::Y + Reading::H), 0);
    EXPECT_TRUE(fits.row_inked(0));
    EXPECT_FALSE(fits.row_inked(1));

    // The text grows from 15 to 147 characters, enough for at least three rows.
    std::string longer = "a **bold** word";
    for (int i = 0; i < 12; ++i) longer += " more words";
    Reading wraps({longer});
    EXPECT_EQ(wraps.count(emphasis, Reading::Y, Reading::Y + Reading::H), 0);
    EXPECT_TRUE(wraps.row_inked(0));
    EXPECT_TRUE(wraps.row_inked(1));
    EXPECT_TRUE(wraps.row_inked(2));

    // A word with no space to break at is cut where the fitting cuts it.
    Reading word({std::string(80, 'w')});
    EXPECT_TRUE(word.row_inked(0));
    EXPECT_TRUE(word.row_inked(1));
}

TEST(MarkdownReading, EmptyFilesSayLinesStepAndScrollStopsAtTheLast) {
    // Two fences produce no records, so the grey notice for an empty document appears. A blank
    // line does produce a record, so the next case shows no notice.
    Reading fences({"```", "```"});
    EXPECT_GT(fences.count(0xFF8E8E8E, Reading::Y + 14, Reading::Y + 30), 0);
    Reading blank({""});
    EXPECT_EQ(blank.count(0xFF8E8E8E, Reading::Y, Reading::Y + Reading::H), 0);
    EXPECT_FALSE(blank.row_inked(0));

    // A separator row draws nothing but takes its 22 pixels.
    Reading table({"|---|:-:|", "| a | b |"});
    EXPECT_FALSE(table.row_inked(0));
    EXPECT_TRUE(table.row_inked(1));

    Reading last({"# One", "two"});
    // Far past the last of two lines. The drawing must stop at "two", so the top row has ink but
    // none in the heading colour. The buffer is cleared first because the constructor has already
    // drawn the heading.
    last.ed->scroll_line = 9;
    last.t.clear(0);
    last.ed->draw_preview(last.t, Reading::Y, Reading::H, Reading::X, Reading::W);
    EXPECT_TRUE(last.row_inked(0));
    EXPECT_EQ(last.count(editor_theme().token(TokenKind::Heading), Reading::Y, Reading::Y + Reading::H), 0);
}

TEST(MarkdownReading, MarkdownFilesOpenInReadingModeAndCtrlPSwitches) {
    editor_test::FileFixture f;
    f.put("notes.md", "# Notes\n");
    f.put("code.c", "int x;\n");
    ASSERT_TRUE(f.ed->open_file(f.path("notes.md")));
    EXPECT_TRUE(f.ed->preview);
    f.ed->handle_key(keys::ctrl('p'), false, false);
    EXPECT_FALSE(f.ed->preview);
    EXPECT_EQ(f.ed->status, "editing");
    f.ed->handle_key(keys::ctrl('p'), false, false);
    EXPECT_EQ(f.ed->status, "reading");
    // Reading mode is on again at this point, so the check below shows that opening a C file turns
    // it off. Ctrl+P there only explains itself in the status line.
    ASSERT_TRUE(f.ed->open_file(f.path("code.c")));
    EXPECT_FALSE(f.ed->preview);
    f.ed->handle_key(keys::ctrl('p'), false, false);
    EXPECT_EQ(f.ed->status, "C has no preview - this is for Markdown");
}

}  // namespace
