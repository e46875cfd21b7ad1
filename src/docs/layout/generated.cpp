// ::before and ::after boxes that need a box of their own become element
// nodes in the tree for one layout, so they lay out like real elements;
// afterwards they leave the tree and every reference to them is repaired.
#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "docs/css/cascade.h"
#include "docs/css/ua_sheet.h"
#include "docs/layout/engine.h"

namespace ovex::userland::web {

namespace {

// The match is exact and case-sensitive. A hit drops the element and everything below it from the
// walk, so neither it nor its descendants get generated boxes.
bool skipped_subtree(const std::string& name) {
    static constexpr std::string_view names[] = {"head",  "script", "style",  "title",  "meta",   "link",     "input",
                                        "img",   "br",     "hr",     "select", "option", "textarea", "svg",
                                        "iframe", "canvas", "video", "audio", "template", "noscript", "object",
                                        "embed"};
    for (std::string_view n : names)
        if (name == n) return true;
    return false;
}

}  // namespace

void insert_generated_boxes(GeneratedBoxes& g, LaidOutDocument& doc, Stylesheet& author, int32_t viewport_width) {
    g.doc = &doc;
    // Old pairs go first, so that an early return on a document without a root leaves nothing for
    // remove_generated_boxes to undo. Clearing retired destroys the boxes kept from the previous
    // layout.
    g.pairs.clear();
    doc.retired.clear();
    if (!doc.root) return;
    Stylesheet& ua = ua_stylesheet(false);
    // A default style stands in for the element's own. The result only decides whether a box is
    // needed and what text it holds, so inherited values in it must not be used for layout.
    const Style parent;
    std::vector<Node*> stack{doc.root.get()};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n->kind != kNodeElement && n->kind != kNodeDocument) continue;
        // The document node and html get no boxes of their own but are still descended into.
        if (n->kind == kNodeElement && n->name != "html") {
            if (skipped_subtree(n->name)) continue;
            for (int after = 0; after < 2; ++after) {
                Style q;
                if (!compute_pseudo_style(*n, parent, ua, author, viewport_width, after != 0, &q) || !q.pseudo_is_box())
                    continue;
                auto box = std::make_unique<Node>();
                box->kind = kNodeElement;
                box->name = after ? "::after" : "::before";
                box->pseudo = static_cast<uint8_t>(after ? 2 : 1);
                box->parent = n;
                if (!q.content_text.empty()) {
                    auto t = std::make_unique<Node>();
                    t->kind = kNodeText;
                    t->text = q.content_text;
                    t->parent = box.get();
                    box->children.push_back(std::move(t));
                }
                // Moving the unique_ptr below does not move the node, so the raw pointer stays
                // valid, but it has to be taken before the move empties box.
                g.pairs.emplace_back(box.get(), n);
                if (after) n->children.push_back(std::move(box));
                else n->children.insert(n->children.begin(), std::move(box));
            }
        }
        // Children are pushed only after both insertions, and generated ones are left out, so a
        // ::before never gets a ::before of its own.
        for (const auto& c : n->children)
            if (c->pseudo == 0) stack.push_back(c.get());
    }
}

void remove_generated_boxes(GeneratedBoxes& g) {
    if (g.pairs.empty() || !g.doc) {
        g.pairs.clear();
        return;
    }
    LaidOutDocument& doc = *g.doc;
    // Maps each node of a generated subtree, the text child included, to the element it was made
    // for.
    std::unordered_map<const Node*, const Node*> origin;
    for (const auto& [box, element] : g.pairs) {
        std::vector<const Node*> stack{box};
        while (!stack.empty()) {
            const Node* n = stack.back();
            stack.pop_back();
            origin[n] = element;
            for (const auto& c : n->children) stack.push_back(c.get());
        }
    }
    // Items drawn for generated content are handed to the real element: text from a p's ::before
    // then counts as the p's.
    for (DisplayItem& it : doc.items) {
        auto f = origin.find(it.node);
        if (f != origin.end()) it.node = f->second;
    }
    // These entries are dropped, not re-pointed, since they would otherwise give the pseudo box's
    // geometry under the element's name.
    std::erase_if(doc.boxes, [&](const ElementBox& b) { return origin.count(b.node) != 0; });
    for (const auto& [box, element] : g.pairs) {
        auto& kids = element->children;
        auto at = std::find_if(kids.begin(), kids.end(), [box = box](const auto& c) { return c.get() == box; });
        if (at == kids.end()) continue;
        // The node is moved out, not destroyed, so a pointer still held to it stays good until the
        // next insertion clears retired. The erase then removes only the emptied slot.
        doc.retired.push_back(std::move(*at));
        kids.erase(at);
    }
    g.pairs.clear();
}

}  // namespace ovex::userland::web
