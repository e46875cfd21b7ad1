// Media queries for one fixed environment (a dark, landscape, hovering
// screen); only the viewport width varies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ovex::userland::web {

bool media_matches(std::string_view query, int32_t width);
// A calc() at `position` of the lowered query, as absolute pixels.
bool media_calc_px(std::string_view text, size_t position, float& out);

}  // namespace ovex::userland::web
