/*
 * Turns a PDF font dictionary into a Font that splits shown strings into character codes and gives
 * the text and width of a code. load_font fills the object once per dictionary and caches it;
 * split_codes, text_of and width_of then only read it. Text comes from two sources: the map
 * read_cmap fills from a CMap stream, which wins, and, for single-byte fonts, a 256-entry table
 * built from a base encoding plus glyph names. The maps in a font share one size limit, and
 * reaching it sets a truncated flag that ends in a document warning. Loading runs in a fixed
 * order, since the fallback widths depend on the finished encoding table.
 */
#include "docs/pdf_read/pdf_font.h"

#include <algorithm>
#include <bitset>
#include <cmath>

#include "docs/pdf_read/pdf_core_fonts.h"

namespace ovex::userland::velth::pdf {

namespace {

// One row of the name table. The name points at a string literal, so views of it stay valid for
// the whole run.
struct GlyphName {
    const char* name;
    std::uint32_t cp;
};

// Names are case-sensitive ("AE" and "ae" are separate rows), and several names may share a code
// point, as "Dcroat" and "Dslash" do. Single letters have no row because glyph_name_to_text
// answers them before the lookup. Row order has no effect on lookups, which go through a hash map.
constexpr GlyphName kGlyphNames[] = {
    {"AE", 0x00C6}, {"Aacute", 0x00C1}, {"Abreve", 0x0102}, {"Acaron", 0x01CD}, {"Acircumflex", 0x00C2},
    {"Adieresis", 0x00C4}, {"Adotaccent", 0x0226}, {"Agrave", 0x00C0}, {"Amacron", 0x0100}, {"Aogonek", 0x0104},
    {"Aring", 0x00C5}, {"Aslash", 0x023A}, {"Atilde", 0x00C3}, {"Bslash", 0x0243}, {"Cacute", 0x0106},
    {"Ccaron", 0x010C}, {"Ccedilla", 0x00C7}, {"Ccircumflex", 0x0108}, {"Cdotaccent", 0x010A}, {"Cslash", 0x023B},
    {"Dcaron", 0x010E}, {"Dcroat", 0x0110}, {"Delta", 0x0394}, {"Dslash", 0x0110}, {"Eacute", 0x00C9},
    {"Ebreve", 0x0114}, {"Ecaron", 0x011A}, {"Ecedilla", 0x0228}, {"Ecircumflex", 0x00CA}, {"Edieresis", 0x00CB},
    {"Edotaccent", 0x0116}, {"Egrave", 0x00C8}, {"Emacron", 0x0112}, {"Eogonek", 0x0118}, {"Eslash", 0x0246},
    {"Eth", 0x00D0}, {"Euro", 0x20AC}, {"Gacute", 0x01F4}, {"Gbreve", 0x011E}, {"Gcaron", 0x01E6},
    {"Gcedilla", 0x0122}, {"Gcircumflex", 0x011C}, {"Gdotaccent", 0x0120}, {"Gslash", 0x01E4}, {"Hcaron", 0x021E},
    {"Hcircumflex", 0x0124}, {"Hslash", 0x0126}, {"Iacute", 0x00CD}, {"Ibreve", 0x012C}, {"Icaron", 0x01CF},
    {"Icircumflex", 0x00CE}, {"Idieresis", 0x00CF}, {"Idotaccent", 0x0130}, {"Igrave", 0x00CC}, {"Imacron", 0x012A},
    {"Iogonek", 0x012E}, {"Islash", 0x0197}, {"Itilde", 0x0128}, {"Jcircumflex", 0x0134}, {"Jslash", 0x0248},
    {"Kcaron", 0x01E8}, {"Kcedilla", 0x0136}, {"Lacute", 0x0139}, {"Lcaron", 0x013D}, {"Lcedilla", 0x013B},
    {"Lslash", 0x0141}, {"Nacute", 0x0143}, {"Ncaron", 0x0147}, {"Ncedilla", 0x0145}, {"Ngrave", 0x01F8},
    {"Ntilde", 0x00D1}, {"OE", 0x0152}, {"Oacute", 0x00D3}, {"Obreve", 0x014E}, {"Ocaron", 0x01D1},
    {"Ocircumflex", 0x00D4}, {"Odieresis", 0x00D6}, {"Odotaccent", 0x022E}, {"Ograve", 0x00D2}, {"Ohm", 0x2126},
    {"Ohungarumlaut", 0x0150}, {"Omacron", 0x014C}, {"Omega", 0x03A9}, {"Oogonek", 0x01EA}, {"Oslash", 0x00D8},
    {"Otilde", 0x00D5}, {"Racute", 0x0154}, {"Rcaron", 0x0158}, {"Rcedilla", 0x0156}, {"Rslash", 0x024C},
    {"Sacute", 0x015A}, {"Scaron", 0x0160}, {"Scedilla", 0x015E}, {"Scircumflex", 0x015C}, {"Scommaaccent", 0x0218},
    {"Tcaron", 0x0164}, {"Tcedilla", 0x0162}, {"Tcommaaccent", 0x021A}, {"Thorn", 0x00DE}, {"Tslash", 0x0166},
    {"Uacute", 0x00DA}, {"Ubreve", 0x016C}, {"Ucaron", 0x01D3}, {"Ucircumflex", 0x00DB}, {"Udieresis", 0x00DC},
    {"Ugrave", 0x00D9}, {"Uhungarumlaut", 0x0170}, {"Umacron", 0x016A}, {"Uogonek", 0x0172}, {"Uring", 0x016E},
    {"Utilde", 0x0168}, {"Wcircumflex", 0x0174}, {"Yacute", 0x00DD}, {"Ycircumflex", 0x0176}, {"Ydieresis", 0x0178},
    {"Ymacron", 0x0232}, {"Yslash", 0x024E}, {"Zacute", 0x0179}, {"Zcaron", 0x017D}, {"Zdotaccent", 0x017B},
    {"Zslash", 0x01B5}, {"aacute", 0x00E1}, {"abreve", 0x0103}, {"acaron", 0x01CE}, {"acircumflex", 0x00E2},
    {"acute", 0x00B4}, {"adieresis", 0x00E4}, {"adotaccent", 0x0227}, {"ae", 0x00E6}, {"agrave", 0x00E0},
    {"amacron", 0x0101}, {"ampersand", 0x0026}, {"aogonek", 0x0105}, {"approxequal", 0x2248}, {"aring", 0x00E5},
    {"arrowdown", 0x2193}, {"arrowleft", 0x2190}, {"arrowright", 0x2192}, {"arrowup", 0x2191},
    {"asciicircum", 0x005E}, {"asciitilde", 0x007E}, {"asterisk", 0x002A}, {"at", 0x0040}, {"atilde", 0x00E3},
    {"backslash", 0x005C}, {"bar", 0x007C}, {"braceleft", 0x007B}, {"braceright", 0x007D}, {"bracketleft", 0x005B},
    {"bracketright", 0x005D}, {"breve", 0x02D8}, {"brokenbar", 0x00A6}, {"bslash", 0x0180}, {"bullet", 0x2022},
    {"cacute", 0x0107}, {"caron", 0x02C7}, {"ccaron", 0x010D}, {"ccedilla", 0x00E7}, {"ccircumflex", 0x0109},
    {"cdotaccent", 0x010B}, {"cedilla", 0x00B8}, {"cent", 0x00A2}, {"checkmark", 0x2713}, {"circle", 0x25CB},
    {"circumflex", 0x02C6}, {"colon", 0x003A}, {"comma", 0x002C}, {"copyright", 0x00A9}, {"cslash", 0x023C},
    {"currency", 0x00A4}, {"dagger", 0x2020}, {"daggerdbl", 0x2021}, {"dcaron", 0x010F}, {"dcroat", 0x0111},
    {"degree", 0x00B0}, {"dieresis", 0x00A8}, {"divide", 0x00F7}, {"dollar", 0x0024}, {"dotaccent", 0x02D9},
    {"dotlessi", 0x0131}, {"dslash", 0x0111}, {"eacute", 0x00E9}, {"ebreve", 0x0115}, {"ecaron", 0x011B},
    {"ecedilla", 0x0229}, {"ecircumflex", 0x00EA}, {"edieresis", 0x00EB}, {"edotaccent", 0x0117}, {"egrave", 0x00E8},
    {"eight", 0x0038}, {"ellipsis", 0x2026}, {"emacron", 0x0113}, {"emdash", 0x2014}, {"endash", 0x2013},
    {"eogonek", 0x0119}, {"equal", 0x003D}, {"eslash", 0x0247}, {"estimated", 0x212E}, {"eth", 0x00F0},
    {"euro", 0x20AC}, {"exclam", 0x0021}, {"exclamdown", 0x00A1}, {"ff", 0xFB00}, {"ffi", 0xFB03}, {"ffl", 0xFB04},
    {"fi", 0xFB01}, {"filledbox", 0x25A0}, {"five", 0x0035}, {"fl", 0xFB02}, {"florin", 0x0192}, {"four", 0x0034},
    {"fraction", 0x2044}, {"gacute", 0x01F5}, {"gbreve", 0x011F}, {"gcaron", 0x01E7}, {"gcedilla", 0x0123},
    {"gcircumflex", 0x011D}, {"gdotaccent", 0x0121}, {"germandbls", 0x00DF}, {"grave", 0x0060}, {"greater", 0x003E},
    {"greaterequal", 0x2265}, {"gslash", 0x01E5}, {"guillemotleft", 0x00AB}, {"guillemotright", 0x00BB},
    {"guilsinglleft", 0x2039}, {"guilsinglright", 0x203A}, {"hcaron", 0x021F}, {"hcircumflex", 0x0125},
    {"hslash", 0x0127}, {"hungarumlaut", 0x02DD}, {"hyphen", 0x002D}, {"hyphensoft", 0x00AD}, {"iacute", 0x00ED},
    {"ibreve", 0x012D}, {"icaron", 0x01D0}, {"icircumflex", 0x00EE}, {"idieresis", 0x00EF}, {"igrave", 0x00EC},
    {"imacron", 0x012B}, {"infinity", 0x221E}, {"integral", 0x222B}, {"iogonek", 0x012F}, {"itilde", 0x0129},
    {"jcaron", 0x01F0}, {"jcircumflex", 0x0135}, {"jslash", 0x0249}, {"kcaron", 0x01E9}, {"kcedilla", 0x0137},
    {"lacute", 0x013A}, {"lcaron", 0x013E}, {"lcedilla", 0x013C}, {"less", 0x003C}, {"lessequal", 0x2264},
    {"logicalnot", 0x00AC}, {"lozenge", 0x25CA}, {"lslash", 0x0142}, {"macron", 0x00AF}, {"middot", 0x00B7},
    {"minus", 0x2212}, {"minute", 0x2032}, {"mu", 0x00B5}, {"mu1", 0x00B5}, {"multiply", 0x00D7}, {"nacute", 0x0144},
    {"nbspace", 0x00A0}, {"ncaron", 0x0148}, {"ncedilla", 0x0146}, {"ngrave", 0x01F9}, {"nine", 0x0039},
    {"nonbreakingspace", 0x00A0}, {"notequal", 0x2260}, {"ntilde", 0x00F1}, {"numbersign", 0x0023},
    {"numero", 0x2116}, {"oacute", 0x00F3}, {"obreve", 0x014F}, {"ocaron", 0x01D2}, {"ocircumflex", 0x00F4},
    {"odieresis", 0x00F6}, {"odotaccent", 0x022F}, {"oe", 0x0153}, {"ogonek", 0x02DB}, {"ograve", 0x00F2},
    {"ohm", 0x2126}, {"ohungarumlaut", 0x0151}, {"omacron", 0x014D}, {"one", 0x0031}, {"onehalf", 0x00BD},
    {"onequarter", 0x00BC}, {"onesuperior", 0x00B9}, {"oogonek", 0x01EB}, {"ordfeminine", 0x00AA},
    {"ordmasculine", 0x00BA}, {"oslash", 0x00F8}, {"otilde", 0x00F5}, {"paragraph", 0x00B6}, {"parenleft", 0x0028},
    {"parenright", 0x0029}, {"partialdiff", 0x2202}, {"percent", 0x0025}, {"period", 0x002E},
    {"periodcentered", 0x00B7}, {"perthousand", 0x2030}, {"pi", 0x03C0}, {"plus", 0x002B}, {"plusminus", 0x00B1},
    {"product", 0x220F}, {"question", 0x003F}, {"questiondown", 0x00BF}, {"quotedbl", 0x0022},
    {"quotedblbase", 0x201E}, {"quotedblleft", 0x201C}, {"quotedblright", 0x201D}, {"quoteleft", 0x2018},
    {"quoteright", 0x2019}, {"quotesinglbase", 0x201A}, {"quotesingle", 0x0027}, {"racute", 0x0155},
    {"radical", 0x221A}, {"rcaron", 0x0159}, {"rcedilla", 0x0157}, {"registered", 0x00AE}, {"ring", 0x02DA},
    {"rslash", 0x024D}, {"sacute", 0x015B}, {"scaron", 0x0161}, {"scedilla", 0x015F}, {"scircumflex", 0x015D},
    {"scommaaccent", 0x0219}, {"second", 0x2033}, {"section", 0x00A7}, {"semicolon", 0x003B}, {"seven", 0x0037},
    {"sfthyphen", 0x00AD}, {"six", 0x0036}, {"slash", 0x002F}, {"space", 0x0020}, {"square", 0x25A1},
    {"sterling", 0x00A3}, {"summation", 0x2211}, {"tcaron", 0x0165}, {"tcedilla", 0x0163}, {"tcommaaccent", 0x021B},
    {"thorn", 0x00FE}, {"three", 0x0033}, {"threequarters", 0x00BE}, {"threesuperior", 0x00B3}, {"tilde", 0x02DC},
    {"trademark", 0x2122}, {"triagrt", 0x25BA}, {"tslash", 0x0167}, {"two", 0x0032}, {"twosuperior", 0x00B2},
    {"uacute", 0x00FA}, {"ubreve", 0x016D}, {"ucaron", 0x01D4}, {"ucircumflex", 0x00FB}, {"udieresis", 0x00FC},
    {"ugrave", 0x00F9}, {"uhungarumlaut", 0x0171}, {"umacron", 0x016B}, {"underscore", 0x005F}, {"uogonek", 0x0173},
    {"uring", 0x016F}, {"utilde", 0x0169}, {"wcircumflex", 0x0175}, {"yacute", 0x00FD}, {"ycircumflex", 0x0177},
    {"ydieresis", 0x00FF}, {"yen", 0x00A5}, {"ymacron", 0x0233}, {"yslash", 0x024F}, {"zacute", 0x017A},
    {"zcaron", 0x017E}, {"zdotaccent", 0x017C}, {"zero", 0x0030}, {"zslash", 0x01B6},
};

// Builds the hash map on the first call and returns the same one afterwards; initialisation of a
// function-local static is thread-safe. The keys are views into the literals of kGlyphNames, so no
// names are copied.
const std::unordered_map<std::string_view, std::uint32_t>& glyph_table() {
    static const std::unordered_map<std::string_view, std::uint32_t> table = [] {
        std::unordered_map<std::string_view, std::uint32_t> t;
        t.reserve(std::size(kGlyphNames));
        // emplace keeps the first entry for a key, so if a name were added twice the earlier row
        // would win.
        for (const auto& g : kGlyphNames) t.emplace(g.name, g.cp);
        return t;
    }();
    return table;
}

// Code points of bytes 0x80..0xFF in the Mac OS Roman set.
constexpr std::uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 
    0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5, 
    0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 
    0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 
    0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 
    0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 
    0x02DB, 0x02C7
};

// Bytes 0x80..0x9F of Windows code page 1252; 0 for the unassigned ones.
constexpr std::uint16_t kWinAnsi80[32] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 
    0x017D, 0x0000, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 
    0x0153, 0x0000, 0x017E, 0x0178
};

// The upper half of the standard Type 1 encoding: code and the character of its glyph.
constexpr std::pair<std::uint8_t, std::uint16_t> kStandardHigh[] = {
    {0xA1, 0x00A1}, {0xA2, 0x00A2}, {0xA3, 0x00A3}, {0xA4, 0x2044}, {0xA5, 0x00A5}, {0xA6, 0x0192}, {0xA7, 0x00A7},
    {0xA8, 0x00A4}, {0xA9, 0x0027}, {0xAA, 0x201C}, {0xAB, 0x00AB}, {0xAC, 0x2039}, {0xAD, 0x203A}, {0xAE, 0xFB01},
    {0xAF, 0xFB02}, {0xB1, 0x2013}, {0xB2, 0x2020}, {0xB3, 0x2021}, {0xB4, 0x00B7}, {0xB6, 0x00B6}, {0xB7, 0x2022},
    {0xB8, 0x201A}, {0xB9, 0x201E}, {0xBA, 0x201D}, {0xBB, 0x00BB}, {0xBC, 0x2026}, {0xBD, 0x2030}, {0xBF, 0x00BF},
    {0xC1, 0x0060}, {0xC2, 0x00B4}, {0xC3, 0x02C6}, {0xC4, 0x02DC}, {0xC5, 0x00AF}, {0xC6, 0x02D8}, {0xC7, 0x02D9},
    {0xC8, 0x00A8}, {0xCA, 0x02DA}, {0xCB, 0x00B8}, {0xCD, 0x02DD}, {0xCE, 0x02DB}, {0xCF, 0x02C7}, {0xD0, 0x2014},
    {0xE1, 0x00C6}, {0xE3, 0x00AA}, {0xE8, 0x0141}, {0xE9, 0x00D8}, {0xEA, 0x0152}, {0xEB, 0x00BA}, {0xF1, 0x00E6},
    {0xF5, 0x0131}, {0xF8, 0x0142}, {0xF9, 0x00F8}, {0xFA, 0x0153}, {0xFB, 0x00DF},
};

// Takes both letter cases, unlike parse_upper_hex, because the "uni" form of glyph names is read
// leniently here.
bool is_hex_any(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads bytes as one big-endian number: 81 40 gives 0x8140. Only the last four bytes would survive
// in 32 bits, so callers pass at most four. An empty view gives 0.
std::uint32_t be_value(std::string_view s) {
    std::uint32_t v = 0;
    // The cast to an unsigned byte matters where char is signed: without it 0x81 would sign-extend
    // and set all the higher bits of the result.
    for (const char c : s) v = (v << 8) | static_cast<std::uint8_t>(c);
    return v;
}

// A CMap code must be a string of one to four bytes, the span be_value can hold without loss.
bool code_string(const ObjPtr& o) { return is_kind(o, ObjKind::String) && !o->text.empty() && o->text.size() <= 4; }

// Stores or replaces the text of a code. At the limit a new code is dropped and the font marked
// truncated, but a code already present can still be overwritten, since that does not grow the
// map.
void set_unicode(Font& font, std::uint32_t code, std::string text) {
    if (font.to_unicode.size() >= kMaxFontEntries && !font.to_unicode.count(code)) {
        font.truncated = true;
        return;
    }
    font.to_unicode[code] = std::move(text);
}

// Same limit rule as set_unicode, applied to the width map, which is counted separately.
void set_width(Font& font, std::uint32_t code, double w) {
    if (font.widths.size() >= kMaxFontEntries && !font.widths.count(code)) {
        font.truncated = true;
        return;
    }
    font.widths[code] = w;
}

// Changes only A to Z, independent of locale, so bytes of non-ASCII names pass through untouched.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The code point of a text of exactly one character, or 0.
std::uint32_t single_code_point(const std::string& s) {
    if (s.empty()) return 0;
    const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[i])); };
    // A lone byte of 0x80 or above is not a complete UTF-8 character, so it counts as no match.
    if (s.size() == 1) return b(0) < 0x80 ? b(0) : 0;
    if (s.size() == 2 && (b(0) & 0xE0) == 0xC0) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    if (s.size() == 3 && (b(0) & 0xF0) == 0xE0) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    // Longer text ends here, including four-byte sequences, so a character above U+FFFF is
    // reported as 0 just like a string of several characters.
    return 0;
}

// Makes a number from the file fit for integer use: the fraction is cut toward zero and the size
// held within 4e9 either way. Casting an out-of-range double to an integer is undefined, so
// callers clamp before they cast. Negative results remain possible and need their own check.
double clamp_int(double v) {
    // Only NaN differs from itself. Without this test the min and max below would turn it into
    // -4e9 instead of 0.
    if (!(v == v)) return 0;
    return std::trunc(std::max(-4e9, std::min(v, 4e9)));
}

}  // namespace

// Reads count hex digits from start, accepting 0-9 and A-F only. On failure it returns false and
// leaves value as it was. A count of zero succeeds with value 0.
bool parse_upper_hex(std::string_view s, std::size_t start, std::size_t count, std::uint32_t& value) {
    std::uint64_t v = 0;
    if (start + count > s.size()) return false;
    for (std::size_t i = start; i < start + count; ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = (v << 4) | static_cast<std::uint64_t>(d);
        // Saturates instead of wrapping: "100000000" gives 0xFFFFFFFF. Checking after each digit
        // also keeps the 64-bit accumulator from overflowing, however many digits follow.
        if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

// Resolves a glyph name to UTF-8 by trying, in order, suffix removal, underscore parts, a single
// letter, the name table, "uni" plus groups of four digits, and "u" plus four to six digits. An
// unknown name gives an empty string, which callers store as it is.
std::string glyph_name_to_text(std::string_view name) {
    // Drops a variant suffix, so "a.sc" resolves as "a". A dot in first place is kept, because
    // cutting there would leave nothing; ".notdef" therefore stays whole, matches no rule and
    // gives empty text.
    if (const auto dot = name.find('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    // Joined names are resolved part by part and concatenated: "f_f_i" gives "ffi". The parts hold
    // no underscore, so the recursion goes just one level deep. A part that cannot be resolved
    // adds nothing, and the others are kept.
    if (name.find('_') != std::string_view::npos) {
        std::string out;
        std::size_t start = 0;
        while (true) {
            const std::size_t us = name.find('_', start);
            out += glyph_name_to_text(name.substr(start, us == std::string_view::npos ? std::string_view::npos : us - start));
            if (us == std::string_view::npos) break;
            start = us + 1;
        }
        return out;
    }
    std::string out;
    if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) return std::string(name);
    const auto& table = glyph_table();
    // The table has to be asked before the "u" rule below: "uring" has five letters and starts
    // with u, and that rule would return empty text because "ring" is not hex.
    if (auto it = table.find(name); it != table.end()) {
        append_utf8(out, it->second);
        return out;
    }
    // Length modulo 4 equal to 3 means the three letters are followed by whole groups of four.
    // "uni00410042" has 11 characters, so it is read as 0041 and 0042 and gives "AB".
    if (name.size() >= 7 && name.substr(0, 3) == "uni" && name.size() % 4 == 3) {
        for (std::size_t i = 3; i < name.size(); i += 4) {
            // A bad digit in a group discards the entire name, including text already decoded from
            // earlier groups.
            for (std::size_t k = i; k < i + 4; ++k)
                if (!is_hex_any(name[k])) return {};
            std::uint32_t v = 0;
            for (std::size_t k = i; k < i + 4; ++k) {
                const char c = name[k];
                // Or-ing with 0x20 folds upper-case letters to lower case, so 'A' and 'a' both
                // yield 10. The digits were checked just before, which makes the plain subtraction
                // sufficient.
                v = v * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
            }
            append_utf8(out, v);
        }
        return out;
    }
    // Five to seven characters in total means four to six digits after the u, as in "u1F600".
    // Lower-case digits fail the parse and give empty text.
    if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u') {
        std::uint32_t v = 0;
        if (parse_upper_hex(name, 1, name.size() - 1, v)) append_utf8(out, v);
        return out;
    }
    return {};
}

// Converts the destination string of a CMap entry to UTF-8. A single byte is taken directly as a
// code point, since UTF-16 needs at least two; other lengths go to the UTF-16BE conversion.
std::string cmap_dest_text(std::string_view bytes) {
    if (bytes.size() == 1) {
        std::string out;
        append_utf8(out, static_cast<std::uint8_t>(bytes[0]));
        return out;
    }
    return utf16be_to_utf8(bytes);
}

// Reads a CMap as a postfix language: operands pile up in ops until a keyword arrives, and the
// "end" keywords consume them as pairs or triples. The mode decides only whether codespace ranges
// are taken; character mappings are stored in both modes. Entries of the wrong type are skipped
// and reading goes on, and incomplete groups at the end of a list are ignored.
void read_cmap(std::string_view text, Font& font, CmapMode mode) {
    Lexer lx(text);
    std::vector<ObjPtr> ops;
    while (true) {
        ObjPtr o = lx.parse_object(false);
        if (!o) break;
        if (o->kind != ObjKind::Keyword) {
            ops.push_back(std::move(o));
            // Bounds memory when a stream supplies operands without ever giving a keyword; the
            // oldest half is discarded.
            if (ops.size() > 100000) ops.erase(ops.begin(), ops.begin() + 50000);
            continue;
        }
        const std::string& k = o->text;
        // Code lengths come only from the Encoding CMap, so ranges declared in a ToUnicode stream
        // do not change how strings are split.
        if (k == "endcodespacerange" && mode == CmapMode::Encoding) {
            // The byte count of the low bound sets the code length for the range. Values are
            // stored as signed 32-bit numbers, and split_codes casts them back to unsigned before
            // comparing, so bounds of 0x80000000 and above still work.
            for (std::size_t i = 0; i + 1 < ops.size(); i += 2)
                if (code_string(ops[i]) && code_string(ops[i + 1]))
                    font.codespace.push_back({static_cast<std::int32_t>(ops[i]->text.size()),
                                              static_cast<std::int32_t>(be_value(ops[i]->text)),
                                              static_cast<std::int32_t>(be_value(ops[i + 1]->text))});
        } else if (k == "endbfchar") {
            // Pairs of code and destination. The destination may be a string of character data or
            // a glyph name, and the latter goes through the same resolver as encoding differences.
            for (std::size_t i = 0; i + 1 < ops.size(); i += 2) {
                if (!code_string(ops[i])) continue;
                const std::uint32_t code = be_value(ops[i]->text);
                const ObjPtr& d = ops[i + 1];
                if (is_kind(d, ObjKind::String)) set_unicode(font, code, cmap_dest_text(d->text));
                else if (is_kind(d, ObjKind::Name)) set_unicode(font, code, glyph_name_to_text(d->text));
            }
        } else if (k == "endbfrange") {
            for (std::size_t i = 0; i + 2 < ops.size(); i += 3) {
                if (!code_string(ops[i]) || !code_string(ops[i + 1])) continue;
                // Held in 64 bits so that the loop below can end when hi is 0xFFFFFFFF; a 32-bit
                // counter would wrap to 0 and never pass hi.
                const std::uint64_t lo = be_value(ops[i]->text), hi = be_value(ops[i + 1]->text);
                // Ignores reversed ranges and those of more than 65536 codes, which limits the
                // work one entry can cause.
                if (hi < lo || hi - lo > 0xFFFF) continue;
                const ObjPtr& d = ops[i + 2];
                if (is_kind(d, ObjKind::String) && !d->text.empty()) {
                    std::string dest = d->text;
                    // Consecutive codes get consecutive destinations: codes 0x41 to 0x43 with
                    // destination 0061 become "a", "b" and "c".
                    for (std::uint64_t c = lo; c <= hi && font.to_unicode.size() < kMaxFontEntries; ++c) {
                        set_unicode(font, static_cast<std::uint32_t>(c), cmap_dest_text(dest));
                        // Adds one to dest as a big-endian number. A byte that wraps to 0 carries
                        // into the one before it, so 00 FF becomes 01 00; any other result ends
                        // the carry.
                        for (std::size_t b = dest.size(); b-- > 0;) {
                            dest[b] = static_cast<char>(static_cast<std::uint8_t>(dest[b]) + 1);
                            if (dest[b] != 0) break;
                        }
                    }
                    // The loop above stops at the limit without calling set_unicode, so the flag
                    // has to be set here.
                    if (font.to_unicode.size() >= kMaxFontEntries) font.truncated = true;
                } else if (is_kind(d, ObjKind::Array)) {
                    // In the array form each element is the destination of its own code, counted
                    // up from lo. Elements that are not strings are skipped but still use up their
                    // code.
                    for (std::size_t e = 0; e < d->items.size() && lo + e <= 0xFFFFFFFFu; ++e)
                        if (is_kind(d->items[e], ObjKind::String))
                            set_unicode(font, static_cast<std::uint32_t>(lo + e), cmap_dest_text(d->items[e]->text));
                }
            }
        }
        // Runs after every keyword, known or not. At "beginbfchar" this removes the entry count
        // written before it, so that the pairs start at index 0 when "endbfchar" comes.
        ops.clear();
    }
}

// Spells out the Latin ligatures U+FB00 to U+FB06 as plain letters, so that extracted words can be
// searched and compared. Other text is copied unchanged.
std::string expand_ligatures(std::string_view text) {
    // These ligatures take three bytes in UTF-8, starting EF AC, so shorter text or text without
    // that pair can be returned at once.
    if (text.size() <= 2 || text.find("\xEF\xAC") == std::string_view::npos) return std::string(text);
    // Indexed by the third byte minus 0x80: EF AC 81 is U+FB01 and gives "fi". The last two
    // entries are both spelled "st".
    static constexpr const char* kSpelled[7] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    std::string out;
    out.reserve(text.size() + 4);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i + 2 < text.size() && text[i] == '\xEF' && text[i + 1] == '\xAC') {
            const std::uint8_t x = static_cast<std::uint8_t>(text[i + 2]);
            if (x >= 0x80 && x <= 0x86) {
                out += kSpelled[x - 0x80];
                // Skips two bytes here; the loop's own increment skips the third.
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Cuts a shown string into codes, each with the number of bytes it took up. The output vector is
// cleared first, so callers can reuse one. Fonts that are not two_byte use one byte per code.
void Font::split_codes(std::string_view s, std::vector<CharCode>& out) const {
    out.clear();
    if (!two_byte) {
        for (const char c : s) out.push_back({static_cast<std::uint8_t>(c), 1});
        return;
    }
    std::size_t p = 0;
    while (p < s.size()) {
        std::size_t take = 0;
        std::uint32_t value = 0;
        // Tries lengths from one to four and takes the first that fits a codespace range. With
        // ranges 00-80 and 8140-9FFC, the bytes 41 81 40 split into 0x41 and 0x8140, because 81
        // alone lies in no one-byte range. The whole value is compared, not each byte separately.
        for (std::size_t n = 1; n <= 4 && p + n <= s.size() && !take; ++n) {
            const std::uint32_t v = be_value(s.substr(p, n));
            for (const auto& r : codespace)
                if (static_cast<std::size_t>(r.bytes) == n && static_cast<std::uint32_t>(r.low) <= v &&
                    v <= static_cast<std::uint32_t>(r.high)) {
                    take = n;
                    value = v;
                    break;
                }
        }
        // Bytes outside all ranges are taken two at a time, or one if only one is left. At least
        // one byte is always consumed, so the loop ends.
        if (!take) {
            take = std::min<std::size_t>(2, s.size() - p);
            value = be_value(s.substr(p, take));
        }
        out.push_back({value, static_cast<std::int32_t>(take)});
        p += take;
    }
}

// The CMap entry wins even when its text is empty; the encoding table is consulted only if the
// code has no entry. Multi-byte fonts have no such table, so an unmapped code gives empty text, as
// does a code above 255, which would lie outside the array.
std::string Font::text_of(std::uint32_t code) const {
    if (auto it = to_unicode.find(code); it != to_unicode.end()) return expand_ligatures(it->second);
    if (two_byte || code > 255) return {};
    return expand_ligatures(simple[code]);
}

// Widths are returned in the units of the file, without applying scale. Codes with no entry get
// the font's default.
double Font::width_of(std::uint32_t code) const {
    auto it = widths.find(code);
    return it != widths.end() ? it->second : default_width;
}

// Also reports whether the width is merely assumed: guessed is true only if the code has no entry
// and the default did not come from the file.
double Font::width_of(std::uint32_t code, bool& guessed) const {
    auto it = widths.find(code);
    guessed = it == widths.end() && default_guessed;
    return it != widths.end() ? it->second : default_width;
}

// Returns the Font for a dictionary, building it on first use. The cache is keyed by the object's
// address and does not keep the dictionary alive, so the dictionaries must outlive the map. A null
// dictionary gives a null result and is not cached; otherwise a Font is returned even if parts of
// the dictionary are missing or a stream fails to decode.
FontPtr load_font(Doc& doc, std::map<const Obj*, FontPtr>& fonts, const ObjPtr& dict) {
    if (!dict) return {};
    if (auto it = fonts.find(dict.get()); it != fonts.end()) return it->second;
    auto font = std::make_shared<Font>();
    fonts[dict.get()] = font;
    Font& f = *font;
    auto name_of = [&](const ObjPtr& o, std::string_view key) {
        const ObjPtr v = doc.lookup(o, key);
        return is_kind(v, ObjKind::Name) ? v->text : std::string();
    };
    auto num_of = [&](const ObjPtr& o, std::string_view key, double fallback) { return number_or(doc.lookup(o, key), fallback); };
    const std::string subtype = name_of(dict, "Subtype");
    f.base_font = name_of(dict, "BaseFont");
    {
        std::string n = f.base_font;
        // Removes a six-letter subset tag such as "ABCDEF+" from the local copy only. Left in
        // place, a tag like "DEMIAB+" would match "demi" below and make the font bold.
        if (n.find('+') == 6) n = n.substr(7);
        n = lower_ascii(n);
        for (const char* w : {"bold", "black", "heavy", "semibold", "demi"})
            if (n.find(w) != std::string::npos) f.bold = true;
    }
    const ObjPtr own_desc = doc.lookup(dict, "FontDescriptor");
    // A composite font usually keeps its descriptor on the descendant, so desc falls back to that
    // one for the bold tests. The simple-font branch reads own_desc instead.
    ObjPtr desc = own_desc;
    const ObjPtr descendants = doc.lookup(dict, "DescendantFonts");
    const ObjPtr cid = is_kind(descendants, ObjKind::Array) && !descendants->items.empty()
                           ? resolve_ref(doc, descendants->items[0])
                           : ObjPtr{};
    if (!desc && cid) desc = doc.lookup(cid, "FontDescriptor");
    if (desc) {
        // Bold is only ever switched on: the name, the weight or the flag is enough, and none of
        // them can undo another.
        if (num_of(desc, "FontWeight", 400) >= 600) f.bold = true;
        if (static_cast<std::int64_t>(clamp_int(num_of(desc, "Flags", 0))) & 0x40000) f.bold = true;
    }
    if (subtype == "Type0") {
        f.two_byte = true;
        const ObjPtr enc = doc.lookup(dict, "Encoding");
        if (is_kind(enc, ObjKind::Name)) {
            // Of a named encoding only the "-V" ending is used, as in "Identity-V"; it marks
            // vertical writing.
            if (enc->text.size() > 2 && enc->text.compare(enc->text.size() - 2, 2, "-V") == 0) f.vertical = true;
        } else if (is_kind(enc, ObjKind::Stream)) {
            std::string data;
            if (decode_stream(doc, enc, data)) read_cmap(data, f, CmapMode::Encoding);
        }
        // Without ranges from an embedded CMap, codes are two bytes long and cover 0 to 0xFFFF.
        // This must follow read_cmap, or the default would compete with the ranges of the file.
        if (f.codespace.empty()) f.codespace.push_back({2, 0, 0xFFFF});
        if (cid) {
            f.default_width = num_of(cid, "DW", 1000);
            const ObjPtr w = doc.lookup(cid, "W");
            // W mixes two forms: a first code with an array of widths, or first, last and one
            // shared width. [1 [500 600] 10 12 700] gives 500 to code 1, 600 to code 2 and 700 to
            // codes 10 to 12, with i advancing by 2 and then by 3.
            if (is_kind(w, ObjKind::Array)) {
                const auto& it = w->items;
                std::size_t i = 0;
                while (i < it.size() && f.widths.size() < kMaxFontEntries) {
                    const ObjPtr c = resolve_ref(doc, it[i]);
                    if (!is_kind(c, ObjKind::Number) || i + 1 >= it.size()) break;
                    const double first = clamp_int(c->number);
                    const ObjPtr next = resolve_ref(doc, it[i + 1]);
                    if (is_kind(next, ObjKind::Array)) {
                        for (std::size_t k = 0; k < next->items.size() && f.widths.size() < kMaxFontEntries; ++k) {
                            const ObjPtr e = resolve_ref(doc, next->items[k]);
                            // Codes are computed as doubles, which hold these whole numbers
                            // exactly and can go negative, so the range test comes before the cast
                            // to unsigned.
                            const double code = first + static_cast<double>(k);
                            if (code >= 0 && code <= 4294967295.0)
                                set_width(f, static_cast<std::uint32_t>(code), number_or(e, f.default_width));
                        }
                        i += 2;
                    } else if (is_kind(next, ObjKind::Number)) {
                        if (i + 2 >= it.size()) break;
                        const double last = clamp_int(next->number);
                        const double wv = number_or(resolve_ref(doc, it[i + 2]), f.default_width);
                        double count = 0;
                        // The count limit caps one range at 65536 steps, including steps whose
                        // negative codes are skipped.
                        for (double code = first; code <= last && count < 65536 && f.widths.size() < kMaxFontEntries; ++code, ++count)
                            if (code >= 0 && code <= 4294967295.0) set_width(f, static_cast<std::uint32_t>(code), wv);
                        i += 3;
                    } else {
                        // With any other type the position of the next entry is unknown, so
                        // reading stops and the widths found so far are kept.
                        break;
                    }
                }
            }
        }
    } else {
        const bool symbolic = static_cast<std::int64_t>(clamp_int(num_of(own_desc, "Flags", 0))) & 4;
        // The starting encoding when the file names none: the standard one for non-symbolic Type 1
        // and Type 3 fonts, the Windows one otherwise. A name under Encoding or BaseEncoding
        // replaces it below.
        std::string base = ((subtype == "Type1" || subtype == "MMType1" || subtype == "Type3") && !symbolic)
                               ? "StandardEncoding"
                               : "WinAnsiEncoding";
        if (f.base_font.find("Symbol") != std::string::npos || f.base_font.find("Dingbats") != std::string::npos)
            base = "WinAnsiEncoding";
        const ObjPtr enc = doc.lookup(dict, "Encoding");
        ObjPtr differences;
        // Whether a code keeps the glyph of the font's own encoding.
        bool own_encoding = !is_kind(enc, ObjKind::Name);
        std::bitset<256> differenced;
        if (is_kind(enc, ObjKind::Name)) {
            base = enc->text;
        } else if (is_kind(enc, ObjKind::Dict)) {
            const ObjPtr be = doc.lookup(enc, "BaseEncoding");
            if (is_kind(be, ObjKind::Name)) {
                base = be->text;
                own_encoding = false;
            }
            differences = doc.lookup(enc, "Differences");
        }
        // Fills the table from the base encoding. A base name that is neither of the two tested
        // takes the Windows branch, so every font gets some mapping.
        for (std::uint32_t j = 0; j < 256; ++j) {
            std::uint32_t cp = 0;
            if (base == "MacRomanEncoding") {
                cp = j < 128 ? j : kMacRomanHigh[j - 128];
            } else if (base == "StandardEncoding") {
                // In the standard encoding 0x27 and 0x60 are curly quotes, U+2019 and U+2018, not
                // the ASCII characters.
                if (j >= 32 && j <= 126) cp = j == 0x27 ? 0x2019 : j == 0x60 ? 0x2018 : j;
                for (const auto& [code, u] : kStandardHigh)
                    if (code == j) cp = u;
            } else {
                cp = j < 128 ? j : j < 160 ? kWinAnsi80[j - 128] : j;
            }
            // Unassigned codes and control characters other than tab produce no text, so their
            // entries are left alone.
            if (cp == 0 || (cp < 32 && cp != 9)) continue;
            f.simple[j].clear();
            append_utf8(f.simple[j], cp);
        }
        // A number sets the current code and each name after it takes the next one: [65 /B /C]
        // maps 65 to "B" and 66 to "C". This runs after the base table so that it overrides it; an
        // unresolvable name replaces the base character with empty text.
        if (is_kind(differences, ObjKind::Array)) {
            double counter = 0;
            for (const auto& item : differences->items) {
                const ObjPtr e = resolve_ref(doc, item);
                if (is_kind(e, ObjKind::Number)) {
                    counter = clamp_int(e->number);
                } else if (is_kind(e, ObjKind::Name)) {
                    if (counter >= 0 && counter <= 255) {
                        f.simple[static_cast<std::size_t>(counter)] = glyph_name_to_text(e->text);
                        differenced.set(static_cast<std::size_t>(counter));
                    }
                    // Advances even when the code was out of range, so later names keep their
                    // right positions.
                    counter += 1;
                }
            }
        }
        const double first = clamp_int(num_of(dict, "FirstChar", 0));
        const ObjPtr widths = doc.lookup(dict, "Widths");
        if (is_kind(widths, ObjKind::Array)) {
            for (std::size_t j = 0; j < widths->items.size() && f.widths.size() < kMaxFontEntries; ++j) {
                // Widths are listed from FirstChar on: with FirstChar 32, element 1 belongs to
                // code 33. An element that is not a number counts as width 0.
                const double code = first + static_cast<double>(j);
                if (code >= 0 && code <= 4294967295.0)
                    set_width(f, static_cast<std::uint32_t>(code), number_or(resolve_ref(doc, widths->items[j]), 0));
            }
        }
        if (subtype == "Type3") {
            const ObjPtr m = doc.lookup(dict, "FontMatrix");
            // A Type3 font defines its own glyph space, so the first matrix element becomes the
            // scale. Codes without a width get 0.
            if (is_kind(m, ObjKind::Array) && !m->items.empty()) f.scale = number_or(resolve_ref(doc, m->items[0]), 0.001);
            f.default_width = 0;
        } else {
            // A standard font may come without widths: its published
            // metrics give each glyph's, for the codes the file leaves out.
            if (const CoreFont* core = core_font(f.base_font)) {
                for (std::uint32_t j = 0; j < 256; ++j) {
                    // Widths given by the file take precedence over the built-in metrics.
                    if (f.widths.count(j)) continue;
                    int w = -1;
                    // Metrics indexed by code hold only while the code still selects the font's
                    // own glyph, hence not after a named encoding or for a code changed by
                    // Differences. The others are looked up by character, which needs the finished
                    // table.
                    if (core->by_code) {
                        if (own_encoding && !differenced[j]) w = core->width(j);
                    } else if (const std::uint32_t cp = single_code_point(f.simple[j])) {
                        w = core->width(cp);
                    }
                    if (w >= 0) set_width(f, j, w);
                }
            }
            // The fallback for codes still without a width. A positive MissingWidth replaces it;
            // otherwise the value is flagged as guessed so that width_of can tell the caller.
            f.default_width = f.base_font.find("Courier") != std::string::npos ? 600 : 500;
            const double missing = num_of(own_desc, "MissingWidth", 0);
            if (missing > 0) f.default_width = missing;
            else f.default_guessed = true;
        }
    }
    // The width loops above stop at the limit without going through set_width, so the flag is set
    // here for them.
    if (f.widths.size() >= kMaxFontEntries) f.truncated = true;
    // Read last, so its entries replace those an Encoding CMap stored for the same codes.
    const ObjPtr tu = doc.lookup(dict, "ToUnicode");
    if (is_kind(tu, ObjKind::Stream)) {
        std::string data;
        if (decode_stream(doc, tu, data)) read_cmap(data, f, CmapMode::ToUnicode);
    }
    // Must come after both CMap reads and the width check, since each can set the flag. Later
    // calls return from the cache, so a dictionary causes this warning once per cache.
    if (f.truncated) doc.add_warning(unmapped_font_warning(f));
    return font;
}

}  // namespace ovex::userland::velth::pdf
