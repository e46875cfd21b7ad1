// Any bytes as markup: the tree must keep its guarantees (parents, no empty
// or adjacent text nodes, no children under void elements) and the queries
// must walk it without a crash or an over-read.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "docs/markup/markup.h"

using namespace ovex::userland::web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = parse_markup(text);
    if (doc->kind != kNodeDocument || doc->parent) std::abort();
    std::vector<const Node*> stack{doc.get()};
    size_t text_bytes = 0;
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        const Node* prev = nullptr;
        for (const auto& c : n->children) {
            if (c->parent != n || c->kind == kNodeDocument) std::abort();
            if (c->kind == kNodeText) {
                if (c->text.empty() || !c->children.empty()) std::abort();
                if (prev && prev->kind == kNodeText) std::abort();
                text_bytes += c->text.size();
            }
            if (c->attributes.size() > 64) std::abort();
            if ((c->name == "br" || c->name == "img") && !c->children.empty()) std::abort();
            prev = c.get();
            stack.push_back(c.get());
        }
    }
    if (text_content(*doc).size() > text_bytes) std::abort();
    (void)find_element(*doc, "svg");
    (void)find_element(*doc, "");
    // A slice as references on their own: decoding never grows past four
    // bytes per input byte.
    if (decode_char_refs(text.substr(0, 256)).size() > 4 * 256) std::abort();
    return 0;
}
