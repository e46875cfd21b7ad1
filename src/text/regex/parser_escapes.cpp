// The pattern parser, escapes: atom and character escapes, legacy octal,
// \u forms and group names.
#include "text/regex/parser.h"

#include "text/regex/parser_units.h"
#include "text/regex/unicode.h"

namespace ovex::text::regex {

using namespace parser_units;

namespace {

// Returns -1 for a non-hex unit, so callers test the sign before they add the value up; 'b' gives
// 98 - 97 + 10 = 11.
int hex_value(char16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool is_letter(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_syntax_char(char16_t c) {
    // The walk ends at the literal's terminating zero, so a NUL unit is not taken for a syntax
    // character.
    static const char16_t kSyntax[] = u"^$\\.*+?()[]{}|/";
    for (const char16_t* p = kSyntax; *p; ++p)
        if (*p == c) return true;
    return false;
}

}  // namespace

// Takes up to three octal digits but stops before the value would pass 255, leaving that digit
// unread. "377" gives 255; "400" reaches 32 after two digits, 32 * 8 = 256 is refused, and the
// last 0 stays in the pattern.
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

// Expects pos_ in range, on the unit after the backslash. The order of the tests matters: the
// forms that yield a class, a reference or an assertion are picked out first, and what is left
// goes to parse_character_escape, which can only return one character.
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
        // No code_point is set here, so \0 relies on a new node starting at zero.
        return new_node(PatternNodeKind::Char);
    }
    if (e >= '1' && e <= '9') {
        size_t first = pos_;
        int32_t v = 0;
        while (!at_end() && is_digit(pattern_[pos_])) {
            // The clamp keeps v * 10 + 9 at or below 1000009, so a long run of digits cannot
            // overflow int32_t.
            v = std::min(v * 10 + (pattern_[pos_] - '0'), 100000);
            ++pos_;
        }
        // The whole number decides. With 3 groups, \3 is a reference but \12 is not; outside
        // unicode mode pos_ then goes back to the first digit and \12 is read as octal, 10.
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
        // 8 and 9 are not octal digits: parse_legacy_octal would consume nothing and return 0, so
        // the digit stands for itself.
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
    // Outside unicode mode \k is a reference only when the pattern has named groups, so
    // has_named_groups_ has to be settled before this escape is parsed.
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
    // Zero is also a real result, as for \x00, so only failed_ tells an error apart.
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
        // A missing unit reads as 0, which is neither letter, digit nor underscore, so a \c that
        // ends the pattern takes the fallback below.
        char16_t n = pos_ + 1 < pattern_.size() ? pattern_[pos_ + 1] : 0;
        if (is_letter(n) || (in_class && !unicode_mode_ && (is_digit(n) || n == '_'))) {
            pos_ += 2;
            // The remainder drops the letter's case: 'J' is 74 and 'j' is 106, and both give 10.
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
    // parse_atom_escape handles 'k' itself and does not pass it on, so this matters for escapes
    // inside a class.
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
    // Reads exactly four digits and leaves pos_ alone, so the caller advances only on success.
    // After a false return, out may hold part of a value.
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
            // Pinned one past the largest code point: more digits cannot overflow it, and the
            // range check below still rejects it.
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
    // A malformed escape is a plain "u" here; pos_ goes back to just after it, so the digits or
    // brace that follow are read as ordinary pattern text.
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
        // An empty name marks the first character, which has the stricter test: "a1" passes, while
        // "1a" fails at the 1.
        bool ok = cp == '$' || cp == '_' || (name.empty() ? is_id_start(cp) : is_id_continue(cp));
        if (!ok) return fail("Invalid capture group name");
        append_code_point(name, cp);
    }
    if (name.empty()) return fail("Invalid capture group name");
    return true;
}

}  // namespace ovex::text::regex
