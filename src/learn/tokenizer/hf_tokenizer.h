// BPE tokenizers read from tokenizer.json files: the byte-level family (token
// texts in the byte-to-character alphabet) and the byte-fallback family
// (U+2581 for a space, "<0xNN>" byte tokens). Read-only once loaded.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hal/result.h"

namespace ovex::text {
class JsonTree;
}

namespace ovex::userland {

// Hash maps keyed by byte strings that also answer string_view look-ups.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TextIdMap = std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>>;

// The bytes each id decodes to. Ids run up to whatever a file writes, so
// only as many slots as there are tokens are dense; larger ids live in a
// map, and memory stays in proportion to the tokens.
class IdTexts {
public:
    void reset(std::int64_t id_count, std::size_t token_count);
    void set(std::int64_t id, std::string text);
    const std::string& get(std::int64_t id) const;
    std::int64_t size() const { return size_; }

private:
    std::vector<std::string> dense_;
    std::unordered_map<std::int64_t, std::string> sparse_;
    std::int64_t size_ = 0;
};

// One UTF-8 character at a byte position, leniently: a lead byte with all
// its continuation bytes gives the code point (overlong forms and
// surrogates pass); anything else is one byte with a value outside Unicode.
struct Utf8Char {
    std::uint32_t code_point;
    std::uint32_t length;
};
Utf8Char utf8_char_at(std::string_view s, std::size_t pos);

class BpeTokenizer {
public:
    TextIdMap vocab;
    TextIdMap merges;  // "left right" to rank
    TextIdMap added;
    std::vector<std::string> added_list;  // longest first
    std::array<bool, 256> first_bytes{};
    IdTexts id_texts;
    std::array<std::string, 256> alphabet;
    bool byte_fallback = false;
    bool use_regex = false;
    std::int32_t digit_group = 1;

    static Result<BpeTokenizer> from_json(std::string_view json);

    std::vector<std::int64_t> encode(std::string_view text) const;
    void encode_segment(std::string_view segment, std::vector<std::int64_t>& ids) const;
    void encode_piece(std::string_view piece, std::vector<std::int64_t>& ids) const;
    void encode_byte_fallback(std::string_view segment, std::vector<std::int64_t>& ids) const;
    std::string decode(const std::vector<std::int64_t>& ids) const;
    std::int64_t token_id(std::string_view text) const;
    // The pieces the splitting pattern cuts a segment into (tests and tools).
    std::vector<std::string_view> split(std::string_view segment) const;

private:
    // Merges adjacent symbols by rank until no adjacent pair has one.
    void merge_by_rank(std::vector<std::string>& symbols) const;
    std::int64_t rank_of(std::string_view left, std::string_view right, std::string& scratch) const;
};

void visit_pre_tokenizer(BpeTokenizer& tokenizer, const text::JsonTree& value);

}  // namespace ovex::userland
