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
#include "learn/tokenizer/hf_pattern.h"
#include "text/unicode_norm.h"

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

// One step of the file's normalizer, in the order the file gives them.
struct NormalizerStep {
    enum class Kind : std::uint8_t { Form, Prepend, Replace } kind = Kind::Form;
    text::NormalForm form = text::NormalForm::NFC;
    std::string text;         // Prepend's text; Replace's pattern
    std::string replacement;  // Replace's content
};

// Where a Split puts the text its pattern matches.
enum class SplitBehaviour : std::uint8_t { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// One step of the file's pre-tokenizer. A Split's pattern is a literal
// text, one of the splitting patterns this reader carries (recognised by the
// file's regular expression, and split without a matcher), or another
// regular expression, compiled for SplitPattern's matcher.
struct PreTokenizerStep {
    enum class Kind : std::uint8_t { Split, ByteLevel } kind = Kind::Split;
    enum class Pattern : std::uint8_t { Text, Default, O200k, Regex } pattern = Pattern::Text;
    std::string text;  // a Text pattern; a Regex pattern's source
    std::shared_ptr<const SplitPattern> regex;
    std::int32_t digit_group = 1;  // a Default pattern's longest run of digits
    SplitBehaviour behaviour = SplitBehaviour::Isolated;
    bool invert = false;
    bool add_prefix_space = false;  // ByteLevel
    bool use_regex = true;          // ByteLevel: split by the byte-level pattern
};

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
    // The splitting of a byte-level file that names no pre-tokenizer: the
    // default pattern with digit runs of one, unless changed here.
    bool use_regex = false;
    std::int32_t digit_group = 1;
    // The model's ignore_merges: a piece that is a token as a whole is that
    // token, whatever the merges would make of it.
    bool ignore_merges = false;
    std::vector<NormalizerStep> normalizer;
    // Empty when the file names no pre-tokenizer.
    std::vector<PreTokenizerStep> pre_tokenizer;
    // The decoder's Strip: up to this many leading and trailing spaces come
    // off the decoded text.
    std::int32_t strip_start = 0, strip_stop = 0;

    static Result<BpeTokenizer> from_json(std::string_view json);

    // `error`, when given, is set when a Split pattern's matcher gave up on
    // the text (a pattern that backtracks without end); the ids are then cut.
    std::vector<std::int64_t> encode(std::string_view text, std::string* error = nullptr) const;
    void encode_segment(std::string_view segment, std::vector<std::int64_t>& ids, std::string* error = nullptr) const;
    void encode_piece(std::string_view piece, std::vector<std::int64_t>& ids) const;
    void encode_byte_fallback(std::string_view segment, std::vector<std::int64_t>& ids) const;
    std::string decode(const std::vector<std::int64_t>& ids) const;
    std::int64_t token_id(std::string_view text) const;
    // The pieces the splitting pattern cuts a segment into (tests and tools).
    std::vector<std::string_view> split(std::string_view segment) const;
    // The segment after the file's normalizer.
    std::string normalize(std::string_view segment) const;
    // The pieces the file's pre-tokenizer makes of a normalized segment.
    std::vector<std::string> pre_tokenize(std::string_view normalized, std::string* error = nullptr) const;

private:
    // Merges adjacent symbols by rank until no adjacent pair has one.
    void merge_by_rank(std::vector<std::string>& symbols) const;
    std::int64_t rank_of(std::string_view left, std::string_view right, std::string& scratch) const;
};

// The pieces of a segment under the byte-level pattern, the default pattern
// with digit runs of at most `digit_group`, or the o200k pattern.
enum class BuiltInPattern : std::uint8_t { ByteLevel, Default, O200k };
std::vector<std::string_view> split_by_pattern(std::string_view segment, BuiltInPattern pattern,
                                               std::int32_t digit_group);
// The normalizer and pre-tokenizer steps of the file into the tokenizer; an
// error names the first step that is not followed.
Result<void> read_normalizer(BpeTokenizer& tokenizer, const text::JsonTree& value);
Result<void> read_pre_tokenizer(BpeTokenizer& tokenizer, const text::JsonTree& value);
// The decoder's Strip of spaces, which undoes a prepended space.
void read_decoder_strip(BpeTokenizer& tokenizer, const text::JsonTree& value);

}  // namespace ovex::userland
