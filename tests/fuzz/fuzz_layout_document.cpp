// Any bytes as a page and its style sheet, laid out at a width the first
// two bytes choose (120 to 2000 px) and then again wider, as paged output
// does. Layout must end without a crash or an over-read, keep every item
// list within its limit, and leave every element exactly the children it
// had before.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "docs/css/stylesheet.h"
#include "docs/layout/layout.h"
#include "docs/markup/markup.h"

using namespace ovex::userland::web;

namespace {

// Every node's child list, in document order, without recursion.
std::vector<std::pair<const Node*, std::vector<const Node*>>> shape(const Node& root) {
    std::vector<std::pair<const Node*, std::vector<const Node*>>> out;
    std::vector<const Node*> stack{&root};
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        std::vector<const Node*> kids;
        for (const auto& c : n->children) {
            kids.push_back(c.get());
            stack.push_back(c.get());
        }
        out.emplace_back(n, std::move(kids));
    }
    return out;
}

FontCallbacks fonts() {
    FontCallbacks f;
    f.advance = [](std::string_view text, const FontKey& k) {
        return static_cast<int>(text.size()) * (k.px > 0 && k.px < 200 ? static_cast<int>(k.px / 2) + 1 : 8);
    };
    f.line_height = [](const FontKey& k) { return k.px > 0 && k.px < 200 ? static_cast<int>(k.px * 1.2f) + 1 : 18; };
    return f;  // no ascent: the stand-in is used
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int width = 120 + (data[0] | data[1] << 8) % 1881;
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const size_t cut = text.find('\0');
    const std::string_view markup = cut == text.npos ? text : text.substr(0, cut);
    const std::string_view css = cut == text.npos ? std::string_view() : text.substr(cut + 1);
    LaidOutDocument doc;
    doc.root = parse_markup(markup);
    Stylesheet author = parse_stylesheet(css);
    const auto before = shape(*doc.root);
    for (int pass = 0; pass < 2; ++pass) {
        lay_out_document(doc, author, fonts(), width * (pass + 1), pass ? 600 : 0);
        if (shape(*doc.root) != before) std::abort();
        if (doc.items.size() > kMaxDisplayItems) std::abort();
        for (const ElementBox& b : doc.boxes)
            if (b.first_item > b.end_item || !b.node) std::abort();
        for (const DisplayItem& it : doc.items)
            if (it.link >= static_cast<int32_t>(doc.links.size())) std::abort();
        // Items and records name only records that exist, and a parent is
        // always a later record.
        if (doc.transforms.size() > kMaxTransforms) std::abort();
        const auto records = static_cast<int32_t>(doc.transforms.size());
        for (const DisplayItem& it : doc.items)
            if (it.transform >= records) std::abort();
        for (int32_t i = 0; i < records; ++i) {
            const int32_t p = doc.transforms[static_cast<size_t>(i)].parent;
            if (p >= records || (p >= 0 && p <= i)) std::abort();
        }
    }
    return 0;
}
