// The SVG renderer's entry: an element tree or a text to ARGB pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "ui/images/decoded_image.h"
#include "ui/svg/svg_node.h"

namespace ovex::userland::velth {

// Draws `root` (any element, normally svg) at width × height; `colour` is
// currentColor and the initial fill. Fails only for a size outside 1..4096.
DecodedImage render_svg(const SvgNode& root, int width, int height, std::uint32_t colour);

// A parsed document and its svg element (null when it has none, or when no
// markup reader is installed).
struct SvgDocument {
    std::unique_ptr<SvgNode> tree;
    const SvgNode* svg = nullptr;
};
SvgDocument read_svg_document(std::string_view text);

// Parses `text` with the installed markup reader and draws its first svg
// element; fails when no reader is installed or there is no svg element.
DecodedImage render_svg_text(std::string_view text, int width, int height, std::uint32_t colour);

// The number at the start of a width or height attribute; 0 when it is
// missing, empty or a percentage.
double svg_length_attr(const SvgNode& el, std::string_view name);
// Markup bytes as a picture at the size its svg element asks for (at least
// 192 on the longer side, at most 1024 a side), drawn white.
DecodedImage decode_svg_markup(std::string_view bytes);

}  // namespace ovex::userland::velth
