/*
 * Copies text byte by byte and writes an entity in place of each character that the given quote
 * mode escapes; "&", "<" and ">" are replaced in all modes. One function appends to a string the
 * caller already has, the other wraps it to return a new one. Entities already in the input are
 * not recognised, so "&amp;" comes out as "&amp;amp;".
 */
#include "text/markup_escape.h"

namespace ovex::text {

void append_escaped_markup(std::string& out, std::string_view text, MarkupQuotes quotes) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (quotes == MarkupQuotes::none) out += c;
                else out += "&quot;";
                break;
            case '\'':
                if (quotes == MarkupQuotes::html) out += "&#39;";
                else if (quotes == MarkupQuotes::none || quotes == MarkupQuotes::double_only) out += c;
                else out += "&apos;";
                break;
            case '\r':
                if (quotes == MarkupQuotes::xml_text || quotes == MarkupQuotes::xml_attribute) out += "&#13;";
                else out += c;
                break;
            case '\t':
                if (quotes == MarkupQuotes::xml_attribute) out += "&#9;";
                else out += c;
                break;
            case '\n':
                if (quotes == MarkupQuotes::xml_attribute) out += "&#10;";
                else out += c;
                break;
            default: out += c;
        }
    }
}

std::string escaped_markup(std::string_view text, MarkupQuotes quotes) {
    std::string out;
    // An entity adds 3 to 5 bytes, so the spare 16 hold at least three before the string has to
    // grow.
    out.reserve(text.size() + 16);
    append_escaped_markup(out, text, quotes);
    return out;
}

}  // namespace ovex::text
