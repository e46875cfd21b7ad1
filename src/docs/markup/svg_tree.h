// Hands the markup parser and the CSS colour reader down to the SVG
// renderer, which sits in an area below this one.
#pragma once

#include <memory>

#include "docs/markup/markup.h"
#include "ui/svg/svg_node.h"

namespace ovex::userland::web {

// A copy of `node` and its subtree in the renderer's form.
std::unique_ptr<velth::SvgNode> svg_tree_from_markup(const Node& node);
// Installs parse_markup and parse_style_color as the renderer's readers.
void install_svg_readers();

}  // namespace ovex::userland::web
