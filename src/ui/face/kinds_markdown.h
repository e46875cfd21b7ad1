// The Markdown widget: its label parsed into blocks and each block laid out
// top to bottom with the rich text flow.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/face/layout.h"

namespace ovex::userland::face {

// Lays out a "markdown" widget; answers the height used, 0 for no blocks.
std::int32_t layout_markdown(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width);
// A Markdown table's column widths from the natural widths, in `width`:
// unchanged when they fit; otherwise each gets at most an equal share and
// what is left goes to the cut columns in proportion to what they lost.
std::vector<std::int32_t> markdown_table_widths(const std::vector<std::int32_t>& natural, std::int32_t width);
// The "markdown" kind for the dispatcher: an empty text still takes a line.
std::int32_t markdown_kind(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t avail, std::uint32_t depth);

}  // namespace ovex::userland::face
