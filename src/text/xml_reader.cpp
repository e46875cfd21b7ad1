// The XML reader: a recursive scanner over UTF-8 bytes. No namespaces,
// DTDs or validation; comments and processing instructions are dropped and
// CDATA becomes text.
#include "text/xml_reader.h"

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/utf8.h"
#include "text/markup_values.h"
#include "text/xml_encoding.h"

namespace ovex::userland::velth {

namespace {

// Looser than XML itself: a digit, '-' or '.' may start a name, and bytes from 0x80 up are
// accepted, so names in other scripts pass as whole UTF-8 sequences without being decoded.
bool is_name_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_' || c >= 0x80;
}

// Deep enough for any real document, shallow enough for the native stack.
constexpr int32_t kMaxDepth = 512;

// The replacement of the reference name between '&' and ';', if it has one.
bool decode_reference(std::string_view name, std::string& out) {
    static const struct {
        const char* name;
        char c;
    } kNamed[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& e : kNamed)
        if (name == e.name) {
            out += e.c;
            return true;
        }
    if (name.size() < 2 || name[0] != '#') return false;
    int base = 10;
    std::string_view digits = name.substr(1);
    if (digits[0] == 'x' || digits[0] == 'X') {
        base = 16;
        digits = digits.substr(1);
    }
    // Eight digits in base 16 stay far inside 64 bits, so the sum cannot overflow before the range
    // test. "#x41" leaves the digits 41, and 4 * 16 + 1 = 65 appends 'A'.
    if (digits.empty() || digits.size() > 8) return false;
    uint64_t cp = 0;
    for (char c : digits) {
        const int d = digit_value(c, base);
        if (d < 0) return false;
        cp = cp * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    if (cp < 1 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    hal::append_utf8(out, static_cast<uint32_t>(cp));
    return true;
}

Value element_value(const std::string& tag, std::shared_ptr<MapObj> attrs, std::vector<Value> children,
                    std::string text) {
    auto m = new_map();
    m->set("tag", make_string(tag));
    m->set("attrs", make_object_value(ValueTag::Map, std::move(attrs)));
    m->set("children", make_list(std::move(children)));
    m->set("text", make_string(std::move(text)));
    return make_object_value(ValueTag::Map, m);
}

}  // namespace

// The value of a digit in the base, or -1: 'a' is 10 in base 16 and refused in base 10. Letters
// end at 'f', so bases above 16 gain no digits.
int digit_value(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    return d < base ? d : -1;
}

std::string trim_space(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_xml_space(s[b])) ++b;
    while (e > b && is_xml_space(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// One pass over the text, so "&amp;lt;" becomes "&lt;" and is not decoded again. When a reference
// fails, its '&' is copied and the scan goes on at the next byte: "&&lt;" gives "&<".
std::string xml_unescape_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&' && i + 1 < s.size()) {
            const size_t semi = s.find(';', i + 1);
            // The limit allows names of up to 9 bytes, enough for "#x10FFFF", and keeps a stray
            // '&' from pairing with a distant ';'.
            if (semi != std::string_view::npos && semi - i <= 10 &&
                decode_reference(s.substr(i + 1, semi - i - 1), out)) {
                i = semi;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string XmlReader::read_name() {
    const size_t start = pos;
    while (pos < text->size() && is_name_byte(static_cast<unsigned char>((*text)[pos]))) ++pos;
    return text->substr(start, pos - start);
}

// Leaves pos at the first thing that is neither white space nor skippable; the end of the text
// also counts as success, and read_document tests for it. Each branch moves pos to at most the
// text's size, which at() needs, as compare throws beyond it.
bool XmlReader::skip_comments_and_pis(std::string& err, bool doctype) {
    while (true) {
        skip_space(*this);
        if (at("<!--")) {
            const size_t end = text->find("-->", pos + 4);
            if (end == std::string::npos) {
                err = "xml_parse: unclosed comment";
                return false;
            }
            pos = end + 3;
        } else if (at("<?")) {
            const size_t end = text->find("?>", pos + 2);
            if (end == std::string::npos) {
                err = "xml_parse: unclosed processing instruction";
                return false;
            }
            pos = end + 2;
        } else if (doctype && (at("<!DOCTYPE") || at("<!doctype"))) {
            // Nested declarations count their brackets; quotes are not special.
            int64_t open = 1;
            // In "<!DOCTYPE a [<!ELEMENT a ANY>]>" the count starts at 1 for the bracket already
            // passed, goes to 2 and back to 1 around the inner declaration, and reaches 0 at the
            // last '>'.
            pos += 9;
            while (open > 0 && pos < text->size()) {
                const char c = (*text)[pos++];
                if (c == '<') ++open;
                else if (c == '>') --open;
            }
            if (open > 0) {
                err = "xml_parse: unclosed DOCTYPE declaration";
                return false;
            }
        } else {
            return true;
        }
    }
}

bool XmlReader::skip_prolog(std::string& err) { return skip_comments_and_pis(err, true); }
bool XmlReader::skip_misc(std::string& err) { return skip_comments_and_pis(err, false); }

// Sets out to nil first and fills it once the whole text has been accepted, so a failure leaves no
// partial tree there.
bool XmlReader::read_document(Value& out, std::string& err) {
    out = make_nil();
    if (!skip_prolog(err)) return false;
    skip_space(*this);
    if (pos >= text->size()) {
        err = "xml_parse: empty or missing root element";
        return false;
    }
    Value root;
    if (!read_element(root, err) || !skip_misc(err)) return false;
    skip_space(*this);
    if (pos < text->size()) {
        err = "xml_parse: content after the root element";
        return false;
    }
    out = std::move(root);
    return true;
}

// Reads one element and, by calling itself, those inside it. On success pos is just past its
// closing '>', where the parent goes on scanning; on failure err is set, and each level returns at
// once.
bool XmlReader::read_element(Value& out, std::string& err) {
    // Undoes the ++depth below on each way out, failures included, so siblings do not add up.
    struct Depth {
        int32_t& d;
        ~Depth() { --d; }
    } depth_guard{depth};
    ++depth;
    skip_space(*this);
    if (pos >= text->size() || (*text)[pos] != '<') {
        err = "xml_parse: expected '<' at start of element";
        return false;
    }
    ++pos;
    // The root runs at depth 1, so 512 levels are read and the 513th fails.
    if (depth > kMaxDepth) {
        err = "xml_parse: elements nested deeper than 512";
        return false;
    }
    const std::string tag = read_name();
    if (tag.empty()) {
        err = "xml_parse: expected tag name";
        return false;
    }
    auto attrs = new_map();
    std::vector<Value> children;
    const size_t n = text->size();
    // A pass consumes at least one name byte or fails, so the loop ends. Text that runs out here
    // falls through to the '>' test below and fails there.
    while (pos < n) {
        skip_space(*this);
        if (at(">") || at("/>")) break;
        const std::string name = read_name();
        if (name.empty()) {
            err = "xml_parse: invalid attribute in tag <" + tag + ">";
            return false;
        }
        skip_space(*this);
        std::string value = "true";
        if (pos < n && (*text)[pos] == '=') {
            ++pos;
            skip_space(*this);
            if (pos < n && ((*text)[pos] == '"' || (*text)[pos] == '\'')) {
                const size_t close = text->find((*text)[pos], pos + 1);
                if (close == std::string::npos) {
                    err = "xml_parse: unterminated attribute quote for " + name;
                    return false;
                }
                value = text->substr(pos + 1, close - pos - 1);
                pos = close + 1;
                // A raw tab or line end in a quoted value reads as a space,
                // as every XML reader has it; references keep theirs, since
                // they are decoded after this.
                for (char& c : value)
                    if (c == '\t' || c == '\n') c = ' ';
            } else {
                // An unquoted value stops at '/' too, so "<a b=c/>" gives b the value "c" and
                // still closes itself.
                const size_t start = pos;
                while (pos < n && !is_xml_space((*text)[pos]) && (*text)[pos] != '>' && (*text)[pos] != '/') ++pos;
                value = text->substr(start, pos - start);
            }
        }
        // Decoding comes after the closing quote is found, so "&quot;" cannot end a value.
        attrs->set(name, make_string(xml_unescape_text(value)));
    }
    skip_space(*this);
    if (at("/>")) {
        pos += 2;
        out = element_value(tag, std::move(attrs), {}, "");
        return true;
    }
    if (!at(">")) {
        err = "xml_parse: expected '>' to close tag <" + tag + ">";
        return false;
    }
    ++pos;
    std::string acc;
    while (true) {
        const size_t lt = pos < n ? text->find('<', pos) : std::string::npos;
        if (lt == std::string::npos) {
            err = "xml_parse: unclosed tag <" + tag + ">";
            return false;
        }
        // Each piece is decoded after it is cut at a raw '<', so a decoded "&lt;" is text and
        // cannot open a tag.
        acc += xml_unescape_text(std::string_view(*text).substr(pos, lt - pos));
        pos = lt;
        if (at("<!--")) {
            const size_t end = text->find("-->", pos + 4);
            if (end == std::string::npos) {
                err = "xml_parse: unclosed comment in <" + tag + ">";
                return false;
            }
            pos = end + 3;
        } else if (at("<?")) {
            const size_t end = text->find("?>", pos + 2);
            if (end == std::string::npos) {
                err = "xml_parse: unclosed processing instruction in <" + tag + ">";
                return false;
            }
            pos = end + 2;
        } else if (at("<![CDATA[")) {
            const size_t end = text->find("]]>", pos + 9);
            if (end == std::string::npos) {
                err = "xml_parse: unclosed CDATA in <" + tag + ">";
                return false;
            }
            // CDATA goes in undecoded: "&amp;" inside it stays five characters.
            acc.append(*text, pos + 9, end - pos - 9);
            pos = end + 3;
        } else if (at("</")) {
            pos += 2;
            skip_space(*this);
            const std::string name = read_name();
            skip_space(*this);
            if (!at(">")) {
                err = "xml_parse: expected '>' in closing tag </" + name + ">";
                return false;
            }
            ++pos;
            if (name != tag) {
                err = "xml_parse: mismatched closing tag, expected </" + tag + "> but got </" + name + ">";
                return false;
            }
            // The text pieces around children are joined, and where each child stood is lost:
            // "<a>x<b/>y</a>" gives the text "xy" and one child. Trimming the joined string also
            // takes off outer white space that came from CDATA or references.
            out = element_value(tag, std::move(attrs), std::move(children), trim_space(acc));
            return true;
        } else {
            Value child;
            // pos is on '<' here. Other markup such as "<!X" also lands here and fails, as '!'
            // cannot begin a name.
            if (!read_element(child, err)) return false;
            children.push_back(std::move(child));
        }
    }
}

namespace {

// CR LF and a lone CR become LF.
std::string xml_line_ends(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r') {
            out += s[i];
            continue;
        }
        out += '\n';
        // A CR LF pair counts once: the LF is stepped over, as the CR has already written one.
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    }
    return out;
}

}  // namespace

Value bi_xml_parse(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "xml_parse")) return make_nil();
    // The text becomes UTF-8 first (a byte-order mark off, a declared
    // ISO-8859-1 recoded), then its line ends LF, so a file saved with CR LF
    // means the same as one saved with LF; most texts need neither and are
    // read in place.
    std::string utf8;
    bool recoded = false;
    if (!xml_text_as_utf8(args[0].as_string(), utf8, recoded, err)) return make_nil();
    const std::string& given = recoded ? utf8 : args[0].as_string();
    std::string normal;
    const bool has_cr = given.find('\r') != std::string::npos;
    if (has_cr) normal = xml_line_ends(given);
    // The reader holds a pointer, not a copy; the string it scans is the argument or one of the
    // locals above, which outlive it. A written "&#13;" still yields a CR, as references are
    // decoded after the line ends are settled.
    XmlReader reader{has_cr ? &normal : &given};
    Value out;
    if (!reader.read_document(out, err)) return make_nil();
    return out;
}

Value bi_xml_escape(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "xml_escape")) return make_nil();
    return make_string(xml_escaped(args[0].as_string()));
}

Value bi_xml_unescape(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "xml_unescape")) return make_nil();
    return make_string(xml_unescape_text(args[0].as_string()));
}

}  // namespace ovex::userland::velth
