// Fonts as the text reader needs them: how shown bytes split into codes,
// each code's Unicode text and each code's width.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "docs/pdf_read/pdf_doc.h"

namespace ovex::userland::velth::pdf {

struct CodespaceRange {
    std::int32_t bytes = 1;
    std::int32_t low = 0;
    std::int32_t high = 0;
};

struct CharCode {
    std::uint32_t code = 0;
    std::int32_t bytes = 1;
};

// Past this many widths or Unicode mappings a font takes no more: a small
// file of ranges could otherwise ask for billions of entries.
inline constexpr std::size_t kMaxFontEntries = 1048576;

struct Font {
    std::vector<CodespaceRange> codespace;
    std::unordered_map<std::uint32_t, std::string> to_unicode;
    std::array<std::string, 256> simple;
    bool two_byte = false;
    std::unordered_map<std::uint32_t, double> widths;
    double default_width = 500;
    // The default width is a guess (a simple font that gives neither the
    // code's width nor a MissingWidth, and is not a standard font): what
    // is placed after such a glyph is placed by guess too.
    bool default_guessed = false;
    double scale = 0.001;
    bool vertical = false;
    bool warned = false;
    std::string base_font;
    bool bold = false;
    // Set when a map was cut at its limit; the loader reports it once.
    bool truncated = false;

    void split_codes(std::string_view s, std::vector<CharCode>& out) const;
    std::string text_of(std::uint32_t code) const;
    double width_of(std::uint32_t code) const;
    // The same, telling whether the width is a guess.
    double width_of(std::uint32_t code, bool& guessed) const;
};

using FontPtr = std::shared_ptr<Font>;

enum class CmapMode { Encoding, ToUnicode };

std::string glyph_name_to_text(std::string_view name);
std::string cmap_dest_text(std::string_view bytes);
bool parse_upper_hex(std::string_view s, std::size_t start, std::size_t count, std::uint32_t& value);
void read_cmap(std::string_view text, Font& font, CmapMode mode);
std::string expand_ligatures(std::string_view text);

// Builds each font dictionary's Font once per document.
FontPtr load_font(Doc& doc, std::map<const Obj*, FontPtr>& fonts, const ObjPtr& dict);

inline std::string unmapped_font_warning(const Font& f) {
    return "the font " + (f.base_font.empty() ? std::string("(unnamed)") : f.base_font) +
           " has glyphs with no Unicode mapping; they were left out";
}

}  // namespace ovex::userland::velth::pdf
