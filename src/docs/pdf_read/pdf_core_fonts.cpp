/*
 * Finds a standard font by name and a glyph's width in it by binary search, so its width list must
 * stay sorted.
 */
#include "docs/pdf_read/pdf_core_fonts.h"

#include <algorithm>
#include <iterator>

namespace ovex::userland::velth::pdf {

namespace {

#include "docs/pdf_read/pdf_core_widths.inc"

}  // namespace

int CoreFont::width(std::uint32_t key) const {
    const CoreWidth* end = widths + count;
    const CoreWidth* it = std::lower_bound(widths, end, key, [](const CoreWidth& w, std::uint32_t k) { return w.key < k; });
    return it != end && it->key == key ? it->width : -1;
}

const CoreFont* core_font(std::string_view base_font) {
    // "ABCDEF+Symbol" becomes "Symbol"; a name ending at the plus stays whole.
    if (base_font.size() > 7 && base_font[6] == '+') base_font.remove_prefix(7);
    for (const CoreFont& f : kCoreFonts)
        if (base_font == f.name) return &f;
    return nullptr;
}

}  // namespace ovex::userland::velth::pdf
