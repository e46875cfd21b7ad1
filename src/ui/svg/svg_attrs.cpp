// Presentation properties, paints and id references.
#include <algorithm>

#include "ui/svg/svg_internal.h"

namespace ovex::userland::velth {

// Returns the first declaration whose name matches, or an empty string. `name` must be in lower
// case, as it is compared with the squashed form. For "Fill: Red; stroke: blue" and "fill" the
// result is "Red": the value keeps its case and loses just the spaces and tabs around it.
std::string style_declaration(const SvgNode& el, std::string_view name) {
    const std::string& style = el.attr_ref("style");
    if (style.empty()) return {};
    const std::string_view s(style);
    size_t pos = 0;
    // `pos` may equal the size after a trailing semicolon, which gives one last empty declaration.
    // Without that semicolon `pos` ends one past the size and the loop stops.
    while (pos <= s.size()) {
        size_t end = s.find(';', pos);
        if (end == std::string_view::npos) end = s.size();
        const std::string_view decl = s.substr(pos, end - pos);
        const size_t colon = decl.find(':');
        if (colon != std::string_view::npos && squash_lower(decl.substr(0, colon)) == name) {
            std::string_view v = decl.substr(colon + 1);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            return std::string(v);
        }
        pos = end + 1;
    }
    return {};
}

// The style attribute wins over the plain attribute; an empty style value counts as not set.
std::string svg_property(const SvgNode& el, std::string_view name) {
    std::string v = style_declaration(el, name);
    if (!v.empty()) return v;
    return el.attr(name);
}

// False means the value could not be read, and `out` is then left alone, so a caller can keep the
// paint it had.
bool parse_paint(std::string_view value, uint32_t current, SvgPaint& out) {
    const std::string k = squash_lower(value);
    if (k.empty()) return false;
    if (k == "none" || k == "transparent") {
        out = SvgPaint{};
        return true;
    }
    if (k == "currentcolor" || k == "inherit") {
        out = SvgPaint{1, current, {}};
        return true;
    }
    if (k.compare(0, 4, "url(") != 0) {
        uint32_t c = 0;
        if (!svg_read_colour(value, c)) return false;
        // A fully transparent colour gets kind 0, the same as "none": 0x00FF0000 has a zero top
        // byte.
        out = SvgPaint{uint8_t((c >> 24) != 0 ? 1 : 0), c, {}};
        return true;
    }
    // The id is cut from the original text, since the squashed copy has lost its case. In
    // "url(#Grad) red" the reference is "Grad", and red replaces `current` as the fallback colour.
    const size_t hash = value.find('#');
    if (hash == std::string_view::npos) return false;
    const size_t close = value.find(')', hash);
    if (close == std::string_view::npos) return false;
    std::string ref(value.substr(hash + 1, close - hash - 1));
    while (!ref.empty() && (ref.back() == '"' || ref.back() == '\'' || ref.back() == ' ')) ref.pop_back();
    uint32_t fallback = current;
    uint32_t c = 0;
    if (svg_read_colour(value.substr(close + 1), c)) fallback = c;
    out = SvgPaint{1, fallback, std::move(ref)};
    return true;
}

// Blanks are removed first, so `url( "#a" )` becomes `url("#a")` and gives "a". A missing closing
// bracket is accepted here and the rest of the text is taken, whereas parse_paint refuses it.
std::string url_reference_id(std::string_view value) {
    std::string v;
    for (char ch : value)
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') v.push_back(ch);
    if (v.size() < 4 || squash_lower(std::string_view(v).substr(0, 4)) != "url(") return {};
    const size_t hash = v.find('#');
    if (hash == std::string::npos) return {};
    const size_t close = v.find(')', hash);
    std::string id = v.substr(hash + 1, close == std::string::npos ? std::string::npos : close - hash - 1);
    while (!id.empty() && (id.back() == '"' || id.back() == '\'')) id.pop_back();
    size_t lead = 0;
    while (lead < id.size() && (id[lead] == '"' || id[lead] == '\'')) ++lead;
    return id.substr(lead);
}

// "50%" gives 0.5 and "1.7" is clamped to 1. The fallback serves only an empty value.
float parse_opacity(std::string_view value, float fallback) {
    if (value.empty()) return fallback;
    float v = float(svg_atof(value));
    if (value.back() == '%') v /= 100.0f;
    return std::clamp(v, 0.0f, 1.0f);
}

// Searches depth first, so of duplicate ids the first in document order wins. An empty id is
// refused, as it would match an element without one. The depth limit bounds the recursion.
const SvgNode* find_element_by_id(const SvgNode& start, std::string_view id, int depth) {
    if (id.empty() || depth > 64) return nullptr;
    if (start.element && start.attr_ref("id") == id) return &start;
    for (const auto& child : start.children)
        if (const SvgNode* hit = find_element_by_id(*child, id, depth + 1)) return hit;
    return nullptr;
}

// Accepts only references within the document: "#a" gives "a", while "#" alone or "other.svg#a"
// gives an empty string.
std::string href_id(const SvgNode& el) {
    const std::string* v = &el.attr_ref("href");
    if (v->empty()) v = &el.attr_ref("xlink:href");
    if (v->size() > 1 && (*v)[0] == '#') return v->substr(1);
    return {};
}

namespace {
// A null buffer means no restriction, so the other one is returned as it is. The result may
// therefore be shared with the caller's input and must not be written to.
template <typename Combine>
SvgBuffer combine_buffers(const SvgBuffer& a, const SvgBuffer& b, Combine combine) {
    if (!a) return b;
    if (!b) return a;
    auto out = std::make_shared<SvgBytes>(a->size());
    const size_t n = std::min(a->size(), b->size());
    for (size_t i = 0; i < n; ++i) (*out)[i] = combine((*a)[i], (*b)[i]);
    return out;
}
}  // namespace

SvgBuffer intersect_clips(const SvgBuffer& old_clip, const SvgBuffer& new_clip) {
    return combine_buffers(old_clip, new_clip, [](uint8_t x, uint8_t y) { return uint8_t(x != 0 && y != 0); });
}

SvgBuffer multiply_masks(const SvgBuffer& old_mask, const SvgBuffer& new_mask) {
    // 255 stands for full strength: 255 with 255 stays 255, and 128 with 128 gives 64.
    return combine_buffers(old_mask, new_mask, [](uint8_t x, uint8_t y) { return uint8_t(unsigned(x) * y / 255); });
}

}  // namespace ovex::userland::velth
