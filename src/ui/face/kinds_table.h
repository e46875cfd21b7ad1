// The table widget: rows of records under a header of columns, sortable by
// a header click, with badge cells and click zones for sorting and picking.
#pragma once

#include <cstdint>

#include "ui/face/layout.h"

namespace ovex::userland::face {

// Lays out a "table" widget at (x, y) in `width`; answers the height used.
std::int32_t layout_table(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width);

}  // namespace ovex::userland::face
