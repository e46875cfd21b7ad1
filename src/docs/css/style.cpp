/*
 * Resolves custom properties along a chain of inherited levels and supplies the inherited and
 * initial values of a style. Each CustomProps level holds one element's own definitions, and
 * copy_inherited passes the chain to a child by sharing its pointer.
 */
#include "docs/css/style.h"

#include <algorithm>

namespace ovex::userland::web {

const std::string* CustomProps::find(std::string_view name) const {
    // The nearest level is read first, so an own definition hides an inherited one. Null means
    // undefined, unlike a pointer to an empty value.
    for (const CustomProps* level = this; level; level = level->inherited.get())
        for (const auto& [n, v] : level->entries)
            if (n == name) return &v;
    return nullptr;
}

std::vector<std::pair<std::string, std::string>> CustomProps::flattened() const {
    std::vector<const CustomProps*> chain;
    for (const CustomProps* level = this; level; level = level->inherited.get()) chain.push_back(level);
    std::vector<std::pair<std::string, std::string>> out;
    // Outermost level first: inherited --a: 1, --b: 2 and own --a: 3, --c: 4 give --a: 3, --b: 2,
    // --c: 4.
    for (size_t k = chain.size(); k-- > 0;) {
        for (const auto& entry : chain[k]->entries) {
            auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == entry.first; });
            if (it != out.end()) it->second = entry.second;
            else out.push_back(entry);
        }
    }
    return out;
}

bool Style::pseudo_is_box() const {
    if (display == Display::kNone) return false;
    // Has to precede the inline test, as an absolute or fixed inline still needs a box.
    if (position == Position::kAbsolute || position == Position::kFixed) return true;
    if (display == Display::kInline) return false;
    for (int32_t w : border_width)
        if (w != 0) return true;
    return has_background || gradient_kind != GradientKind::kNone || !bg_image.empty() || has_shadow ||
           width.kind != kLengthNone || height.kind != kLengthNone || !content_text.empty();
}

void copy_inherited(Style& child, const Style& parent) {
    child.color = parent.color;
    child.font_size = parent.font_size;
    child.bold = parent.bold;
    child.italic = parent.italic;
    child.underline = parent.underline;
    child.line_through = parent.line_through;
    child.font_monospace = parent.font_monospace;
    child.font_serif = parent.font_serif;
    child.font_arial = parent.font_arial;
    child.text_align = parent.text_align;
    child.white_space = parent.white_space;
    child.line_height = parent.line_height;
    child.line_height_factor = parent.line_height_factor;
    child.list_marker = parent.list_marker;
    child.letter_spacing = parent.letter_spacing;
    child.text_transform = parent.text_transform;
    child.accent_color = parent.accent_color;
    child.custom_props = parent.custom_props;
}

const Style& default_style() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const Style initial;
    return initial;
}

}  // namespace ovex::userland::web
