// The regex builtins: regex_test, regex_match, regex_find_all,
// regex_replace and regex_split over UTF-8 script strings, with byte
// offsets and a per-thread cache of compiled patterns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "text/regex/program.h"

namespace ovex::userland::velth {

class Vm;

// A script string as UTF-16 units, with the byte offset at which each unit
// begins (the trail of a pair: just past its character) and the byte length
// last.
struct Utf16Text {
    std::u16string units;
    std::vector<uint64_t> byte_offsets;
};

// Invalid bytes become one U+FFFD each.
Utf16Text to_utf16_text(const std::string& bytes);
std::string utf16_units_to_utf8(const std::u16string& units);

void register_regex_builtins(Vm& vm);

}  // namespace ovex::userland::velth
