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
// begins (the trail of a pair: just past its character; the end: the byte
// length). Offsets are kept every 64 units and walked from there, so a
// large text costs no table of one entry per unit; a text with invalid
// UTF-8 (whose U+FFFD units stand for one byte each) keeps the full table.
struct Utf16Text {
    std::u16string units;
    std::vector<uint64_t> checkpoints;   // offset of unit 64k
    std::vector<uint64_t> byte_offsets;  // every unit plus the end, invalid UTF-8 only

    uint64_t byte_offset(size_t i) const {
        if (!byte_offsets.empty()) return byte_offsets[i];
        uint64_t at = checkpoints[i >> 6];
        for (size_t k = i & ~size_t{63}; k < i; ++k) {
            const char16_t u = units[k];
            at += u < 0x80 ? 1 : u < 0x800 ? 2 : (u >= 0xD800 && u <= 0xDBFF) ? 4 : (u >= 0xDC00 && u <= 0xDFFF) ? 0 : 3;
        }
        return at;
    }
};

// Invalid bytes become one U+FFFD each.
Utf16Text to_utf16_text(const std::string& bytes);
std::string utf16_units_to_utf8(const std::u16string& units);

void register_regex_builtins(Vm& vm);

}  // namespace ovex::userland::velth
