// xml_parse, xml_escape and xml_unescape: a small, forgiving XML reader
// whose maps {tag, attrs, children, text} are what xml_stringify writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

inline bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Moves a cursor past white space: any cursor whose first two fields are a
// pointer to its text and the byte position.
template <typename Cursor>
void skip_space(Cursor& c) {
    while (c.pos < c.text->size() && is_xml_space((*c.text)[c.pos])) ++c.pos;
}

std::string trim_space(std::string_view s);
// Entity and character references decoded; what cannot be decoded is
// copied as written.
std::string xml_unescape_text(std::string_view s);
int digit_value(char c, int base);

struct XmlReader {
    const std::string* text;
    size_t pos = 0;
    int32_t depth = 0;

    bool read_document(Value& out, std::string& err);
    bool read_element(Value& out, std::string& err);
    std::string read_name();
    bool skip_prolog(std::string& err);
    bool skip_misc(std::string& err);

private:
    bool skip_comments_and_pis(std::string& err, bool doctype);
    bool at(std::string_view s) const { return text->compare(pos, s.size(), s) == 0; }
};

Value bi_xml_parse(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_xml_escape(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_xml_unescape(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
