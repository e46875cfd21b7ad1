// Decoders of Code 128, Code 39 and EAN-13 / UPC-A / EAN-8 from the runs of
// one scan profile. They keep no state and may run on many threads at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "learn/vision/barcode_records.h"

namespace ovex::userland::velth {

// Distance of n run widths from an n-element pattern spanning `modules`.
float pattern_distance(const float* w, int n, const uint8_t* pattern, int modules);

// Value 0..106 of six runs (106: the stop's first six elements), or none.
std::optional<int> code128_symbol(const float* w);
// Text of a value sequence whose first value is the start and whose check
// value has been removed.
std::string code128_text(const std::vector<int>& values);

struct Code39Char {
    char c = 0;
    float narrow = 0;
};
std::optional<Code39Char> code39_char(const float* w);

// 0..9 for an L code, 10..19 for a G code, or none.
std::optional<int> ean_digit(const float* w, bool allow_g);

void decode_code128(const RunProfile& runs, std::vector<LineRead>& reads);
void decode_code39(const RunProfile& runs, std::vector<LineRead>& reads);
void decode_ean(const RunProfile& runs, std::vector<LineRead>& reads);

}  // namespace ovex::userland::velth
