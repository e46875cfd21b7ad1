#include "text/regex/parser.h"

#include <algorithm>

#include "text/regex/unicode.h"

namespace ovex::js::re {

namespace {

constexpr int32_t kSaturated = 0x7FFFFFFF;
constexpr const char* kTooDeep = "the pattern nests too deeply";

bool is_digit(char16_t c) { return c >= '0' && c <= '9'; }
bool is_lead(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_trail(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
int hex_value(char16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool is_letter(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_syntax_char(char16_t c) {
    static const char16_t kSyntax[] = u"^$\\.*+?()[]{}|/";
    for (const char16_t* p = kSyntax; *p; ++p)
        if (*p == c) return true;
    return false;
}
uint32_t combine(uint32_t lead, uint32_t trail) { return 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00); }

struct NameMask {
    const char* names[4];
    uint32_t mask;
};

constexpr uint32_t bits(int lo, int hi) {
    uint32_t m = 0;
    for (int k = lo; k <= hi; ++k) m |= 1u << k;
    return m;
}

const NameMask kCategoryNames[] = {
    {{"L", "Letter"}, bits(1, 5)},
    {{"Lu", "Uppercase_Letter"}, bits(1, 1)},
    {{"Ll", "Lowercase_Letter"}, bits(2, 2)},
    {{"Lt", "Titlecase_Letter"}, bits(3, 3)},
    {{"Lm", "Modifier_Letter"}, bits(4, 4)},
    {{"Lo", "Other_Letter"}, bits(5, 5)},
    {{"LC", "Cased_Letter"}, bits(1, 3)},
    {{"M", "Mark", "Combining_Mark"}, bits(6, 8)},
    {{"Mn", "Nonspacing_Mark"}, bits(6, 6)},
    {{"Mc", "Spacing_Mark"}, bits(7, 7)},
    {{"Me", "Enclosing_Mark"}, bits(8, 8)},
    {{"N", "Number"}, bits(9, 11)},
    {{"Nd", "Decimal_Number", "digit"}, bits(9, 9)},
    {{"Nl", "Letter_Number"}, bits(10, 10)},
    {{"No", "Other_Number"}, bits(11, 11)},
    {{"P", "Punctuation", "punct"}, bits(12, 18)},
    {{"Pc", "Connector_Punctuation"}, bits(12, 12)},
    {{"Pd", "Dash_Punctuation"}, bits(13, 13)},
    {{"Ps", "Open_Punctuation"}, bits(14, 14)},
    {{"Pe", "Close_Punctuation"}, bits(15, 15)},
    {{"Pi", "Initial_Punctuation"}, bits(16, 16)},
    {{"Pf", "Final_Punctuation"}, bits(17, 17)},
    {{"Po", "Other_Punctuation"}, bits(18, 18)},
    {{"S", "Symbol"}, bits(19, 22)},
    {{"Sm", "Math_Symbol"}, bits(19, 19)},
    {{"Sc", "Currency_Symbol"}, bits(20, 20)},
    {{"Sk", "Modifier_Symbol"}, bits(21, 21)},
    {{"So", "Other_Symbol"}, bits(22, 22)},
    {{"Z", "Separator"}, bits(23, 25)},
    {{"Zs", "Space_Separator"}, bits(23, 23)},
    {{"Zl", "Line_Separator"}, bits(24, 24)},
    {{"Zp", "Paragraph_Separator"}, bits(25, 25)},
    {{"C", "Other"}, bits(26, 30)},
    {{"Cc", "Control", "cntrl"}, bits(26, 26)},
    {{"Cf", "Format"}, bits(27, 27)},
    {{"Cs", "Surrogate"}, bits(28, 28)},
    {{"Co", "Private_Use"}, bits(29, 29)},
    {{"Cn", "Unassigned"}, bits(30, 30)},
};

struct NameKind {
    const char* names[4];
    int32_t kind;
};

const NameKind kBinaryNames[] = {
    {{"Any"}, kAnyChar},
    {{"ASCII"}, kAscii},
    {{"Alphabetic", "Alpha"}, kAlphabetic},
    {{"Uppercase", "Upper"}, kUppercase},
    {{"Lowercase", "Lower"}, kLowercase},
    {{"White_Space", "space"}, kWhiteSpace},
    {{"Hex_Digit"}, kHexDigit},
    {{"AHex", "ASCII_Hex_Digit"}, kAsciiHexDigit},
    {{"ID_Start", "IDS", "XID_Start", "XIDS"}, kIdStart},
    {{"ID_Continue", "IDC", "XID_Continue", "XIDC"}, kIdContinue},
    {{"Emoji"}, kEmoji},
    {{"Emoji_Presentation", "Extended_Pictographic", "ExtPict"}, kEmojiPresentation},
};

const char* const kScriptNames[kScriptCount][2] = {
    {"Latin", "Latn"},       {"Greek", "Grek"},       {"Cyrillic", "Cyrl"}, {"Han", "Hani"},
    {"Hiragana", "Hira"},    {"Katakana", "Kana"},    {"Hangul", "Hang"},   {"Arabic", "Arab"},
    {"Hebrew", "Hebr"},      {"Thai", "Thai"},        {"Devanagari", "Deva"}, {"Armenian", "Armn"},
    {"Georgian", "Geor"},
};

template <size_t N>
bool name_in(const char* const (&names)[N], const std::string& s) {
    for (const char* n : names)
        if (n && s == n) return true;
    return false;
}

bool category_mask(const std::string& s, uint32_t& mask) {
    for (const NameMask& row : kCategoryNames)
        if (name_in(row.names, s)) {
            mask = row.mask;
            return true;
        }
    return false;
}

}  // namespace

PatternParser::PatternParser(const std::u16string& pattern, bool unicode_mode, bool sets_mode, Program& program)
    : pattern_(pattern), unicode_mode_(unicode_mode || sets_mode), sets_mode_(sets_mode), program_(program) {}

PatternNode* PatternParser::new_node(PatternNodeKind kind) {
    arena_.emplace_back();
    arena_.back().kind = kind;
    return &arena_.back();
}

bool PatternParser::fail(const char* message) {
    if (!failed_) {
        failed_ = true;
        error_ = message;
    }
    return false;
}

// One character at the position: a surrogate pair is one code point in
// unicode mode only.
uint32_t PatternParser::read_code_point() {
    uint32_t c = pattern_[pos_++];
    if (unicode_mode_ && is_lead(c) && pos_ < pattern_.size() && is_trail(pattern_[pos_]))
        c = combine(c, pattern_[pos_++]);
    return c;
}

bool PatternParser::enter() {
    if (++depth_ > kMaxNesting) return fail(kTooDeep);
    return true;
}

void PatternParser::prescan() {
    for (size_t i = 0; i < pattern_.size(); ++i) {
        char16_t c = pattern_[i];
        if (c == '\\') {
            ++i;
        } else if (c == '[') {
            for (++i; i < pattern_.size() && pattern_[i] != ']'; ++i)
                if (pattern_[i] == '\\') ++i;
        } else if (c == '(') {
            if (i + 1 >= pattern_.size() || pattern_[i + 1] != '?') {
                ++group_count_;
            } else if (i + 2 < pattern_.size() && pattern_[i + 2] == '<' &&
                       (i + 3 >= pattern_.size() || (pattern_[i + 3] != '=' && pattern_[i + 3] != '!'))) {
                ++group_count_;
                has_named_groups_ = true;
            }
        }
    }
    program_.has_named_groups = has_named_groups_;
}

PatternNode* PatternParser::parse(std::string& error) {
    prescan();
    PatternNode* root = parse_disjunction();
    if (!failed_ && !at_end()) fail(peek(')') ? "Unmatched ')'" : "Unexpected character");
    if (!failed_) resolve_named_references(root);
    if (failed_) {
        error = error_;
        return nullptr;
    }
    return root;
}

bool PatternParser::resolve_named_references(PatternNode* node) {
    if (!node || failed_) return !failed_;
    if (node->kind == PatternNodeKind::NamedReference) {
        auto it = names_.find(node->name);
        if (it == names_.end()) return fail("Invalid named capture referenced");
        node->kind = PatternNodeKind::BackReference;
        node->group = it->second;
    }
    if (node->child && !resolve_named_references(node->child)) return false;
    for (PatternNode* c : node->children)
        if (!resolve_named_references(c)) return false;
    return true;
}

PatternNode* PatternParser::parse_disjunction() {
    int32_t first = next_group;
    PatternNode* alt = parse_alternative();
    if (failed_ || !peek('|')) return alt;
    PatternNode* node = new_node(PatternNodeKind::Alternation);
    node->first_group = first;
    node->children.push_back(alt);
    node->height = alt->height;
    while (!failed_ && peek('|')) {
        ++pos_;
        PatternNode* next = parse_alternative();
        if (failed_) return nullptr;
        node->children.push_back(next);
        node->height = std::max(node->height, next->height);
    }
    node->end_group = next_group;
    return failed_ ? nullptr : node;
}

PatternNode* PatternParser::parse_alternative() {
    PatternNode* seq = new_node(PatternNodeKind::Sequence);
    seq->first_group = next_group;
    while (!failed_ && !at_end() && !peek('|') && !peek(')')) {
        PatternNode* term = parse_term();
        if (failed_) return nullptr;
        if (term) {
            seq->children.push_back(term);
            seq->height = std::max(seq->height, term->height);
        }
    }
    seq->end_group = next_group;
    return failed_ ? nullptr : seq;
}

PatternNode* PatternParser::parse_term() {
    int32_t start_group = next_group;
    char16_t c = pattern_[pos_];
    PatternNode* atom = nullptr;
    bool quantifiable = true;
    switch (c) {
    case '^':
        ++pos_;
        return new_node(PatternNodeKind::LineStart);
    case '$':
        ++pos_;
        return new_node(PatternNodeKind::LineEnd);
    case '(':
        atom = parse_group(quantifiable);
        break;
    case ')':
        fail("Unmatched ')'");
        return nullptr;
    case '.':
        ++pos_;
        atom = new_node(PatternNodeKind::Any);
        break;
    case '[':
        atom = parse_class();
        break;
    case '\\':
        ++pos_;
        if (at_end()) {
            fail("\\ at end of pattern");
            return nullptr;
        }
        atom = parse_atom_escape();
        break;
    case ']':
    case '}':
        if (unicode_mode_) {
            fail("Lone quantifier brackets");
            return nullptr;
        }
        ++pos_;
        atom = new_node(PatternNodeKind::Char);
        atom->code_point = c;
        break;
    case '{': {
        int32_t lo, hi;
        size_t save = pos_;
        if (unicode_mode_ || parse_brace_quantifier(lo, hi)) {
            fail("Nothing to repeat");
            return nullptr;
        }
        pos_ = save + 1;
        atom = new_node(PatternNodeKind::Char);
        atom->code_point = c;
        break;
    }
    case '*':
    case '+':
    case '?':
        fail("Nothing to repeat");
        return nullptr;
    default:
        atom = new_node(PatternNodeKind::Char);
        atom->code_point = read_code_point();
        break;
    }
    if (failed_ || !atom || at_end()) return failed_ ? nullptr : atom;

    int32_t min = 0, max = -1;
    switch (pattern_[pos_]) {
    case '*': ++pos_; break;
    case '+': ++pos_; min = 1; break;
    case '?': ++pos_; max = 1; break;
    case '{': {
        size_t save = pos_;
        if (!parse_brace_quantifier(min, max)) {
            pos_ = save;
            if (unicode_mode_) {
                fail("Incomplete quantifier");
                return nullptr;
            }
            return atom;
        }
        break;
    }
    default:
        return atom;
    }
    if (!quantifiable) {
        fail("Nothing to repeat");
        return nullptr;
    }
    if (max >= 0 && max < min) {
        fail("numbers out of order in {} quantifier");
        return nullptr;
    }
    PatternNode* q = new_node(PatternNodeKind::Quantifier);
    if (peek('?')) {
        ++pos_;
        q->greedy = 0;
    }
    q->child = atom;
    q->min = min;
    q->max = max;
    q->first_group = start_group;
    q->end_group = next_group;
    q->height = atom->height + 1;
    if (q->height > kMaxNesting) {
        fail(kTooDeep);
        return nullptr;
    }
    return q;
}

PatternNode* PatternParser::parse_group(bool& quantifiable) {
    ++pos_;  // "("
    if (!enter()) return nullptr;
    PatternNode* node = nullptr;
    if (peek('?')) {
        char16_t n = pos_ + 1 < pattern_.size() ? pattern_[pos_ + 1] : 0;
        if (n == ':') {
            pos_ += 2;
            node = new_node(PatternNodeKind::Group);
        } else if (n == '=' || n == '!') {
            pos_ += 2;
            node = new_node(PatternNodeKind::Look);
            node->negated = n == '!';
            quantifiable = !unicode_mode_;
        } else if (n == '<' && pos_ + 2 < pattern_.size() && (pattern_[pos_ + 2] == '=' || pattern_[pos_ + 2] == '!')) {
            node = new_node(PatternNodeKind::Look);
            node->behind = 1;
            node->negated = pattern_[pos_ + 2] == '!';
            pos_ += 3;
            quantifiable = false;
        } else if (n == '<') {
            pos_ += 2;
            std::u16string name;
            if (!parse_group_name(name)) return nullptr;
            if (names_.count(name)) {
                fail("Duplicate capture group name");
                return nullptr;
            }
            node = new_node(PatternNodeKind::Group);
            node->group = next_group++;
            names_[name] = node->group;
            if (group_names.size() <= static_cast<size_t>(node->group)) group_names.resize(node->group + 1);
            group_names[node->group] = name;
        } else {
            fail("Invalid group");
            return nullptr;
        }
    } else {
        node = new_node(PatternNodeKind::Group);
        node->group = next_group++;
    }
    node->child = parse_disjunction();
    if (failed_) return nullptr;
    if (!peek(')')) {
        fail("Unterminated group");
        return nullptr;
    }
    ++pos_;
    --depth_;
    node->height = node->child->height + 1;
    if (node->height > kMaxNesting) {
        fail(kTooDeep);
        return nullptr;
    }
    return node;
}

bool PatternParser::parse_brace_quantifier(int32_t& min, int32_t& max) {
    // At "{"; the numbers saturate rather than wrap.
    auto number = [&](int32_t& out) {
        if (at_end() || !is_digit(pattern_[pos_])) return false;
        int64_t v = 0;
        while (!at_end() && is_digit(pattern_[pos_])) {
            v = std::min<int64_t>(v * 10 + (pattern_[pos_] - '0'), kSaturated);
            ++pos_;
        }
        out = static_cast<int32_t>(v);
        return true;
    };
    ++pos_;
    if (!number(min)) return false;
    max = min;
    if (peek(',')) {
        ++pos_;
        max = -1;
        if (!at_end() && is_digit(pattern_[pos_])) number(max);
    }
    if (!peek('}')) return false;
    ++pos_;
    return true;
}

uint32_t PatternParser::parse_legacy_octal() {
    uint32_t v = 0;
    for (int i = 0; i < 3 && !at_end(); ++i) {
        char16_t c = pattern_[pos_];
        if (c < '0' || c > '7') break;
        uint32_t next = v * 8 + (c - '0');
        if (next > 255) break;
        v = next;
        ++pos_;
    }
    return v;
}

PatternNode* PatternParser::parse_atom_escape() {
    char16_t e = pattern_[pos_];
    ClassItem item;
    if (class_escape_item(e, item)) {
        ++pos_;
        CharClass cls;
        cls.items.push_back(item);
        return add_class_node(std::move(cls));
    }
    if (e == '0') {
        if (pos_ + 1 < pattern_.size() && is_digit(pattern_[pos_ + 1])) {
            if (unicode_mode_) {
                fail("Invalid decimal escape");
                return nullptr;
            }
            PatternNode* n = new_node(PatternNodeKind::Char);
            n->code_point = parse_legacy_octal();
            return n;
        }
        ++pos_;
        return new_node(PatternNodeKind::Char);
    }
    if (e >= '1' && e <= '9') {
        size_t first = pos_;
        int32_t v = 0;
        while (!at_end() && is_digit(pattern_[pos_])) {
            v = std::min(v * 10 + (pattern_[pos_] - '0'), 100000);
            ++pos_;
        }
        if (v <= group_count_) {
            PatternNode* n = new_node(PatternNodeKind::BackReference);
            n->group = v;
            return n;
        }
        if (unicode_mode_) {
            fail("Invalid escape");
            return nullptr;
        }
        pos_ = first;
        PatternNode* n = new_node(PatternNodeKind::Char);
        if (e < '8') {
            n->code_point = parse_legacy_octal();
        } else {
            n->code_point = e;
            ++pos_;
        }
        return n;
    }
    if (e == 'b' || e == 'B') {
        ++pos_;
        return new_node(e == 'b' ? PatternNodeKind::WordBoundary : PatternNodeKind::NotWordBoundary);
    }
    if ((e == 'p' || e == 'P') && unicode_mode_) {
        ++pos_;
        if (!parse_property(e == 'P', item)) return nullptr;
        CharClass cls;
        cls.items.push_back(item);
        return add_class_node(std::move(cls));
    }
    if (e == 'k' && (unicode_mode_ || has_named_groups_)) {
        ++pos_;
        if (!peek('<')) {
            fail("Invalid named reference");
            return nullptr;
        }
        ++pos_;
        PatternNode* n = new_node(PatternNodeKind::NamedReference);
        if (!parse_group_name(n->name)) return nullptr;
        return n;
    }
    if (e == 'k') {
        ++pos_;
        PatternNode* n = new_node(PatternNodeKind::Char);
        n->code_point = 'k';
        return n;
    }
    uint32_t cp = parse_character_escape(false);
    if (failed_) return nullptr;
    PatternNode* n = new_node(PatternNodeKind::Char);
    n->code_point = cp;
    return n;
}

// At the unit after the backslash.
uint32_t PatternParser::parse_character_escape(bool in_class) {
    char16_t e = pattern_[pos_];
    switch (e) {
    case 'f': ++pos_; return 0x0C;
    case 'n': ++pos_; return 0x0A;
    case 'r': ++pos_; return 0x0D;
    case 't': ++pos_; return 0x09;
    case 'v': ++pos_; return 0x0B;
    case 'b':
        if (in_class) {
            ++pos_;
            return 0x08;
        }
        break;
    case 'c': {
        char16_t n = pos_ + 1 < pattern_.size() ? pattern_[pos_ + 1] : 0;
        if (is_letter(n) || (in_class && !unicode_mode_ && (is_digit(n) || n == '_'))) {
            pos_ += 2;
            return n % 32;
        }
        if (unicode_mode_) {
            fail("Invalid unicode escape");
            return 0;
        }
        // The backslash stands for itself; the "c" is read again.
        return '\\';
    }
    case 'x':
        if (pos_ + 2 < pattern_.size() && hex_value(pattern_[pos_ + 1]) >= 0 && hex_value(pattern_[pos_ + 2]) >= 0) {
            uint32_t v = hex_value(pattern_[pos_ + 1]) * 16 + hex_value(pattern_[pos_ + 2]);
            pos_ += 3;
            return v;
        }
        if (unicode_mode_) {
            fail("Invalid escape");
            return 0;
        }
        ++pos_;
        return 'x';
    case 'u':
        return parse_unicode_escape(false);
    default:
        break;
    }
    if (unicode_mode_) {
        if (is_syntax_char(e) || (in_class && e == '-')) {
            ++pos_;
            return e;
        }
        fail("Invalid escape");
        return 0;
    }
    if (e == 'k' && has_named_groups_) {
        fail("Invalid named reference");
        return 0;
    }
    ++pos_;
    return e;
}

// At the "u". In a group name (any_form) both forms are allowed whatever the
// mode, and a failure is always an error.
uint32_t PatternParser::parse_unicode_escape(bool any_form) {
    const bool strict = unicode_mode_ || any_form;
    size_t start = pos_;
    ++pos_;
    auto hex4 = [&](size_t at, uint32_t& out) {
        if (at + 4 > pattern_.size()) return false;
        out = 0;
        for (size_t i = at; i < at + 4; ++i) {
            int h = hex_value(pattern_[i]);
            if (h < 0) return false;
            out = out * 16 + h;
        }
        return true;
    };
    if (strict && peek('{')) {
        size_t i = pos_ + 1;
        uint32_t v = 0;
        bool any = false;
        while (i < pattern_.size() && hex_value(pattern_[i]) >= 0) {
            v = std::min<uint32_t>(v * 16 + hex_value(pattern_[i]), 0x110000);
            any = true;
            ++i;
        }
        if (any && i < pattern_.size() && pattern_[i] == '}' && v <= 0x10FFFF) {
            pos_ = i + 1;
            return v;
        }
    } else {
        uint32_t v;
        if (hex4(pos_, v)) {
            pos_ += 4;
            uint32_t trail;
            if (strict && is_lead(v) && pos_ + 1 < pattern_.size() && pattern_[pos_] == '\\' &&
                pattern_[pos_ + 1] == 'u' && hex4(pos_ + 2, trail) && is_trail(trail)) {
                pos_ += 6;
                return combine(v, trail);
            }
            return v;
        }
    }
    if (strict) {
        fail("Invalid Unicode escape");
        return 0;
    }
    pos_ = start + 1;
    return 'u';
}

// After "<", through ">".
bool PatternParser::parse_group_name(std::u16string& name) {
    name.clear();
    for (;;) {
        if (at_end()) return fail("Invalid capture group name");
        char16_t c = pattern_[pos_];
        if (c == '>') {
            ++pos_;
            break;
        }
        uint32_t cp;
        if (c == '\\') {
            ++pos_;
            if (!peek('u')) return fail("Invalid capture group name");
            cp = parse_unicode_escape(true);
            if (failed_) return false;
        } else {
            cp = pattern_[pos_++];
            if (is_lead(cp) && !at_end() && is_trail(pattern_[pos_])) cp = combine(cp, pattern_[pos_++]);
        }
        bool ok = cp == '$' || cp == '_' || (name.empty() ? is_id_start(cp) : is_id_continue(cp));
        if (!ok) return fail("Invalid capture group name");
        append_code_point(name, cp);
    }
    if (name.empty()) return fail("Invalid capture group name");
    return true;
}

PatternNode* PatternParser::add_class_node(CharClass cls) {
    program_.classes.push_back(std::move(cls));
    PatternNode* n = new_node(PatternNodeKind::Class);
    n->class_index = static_cast<int32_t>(program_.classes.size() - 1);
    n->height = class_height_;
    return n;
}

PatternNode* PatternParser::parse_class() {
    ++pos_;  // "["
    CharClass cls;
    class_depth_ = 0;
    class_height_ = 0;
    bool ok = sets_mode_ ? parse_class_set(cls) : parse_class_body(cls);
    if (!ok) return nullptr;
    return add_class_node(std::move(cls));
}

bool PatternParser::parse_class_body(CharClass& cls) {
    if (peek('^')) {
        ++pos_;
        cls.negated = true;
    }
    auto add = [&](const ClassAtom& a) {
        if (a.is_item) {
            cls.items.push_back(a.item);
        } else {
            ClassItem r;
            r.lo = r.hi = a.code_point;
            cls.items.push_back(r);
        }
    };
    for (;;) {
        if (at_end()) return fail("Unterminated character class");
        if (peek(']')) {
            ++pos_;
            return true;
        }
        ClassAtom a;
        if (!parse_class_atom(a)) return false;
        if (peek('-') && pos_ + 1 < pattern_.size() && pattern_[pos_ + 1] != ']') {
            ++pos_;
            if (at_end()) return fail("Unterminated character class");
            ClassAtom b;
            if (!parse_class_atom(b)) return false;
            if (a.is_item || b.is_item) {
                if (unicode_mode_) return fail("Invalid character class");
                ClassAtom dash;
                dash.code_point = '-';
                add(a);
                add(dash);
                add(b);
            } else if (b.code_point < a.code_point) {
                return fail("Range out of order in character class");
            } else {
                ClassItem r;
                r.lo = a.code_point;
                r.hi = b.code_point;
                cls.items.push_back(r);
            }
        } else {
            add(a);
        }
    }
}

bool PatternParser::parse_class_atom(ClassAtom& atom) {
    atom = ClassAtom{};
    if (pattern_[pos_] != '\\') {
        atom.code_point = read_code_point();
        return true;
    }
    ++pos_;
    if (at_end()) return fail("\\ at end of pattern");
    char16_t e = pattern_[pos_];
    if (class_escape_item(e, atom.item)) {
        ++pos_;
        atom.is_item = true;
        return true;
    }
    if ((e == 'p' || e == 'P') && unicode_mode_) {
        ++pos_;
        atom.is_item = true;
        return parse_property(e == 'P', atom.item);
    }
    if (e == 'B') {
        if (unicode_mode_) return fail("Invalid escape");
        ++pos_;
        atom.code_point = 'B';
        return true;
    }
    if (is_digit(e)) {
        if (e == '0' && !(pos_ + 1 < pattern_.size() && is_digit(pattern_[pos_ + 1]))) {
            ++pos_;
            atom.code_point = 0;
            return true;
        }
        if (unicode_mode_) return fail("Invalid class escape");
        if (e < '8') {
            atom.code_point = parse_legacy_octal();
        } else {
            ++pos_;
            atom.code_point = e;
        }
        return true;
    }
    if (e == 'k' && !unicode_mode_ && !has_named_groups_) {
        ++pos_;
        atom.code_point = 'k';
        return true;
    }
    atom.code_point = parse_character_escape(true);
    return !failed_;
}

// After "[" in sets mode, through the closing "]".
bool PatternParser::parse_class_set(CharClass& cls) {
    if (peek('^')) {
        ++pos_;
        cls.negated = true;
    }
    bool set_operation = false;
    bool complex_first = false;
    bool first = true;
    for (;;) {
        if (at_end()) return fail("Unterminated character class");
        if (peek(']')) {
            ++pos_;
            return true;
        }
        bool minus = pattern_.compare(pos_, 2, u"--") == 0;
        bool amp = pattern_.compare(pos_, 2, u"&&") == 0;
        if (minus || amp) {
            pos_ += 2;
            auto operand = std::make_shared<CharClass>();
            if (!parse_class_set_operand(*operand, false)) return false;
            (minus ? cls.subtracted : cls.intersected).push_back(std::move(operand));
            set_operation = true;
            first = false;
            continue;
        }
        if (set_operation) return fail("Invalid set operation in character class");
        CharClass t;
        if (!parse_class_set_operand(t, true)) return false;
        bool complex = t.negated || !t.subtracted.empty() || !t.intersected.empty();
        if (complex) {
            if (!first) return fail("Unsupported nested class in a unicode-sets character class");
            cls.intersected.push_back(std::make_shared<CharClass>(std::move(t)));
            complex_first = true;
        } else {
            if (complex_first) return fail("Unsupported nested class in a unicode-sets character class");
            cls.items.insert(cls.items.end(), t.items.begin(), t.items.end());
            cls.strings.insert(cls.strings.end(), t.strings.begin(), t.strings.end());
        }
        first = false;
    }
}

bool PatternParser::parse_class_set_operand(CharClass& cls, bool ranges) {
    if (at_end()) return fail("Unterminated character class");
    if (peek('[')) {
        ++pos_;
        if (!enter()) return false;
        class_height_ = std::max(class_height_, ++class_depth_);
        if (!parse_class_set(cls)) return false;
        --class_depth_;
        --depth_;
        return true;
    }
    if (peek('\\') && pos_ + 1 < pattern_.size() && pattern_[pos_ + 1] == 'q') {
        pos_ += 2;
        if (!peek('{')) return fail("Invalid escape");
        ++pos_;
        std::vector<uint32_t> s;
        for (;;) {
            if (at_end()) return fail("Invalid escape");
            char16_t c = pattern_[pos_];
            if (c == '|' || c == '}') {
                ++pos_;
                if (s.size() == 1) {
                    ClassItem r;
                    r.lo = r.hi = s[0];
                    cls.items.push_back(r);
                } else {
                    cls.strings.push_back(s);
                }
                s.clear();
                if (c == '}') return true;
                continue;
            }
            if (c == '\\') {
                ++pos_;
                if (at_end()) return fail("Invalid escape");
                uint32_t cp = parse_character_escape(true);
                if (failed_) return false;
                s.push_back(cp);
            } else {
                s.push_back(read_code_point());
            }
        }
    }
    ClassAtom a;
    if (!parse_class_atom(a)) return false;
    if (a.is_item) {
        cls.items.push_back(a.item);
        return true;
    }
    ClassItem r;
    r.lo = r.hi = a.code_point;
    if (ranges && peek('-') && pos_ + 1 < pattern_.size() && pattern_[pos_ + 1] != '-' && pattern_[pos_ + 1] != ']') {
        ++pos_;
        ClassAtom b;
        if (!parse_class_atom(b)) return false;
        if (b.is_item || b.code_point < a.code_point) return fail("Range out of order in character class");
        r.hi = b.code_point;
    }
    cls.items.push_back(r);
    return true;
}

// After "\p" or "\P".
bool PatternParser::parse_property(bool negate, ClassItem& out) {
    if (!peek('{')) return fail("Invalid property name");
    size_t close = pattern_.find(u'}', pos_ + 1);
    if (close == std::u16string::npos) return fail("Invalid property name");
    std::string name, value;
    bool has_value = false, ascii = true;
    for (size_t i = pos_ + 1; i < close; ++i) {
        char16_t c = pattern_[i];
        if (c >= 128) ascii = false;
        if (c == '=' && !has_value) {
            has_value = true;
            continue;
        }
        (has_value ? value : name).push_back(static_cast<char>(c));
    }
    pos_ = close + 1;
    if (!ascii) return fail("Invalid property name");
    out = ClassItem{};
    out.negated = negate ? 1 : 0;
    if (has_value) {
        if (name == "General_Category" || name == "gc") {
            out.kind = kCategory;
            if (category_mask(value, out.mask)) return true;
        } else if (name == "Script" || name == "sc" || name == "Script_Extensions" || name == "scx") {
            for (int s = 0; s < kScriptCount; ++s)
                if (value == kScriptNames[s][0] || value == kScriptNames[s][1]) {
                    out.kind = kScript0 + s;
                    return true;
                }
        }
        return fail("Invalid property name");
    }
    if (category_mask(name, out.mask)) {
        out.kind = kCategory;
        return true;
    }
    for (const NameKind& row : kBinaryNames)
        if (name_in(row.names, name)) {
            out.kind = row.kind;
            return true;
        }
    return fail("Invalid property name");
}

}  // namespace ovex::js::re
