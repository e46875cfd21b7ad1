// The markup tree and its parser: HTML, XML and SVG text become one plain
// tree of owned nodes that every reader of a document walks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovex::userland::web {

enum NodeKind : uint8_t {
    kNodeDocument = 0,
    kNodeElement = 1,
    kNodeText = 2,
};

struct Node {
    uint8_t kind = kNodeElement;
    std::string name;  // lower case from the parser; "::before"/"::after" for generated boxes
    std::string text;  // text nodes only, UTF-8
    std::vector<std::pair<std::string, std::string>> attributes;  // source order, first of a name counts
    std::vector<std::unique_ptr<Node>> children;
    Node* parent = nullptr;
    uint8_t pseudo = 0;  // 1 ::before box, 2 ::after box

    // Names compare exactly: pass them in lower case.
    std::string attr(std::string_view key) const;
    const std::string& attr_ref(std::string_view key) const;
    bool has_attr(std::string_view key) const;
};

// First element strictly below `root` named `name`, in document order.
Node* find_element(Node& root, const char* name);
// Texts of `node` and of the text nodes below it, down to 195 levels.
std::string text_content(const Node& node);

// Never fails: every input gives a document tree.
std::unique_ptr<Node> parse_markup(std::string_view text);
// A named reference without "&" and ";"; false leaves `code` untouched.
bool html_entity_code(std::string_view name, uint32_t& code);
std::string decode_char_refs(std::string_view text);

}  // namespace ovex::userland::web
