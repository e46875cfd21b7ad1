// The Markdown reader: block records, inline spans and a plain-text form.
// Its users lay out, paint or write the blocks themselves, so the fields
// below are the interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::userland::velth::markup {

struct MarkdownSpan {
    std::string text;  // a line feed is a hard break (never in code)
    bool bold = false;
    bool italic = false;
    bool strike = false;
    bool code = false;
    std::string href;  // empty: no link
};

enum MarkdownBlockKind : int32_t {
    kMdParagraph = 0,
    kMdHeading = 1,
    kMdListItem = 2,
    kMdCode = 3,
    kMdRule = 4,
    kMdTable = 5,
};

struct MarkdownBlock {
    int32_t kind = kMdParagraph;
    int32_t level = 0;        // heading level, or list depth
    int32_t quote_depth = 0;  // enclosing block quotes
    std::string marker;       // list items
    bool ordered = false;
    std::vector<MarkdownSpan> spans;
    std::string code;
    std::string language;
    std::vector<std::vector<std::vector<MarkdownSpan>>> rows;  // first row is the header
    std::vector<int32_t> align;                                // 0 default, 1 centre, 2 right
};

// Block quotes and link labels nest at most this deep; a deeper ">" or "["
// is text, so hostile input cannot exhaust the stack.
inline constexpr int kMarkdownMaxNesting = 32;

std::vector<MarkdownBlock> parse_markdown(std::string_view text);
std::vector<MarkdownSpan> parse_markdown_inline(std::string_view text);
std::string markdown_to_text(const std::vector<MarkdownBlock>& blocks);

// Safe HTML: every text and attribute is escaped and only targets that
// is_safe_link accepts become links.
std::string markdown_to_html(const std::vector<MarkdownBlock>& blocks);
std::string render_markdown_spans(const std::vector<MarkdownSpan>& spans);
std::string escape_markdown_html(std::string_view text);
// http(s), mailto, fragments, root-relative and colon-free targets.
bool is_safe_link(std::string_view target);

}  // namespace ovex::userland::velth::markup
