/*
 * Decides whether a code point belongs to a character set. A class asks its items first, each of
 * which applies its own negation, then narrows the result by its subtracted and intersected
 * operand classes, recursively. The class's own negated flag is left to whoever calls contains(),
 * and strings are not looked at here.
 */
#include "text/regex/char_class.h"

#include "text/regex/unicode.h"

namespace ovex::text::regex {

bool is_regex_space(uint32_t c) {
    return (c >= 0x9 && c <= 0xD) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

namespace {

bool item_test(const ClassItem& it, uint32_t c, bool word_fold) {
    switch (it.kind) {
    case kRange: return c >= it.lo && c <= it.hi;
    case kDigit: return c >= '0' && c <= '9';
    case kWord:
        // With word_fold, U+017F and U+212A count as word characters too, because they case-fold
        // to "s" and "k".
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               (word_fold && (c == 0x17F || c == 0x212A));
    case kSpace: return is_regex_space(c);
    // The mask holds one bit per general category, so a single item can cover several categories.
    case kCategory: return (it.mask >> general_category(c)) & 1u;
    case kAnyChar: return true;
    case kAscii: return c < 128;
    case kAlphabetic: {
        uint32_t g = general_category(c);
        // The range test relies on the letter categories from kLu to kLo having consecutive
        // values.
        return (g >= kLu && g <= kLo) || g == kNl;
    }
    case kUppercase: return general_category(c) == kLu;
    case kLowercase: return general_category(c) == kLl;
    case kWhiteSpace: return is_regex_space(c) && c != 0xFEFF;
    case kHexDigit:
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') ||
               (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46);
    case kAsciiHexDigit: return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    case kIdStart: return is_id_start(c);
    case kIdContinue: return is_id_continue(c);
    case kEmoji:
        return in_pictographic(c) || c == '#' || c == '*' || (c >= '0' && c <= '9') || (c >= 0x1F1E6 && c <= 0x1F1FF);
    case kEmojiPresentation: return in_pictographic(c);
    default:
        if (it.kind >= kScript0 && it.kind < kScript0 + kScriptCount) return in_script(it.kind - kScript0, c);
        return false;
    }
}

// contains() leaves out the operand's own negation, so it is applied here.
bool nested_member(const CharClass& cls, uint32_t c, bool word_fold) {
    return cls.contains(c, word_fold) != cls.negated;
}

}  // namespace

bool ClassItem::matches(uint32_t c, bool word_fold) const { return item_test(*this, c, word_fold) != (negated != 0); }

bool CharClass::contains(uint32_t c, bool word_fold) const {
    bool base = false;
    if (!items.empty()) {
        for (const ClassItem& it : items)
            if (it.matches(c, word_fold)) {
                base = true;
                break;
            }
    } else {
        // Without items the operands alone decide: an intersection starts from everything, while a
        // wholly empty class matches nothing.
        base = !intersected.empty();
    }
    if (!base) return false;
    for (const auto& s : subtracted)
        if (nested_member(*s, c, word_fold)) return false;
    for (const auto& s : intersected)
        if (!nested_member(*s, c, word_fold)) return false;
    return true;
}

// Overwrites out even when it returns false.
bool class_escape_item(char16_t letter, ClassItem& out) {
    out = ClassItem{};
    switch (letter) {
    case 'd': case 'D': out.kind = kDigit; break;
    case 's': case 'S': out.kind = kSpace; break;
    case 'w': case 'W': out.kind = kWord; break;
    default: return false;
    }
    out.negated = (letter == 'D' || letter == 'S' || letter == 'W') ? 1 : 0;
    return true;
}

}  // namespace ovex::text::regex
