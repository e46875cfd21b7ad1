// Raw DEFLATE compression: a hash-chain matcher with lazy evaluation whose
// effort follows the level, and a block writer that picks the smallest of a
// stored, a fixed and a dynamic encoding for every block of up to 32,768
// symbols. The same input and level always give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovex::bytes {

// Appends bits least significant first to a byte vector; whole bytes go out
// at once, the last partial byte stays in `bits` until finish().
struct BitWriter {
    std::vector<std::uint8_t>& out;
    std::uint64_t bits = 0;
    unsigned count = 0;

    explicit BitWriter(std::vector<std::uint8_t>& target) : out(target) {}
    void put_bits(std::uint32_t value, unsigned n) {
        bits |= std::uint64_t(value) << count;
        count += n;
        while (count >= 8) {
            out.push_back(std::uint8_t(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    // Pads with zero bits to a whole byte.
    void finish() {
        if (count) put_bits(0, 8 - count);
    }
};

struct DeflateParams {
    unsigned good_length, lazy_limit, nice_length, max_chain;
};

// Levels below 2 share level 1's row and levels above 9 level 9's; every
// level compresses.
DeflateParams deflate_params(int level);

// The whole stream through the caller's writer, the last partial byte left
// in it.
void deflate_to_bits(BitWriter& writer, std::span<const std::uint8_t> data, int level);

// A complete raw stream (last block final, zero-padded) appended to out;
// returns the bytes appended.
std::size_t deflate_append(std::span<const std::uint8_t> data, int level,
                           std::vector<std::uint8_t>& out);

// Symbols: a literal is its byte; a match is 0x80000000 | length << 16 |
// (distance - 1).
void write_deflate_block(BitWriter& writer, std::span<const std::uint32_t> symbols,
                         const std::uint8_t* raw, std::size_t raw_size, bool final);

// Length-limited Huffman code lengths for `count` symbols.
void huffman_code_lengths(const std::uint32_t* frequencies, unsigned count, unsigned max_bits,
                          std::uint8_t* lengths);

// Canonical codes for the lengths, each bit-reversed so that put_bits sends
// it most significant bit first.
void canonical_codes(const std::uint8_t* lengths, unsigned count, std::uint16_t* codes);

}  // namespace ovex::bytes
