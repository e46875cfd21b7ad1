// Raw DEFLATE decoding: two-level Huffman tables, a 64-bit bit buffer, and a
// fast loop for the bulk of the data beside a careful loop that checks every
// bound. Failures are one fixed English message each; nothing throws except
// an allocation failure while a growable output grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ovex::bytes {

// Input state. Bits are consumed from the low end of `bits`; bits past the
// end of the input read as zero and `count` says how many are real.
struct BitReader {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;  // next byte not yet loaded into `bits`
    std::uint64_t bits = 0;
    unsigned count = 0;  // valid bits in `bits`, 0..63

    // Tops the buffer up to 56..63 bits (fewer only near the end).
    void refill();
    void drop(unsigned n) {
        bits >>= n;
        count -= n;
    }
    // Input used so far: whole bytes still buffered are given back.
    std::size_t consumed() const { return position - count / 8; }
};

// Output state: a fixed caller buffer, or a growable vector (`target`).
struct InflateOutput {
    std::uint8_t* start = nullptr;   // first byte of this decode; references stop here
    std::uint8_t* cursor = nullptr;  // next byte to write
    std::uint8_t* end = nullptr;     // end of the room that may be written
    std::vector<std::uint8_t>* target = nullptr;
    std::size_t base = 0;  // target's size before this decode
    std::size_t limit = SIZE_MAX;
    // When the limit (or a fixed buffer's end) stops a match or a stored
    // block, write the part that fits before failing, so the output ends
    // exactly at the limit. Off, the failing piece writes nothing.
    bool fill_to_limit = false;

    // Room for n more bytes at the cursor, growing the target by doubling.
    bool reserve(std::size_t n);
    std::size_t produced() const { return std::size_t(cursor - start); }
};

// Decode table: root entries indexed by the next `root` bits, sub-tables of
// 2^(15 - root) entries appended after them for longer codes.
// Entry: bits 0-3 code length (0 = no code), bit 4 link (bits 16-31 the
// sub-table's index), bits 5-6 kind (literal 0x20 with its byte in 16-31;
// length or distance 0x40 with base in 16-31 and extra bits in 8-11; end of
// block 0x60; 0 invalid). A literal/length root entry with bit 7 set holds
// two literals: bits 0-3 both codes' length, 8-11 the first's, 16-23 and
// 24-31 the two bytes.
struct HuffmanTable {
    std::vector<std::uint32_t> entries;
    unsigned root = 0;
};

// Builds a literal/length (`literal_length`) or distance table. False when
// the lengths over-subscribe the code space; an incomplete set is accepted.
bool build_huffman_table(const std::uint8_t* lengths, unsigned count, bool literal_length,
                         unsigned root, HuffmanTable& table);

// The fixed codes, built once per process.
const HuffmanTable& fixed_litlen_table();
const HuffmanTable& fixed_distance_table();

// Messages callers test for. Arrays, so each has one address in the whole
// program and a returned message may be compared by pointer.
namespace inflate_error {
inline constexpr char truncated[] = "truncated deflate stream";
inline constexpr char past_limit[] = "inflates past the size limit";
inline constexpr char past_buffer[] = "inflate past the end of the buffer";
}  // namespace inflate_error

// Decodes blocks until the end of a final block. nullptr on success, else
// the message. Bytes after the final block are left unconsumed.
const char* inflate_stream(BitReader& in, InflateOutput& out);

// Decodes the stream starting at input[offset] and appends its bytes to out.
// end_offset receives the index just past the stream's last byte. size_hint
// is the expected output size (0: unknown); limit bounds what this call may
// append. On failure the bytes decoded so far stay appended.
bool inflate_append(std::span<const std::uint8_t> input, std::size_t offset,
                    std::vector<std::uint8_t>& out, std::size_t* end_offset = nullptr,
                    std::size_t size_hint = 0, std::string* error = nullptr,
                    std::size_t limit = SIZE_MAX);

// Decodes the whole input into exactly `size` bytes at out; true only when
// the stream ends properly after exactly that many.
bool inflate_exact(std::span<const std::uint8_t> input, std::uint8_t* out, std::size_t size);

}  // namespace ovex::bytes
