// The element tree the SVG renderer walks. The markup parser lives in an
// area above this one, so whoever links it fills these readers in (the
// tool does at start); unset, no text parses and no colour reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovex::userland::velth {

struct SvgNode {
    bool element = true;  // false for text
    std::string name;     // lower case
    std::string text;     // text nodes only
    std::vector<std::pair<std::string, std::string>> attributes;  // first of a name counts
    std::vector<std::unique_ptr<SvgNode>> children;

    std::string attr(std::string_view key) const { return attr_ref(key); }
    const std::string& attr_ref(std::string_view key) const;
    bool has_attr(std::string_view key) const;
};

// Text to a document tree (never null when set).
using SvgMarkupReader = std::unique_ptr<SvgNode> (*)(std::string_view text);
// A CSS colour text to 0xAARRGGBB; false when it is no colour.
using SvgColourReader = bool (*)(std::string_view text, std::uint32_t& out);

void set_svg_readers(SvgMarkupReader markup, SvgColourReader colour);
SvgMarkupReader svg_markup_reader();
bool svg_read_colour(std::string_view text, std::uint32_t& out);

// The first element named `name` at or below `root`, in document order.
const SvgNode* find_svg_element(const SvgNode& root, std::string_view name);

}  // namespace ovex::userland::velth
