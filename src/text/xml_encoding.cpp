/*
 * Settles which encoding an XML text is in and recodes it if needed. xml_text_as_utf8 refuses a
 * UTF-16 mark, notes a UTF-8 mark, then asks declared_encoding for the name the document gives and
 * sorts it into UTF-8 compatible, ISO-8859-1 or not read. The mark is cut off before the
 * declaration is looked for, since the declaration has to come first apart from white space.
 */
#include "text/xml_encoding.h"

#include <initializer_list>
#include <string_view>

#include "hal/utf8.h"
#include "text/xml_reader.h"

namespace ovex::userland::velth {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr const char* kRead = "only UTF-8, US-ASCII and ISO-8859-1 are read";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool any_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (same_name(name, n)) return true;
    return false;
}

// The encoding named by the declaration at the start of `doc` (after white
// space), or empty when there is no declaration or it names none.
std::string declared_encoding(std::string_view doc) {
    std::size_t at = 0;
    while (at < doc.size() && is_xml_space(doc[at])) ++at;
    // White space must follow the five characters, so "<?xml-stylesheet" is not taken for a
    // declaration.
    if (doc.compare(at, 5, "<?xml") != 0 || at + 5 >= doc.size() || !is_xml_space(doc[at + 5])) return {};
    const std::size_t end = doc.find("?>", at + 5);
    const std::string_view decl = doc.substr(at + 5, end == std::string_view::npos ? doc.npos : end - at - 5);
    for (std::size_t key = decl.find("encoding"); key != std::string_view::npos; key = decl.find("encoding", key + 1)) {
        // The word counts only after white space, so "myencoding" is passed over and the search
        // goes on behind it.
        if (key > 0 && !is_xml_space(decl[key - 1])) continue;
        std::size_t p = key + 8;
        while (p < decl.size() && is_xml_space(decl[p])) ++p;
        if (p >= decl.size() || decl[p] != '=') continue;
        ++p;
        while (p < decl.size() && is_xml_space(decl[p])) ++p;
        if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) continue;
        // The value ends at the same kind of quote that opened it.
        const std::size_t close = decl.find(decl[p], p + 1);
        if (close == std::string_view::npos) continue;
        return std::string(decl.substr(p + 1, close - p - 1));
    }
    return {};
}

}  // namespace

bool xml_text_as_utf8(const std::string& text, std::string& out, bool& changed, std::string& err) {
    if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
        err = std::string("xml_parse: the text is UTF-16 (it starts with a UTF-16 byte-order mark); ") + kRead;
        return false;
    }
    const bool marked = std::string_view(text).substr(0, 3) == kUtf8Mark;
    const std::string_view doc = std::string_view(text).substr(marked ? 3 : 0);
    const std::string name = declared_encoding(doc);
    // ASCII is a subset of UTF-8, so those names need no recoding; the bytes themselves are not
    // checked against the name.
    const bool utf8 = name.empty() || any_of(name, {"UTF-8", "UTF8", "US-ASCII", "ASCII"});
    if (marked && !utf8) {
        err = "xml_parse: the text starts with a UTF-8 byte-order mark but declares the encoding \"" + name + "\"";
        return false;
    }
    if (utf8) {
        if (marked) {
            // `doc` is a view into `text`, so `out` has to be a different string.
            out.assign(doc);
            changed = true;
        }
        return true;
    }
    if (!any_of(name, {"ISO-8859-1", "ISO8859-1", "ISO_8859-1", "ISO_8859-1:1987", "LATIN1", "LATIN-1", "L1",
                       "IBM819", "CP819", "ISO-IR-100", "CSISOLATIN1"})) {
        err = "xml_parse: the encoding \"" + name + "\" is not read; " + kRead;
        return false;
    }
    // Each byte of ISO-8859-1 is the code point of the same number.
    out.clear();
    out.reserve(doc.size() + doc.size() / 8);
    // The cast keeps bytes from 0x80 up from turning negative where char is signed; 0xE9 becomes
    // the two bytes C3 A9.
    for (char c : doc) hal::append_utf8(out, static_cast<unsigned char>(c));
    changed = true;
    return true;
}

}  // namespace ovex::userland::velth
