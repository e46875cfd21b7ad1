// Byte-level BPE tokenizers that scripts train themselves: the word
// splitter that training and encoding share, incremental training, and the
// "BPE2" bytes (the merges) with their writer and reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ovex::userland {

struct Bpe2Tokenizer {
    std::vector<std::string> tokens;  // index = token id; 256 + merges
    std::vector<std::pair<std::uint32_t, std::uint32_t>> merges;
    // (left << 32 | right) to merge number; the last merge of a pair wins.
    std::unordered_map<std::uint64_t, std::uint32_t> merge_index;
};

inline std::uint64_t bpe_pair_key(std::uint32_t left, std::uint32_t right) {
    return (static_cast<std::uint64_t>(left) << 32) | right;
}

// The largest total of token bytes a tokenizer may rebuild: merges that keep
// doubling one token would otherwise ask for memory without bound.
inline constexpr std::size_t bpe2_most_token_bytes = std::size_t{1} << 28;

std::vector<std::string_view> bpe_split_words(std::string_view text);
void append_u32_le(std::string& out, std::uint32_t value);
std::string bpe2_write(const Bpe2Tokenizer& tokenizer);
// False when the bytes are not a valid "BPE2" tokenizer.
bool bpe2_read(std::string_view bytes, Bpe2Tokenizer& out);
// The "BPE2" bytes of a tokenizer learnt from text, with at most vocab_size
// tokens (256 to 65,536; the caller checks).
std::string bpe_train_text(std::string_view text, std::uint32_t vocab_size);
// The token ids of one word.
std::vector<std::uint32_t> bpe_encode_word(const Bpe2Tokenizer& tokenizer, std::string_view word);

}  // namespace ovex::userland
