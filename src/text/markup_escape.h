// Escaping text for HTML and XML: the five special characters as entities,
// every other byte as it is. Where the quotes are escaped, and how the
// apostrophe is spelled, is the one thing the callers differ in.
#pragma once

#include <string>
#include <string_view>

namespace ovex::text {

enum class MarkupQuotes {
    none,         // & < > only: element text
    double_only,  // also " as &quot;: text that may stand in a double-quoted attribute
    html,         // also ' as &#39;, which every HTML reader knows
    xml,          // also ' as &apos;
    // xml, and a CR as &#13;, which a reader would turn into a line feed:
    // element text written by the XML writer.
    xml_text,
    // xml_text, and a tab or line feed as &#9; or &#10;, which a reader
    // would turn into a space: an attribute value written by the XML writer.
    xml_attribute,
};

void append_escaped_markup(std::string& out, std::string_view text, MarkupQuotes quotes);
std::string escaped_markup(std::string_view text, MarkupQuotes quotes);

}  // namespace ovex::text
