// Token counting under the built-in o200k_base vocabulary: strict UTF-8
// decoding with character classes, the vocabulary's pre-splitting rules, and
// byte-pair merging of each piece in rank order. Only counts are produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::userland {

// One piece of a file carried in the program's read-only data.
struct EmbeddedChunk {
    const unsigned char* data;
    std::size_t size;
};

// The vocabulary image, in the build's chunks (generated from
// src/learn/data/o200k_base.bin).
extern const EmbeddedChunk o200k_image_chunks[];
extern const std::size_t o200k_image_chunks_count;

inline constexpr std::uint32_t o200k_letter = 1;
inline constexpr std::uint32_t o200k_number = 2;
inline constexpr std::uint32_t o200k_space = 4;
inline constexpr std::uint32_t o200k_upper = 8;
inline constexpr std::uint32_t o200k_lower = 16;
inline constexpr std::size_t o200k_token_total = 199998;

struct O200kChar {
    std::uint32_t code_point;
    std::uint32_t classes;
    std::uint64_t offset;  // of the character's first byte in the text
};

// Token bytes to rank, keyed by views into the image (no copies).
class O200kRanks {
public:
    explicit O200kRanks(std::string_view image);
    // The rank of the bytes, or -1.
    std::int32_t find(std::string_view bytes) const;
    std::size_t size() const { return count_; }

private:
    struct Slot {
        std::uint32_t offset;  // of the token's bytes in the image
        std::uint32_t length;
        std::int32_t rank;  // -1: empty
    };
    std::string_view image_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

// Built on first use, once per process; read without locks afterwards.
const std::string& o200k_vocab();
const O200kRanks& o200k_ranks();
// True once the vocabulary has been built (for tests of laziness).
bool o200k_built();

// The class bits of one code point.
std::uint32_t o200k_classes(std::uint32_t code_point);
// False when the bytes are not valid UTF-8.
bool o200k_decode_text(std::string_view text, std::vector<O200kChar>& out);
// One past the last character of the piece that begins at `start`.
std::size_t o200k_next_piece(const std::vector<O200kChar>& chars, std::size_t start);
// `index`, or just past an English contraction suffix that begins there.
std::size_t o200k_contraction_end(const std::vector<O200kChar>& chars, std::size_t index);
// The number of tokens one piece becomes.
std::int64_t o200k_count_piece(std::string_view piece);
// The same, by one merge over the whole piece however long (for tests: its
// memory grows with the piece, where o200k_count_piece's stays small).
std::int64_t o200k_merge_count(std::string_view piece);
// The pieces of a valid text, as byte strings (for tests and tools).
std::vector<std::string> o200k_pieces(std::string_view text);
// The tokens of a text; -1 when it is not valid UTF-8.
std::int64_t o200k_token_count(std::string_view text);

}  // namespace ovex::userland
