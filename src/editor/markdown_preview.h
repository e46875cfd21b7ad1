// Markdown lines classified for the reading view: one record per source
// line (fence lines give none), with inline markup turned into spans.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "editor/highlight.h"

namespace ovex::userland {

enum class PreviewLineKind : std::uint8_t {
    Paragraph = 0,
    Heading1,
    Heading2,
    Heading3,
    Bullet,
    Numbered,
    Quote,
    CodeLine,
    Rule,
    TableRow,
    Blank,
};

struct PreviewSpan {
    std::string text;
    TokenKind style = TokenKind::Plain;
    bool operator==(const PreviewSpan&) const = default;
};

struct PreviewLine {
    PreviewLineKind kind = PreviewLineKind::Paragraph;
    std::string text;
    std::int32_t indent = 0;
    std::string marker;
    std::vector<PreviewSpan> spans;
};

void build_markdown_preview(const std::vector<std::string>& lines, std::vector<PreviewLine>& out);
void parse_inline_spans(const std::string& content, std::vector<PreviewSpan>& spans,
                        std::string& plain);
void flush_plain_run(std::string& run, std::vector<PreviewSpan>& spans, std::string& plain);
void add_span(const std::string& text, TokenKind style, std::vector<PreviewSpan>& spans,
              std::string& plain);

}  // namespace ovex::userland
