// The SVG renderer's entry: an element tree or a text to ARGB pixels.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/images/decoded_image.h"
#include "ui/svg/svg_node.h"

namespace ovex::userland::velth {

// Draws `root` (any element, normally svg) at width × height; `colour` is
// currentColor and the initial fill. Fails only for a size outside 1..4096.
DecodedImage render_svg(const SvgNode& root, int width, int height, std::uint32_t colour);

// Parses `text` with the installed markup reader and draws its first svg
// element; fails when no reader is installed or there is no svg element.
DecodedImage render_svg_text(std::string_view text, int width, int height, std::uint32_t colour);

}  // namespace ovex::userland::velth
