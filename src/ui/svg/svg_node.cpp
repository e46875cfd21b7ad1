/*
 * Looks up attributes and elements in the SVG tree and holds the two process-wide reader functions
 * that are plugged in from outside. The readers start out null, so they must be set before markup
 * or colours can be read.
 */
#include "ui/svg/svg_node.h"

#include <atomic>

namespace ovex::userland::velth {

namespace {
std::atomic<SvgMarkupReader> g_markup{nullptr};
std::atomic<SvgColourReader> g_colour{nullptr};
const std::string kEmpty;
}  // namespace

// A missing key yields the shared empty string, so the reference stays valid; has_attr tells a
// missing attribute from an empty one.
const std::string& SvgNode::attr_ref(std::string_view key) const {
    for (const auto& kv : attributes)
        if (kv.first == key) return kv.second;
    return kEmpty;
}

bool SvgNode::has_attr(std::string_view key) const {
    for (const auto& kv : attributes)
        if (kv.first == key) return true;
    return false;
}

void set_svg_readers(SvgMarkupReader markup, SvgColourReader colour) {
    g_markup.store(markup, std::memory_order_relaxed);
    g_colour.store(colour, std::memory_order_relaxed);
}

SvgMarkupReader svg_markup_reader() { return g_markup.load(std::memory_order_relaxed); }

bool svg_read_colour(std::string_view text, std::uint32_t& out) {
    // Loaded once, so the pointer tested is the pointer called even if another thread swaps it.
    const SvgColourReader r = g_colour.load(std::memory_order_relaxed);
    return r != nullptr && r(text, out);
}

const SvgNode* find_svg_element(const SvgNode& root, std::string_view name) {
    // Iterative, so a deep hostile document cannot exhaust the stack.
    std::vector<const SvgNode*> stack{&root};
    while (!stack.empty()) {
        const SvgNode* n = stack.back();
        stack.pop_back();
        if (n->element && n->name == name) return n;
        // Pushed in reverse so that the first child is popped first, which keeps the search in
        // document order.
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
    }
    return nullptr;
}

}  // namespace ovex::userland::velth
