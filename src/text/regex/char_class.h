// Character sets: class items, nested set operands and the membership test
// the matcher applies.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace ovex::text::regex {

enum ClassItemKind : int32_t {
    kRange = -1, kDigit = 0, kWord, kSpace, kCategory, kAnyChar, kAscii, kAlphabetic, kUppercase,
    kLowercase, kWhiteSpace, kHexDigit, kAsciiHexDigit, kIdStart, kIdContinue, kEmoji,
    kEmojiPresentation, kScript0  // kScript0 + script number, up to 28
};

struct ClassItem {
    uint32_t lo = 0, hi = 0;
    int32_t kind = kRange;
    uint32_t mask = 0;
    uint8_t negated = 0;

    bool matches(uint32_t c, bool word_fold) const;
};

bool is_regex_space(uint32_t c);

struct CharClass {
    std::vector<ClassItem> items;
    bool negated = false;
    std::vector<std::vector<uint32_t>> strings;
    std::vector<std::shared_ptr<CharClass>> subtracted;
    std::vector<std::shared_ptr<CharClass>> intersected;

    // Membership before this class's own negation is applied.
    bool contains(uint32_t c, bool word_fold) const;
};

// The item of \d \s \w (or, capitalised, their negations); false for any
// other letter.
bool class_escape_item(char16_t letter, ClassItem& out);

}  // namespace ovex::text::regex
