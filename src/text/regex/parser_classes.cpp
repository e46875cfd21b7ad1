// The pattern parser, classes: [...] bodies and atoms, the sets-mode
// operations, and \p{...} property names.
#include "text/regex/parser.h"

#include "text/regex/parser_units.h"
#include "text/regex/unicode.h"

namespace ovex::text::regex {

using namespace parser_units;

namespace {

// Unused places in names are null, and name_in() skips them.
struct NameMask {
    const char* names[4];
    uint32_t mask;
};

// Sets the bits from lo to hi inclusive: bits(1, 3) is 2 + 4 + 8 = 14. hi must stay below 32.
constexpr uint32_t bits(int lo, int hi) {
    uint32_t m = 0;
    for (int k = lo; k <= hi; ++k) m |= 1u << k;
    return m;
}

// A two-letter category has one bit, and a broader name such as L covers the bits of its members,
// 1 to 5. The numbering must agree with the code that tests a mask against a character.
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

// Names in one row get one kind, so XID_Start matches exactly what ID_Start does.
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

// Row s stands for kind kScript0 + s, so the rows must keep the order of the kinds: Greek, in row
// 1, is kScript0 + 1. Reordering them would silently swap scripts.
const char* const kScriptNames[kScriptCount][2] = {
    {"Latin", "Latn"},       {"Greek", "Grek"},       {"Cyrillic", "Cyrl"}, {"Han", "Hani"},
    {"Hiragana", "Hira"},    {"Katakana", "Kana"},    {"Hangul", "Hang"},   {"Arabic", "Arab"},
    {"Hebrew", "Hebr"},      {"Thai", "Thai"},        {"Devanagari", "Deva"}, {"Armenian", "Armn"},
    {"Georgian", "Geor"},
};

template <size_t N>
bool name_in(const char* const (&names)[N], const std::string& s) {
    // The comparison is exact, case included. The null test has to come first, as comparing a
    // std::string with a null pointer is undefined.
    for (const char* n : names)
        if (n && s == n) return true;
    return false;
}

// Leaves mask as it was when the name is unknown, so the caller can go on to try another table.
bool category_mask(const std::string& s, uint32_t& mask) {
    for (const NameMask& row : kCategoryNames)
        if (name_in(row.names, s)) {
            mask = row.mask;
            return true;
        }
    return false;
}

}  // namespace

// The node stores an index because growing the class table may move its elements. The class is
// added first, which makes its index size - 1.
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
    // Both restart for each outermost class, and nested ones raise them: in sets mode [a] gives
    // height 0 and [[a]] gives 1.
    class_depth_ = 0;
    class_height_ = 0;
    bool ok = sets_mode_ ? parse_class_set(cls) : parse_class_body(cls);
    if (!ok) return nullptr;
    return add_class_node(std::move(cls));
}

// Collects a union of characters, ranges and escapes after the opening bracket. A ] ends the class
// even in first place, so [] has no items and [^] is the negation of that.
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
        // A - makes a range unless ] follows: in [a-] the next pass reads it as a character. After
        // a range a further - begins a new atom, so [a-c-e] is a to c, then - and e.
        if (peek('-') && pos_ + 1 < pattern_.size() && pattern_[pos_ + 1] != ']') {
            ++pos_;
            if (at_end()) return fail("Unterminated character class");
            ClassAtom b;
            if (!parse_class_atom(b)) return false;
            // An escape such as \w has no single value to serve as the end of a range. Outside
            // unicode mode [\w-z] therefore means \w, - and z.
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

// Reads one member of a class and needs pos_ inside the pattern. The special cases come first, and
// an escape that none of them takes goes to parse_character_escape().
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
        // \0 with no digit after it is the null character in both modes. Other digits are an error
        // in unicode mode; outside it 0 to 7 begin an octal escape, while 8 and 9 stand for
        // themselves.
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
    // \k is a plain k as long as the pattern has no named group, which prescan() has already found
    // out.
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
    // After a -- or && just further operations may follow, so [a--bc] fails at c. complex_first
    // records that the class began with a nested class that could not be merged, after which no
    // plain operand is accepted.
    bool set_operation = false;
    bool complex_first = false;
    bool first = true;
    for (;;) {
        if (at_end()) return fail("Unterminated character class");
        if (peek(']')) {
            ++pos_;
            return true;
        }
        // compare() clips its length at the end of the pattern, so a lone - or & in last place
        // compares unequal. pos_ is known to be inside, so the call does not throw.
        bool minus = pattern_.compare(pos_, 2, u"--") == 0;
        bool amp = pattern_.compare(pos_, 2, u"&&") == 0;
        if (minus || amp) {
            pos_ += 2;
            auto operand = std::make_shared<CharClass>();
            // Each operand becomes a class of its own, so a negation or operation nested in it
            // applies before it is subtracted or intersected.
            if (!parse_class_set_operand(*operand, false)) return false;
            (minus ? cls.subtracted : cls.intersected).push_back(std::move(operand));
            set_operation = true;
            first = false;
            continue;
        }
        if (set_operation) return fail("Invalid set operation in character class");
        CharClass t;
        if (!parse_class_set_operand(t, true)) return false;
        // A nested class without negation or operations can be merged into this one: [[ab]c]
        // becomes a, b and c. Copying the items out of any other kind would lose its meaning, so
        // it is kept whole as an intersection and must come first.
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

// Parses one operand: a nested class, a \q{...} list, an escape, a character or a range. Ranges
// are off to the right of -- and &&, so a - after a character there is not consumed.
bool PatternParser::parse_class_set_operand(CharClass& cls, bool ranges) {
    if (at_end()) return fail("Unterminated character class");
    if (peek('[')) {
        ++pos_;
        // Nested classes recurse through parse_class_set(), so they count towards the same limit
        // as groups.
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
                // An alternative of one character joins the items; the rest, an empty one
                // included, go to strings. \q{ab|c|} adds the item c and the strings ab and empty.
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
    // A second - must not follow, or a--b would be read as a range and not a subtraction.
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
        // Noted before the cast to char, which would cut U+014C down to 0x4C, the letter L, and
        // let a wrong name match.
        if (c >= 128) ascii = false;
        // The first = divides name from value; a later one becomes part of the value.
        if (c == '=' && !has_value) {
            has_value = true;
            continue;
        }
        (has_value ? value : name).push_back(static_cast<char>(c));
    }
    pos_ = close + 1;
    if (!ascii) return fail("Invalid property name");
    out = ClassItem{};
    // \P is a flag on the item, so it negates this property alone and not the class around it.
    out.negated = negate ? 1 : 0;
    if (has_value) {
        if (name == "General_Category" || name == "gc") {
            out.kind = kCategory;
            if (category_mask(value, out.mask)) return true;
        } else if (name == "Script" || name == "sc" || name == "Script_Extensions" || name == "scx") {
            // Script and Script_Extensions share one table and give the same kind for the same
            // value.
            for (int s = 0; s < kScriptCount; ++s)
                if (value == kScriptNames[s][0] || value == kScriptNames[s][1]) {
                    out.kind = kScript0 + s;
                    return true;
                }
        }
        return fail("Invalid property name");
    }
    // A bare name is tried as a category first and then as a binary property; a script name is
    // accepted just with a prefix such as sc=.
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

}  // namespace ovex::text::regex
