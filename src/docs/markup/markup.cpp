// One small tolerant parser for HTML and XML alike: no modes, no failure,
// HTML knowledge only through the name tables below.
#include "docs/markup/markup.h"

#include <array>
#include <cstring>

#include "hal/utf8.h"

namespace ovex::userland::web {

namespace {

// At the limit an element still joins the tree as a child of the deepest open element but is not
// opened, so what follows it becomes its sibling.
constexpr size_t kMaxOpen = 192;     // open-element stack, the document included
// Attributes past this count are still read, so that the tag's end is found, but not stored.
constexpr size_t kMaxAttributes = 64;
// The parser's trees fit whole: 192 open levels, one unopened element below them and that
// element's raw text make 194.
constexpr size_t kMaxTextDepth = 196;  // text_content's stack

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// Setting bit 0x20 folds upper case onto lower. The neighbours stay out: '@' becomes '`', just
// below 'a', and '[' becomes '{', just above 'z'. Bytes from 0x80 up land above 'z' too.
bool is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// ASCII only, so the bytes of a multi-byte UTF-8 character pass through unchanged.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// What the parser knows of a tag name: its flags and, for the names that
// close others implicitly, an id. One lookup per tag, bucketed by length.
enum : uint8_t { kVoid = 1, kRawText = 2, kEscapableRawText = 4, kClosesP = 8 };
// The values double as bit positions in the 32-bit masks of bit(), so they must stay below 32.
enum TagId : uint8_t { kOther, kLi, kDt, kDd, kTd, kTh, kTr, kThead, kTbody, kTfoot, kOption, kHead, kBody, kP };

struct TagInfo {
    // The defaults stand for a name the table lacks: an ordinary container that closes nothing.
    uint8_t flags = 0;
    uint8_t id = kOther;
};

struct TagRow {
    std::string_view name;
    TagInfo info;
};

// Names must be in lower case and no longer than kLongestTag, because tag_info uses their length
// as an unchecked array index.
constexpr TagRow kTags[] = {
    {"area", {kVoid, kOther}}, {"base", {kVoid, kOther}}, {"br", {kVoid, kOther}}, {"col", {kVoid, kOther}},
    {"embed", {kVoid, kOther}}, {"hr", {kVoid | kClosesP, kOther}}, {"img", {kVoid, kOther}},
    {"input", {kVoid, kOther}}, {"link", {kVoid, kOther}}, {"meta", {kVoid, kOther}}, {"param", {kVoid, kOther}},
    {"source", {kVoid, kOther}}, {"track", {kVoid, kOther}}, {"wbr", {kVoid, kOther}},
    {"basefont", {kVoid, kOther}}, {"frame", {kVoid, kOther}}, {"keygen", {kVoid, kOther}},
    {"script", {kRawText, kOther}}, {"style", {kRawText, kOther}}, {"xmp", {kRawText, kOther}},
    {"iframe", {kRawText, kOther}}, {"noembed", {kRawText, kOther}}, {"noframes", {kRawText, kOther}},
    {"noscript", {kRawText, kOther}}, {"textarea", {kEscapableRawText, kOther}},
    {"title", {kEscapableRawText, kOther}}, {"address", {kClosesP, kOther}}, {"article", {kClosesP, kOther}},
    {"aside", {kClosesP, kOther}}, {"blockquote", {kClosesP, kOther}}, {"details", {kClosesP, kOther}},
    {"div", {kClosesP, kOther}}, {"dl", {kClosesP, kOther}}, {"fieldset", {kClosesP, kOther}},
    {"figcaption", {kClosesP, kOther}}, {"figure", {kClosesP, kOther}}, {"footer", {kClosesP, kOther}},
    {"form", {kClosesP, kOther}}, {"h1", {kClosesP, kOther}}, {"h2", {kClosesP, kOther}},
    {"h3", {kClosesP, kOther}}, {"h4", {kClosesP, kOther}}, {"h5", {kClosesP, kOther}},
    {"h6", {kClosesP, kOther}}, {"header", {kClosesP, kOther}}, {"main", {kClosesP, kOther}},
    {"nav", {kClosesP, kOther}}, {"ol", {kClosesP, kOther}}, {"p", {kClosesP, kP}}, {"pre", {kClosesP, kOther}},
    {"section", {kClosesP, kOther}}, {"table", {kClosesP, kOther}}, {"ul", {kClosesP, kOther}},
    {"li", {kClosesP, kLi}}, {"dt", {kClosesP, kDt}}, {"dd", {kClosesP, kDd}}, {"menu", {kClosesP, kOther}},
    {"summary", {kClosesP, kOther}}, {"hgroup", {kClosesP, kOther}}, {"td", {0, kTd}}, {"th", {0, kTh}},
    {"tr", {0, kTr}}, {"thead", {0, kThead}}, {"tbody", {0, kTbody}}, {"tfoot", {0, kTfoot}},
    {"option", {0, kOption}}, {"head", {0, kHead}}, {"body", {0, kBody}},
};

// The length of "blockquote" and "figcaption"; raise it before adding a longer name to kTags.
constexpr size_t kLongestTag = 10;

// The buckets are built on the first call and only read afterwards. A name is compared just with
// those of its own length, and an empty one finds an empty bucket.
TagInfo tag_info(std::string_view name) {
    static const auto buckets = [] {
        std::array<std::vector<TagRow>, kLongestTag + 1> b;
        for (const TagRow& r : kTags) b[r.name.size()].push_back(r);
        return b;
    }();
    if (name.size() > kLongestTag) return {};
    for (const TagRow& r : buckets[name.size()])
        if (r.name == name) return r.info;
    return {};
}

// kOther has bit 0, which no mask in close_implied contains, so an element without an id stops the
// implied closing.
constexpr uint32_t bit(TagId id) { return 1u << id; }

struct Entity {
    const char* name;
    uint32_t code;
};

// The ISO 8859-1 upper half runs U+00A0..U+00FF in this order.
constexpr const char* kLatin1Names[96] = {
    "nbsp", "iexcl", "cent", "pound", "curren", "yen", "brvbar", "sect", "uml", "copy", "ordf", "laquo",
    "not", "shy", "reg", "macr", "deg", "plusmn", "sup2", "sup3", "acute", "micro", "para", "middot",
    "cedil", "sup1", "ordm", "raquo", "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",
    "Atilde", "Auml", "Aring", "AElig", "Ccedil", "Egrave", "Eacute", "Ecirc", "Euml", "Igrave", "Iacute",
    "Icirc", "Iuml", "ETH", "Ntilde", "Ograve", "Oacute", "Ocirc", "Otilde", "Ouml", "times", "Oslash",
    "Ugrave", "Uacute", "Ucirc", "Uuml", "Yacute", "THORN", "szlig", "agrave", "aacute", "acirc", "atilde",
    "auml", "aring", "aelig", "ccedil", "egrave", "eacute", "ecirc", "euml", "igrave", "iacute", "icirc",
    "iuml", "eth", "ntilde", "ograve", "oacute", "ocirc", "otilde", "ouml", "divide", "oslash", "ugrave",
    "uacute", "ucirc", "uuml", "yacute", "thorn", "yuml"};

// Case matters here, as "prime" and "Prime" show. A name in neither table is no reference, so
// "&zeta;" stays as typed.
constexpr Entity kOtherEntities[] = {
    {"amp", 0x26}, {"lt", 0x3C}, {"gt", 0x3E}, {"quot", 0x22}, {"apos", 0x27},
    {"OElig", 0x152}, {"oelig", 0x153}, {"Scaron", 0x160}, {"scaron", 0x161}, {"Yuml", 0x178},
    {"fnof", 0x192}, {"circ", 0x2C6}, {"tilde", 0x2DC}, {"ensp", 0x2002}, {"emsp", 0x2003},
    {"thinsp", 0x2009}, {"zwnj", 0x200C}, {"zwj", 0x200D}, {"lrm", 0x200E}, {"rlm", 0x200F},
    {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"sbquo", 0x201A},
    {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"bdquo", 0x201E}, {"dagger", 0x2020}, {"Dagger", 0x2021},
    {"bull", 0x2022}, {"hellip", 0x2026}, {"permil", 0x2030}, {"prime", 0x2032}, {"Prime", 0x2033},
    {"lsaquo", 0x2039}, {"rsaquo", 0x203A}, {"oline", 0x203E}, {"euro", 0x20AC}, {"trade", 0x2122},
    {"larr", 0x2190}, {"uarr", 0x2191}, {"rarr", 0x2192}, {"darr", 0x2193}, {"harr", 0x2194},
    {"minus", 0x2212}, {"le", 0x2264}, {"ge", 0x2265}, {"ne", 0x2260}, {"infin", 0x221E},
    {"check", 0x2713}, {"cross", 0x2717}, {"star", 0x2605}, {"hearts", 0x2665}, {"spades", 0x2660},
    {"clubs", 0x2663}, {"diams", 0x2666}, {"alpha", 0x3B1}, {"beta", 0x3B2}, {"gamma", 0x3B3},
    {"delta", 0x3B4}, {"pi", 0x3C0}, {"mu", 0x3BC}, {"sigma", 0x3C3}, {"omega", 0x3C9},
    {"lambda", 0x3BB}, {"Omega", 0x3A9}};

// The -1 for any other character is what ends the digit run in decode_one.
int hex_value(unsigned char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Tries one reference at s[i] == '&'; on success appends it and returns the
// length consumed, else 0.
size_t decode_one(std::string_view s, size_t i, std::string& out) {
    // `out` is touched only once the whole reference is accepted, so a return of 0 leaves nothing
    // to undo. "&#x41;" appends "A" and returns 6.
    size_t p = i + 1;
    uint32_t cp = 0;
    if (p < s.size() && s[p] == '#') {
        ++p;
        const bool hex = p < s.size() && (s[p] == 'x' || s[p] == 'X');
        if (hex) ++p;
        uint64_t v = 0;
        size_t digits = 0;
        while (p < s.size()) {
            const int d = hex ? hex_value(static_cast<unsigned char>(s[p]))
                              : (is_digit(static_cast<unsigned char>(s[p])) ? s[p] - '0' : -1);
            if (d < 0) break;
            // Eight digits keep v far from overflow. Leading zeros count as digits, so
            // "&#000000065;" with its nine is left as text.
            if (++digits > 8) return 0;
            v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
            ++p;
        }
        // Rejects "&#;", the zero character and anything above the last Unicode code point;
        // decode_into then keeps the text as typed.
        if (digits == 0 || v == 0 || v > 0x10FFFF) return 0;
        cp = static_cast<uint32_t>(v);
        // Surrogates are no characters: written as they stand they would not
        // be UTF-8, so they read as the replacement character.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    } else {
        size_t n = 0;
        // Takes the longest run of letters and digits, since names such as "frac12" hold digits.
        // There is no retry with a shorter name: "&copy2" looks up "copy2" and stays text.
        while (p + n < s.size() && n < 32 &&
               (is_alpha(static_cast<unsigned char>(s[p + n])) || is_digit(static_cast<unsigned char>(s[p + n]))))
            ++n;
        if (n == 0 || !html_entity_code(s.substr(p, n), cp)) return 0;
        p += n;
    }
    // The semicolon is optional but consumed when present: "&lt; 5" and "&lt 5" both give "< 5".
    if (p < s.size() && s[p] == ';') ++p;
    hal::append_utf8(out, cp);
    return p - i;
}

// Appends to `out` in a single pass and never rescans what it wrote, so "&amp;lt;" gives "&lt;"
// and not "<".
void decode_into(std::string_view s, std::string& out) {
    size_t from = 0;
    for (size_t amp = s.find('&'); amp != std::string_view::npos; amp = s.find('&', from)) {
        out.append(s.data() + from, amp - from);
        const size_t used = decode_one(s, amp, out);
        // Only the ampersand is passed over, so a reference right after it still counts: "&&lt;"
        // gives "&<".
        if (used == 0) {
            out += '&';
            from = amp + 1;
        } else {
            from = amp + used;
        }
    }
    out.append(s.data() + from, s.size() - from);
}

std::string decoded(std::string_view s) {
    std::string out;
    // Enough for the whole result, since no reference is shorter than its UTF-8 form; the tightest
    // case is "&le", three characters for three bytes.
    out.reserve(s.size());
    decode_into(s, out);
    return out;
}

// `word` must be in lower case, and `at` must not exceed s.size() or the subtraction below wraps
// around.
bool starts_with_nocase(std::string_view s, size_t at, std::string_view word) {
    if (s.size() - at < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (lower(static_cast<unsigned char>(s[at + k])) != static_cast<unsigned char>(word[k])) return false;
    return true;
}

// Serves one input and one run(). stack_.back() is the parent of whatever comes next. The stack's
// raw pointers stay valid while child vectors grow, because each node sits in its own heap block
// owned by its parent.
class Parser {
public:
    explicit Parser(std::string_view text) : src_(text) {}

    std::unique_ptr<Node> run() {
        auto doc = std::make_unique<Node>();
        doc->kind = kNodeDocument;
        stack_.reserve(kMaxOpen);
        ids_.reserve(kMaxOpen);
        // The document stays at the bottom of the stack throughout, so stack_.back() always
        // exists.
        push(doc.get(), {});
        const std::string_view s = src_;
        while (pos_ < s.size()) {
            const char* lt = static_cast<const char*>(std::memchr(s.data() + pos_, '<', s.size() - pos_));
            if (!lt) {
                add_pending(s.data() + pos_, s.size() - pos_);
                pos_ = s.size();
                break;
            }
            const size_t at = static_cast<size_t>(lt - s.data());
            add_pending(s.data() + pos_, at - pos_);
            pos_ = at;
            // A '<' as the last character is text; the check also lets the code below and markup()
            // read the character after it.
            if (at + 1 >= s.size()) {
                add_pending(s.data() + at, 1);
                ++pos_;
                continue;
            }
            const unsigned char next = static_cast<unsigned char>(s[at + 1]);
            // Keeps a bare '<' as text: in "a < b" the three pieces touch in the input, so
            // add_pending merges them into one range.
            if (!(is_alpha(next) || next == '!' || next == '/' || next == '?')) {
                add_pending(s.data() + at, 1);
                ++pos_;
                continue;
            }
            // Happens for a comment or declaration that never ends. The text before it has already
            // been flushed into the tree.
            if (!markup()) break;
        }
        flush();
        add_head(*doc);
        return doc;
    }

private:
    // One piece of markup at '<'; false when the rest of the input is dropped.
    bool markup() {
        const std::string_view s = src_;
        // Flushing first decodes the text on each side of a comment separately, so "&am<!---->p;"
        // forms no reference, though flush still joins both sides in one text node. The search
        // starts behind the opening four characters, so "<!-->" does not close itself.
        if (s.compare(pos_, 4, "<!--") == 0) {
            flush();
            const size_t end = s.find("-->", pos_ + 4);
            if (end == std::string_view::npos) return false;
            pos_ = end + 3;
            return true;
        }
        // Must be tested before the '!' branch, which would end the section at its first '>'. A
        // section without an end gives the rest of the input as text instead of dropping it.
        if (starts_with_nocase(s, pos_, "<![cdata[")) {
            const size_t from = pos_ + 9;
            const size_t end = s.find("]]>", from);
            if (end == std::string_view::npos) {
                add_pending(s.data() + from, s.size() - from);
                pos_ = s.size();
            } else {
                add_pending(s.data() + from, end - from);
                pos_ = end + 3;
            }
            return true;
        }
        const char second = s[pos_ + 1];
        // Declarations and processing instructions leave no node in the tree.
        if (second == '!' || second == '?') {
            flush();
            const size_t end = s.find('>', pos_ + 2);
            if (end == std::string_view::npos) return false;
            pos_ = end + 1;
            return true;
        }
        // Whatever stands between the name and '>' is ignored. "</>" is consumed and closes
        // nothing; an end tag cut off by the end of input still closes its element.
        if (second == '/') {
            flush();
            pos_ += 2;
            const std::string name = read_name();
            const size_t end = s.find('>', pos_);
            pos_ = end == std::string_view::npos ? s.size() : end + 1;
            if (!name.empty()) close_element(name);
            return true;
        }
        start_tag();
        return true;
    }

    // Leaves pos_ on the character that stopped it and may return an empty name without moving, so
    // a looping caller has to advance by itself. XML names are lowered as well: "viewBox" becomes
    // "viewbox".
    std::string read_name() {
        const std::string_view s = src_;
        const size_t from = pos_;
        while (pos_ < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[pos_]);
            if (is_space(c) || c == '/' || c == '<' || c == '=' || c == '>') break;
            ++pos_;
        }
        std::string name(s.data() + from, pos_ - from);
        for (char& c : name) c = static_cast<char>(lower(static_cast<unsigned char>(c)));
        return name;
    }

    void skip_space() {
        while (pos_ < src_.size() && is_space(static_cast<unsigned char>(src_[pos_]))) ++pos_;
    }

    void start_tag() {
        const std::string_view s = src_;
        // The pending text belongs to the element open now, so it goes in before close_implied can
        // pop: in "<li>a<li>b" the "a" lands in the first li.
        flush();
        ++pos_;
        auto el = std::make_unique<Node>();
        el->name = read_name();
        bool self_closing = false;
        for (;;) {
            skip_space();
            if (pos_ >= s.size()) break;
            const char c = s[pos_];
            if (c == '>') {
                ++pos_;
                break;
            }
            if (c == '/') {
                ++pos_;
                self_closing = true;
                continue;
            }
            std::string name = read_name();
            // Here c is '=' or '<', which read_name does not consume; without the step forward the
            // loop would never end.
            if (name.empty()) {
                ++pos_;
                continue;
            }
            // Allows spaces around '='. An attribute without '=' is stored with an empty value, so
            // `<input disabled>` answers to has_attr.
            skip_space();
            std::string_view value;
            if (pos_ < s.size() && s[pos_] == '=') {
                ++pos_;
                skip_space();
                if (pos_ < s.size() && (s[pos_] == '"' || s[pos_] == '\'')) {
                    const char q = s[pos_++];
                    // Without a closing quote the value runs to the end of the input, and the loop
                    // then stops at its end check.
                    const size_t end = s.find(q, pos_);
                    const size_t stop = end == std::string_view::npos ? s.size() : end;
                    value = s.substr(pos_, stop - pos_);
                    pos_ = end == std::string_view::npos ? s.size() : end + 1;
                } else {
                    const size_t from = pos_;
                    // A '/' belongs to an unquoted value: `<a href=a/b>` gives "a/b".
                    while (pos_ < s.size() && !is_space(static_cast<unsigned char>(s[pos_])) && s[pos_] != '>')
                        ++pos_;
                    value = s.substr(from, pos_ - from);
                }
            }
            if (el->attributes.size() < kMaxAttributes) {
                el->attributes.emplace_back(std::move(name),
                                            value.find('&') == std::string_view::npos ? std::string(value)
                                                                                      : decoded(value));
            }
        }
        const TagInfo info = tag_info(el->name);
        close_implied(info);
        // Read only after close_implied, which may have popped the old top. With table, tr and td
        // open, a new tr pops td and tr and so becomes a child of the table.
        Node* top = stack_.back();
        el->parent = top;
        Node* node = el.get();
        top->children.push_back(std::move(el));
        // A void element is never opened, so it needs no end tag and the text after it goes to its
        // parent.
        if (!(info.flags & kVoid) && stack_.size() < kMaxOpen) push(node, info);
        // Applies to every tag name, so `<div/>` is closed at once and `<script/>` reads no raw
        // text. The comparison covers void elements and those beyond the stack limit, which were
        // never pushed.
        if (self_closing) {
            if (stack_.back() == node) pop();
            return;
        }
        if ((info.flags & kRawText) || ((info.flags & kEscapableRawText) && !inside_svg()))
            raw_text(*node, info.flags & kRawText);
    }

    // An SVG title holds markup (drawing programs put metadata there), not
    // the text an HTML title does.
    bool inside_svg() const {
        // Looks at all open elements, not just the parent, so a title inside a g inside an svg is
        // found too.
        for (const Node* n : stack_)
            if (n->name == "svg") return true;
        return false;
    }

    // Expects pos_ just behind the start tag. It takes everything up to the matching end tag as
    // one text child, without looking for markup in it.
    void raw_text(Node& node, bool raw) {
        const std::string_view s = src_;
        const std::string& name = node.name;
        size_t end = std::string_view::npos;
        for (size_t at = s.find("</", pos_); at != std::string_view::npos; at = s.find("</", at + 1)) {
            if (!starts_with_nocase(s, at + 2, name)) continue;
            const size_t after = at + 2 + name.size();
            // The name has to end here: within a script, "</scripts>" is content, while "</SCRIPT
            // >" ends it.
            if (after >= s.size() || s[after] == '>' || s[after] == '/' ||
                is_space(static_cast<unsigned char>(s[after]))) {
                end = at;
                break;
            }
        }
        const size_t stop = end == std::string_view::npos ? s.size() : end;
        if (stop > pos_) {
            auto t = std::make_unique<Node>();
            t->kind = kNodeText;
            // Script and style keep their characters as they are; a title or textarea has its
            // references decoded, so "&amp;" becomes "&".
            t->text = raw ? std::string(s.substr(pos_, stop - pos_)) : decoded(s.substr(pos_, stop - pos_));
            t->parent = &node;
            if (!t->text.empty()) node.children.push_back(std::move(t));
        }
        if (end == std::string_view::npos) {
            pos_ = s.size();
        } else {
            const size_t gt = s.find('>', end);
            pos_ = gt == std::string_view::npos ? s.size() : gt + 1;
        }
        // At the stack limit the element was never pushed, and an unconditional pop would close
        // its parent.
        if (stack_.back() == &node) pop();
    }

    // stack_ and ids_ must grow and shrink together, since pop_while judges the top element by
    // ids_ alone.
    void push(Node* node, TagInfo info) {
        stack_.push_back(node);
        ids_.push_back(info.id);
    }

    void pop() {
        stack_.pop_back();
        ids_.pop_back();
    }

    // Looks only at the top of the stack; the document is never popped.
    void pop_while(uint32_t ids) {
        while (stack_.size() > 1 && (ids & bit(static_cast<TagId>(ids_.back())))) pop();
    }

    // Closes elements whose end tag the new start tag implies. Only the top of the stack counts,
    // so in "<ul><li>a<ul><li>b" the inner ul shields the outer li and the lists stay nested.
    void close_implied(TagInfo n) {
        switch (n.id) {
            case kLi: pop_while(bit(kLi)); break;
            case kDt:
            case kDd: pop_while(bit(kDt) | bit(kDd)); break;
            case kTd:
            case kTh: pop_while(bit(kTd) | bit(kTh)); break;
            case kTr: pop_while(bit(kTd) | bit(kTh) | bit(kTr)); break;
            case kThead:
            case kTbody:
            case kTfoot:
                // A new table section ends the one before it with its open row and cell:
                // "<tbody><tr><td>x<tfoot>" pops td, tr and tbody.
                pop_while(bit(kTd) | bit(kTh) | bit(kTr) | bit(kThead) | bit(kTbody) | bit(kTfoot));
                break;
            case kOption: pop_while(bit(kOption)); break;
            case kHead:
            case kBody: pop_while(bit(kHead)); break;
            default: break;
        }
        // The p tag carries this flag itself, so "<p>a<p>b" gives two siblings.
        if (n.flags & kClosesP) pop_while(bit(kP));
    }

    // Searches from the innermost element outwards and closes the match with all that is open
    // inside it: in "<b><i>x</b>" the i ends too. A name that is not open is ignored, and the loop
    // stops short of the document at index 0.
    void close_element(const std::string& name) {
        for (size_t i = stack_.size(); i-- > 1;) {
            if (stack_[i]->name == name) {
                stack_.resize(i);
                ids_.resize(i);
                return;
            }
        }
    }

    // Pending text is mostly one run of the input: it is kept as a range
    // and copied only when a second, separate run (CDATA) joins it.
    void add_pending(const char* p, size_t n) {
        if (n == 0) return;
        // Extends the range only when p begins exactly where it ends and nothing has been copied
        // yet.
        if (pending_.empty() && (run_size_ == 0 || run_ + run_size_ == p)) {
            if (run_size_ == 0) run_ = p;
            run_size_ += n;
            return;
        }
        // The range moves into pending_ ahead of the new piece to keep the order. From then on
        // pieces are copied until the next flush.
        if (run_size_ > 0) {
            pending_.append(run_, run_size_);
            run_size_ = 0;
        }
        pending_.append(p, n);
    }

    // Has to run before any change to stack_, because the text goes to whatever is on top.
    void flush() {
        const std::string_view text = pending_.empty() ? std::string_view(run_, run_size_) : pending_;
        if (text.empty()) return;
        Node* top = stack_.back();
        Node* last = top->children.empty() ? nullptr : top->children.back().get();
        // Text that continues after a comment or an ignored end tag extends the last text node, so
        // flush never makes two text nodes in a row.
        if (last && last->kind == kNodeText) {
            decode_into(text, last->text);
        } else {
            auto t = std::make_unique<Node>();
            t->kind = kNodeText;
            t->text.reserve(text.size());
            decode_into(text, t->text);
            t->parent = top;
            top->children.push_back(std::move(t));
        }
        pending_.clear();
        run_size_ = 0;
    }

    // Gives the first top-level html element an empty head as its first child if it has none:
    // "<html><body>x" ends up with head, then body. A document without html, such as a plain SVG,
    // is left alone.
    static void add_head(Node& doc) {
        for (auto& child : doc.children) {
            if (child->kind != kNodeElement || child->name != "html") continue;
            for (auto& c : child->children)
                if (c->kind == kNodeElement && c->name == "head") return;
            auto head = std::make_unique<Node>();
            head->name = "head";
            head->parent = child.get();
            child->children.insert(child->children.begin(), std::move(head));
            return;
        }
    }

    // Must not change while parsing, as run_ and the local views point into its buffer.
    std::string src_;  // the one copy of the input
    size_t pos_ = 0;
    // At most one of pending_ and the run is non-empty, which is how flush knows where the text
    // is.
    std::string pending_;
    const char* run_ = nullptr;  // pending text still in the input
    size_t run_size_ = 0;
    std::vector<Node*> stack_;
    std::vector<uint8_t> ids_;  // TagId of each open element, beside stack_
};

}  // namespace

// Returns a copy, which stays valid when the node changes or goes away; attr_ref avoids the copy.
std::string Node::attr(std::string_view key) const { return attr_ref(key); }

// A missing attribute and an empty one both read as ""; has_attr tells them apart. The reference
// holds only as long as the node's attributes are left unchanged.
const std::string& Node::attr_ref(std::string_view key) const {
    for (const auto& [name, value] : attributes)
        if (name == key) return value;
    static const std::string empty;  // made once, thread-safe by the language
    return empty;
}

bool Node::has_attr(std::string_view key) const {
    for (const auto& a : attributes)
        if (a.first == key) return true;
    return false;
}

// `name` must not be null and must be in lower case for trees from the parser.
Node* find_element(Node& root, const char* name) {
    const std::string_view want(name);
    std::vector<Node*> stack{&root};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n != &root && n->kind == kNodeElement && n->name == want) return n;
        // Pushed last to first, so that the first child is popped next and its whole subtree is
        // searched before its siblings.
        for (size_t i = n->children.size(); i-- > 0;) stack.push_back(n->children[i].get());
    }
    return nullptr;
}

std::string text_content(const Node& node) {
    std::string out;
    std::vector<std::pair<const Node*, size_t>> stack{{&node, 0}};
    while (!stack.empty()) {
        // These references point into the stack's storage, which emplace_back may move. That is
        // why the child is fetched and the index advanced before the push.
        auto& [n, index] = stack.back();
        if (n->kind == kNodeText && index == 0) out += n->text;
        if (index < n->children.size()) {
            const Node* child = n->children[index++].get();
            // Deeper subtrees are left out rather than growing without bound.
            if (stack.size() < kMaxTextDepth) stack.emplace_back(child, 0);
        } else {
            stack.pop_back();
        }
    }
    return out;
}

// The nodes own their strings, so the tree outlives both the parser and `text`.
std::unique_ptr<Node> parse_markup(std::string_view text) { return Parser(text).run(); }

bool html_entity_code(std::string_view name, uint32_t& code) {
    for (size_t i = 0; i < 96; ++i) {
        if (name == kLatin1Names[i]) {
            // The position gives the code: "copy" is entry 9, so 0xA0 + 9 = 0xA9.
            code = 0xA0 + static_cast<uint32_t>(i);
            return true;
        }
    }
    for (const Entity& e : kOtherEntities) {
        if (name == e.name) {
            code = e.code;
            return true;
        }
    }
    return false;
}

std::string decode_char_refs(std::string_view text) { return decoded(text); }

}  // namespace ovex::userland::web
