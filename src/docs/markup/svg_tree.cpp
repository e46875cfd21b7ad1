/*
 * Copies the parser's node tree into the SVG renderer's own node type, and registers two functions
 * through which the renderer can parse SVG text and colours.
 */
#include "docs/markup/svg_tree.h"

#include <string_view>
#include <utility>
#include <vector>

#include "docs/css/color.h"

namespace ovex::userland::web {

std::unique_ptr<velth::SvgNode> svg_tree_from_markup(const Node& node) {
    // Iterative: the parser's trees are bounded, but the copy need not lean
    // on that.
    auto root = std::make_unique<velth::SvgNode>();
    // Each target already belongs to its parent (or to root) and has its own heap block, so these
    // raw pointers stay good until the walk ends.
    std::vector<std::pair<const Node*, velth::SvgNode*>> work{{&node, root.get()}};
    while (!work.empty()) {
        auto [from, to] = work.back();
        work.pop_back();
        to->element = from->kind != kNodeText;
        to->name = from->name;
        to->text = from->text;
        to->attributes = from->attributes;
        to->children.reserve(from->children.size());
        for (const auto& child : from->children) {
            // The slot is made here, so siblings keep their order though the stack fills the last
            // one first.
            to->children.push_back(std::make_unique<velth::SvgNode>());
            work.push_back({child.get(), to->children.back().get()});
        }
    }
    return root;
}

namespace {
std::unique_ptr<velth::SvgNode> read_svg_markup(std::string_view text) {
    const std::unique_ptr<Node> doc = parse_markup(text);
    return svg_tree_from_markup(*doc);
}
bool read_svg_colour(std::string_view text, uint32_t& out) { return parse_style_color(text, out); }
}  // namespace

void install_svg_readers() { velth::set_svg_readers(read_svg_markup, read_svg_colour); }

}  // namespace ovex::userland::web
