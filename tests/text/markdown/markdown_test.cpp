// The Markdown reader: blocks, inline spans, the plain-text form, and
// nesting that hostile input cannot turn into a stack overflow.
#include <gtest/gtest.h>

#include "text/markdown/markdown.h"

using namespace ovex::userland::velth::markup;

namespace {

// Spans written compactly: text with its flags, e.g. "b:bold" or "i:x".
std::string spans_text(const std::vector<MarkdownSpan>& spans) {
    // Flags print in the fixed order b, i, s, c, then "@" and the target, then ":" and the text. A
    // plain span is therefore ":text", and adjacent spans are parted by "|", which makes a wrongly
    // split or merged span visible.
    std::string out;
    for (const MarkdownSpan& s : spans) {
        if (!out.empty()) out += "|";
        if (s.bold) out += "b";
        if (s.italic) out += "i";
        if (s.strike) out += "s";
        if (s.code) out += "c";
        // An empty target means the span is no link. The parser gives "[x]()" the target "#", so
        // it still shows up as a link here.
        if (!s.href.empty()) out.append("@").append(s.href);
        out.append(":").append(s.text);
    }
    return out;
}

TEST(MarkdownInline, SpansOfTheDialect) {
    // Two trailing spaces or a backslash make a line break; otherwise the newline becomes one
    // space, so "a \nb" ends up with two. Underscores inside a word are literal, but stars are
    // not: "2*3*4" sets the 3 in italics. A target runs to the first ")" and is cut at a space, so
    // "[a](b(x))" links to "b(x" and leaves ")" as text, while "[a](b [c](d)" links to "b". In
    // nested labels the outer target wins.
    const std::pair<const char*, const char*> cases[] = {
        {"a  \nb", ":a\nb"},
        {"a \nb", ":a  b"},
        {"a\nb", ":a b"},
        {"a\\\nb", ":a\nb"},
        {"**bold** and *it*", "b:bold|: and |i:it"},
        {"***x***", "bi:x"},
        {"*a **b** c*", "i:a |bi:b|i: c"},
        {"snake_case_name", ":snake_case_name"},
        {"_a_", "i:a"},
        {"2*3*4", ":2|i:3|:4"},
        {"x * a * y", ":x * a * y"},
        {"`a`", "c:a"},
        {"`` a ` b ``", "c:a ` b"},
        {"`unclosed", ":`unclosed"},
        {"~~del~~", "s:del"},
        {"~~ x~~", ":~~ x~~"},
        {"[x]()", "@#:x"},
        {"[a](<b>)", "@b:a"},
        {"[doc](/a/b title)", "@/a/b:doc"},
        {"![alt](/p.png)", ":!|@/p.png:alt"},
        {"[a [b](y)](d)", "@d:a |@d:b"},
        {"[a](b(x))", "@b(x:a|:)"},
        {"\\*not\\*", ":*not*"},
        {"\\a", ":\\a"},
        {"**a", ":**a"},
        {"[](x)", ""},
        {"*a *b* c", "i:a b|: c"},
        {"_a _b_ c_", "i:a b|: c"},
        {"*a *b *c", ":*a *b *c"},
        {"[a](x) \\[b](y)", "@x:a|: [b](y)"},
        {"[a \\] b](x)", "@x:a ] b"},
        {"", ""},
        // Links whose ")" search starts inside, after or before another's.
        {"[a]( [b](c)", "@[b](c:a"},
        {"[a](x) [b](", "@x:a|: [b]("},
        {"[a](b [c](d)", "@b:a"},
        {"[x](y) [a]( [b](c) [d](e)", "@y:x|: |@[b](c:a|: |@e:d"},
        {"[[a](b](c)", "@c:[a](b"},
        {"[a]([b](c)", "@[b](c:a"},
        {"[a](b)[c](", "@b:a|:[c]("},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(spans_text(parse_markdown_inline(in)), want) << in;
}

// A block case pairs a source text with the printed form of all its blocks.
struct BlockCase {
    const char* in;
    const char* want;  // one line per block: kind level quote marker ordered "spans"
};

// Prints every field the cases check, so a block that is split, merged or given the wrong depth
// changes the text. In the cases, kind 0 is a paragraph, 1 a heading, 2 a list item, 3 code, 4 a
// rule and 5 a table.
std::string blocks_text(const std::vector<MarkdownBlock>& blocks) {
    std::string out;
    for (const MarkdownBlock& b : blocks) {
        out.append(std::to_string(b.kind)).append(" ").append(std::to_string(b.level)).append(" ");
        out.append(std::to_string(b.quote_depth));
        if (!b.marker.empty()) out.append(" ").append(b.marker).append(b.ordered ? " o" : "");
        if (b.kind == kMdCode) out.append(" [").append(b.language).append("] ").append(b.code);
        if (b.kind == kMdTable) {
            // Alignment prints as a number per column: 1 is centred, 2 is right, and 0 covers both
            // left and unmarked.
            out += " align";
            for (int a : b.align) out.append(" ").append(std::to_string(a));
            for (const auto& row : b.rows) {
                out += " /";
                for (const auto& cell : row) out.append(" <").append(spans_text(cell)).append(">");
            }
        } else {
            out.append(" {").append(spans_text(b.spans)).append("}");
        }
        out += "\n";
    }
    return out;
}

TEST(MarkdownBlocks, BlocksOfTheDialect) {
    // An underline makes a heading of the whole paragraph above it, but "***" is a rule. A fence
    // closes only on a run at least as long as its opener, so "~~~" stays inside "~~~~" and the
    // block runs to the end of input. The fence's own indent comes off each code line as far as
    // the line has it: after two spaces, "    x" keeps two and " y" keeps none.
    const BlockCase cases[] = {
        {"", ""},
        {"\n  \n", ""},
        {"a\r\nb", "0 0 0 {:a b}\n"},
        {"Title\n===", "1 1 0 {:Title}\n"},
        {"a\nb\n---", "1 2 0 {:a b}\n"},
        {"---", "4 0 0 {}\n"},
        {"a\n***", "0 0 0 {:a}\n4 0 0 {}\n"},
        {"####### x", "0 0 0 {:####### x}\n"},
        {"###", "1 3 0 {}\n"},
        {"# a #", "1 1 0 {:a}\n"},
        {"# a#", "1 1 0 {:a#}\n"},
        {"#5", "0 0 0 {:#5}\n"},
        {"```js\ncode\n```", "3 0 0 [js] code {}\n"},
        {"~~~~\na\n~~~", "3 0 0 [] a\n~~~ {}\n"},
        {"  ```\n    x\n y\n```", "3 0 0 []   x\ny {}\n"},
        {"```\na\n\nb\n```", "3 0 0 [] a\n\nb {}\n"},
        {"> a\n> > b", "0 0 1 {:a}\n0 0 2 {:b}\n"},
        {"> a\nb", "0 0 1 {:a}\n0 0 0 {:b}\n"},
        {"> a\n>\n> b", "0 0 1 {:a}\n0 0 1 {:b}\n"},
        {"- a\n  - b\n- c", "2 0 0 \u2022 {:a}\n2 1 0 \u25AB {:b}\n2 0 0 \u2022 {:c}\n"},
        {"- a\n - b", "2 0 0 \u2022 {:a}\n2 0 0 \u2022 {:b}\n"},
        {"1. a\n   1. b", "2 0 0 1. o {:a}\n2 1 0 1. o {:b}\n"},
        {"x\n2. y", "0 0 0 {:x 2. y}\n"},
        {"- [ ] todo", "2 0 0 \u2610 {:todo}\n"},
        {"- [X]", "2 0 0 \u2611 {}\n"},
        {"1. [x] a", "2 0 0 1. o {:[x] a}\n"},
        {"- a\nb", "2 0 0 \u2022 {:a b}\n"},
        {"- a\n\nb", "2 0 0 \u2022 {:a}\n0 0 0 {:b}\n"},
        {"- a\n\n  b\n  c", "2 0 0 \u2022 {:a|:\n|:b|:\n|:c}\n"},
        {"| a | b |\n|:--|--:|\n| 1 |", "5 0 0 align 0 2 / <:a> <:b> / <:1> <>\n"},
        {"a | b\n--- | ---", "5 0 0 align 0 0 / <:a> <:b>\n"},
        {"a|b\n---", "1 2 0 {:a|b}\n"},
        {"`a|b` | c\n:-:|-", "5 0 0 align 1 0 / <c:a|b> <:c>\n"},
    };
    // For tables, the delimiter row must match the header's column count, or "a|b" over "---" is a
    // heading. Short rows are filled with empty cells, and a pipe inside a code span does not
    // split a cell.
    for (const BlockCase& c : cases) EXPECT_EQ(blocks_text(parse_markdown(c.in)), c.want) << c.in;
}

TEST(MarkdownText, PlainTextOfTheBlocks) {
    // List items keep a marker and two spaces of indent per level, and a task box is reduced to
    // "-". Cells are joined by tabs, a rule leaves no text, and a link keeps only its label.
    const std::pair<const char*, const char*> cases[] = {
        {"# Title\n\nSome *text*.", "Title\nSome text."},
        {"- a\n  - b\n1. c", "- a\n  - b\n1. c"},
        {"- [x] done", "- done"},
        {"a\n\n---\n\nb", "a\n\nb"},
        {"| a | b |\n|---|---|\n| c | d |", "a\tb\nc\td"},
        {"|  | x |\n|---|---|\n| y |  |", "x\ny\t"},
        {"```\nx\n  y\n```", "x\n  y"},
        {"> quoted", "quoted"},
        {"[label](/target)", "label"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(markdown_to_text(parse_markdown(in)), want) << in;
}

TEST(MarkdownNesting, DeepQuotesAndLabelsStopAtTheBound) {
    // Past the bound the remaining markers are text, and nothing recurses
    // further however deep the input goes.
    std::string quotes;
    for (int i = 0; i < 200000; ++i) quotes += "> ";
    quotes += "x";
    auto blocks = parse_markdown(quotes);
    // This must be an assertion, since the checks below index the first block.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].quote_depth, kMarkdownMaxNesting);
    // The depth stops exactly at the bound, and the first marker beyond it opens the text of the
    // paragraph.
    EXPECT_EQ(blocks[0].spans[0].text.substr(0, 4), "> > ");

    std::string three = "> > > a";
    EXPECT_EQ(parse_markdown(three)[0].quote_depth, 3);

    std::string labels;
    for (int i = 0; i < 200000; ++i) labels += "[";
    labels += "x";
    // Each label gets its own closer and target, so the input is balanced and only the depth is
    // unusual.
    for (int i = 0; i < 200000; ++i) labels += "](u)";
    auto spans = parse_markdown_inline(labels);
    ASSERT_FALSE(spans.empty());
    // Only the first span is checked: it must still be a link, however many of the brackets became
    // text.
    EXPECT_EQ(spans[0].href, "u");

    // Within the bound nested labels still link.
    EXPECT_EQ(spans_text(parse_markdown_inline("[[[x](a)](b)](c)")), "@c:x");
}

}  // namespace
