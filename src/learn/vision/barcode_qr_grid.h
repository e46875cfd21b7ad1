// QR grid decoding: sample the module grid through a mapping, read the
// format, unmask, collect and correct the codewords, and turn the data
// segments into UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "learn/vision/barcode_records.h"

namespace ovex::userland::velth {

struct QrDecode {
    bool ok = false;
    std::string text;
};

QrDecode decode_qr_grid(const BitImage& bits, const QrMapping& mapping, int version);

// The 5-bit format value (2 level bits, 3 mask bits) of a sampled grid.
std::optional<int> read_format_bits(const std::vector<uint8_t>& grid, int dim);
// The 15-bit code word of a format value, mask applied.
uint32_t format_code_word(int value);
std::vector<uint8_t> function_module_mask(int version);
const std::vector<int>& alignment_positions(int version);

struct QrBlocks {
    int ec, k1, d1, k2, d2;
};
// Level 0 L, 1 M, 2 Q, 3 H.
QrBlocks qr_block_table(int version, int level);

// Corrects data codewords followed by `ec` error-correction codewords in place.
bool rs_correct(std::vector<uint8_t>& block, int ec);
// The `ec` error-correction codewords of `data` (for building test symbols).
std::vector<uint8_t> rs_encode(const std::vector<uint8_t>& data, int ec);

QrDecode qr_segments(const std::vector<uint8_t>& data, int version);
std::string latin1_to_utf8(const std::string& bytes);

}  // namespace ovex::userland::velth
