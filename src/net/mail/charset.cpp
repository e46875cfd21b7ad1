/*
 * Turns mail text in a named character set into UTF-8. The label is normalised first and then
 * matched against lists of known spellings, which pick one decoder. Decoding does not report
 * errors: input that a decoder cannot read becomes U+FFFD and the scan goes on, so damaged mail
 * stays partly readable. The multi-byte decoders compute a row and column from the byte pair and
 * look the character up in the included tables, so their index arithmetic must match the layout of
 * those tables.
 */
#include "net/mail/charset.h"

#include "net/mail/mail_text.h"

namespace ovex::net {

namespace {

// A run of consecutive four-byte codes that map to consecutive code points. The search in
// decode_gb18030 stops at the first range that starts beyond its index, so the table must be in
// ascending order of first_index.
struct Gb18030Range {
    std::uint32_t first_index;
    std::uint32_t first_code_point;
    std::uint32_t count;
};

#include "net/mail/charset_tables.inc"

constexpr std::uint32_t kReplacement = 0xFFFD;

// The values are positions in kSingleByteTables, 128 entries apiece, so the order here must match
// the table. koi8r is 3 and its entries start at 384.
enum class Single : int { cp1250 = 0, cp1251, cp1252, koi8r, latin2, latin9 };

// Only sets capacity aside, with a quarter extra for characters that grow in UTF-8; longer output
// still fits by growing the string.
std::string reserved(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    return out;
}

std::string ascii_only(std::string_view bytes) {
    std::string out = reserved(bytes);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            append_utf8(out, kReplacement);
        }
    }
    return out;
}

// Each byte value is its own code point, so 0x80 to 0x9F become control characters here, unlike in
// windows-1252, which has its own table.
std::string latin1(std::string_view bytes) {
    std::string out = reserved(bytes);
    for (unsigned char c : bytes) append_utf8(out, c);
    return out;
}

std::string single_byte(std::string_view bytes, Single which) {
    // Each table covers only the upper half, bytes 0x80 to 0xFF: byte 0xC0 reads entry 64.
    const std::uint16_t* table = kSingleByteTables + 128 * static_cast<int>(which);
    std::string out = reserved(bytes);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            append_utf8(out, table[c - 0x80]);
        }
    }
    return out;
}

bool in(unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

bool any_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (name == n) return true;
    return false;
}

}  // namespace

// Brings a label to the form the lists in charset_to_utf8 are written in, lower case with hyphens:
// a quoted Shift_JIS becomes shift-jis. Spellings added there must follow this form or they can
// never match.
std::string normalize_charset(std::string_view name) {
    name = mail_text::trim(name);
    if (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
    // Emptiness is tested again because a label of a single quote mark is already used up by the
    // line above.
    if (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
    // Cuts a language suffix, as in utf-8*en. Without a star, find gives npos and the whole name
    // is kept.
    name = name.substr(0, name.find('*'));
    std::string out = mail_text::lower(name);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

std::string repair_utf8(std::string_view bytes) {
    std::string out = reserved(bytes);
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // A stray continuation byte or a lead from 0xF8 up matches no branch below, leaves this at
        // 0 and so counts as bad. The value in least is the smallest code point that needs that
        // length.
        std::size_t more = 0;
        std::uint32_t cp = 0, least = 0;
        if (in(lead, 0xC0, 0xDF)) {
            more = 1, cp = lead & 0x1Fu, least = 0x80;
        } else if (in(lead, 0xE0, 0xEF)) {
            more = 2, cp = lead & 0x0Fu, least = 0x800;
        } else if (in(lead, 0xF0, 0xF7)) {
            more = 3, cp = lead & 0x07u, least = 0x10000;
        }
        bool ok = more > 0;
        for (std::size_t k = 1; ok && k <= more; ++k) {
            if (i + k >= n || !in(static_cast<unsigned char>(bytes[i + k]), 0x80, 0xBF)) {
                ok = false;
            } else {
                cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3Fu);
            }
        }
        // Refuses overlong forms, surrogates and values past the Unicode limit. C0 80 decodes to
        // 0, below the least of 0x80, and is refused.
        if (ok && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            out.append(bytes.substr(i, more + 1));
            i += more + 1;
        } else {
            // Only the lead byte is given up, so the bytes after it are looked at afresh: E2 82 41
            // gives two replacements and then keeps the A.
            append_utf8(out, kReplacement);
            ++i;
        }
    }
    return out;
}

std::string decode_shift_jis(std::string_view bytes) {
    std::string out = reserved(bytes);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (c == 0x80) {
            append_utf8(out, 0x80);
            ++i;
        } else if (c == 0xA0) {
            // This byte and 0xFD to 0xFF go to private-use code points, U+F8F0 to U+F8F3, so the
            // four stay distinct instead of all becoming U+FFFD.
            append_utf8(out, 0xF8F0);
            ++i;
        } else if (in(c, 0xA1, 0xDF)) {
            // Half-width katakana, one byte each: 0xA1 gives U+FF61 and 0xDF gives U+FF9F.
            append_utf8(out, 0xFF61 + (c - 0xA1u));
            ++i;
        } else if (c >= 0xFD) {
            append_utf8(out, 0xF8F1 + (c - 0xFDu));
            ++i;
        } else {
            // A lead byte: 0x81-0x9F or 0xE0-0xFC.
            const unsigned char t = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
            if (i + 1 < bytes.size() && (in(t, 0x40, 0x7E) || in(t, 0x80, 0xFC))) {
                // Leads 0x81 to 0x9F fill rows 0 to 30, and 0xE0 goes on at row 31. A row has 188
                // columns because trail 0x7F is skipped, hence the larger offset above it. For 82
                // A0 the row is 1 and the column 95, which is entry 283.
                const unsigned row = c <= 0x9F ? c - 0x81u : c - 0xC1u;
                const unsigned col = t <= 0x7E ? t - 0x40u : t - 0x41u;
                append_utf8(out, kShiftJisTable[row * 188 + col]);
                i += 2;
            } else {
                // The trail is not consumed, so an ordinary ASCII character after a broken lead
                // survives.
                append_utf8(out, kReplacement);
                ++i;
            }
        }
    }
    return out;
}

std::string decode_gb18030(std::string_view bytes) {
    std::string out = reserved(bytes);
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&bytes](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        const unsigned char c = at(i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (c == 0x80) {
            append_utf8(out, 0x20AC);
            ++i;
            continue;
        }
        if (c == 0xFF) {
            append_utf8(out, kReplacement);
            ++i;
            continue;
        }
        if (n - i >= 4 && in(at(i + 1), 0x30, 0x39) && in(at(i + 2), 0x81, 0xFE) && in(at(i + 3), 0x30, 0x39)) {
            // Numbers the four-byte codes in sequence: the last byte has 10 values, the third 126,
            // so one step of the second is worth 1260. For 90 30 81 30 this is 150 * 1260 =
            // 189000.
            const std::uint32_t index = ((c - 0x81u) * 10 + (at(i + 1) - 0x30u)) * 1260 + (at(i + 2) - 0x81u) * 10 +
                                        (at(i + 3) - 0x30u);
            std::uint32_t cp = kReplacement;
            for (const Gb18030Range& r : kGb18030Ranges) {
                if (r.first_index > index) break;
                if (index - r.first_index < r.count) {
                    cp = r.first_code_point + (index - r.first_index);
                    break;
                }
            }
            // An index that falls between ranges still uses up all four bytes and yields a single
            // replacement.
            append_utf8(out, cp);
            i += 4;
            continue;
        }
        if (n - i >= 2 && (in(at(i + 1), 0x40, 0x7E) || in(at(i + 1), 0x80, 0xFE))) {
            const unsigned t = at(i + 1);
            // 190 columns a row: 63 trails up to 0x7E and 127 from 0x80, with 0x7F left out. For
            // D6 D0 the row is 85 and the column 143, which is entry 16293.
            append_utf8(out, kGbkTable[(c - 0x81u) * 190 + (t <= 0x7E ? t - 0x40u : t - 0x41u)]);
            i += 2;
            continue;
        }
        append_utf8(out, kReplacement);
        ++i;
    }
    return out;
}

std::string decode_big5(std::string_view bytes) {
    std::string out = reserved(bytes);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const unsigned char t = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        if (in(c, 0x81, 0xFE) && i + 1 < bytes.size() && (in(t, 0x40, 0x7E) || in(t, 0xA1, 0xFE))) {
            // 63 low trails and 94 high ones make 157 columns; subtracting 0x62 puts trail 0xA1 at
            // column 63, right after 0x7E. A4 40 is row 35, column 0, entry 5495.
            append_utf8(out, kBig5Table[(c - 0x81u) * 157 + (t <= 0x7E ? t - 0x40u : t - 0x62u)]);
            i += 2;
        } else {
            append_utf8(out, kReplacement);
            ++i;
        }
    }
    return out;
}

// Keeps a current character set that escape sequences switch; the same byte means different things
// depending on it. An unrecognised escape is skipped and leaves the set as it was.
std::string decode_iso2022jp(std::string_view bytes) {
    enum class Mode { ascii, roman, katakana, jis0208, jis0212 };
    Mode mode = Mode::ascii;
    std::string out = reserved(bytes);
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&bytes](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        const unsigned char c = at(i);
        if (c == 0x1B && i + 1 < n) {
            const unsigned char a = at(i + 1);
            if (a == '(') {
                // A sequence cut off by the end of the input ends decoding here, and what was
                // decoded so far is returned.
                if (i + 2 >= n) break;
                const unsigned char b = at(i + 2);
                if (b == 'B') mode = Mode::ascii;
                if (b == 'J') mode = Mode::roman;
                if (b == 'I') mode = Mode::katakana;
                i += 3;
            } else if (a == '$') {
                if (i + 2 >= n) break;
                const unsigned char b = at(i + 2);
                if (b == '@' || b == 'B') {
                    mode = Mode::jis0208;
                    i += 3;
                } else if (b == '(') {
                    if (i + 3 >= n) break;
                    if (at(i + 3) == 'D') mode = Mode::jis0212;
                    i += 4;
                } else {
                    i += 3;
                }
            } else {
                i += 2;
            }
            continue;
        }
        if (c == 0x0E) {
            // Shift-out selects katakana, and shift-in below goes to ASCII, whatever set was
            // active before.
            mode = Mode::katakana;
            ++i;
            continue;
        }
        if (c == 0x0F) {
            mode = Mode::ascii;
            ++i;
            continue;
        }
        if (mode == Mode::jis0208 || mode == Mode::jis0212) {
            if (in(c, 0x21, 0x7E) && i + 1 < n && in(at(i + 1), 0x21, 0x7E)) {
                const std::uint16_t* table = mode == Mode::jis0208 ? kJis0208Table : kJis0212Table;
                // A 94 by 94 grid with both bytes counted from 0x21: 24 22 is 3 * 94 + 1, entry
                // 283.
                append_utf8(out, table[(c - 0x21u) * 94 + (at(i + 1) - 0x21u)]);
                i += 2;
            } else {
                append_utf8(out, kReplacement);
                ++i;
            }
            continue;
        }
        if (mode == Mode::katakana && in(c, 0x21, 0x5F)) {
            // Shifts the 7-bit codes onto the half-width katakana block: 0x21 becomes U+FF61.
            append_utf8(out, c + 0xFF40u);
        } else if (mode == Mode::roman && (c == 0x5C || c == 0x7E)) {
            // The roman set differs from ASCII in these two places: yen sign for backslash and
            // overline for tilde.
            append_utf8(out, c == 0x5C ? 0xA5 : 0x203E);
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            append_utf8(out, kReplacement);
        }
        ++i;
    }
    return out;
}

std::string charset_to_utf8(std::string_view bytes, std::string_view charset) {
    const std::string name = normalize_charset(charset);
    // A missing label counts as UTF-8, and even text labelled so is repaired, so malformed
    // sequences do not reach the result.
    if (any_of(name, {"", "utf-8", "utf8"})) return repair_utf8(bytes);
    if (any_of(name, {"us-ascii", "ascii", "ansi-x3.4-1968"})) return ascii_only(bytes);
    if (any_of(name, {"iso-8859-1", "latin1", "latin-1", "l1", "iso8859-1"})) return latin1(bytes);
    if (any_of(name, {"windows-1250", "cp1250"})) return single_byte(bytes, Single::cp1250);
    if (any_of(name, {"windows-1251", "cp1251"})) return single_byte(bytes, Single::cp1251);
    if (any_of(name, {"windows-1252", "cp1252"})) return single_byte(bytes, Single::cp1252);
    if (any_of(name, {"koi8-r", "koi8r"})) return single_byte(bytes, Single::koi8r);
    if (any_of(name, {"iso-8859-2", "latin2", "l2"})) return single_byte(bytes, Single::latin2);
    if (any_of(name, {"iso-8859-15", "latin9", "l9"})) return single_byte(bytes, Single::latin9);
    if (any_of(name, {"shift-jis", "sjis", "x-sjis", "ms932", "windows-31j", "cp932", "csshiftjis"}))
        return decode_shift_jis(bytes);
    // The older Chinese labels share the GB18030 decoder, which also reads their one- and two-byte
    // codes.
    if (any_of(name, {"gb18030", "gbk", "gb2312", "gb-2312", "euc-cn", "x-gbk", "cp936", "windows-936"}))
        return decode_gb18030(bytes);
    if (any_of(name, {"big5", "cn-big5", "x-x-big5"})) return decode_big5(bytes);
    if (any_of(name, {"iso-2022-jp", "iso-2022-jp-1", "iso-2022-jp-2", "csiso2022jp", "iso2022jp"}))
        return decode_iso2022jp(bytes);
    // An unknown label is not an error: the ASCII part is kept and every other byte becomes
    // U+FFFD.
    return ascii_only(bytes);
}

}  // namespace ovex::net
