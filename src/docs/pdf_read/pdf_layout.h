// Glyphs into lines and cells, lines into paragraphs and table rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docs/pdf_read/pdf_content.h"

namespace ovex::userland::velth::pdf {

// A run of glyphs with no gap wider than the glyph size; x1 leaves trailing space glyphs out.
struct TextCell {
    double x0 = 0;
    double x1 = 0;
    std::string text;
    // Starts true so that build_lines can clear it at the first glyph that is not bold.
    bool bold = true;
};

struct TextLine {
    double x0 = 0;
    double x1 = 0;
    // Baseline of the first glyph in the line.
    double y = 0;
    double size = 1;
    std::string text;
    std::vector<TextCell> cells;

    bool looks_like_header() const;
};

struct Paragraph {
    std::int32_t page = 0;
    double size = 0;
    std::string text;
    // True only for text written by flush_row.
    bool row = false;
};

// Outlives a single page, so that a table can run on to the next one.
struct TableState {
    bool open = false;
    // Left edges of the cells in the table's first line.
    std::vector<double> columns;
    std::vector<std::string> headers;
    // Texts of the row being gathered, one per column; empty while no row has begun.
    std::vector<std::string> pending;
    std::int32_t page = 0;
    // Page where the pending row began, even if later lines come from another.
    std::int32_t pending_page = 0;
    double y = 0;
    double size = 0;
    std::int32_t rows_emitted = 0;
    // Empty for a headerless table, which changes how rows are collected and written.
    std::string header_text;

    void flush_row(std::vector<Paragraph>& out);
    void close(std::vector<Paragraph>& out);
};

bool is_space_text(std::string_view t);
std::vector<TextLine> build_lines(const std::vector<TextGlyph>& glyphs);

// Reading order of table rows: top to bottom, left to right on a shared baseline.
bool line_precedes(const TextLine& a, const TextLine& b);
void sort_lines(std::vector<TextLine>& lines);

void join_text(std::string& dst, std::string_view src);
bool is_table_start(const std::vector<TextLine>& lines, std::size_t i);
std::size_t collect_table_rows(const std::vector<TextLine>& lines, std::size_t from, const TableState& table, double limit,
                               std::vector<TextLine>& rows, std::vector<std::size_t>& skipped);
void emit_table_rows(TableState& table, const std::vector<TextLine>& rows, std::int32_t page, std::vector<Paragraph>& out);
void build_paragraphs(const std::vector<TextLine>& lines, std::int32_t page, std::vector<Paragraph>& out, TableState& table,
                      bool tables);

}  // namespace ovex::userland::velth::pdf
