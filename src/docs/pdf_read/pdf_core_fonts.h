// The advance widths of the 14 standard fonts, which a file may name
// without giving their widths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ovex::userland::velth::pdf {

struct CoreWidth {
    std::uint16_t key;
    std::uint16_t width;
};

struct CoreFont {
    const char* name;
    const CoreWidth* widths;  // sorted by key
    std::size_t count;
    // Keyed by the code of the font's built-in encoding (Symbol and
    // ZapfDingbats) rather than by Unicode character.
    bool by_code;

    // The width in thousandths of the text size, or -1 when the font has
    // no glyph for the key.
    int width(std::uint32_t key) const;
};

// The standard font a BaseFont names (a subset tag before it allowed), or
// null for any other font.
const CoreFont* core_font(std::string_view base_font);

}  // namespace ovex::userland::velth::pdf
