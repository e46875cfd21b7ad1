// tokenizer.json loading, splitting, merging and decoding.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "learn/tokenizer/hf_tokenizer.h"

using namespace ovex::userland;

namespace {

// Loads a file that has to be good. A refusal is recorded with its message and an empty tokenizer
// comes back, so the test goes on to its other checks.
BpeTokenizer load(const std::string& json) {
    ovex::Result<BpeTokenizer> t = BpeTokenizer::from_json(json);
    EXPECT_TRUE(t.ok) << t.error.message;
    if (!t.ok) return BpeTokenizer{};
    return std::move(t).value();
}

std::vector<std::string> pieces(const BpeTokenizer& t, const std::string& text) {
    std::vector<std::string> out;
    for (auto p : t.split(text)) out.emplace_back(p);
    return out;
}

// A byte-level file: every single-byte character of the alphabet is a
// token, so any text encodes.
std::string byte_level_json(const std::string& merges, const std::string& extra_vocab,
                            const std::string& pre_tokenizer, const std::string& added = "[]") {
    std::string vocab;
    // The probe is loaded only for its alphabet, the table that gives the character standing for
    // each byte value.
    BpeTokenizer probe = load(R"({"model":{"vocab":{"a":0}}})");
    // The id of a single-byte token is the byte itself, which lets the tests write 'x' or 32 as an
    // expected id. Extra tokens therefore start at 256.
    for (int b = 0; b < 256; ++b) {
        std::string name;
        for (unsigned char c : probe.alphabet[static_cast<std::size_t>(b)]) {
            // The names go into JSON text, where a bare quote or backslash would end or change the
            // string.
            if (c == '"' || c == '\\') name.push_back('\\');
            name.push_back(static_cast<char>(c));
        }
        vocab += "\"" + name + "\":" + std::to_string(b) + ",";
    }
    vocab += extra_vocab;
    // The list ends in a comma when extra_vocab is empty or brings its own, and JSON allows none
    // before the closing brace.
    if (vocab.back() == ',') vocab.pop_back();
    return R"({"added_tokens":)" + added + R"(,"pre_tokenizer":)" + pre_tokenizer +
           R"(,"model":{"type":"BPE","vocab":{)" + vocab + R"(},"merges":[)" + merges + "]}}";
}

}  // namespace

// A file loads when it holds at least one token, from the vocabulary or from the added tokens. Ids
// are read leniently: "12abc" is 12, "0x1F" is 31, 1.9 is 1, -3 becomes 0 and a number too large
// becomes 2147483647. The expected count is the highest id plus one, so ids 0 and 5 give 6.
TEST(HfFromJson, EdgeFiles) {
    const struct {
        const char* json;
        const char* error;  // empty: loads
        std::int64_t ids;
    } cases[] = {
        {"", "tokenizer.json: empty document", 0},
        {"{", "tokenizer.json: expected a string", 0},
        {"{}", "tokenizer.json has no \"model\"", 0},
        {R"({"model":[]})", "tokenizer.json has no \"model\"", 0},
        {R"({"model":{}})", "tokenizer.json holds no tokens", 0},
        {R"({"model":{"vocab":[1,2]}})", "tokenizer.json holds no tokens", 0},
        {R"({"model":{},"added_tokens":[{"id":0,"content":"<s>"}]})", "", 1},
        {R"({"model":{"vocab":{"a":0,"b":5}}})", "", 6},
        {R"({"model":{"vocab":{"a":"12abc","b":-3,"c":"0x1F"}}})", "", 32},
        {R"({"model":{"vocab":{"a":1.9}}})", "", 2},
        {R"({"model":{"vocab":{"a":99999999999999999999}}})", "", 2147483648},
        {R"({"model":{"vocab":{"a":0}},"added_tokens":[{"content":"x"},7,{"id":9,"content":"y"}]})", "", 10},
    };
    for (const auto& c : cases) {
        ovex::Result<BpeTokenizer> t = BpeTokenizer::from_json(c.json);
        if (*c.error) {
            ASSERT_FALSE(t.ok) << c.json;
            EXPECT_EQ(t.error.kind, ovex::error_kind::invalid);
            EXPECT_EQ(t.error.message, c.error) << c.json;
        } else {
            ASSERT_TRUE(t.ok) << c.json << ": " << t.error.message;
            EXPECT_EQ(t->id_texts.size(), c.ids) << c.json;
        }
    }
    BpeTokenizer ids = load(R"({"model":{"vocab":{"a":"12abc","b":-3,"c":"0x1F"}}})");
    EXPECT_EQ(ids.token_id("a"), 12);
    EXPECT_EQ(ids.token_id("b"), 0);
    EXPECT_EQ(ids.token_id("c"), 31);
    BpeTokenizer gaps = load(R"({"model":{"vocab":{"a":0,"b":5}}})");
    // Ids 1 to 4 belong to no token and decode to nothing.
    EXPECT_EQ(gaps.decode({0, 1, 2, 3, 4, 5}), "ab");
}

// One huge id asks for no more memory than the tokens need.
TEST(HfFromJson, HugeIdKeepsMemoryToTheTokens) {
    BpeTokenizer t = load(R"({"model":{"vocab":{"a":0,"b":2000000000}}})");
    // The size follows the highest id, though only two tokens exist, so the texts cannot be stored
    // in one slot per id.
    EXPECT_EQ(t.id_texts.size(), 2000000001);
    EXPECT_EQ(t.decode({2000000000, 0, 1999999999}), "ba");
}

TEST(HfFromJson, MergeRanks) {
    // A merge may be written as "a b" or as a list of two texts, and both are kept under the two
    // texts joined by a space. The 7 and the one-item list are skipped without using up a rank, so
    // "b c" gets 2 and not 3.
    BpeTokenizer t = load(R"({"model":{"vocab":{"a":0},"merges":["a b",["a","c"],7,"b c",["x"],"a b"]}})");
    EXPECT_EQ(t.merges.at("a c"), 1);
    EXPECT_EQ(t.merges.at("b c"), 2);
    EXPECT_EQ(t.merges.at("a b"), 3);  // met again: the later rank
    EXPECT_EQ(t.merges.size(), 3u);
}

TEST(HfFromJson, DecodingTexts) {
    // In a byte-level vocabulary a character stands for a byte: U+0120 for the space, U+010A for
    // the line end. A character that stands for none decodes to its own UTF-8 bytes.
    BpeTokenizer level = load(R"({"model":{"vocab":{"\u0120hello":0,"\u20ac":1,"\u010a":2,"\u00ad":3}}})");
    EXPECT_EQ(level.decode({0}), " hello");
    EXPECT_EQ(level.decode({1}), "\xE2\x82\xAC");  // outside the alphabet: its own text
    EXPECT_EQ(level.decode({2}), "\n");
    EXPECT_EQ(level.decode({3}), "\xC2\xAD");  // U+00AD stands for no byte
    // Only the exact form "<0x", two hex digits of either case and ">" is a byte. A capital X, a
    // missing ">" or the letter G leaves the token as plain text, and U+2581 decodes to a space.
    BpeTokenizer fallback = load(
        R"({"model":{"byte_fallback":true,"vocab":{"<0x0A>":0,"<0x0a>":1,"<0X0A>":2,"<0x0A":3,"\u2581the":4,"<0x0G>":5}}})");
    EXPECT_EQ(fallback.decode({0}), "\n");
    EXPECT_EQ(fallback.decode({1}), "\n");
    EXPECT_EQ(fallback.decode({2}), "<0X0A>");
    EXPECT_EQ(fallback.decode({3}), "<0x0A");
    EXPECT_EQ(fallback.decode({4}), " the");
    EXPECT_EQ(fallback.decode({5}), "<0x0G>");
    // An added token's text wins over a vocabulary token of the same id.
    BpeTokenizer over = load(R"({"model":{"vocab":{"a":0}},"added_tokens":[{"id":0,"content":"<pad>"}]})");
    EXPECT_EQ(over.decode({0}), "<pad>");
    // Lookup by text finds added tokens as well, and -1 means that no token has the text.
    EXPECT_EQ(over.token_id("<pad>"), 0);
    EXPECT_EQ(over.token_id("zz"), -1);
}

// Every normalizer and pre-tokenizer step is followed or refused by name
// when the file is read.
TEST(HfFromJson, StepsAreReadOrRefusedByName) {
    // The backslashes are doubled because the pattern is put inside a JSON string, and reading the
    // JSON halves them again. The two patterns differ only in the digits: this one takes up to
    // three together, the next takes one.
    const std::string b3 = R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+)";
    const std::string b1 = R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+)";
    // An empty refusal means that the file loads. A step inside a Sequence is refused under its
    // own name, not under that of the Sequence.
    const struct {
        std::string normalizer, pre, refusal;
    } cases[] = {
        {"null", R"({"type":"Sequence","pretokenizers":[{"type":"Split","pattern":{"Regex":")" + b3 +
                     R"("},"behavior":"Removed","invert":true},{"type":"ByteLevel","use_regex":false}]})", ""},
        {R"({"type":"NFC"})", R"({"type":"Split","pattern":{"Regex":")" + b1 + R"("},"behavior":"Isolated"})", ""},
        {R"({"type":"Sequence","normalizers":[{"type":"Prepend","prepend":"x"},{"type":"Replace","pattern":{"String":" "},"content":"y"},{"type":"NFKD"}]})",
         R"({"type":"Split","pattern":{"String":" "},"behavior":"MergedWithPrevious"})", ""},
        {"null", R"({"type":"ByteLevel"})", ""},
        {R"({"type":"Lowercase"})", "null", "the normalizer Lowercase is not read"},
        {R"({"type":"Sequence","normalizers":[{"type":"NFC"},{"type":"StripAccents"}]})", "null",
         "the normalizer StripAccents is not read"},
        {R"({"type":"Replace","pattern":{"Regex":" +"},"content":" "})", "null",
         "the normalizer Replace with a pattern that is not a String is not read"},
        {"null", R"({"type":"Metaspace","replacement":"_"})", "the pre-tokenizer Metaspace is not read"},
        {"null", R"({"type":"Sequence","pretokenizers":[{"type":"Digits"},{"type":"ByteLevel"}]})",
         "the pre-tokenizer Digits is not read"},
        {"null", R"({"type":"Split","pattern":{"Regex":"\\p{N}{1,2}"},"behavior":"Isolated"})", ""},
        {"null", R"({"type":"Split","pattern":{"Regex":"\\w+"},"behavior":"Isolated"})",
         "the Split pattern \\w+: the escape \\w is not read"},
        {"null", R"({"type":"Split","pattern":{"String":" "},"behavior":"Sideways"})",
         "the Split behaviour Sideways is not read"},
    };
    for (const auto& c : cases) {
        const std::string json = R"({"model":{"vocab":{"a":0}},"normalizer":)" + c.normalizer +
                                 R"(,"pre_tokenizer":)" + c.pre + "}";
        ovex::Result<BpeTokenizer> t = BpeTokenizer::from_json(json);
        if (c.refusal.empty()) {
            EXPECT_TRUE(t.ok) << json << ": " << t.error.message;
        } else {
            EXPECT_FALSE(t.ok) << json;
            // For a Split pattern the message carries the pattern after JSON decoding, then what
            // its compiler refused.
            EXPECT_EQ(t.error.message, "tokenizer.json: " + c.refusal) << json;
        }
    }
    // ByteLevel splits unless the file says it does not.
    const BpeTokenizer plain = load(R"({"model":{"vocab":{"a":0}},"pre_tokenizer":{"type":"ByteLevel"}})");
    ASSERT_EQ(plain.pre_tokenizer.size(), 1u);
    EXPECT_TRUE(plain.pre_tokenizer[0].use_regex);
    // The space and two line ends are followed by "b", so the lookahead gives back the last line
    // end, which becomes a piece of its own.
    EXPECT_EQ(plain.pre_tokenize("a \n\nb"), (std::vector<std::string>{"a", " \n", "\n", "b"}));
}

// A file's pattern that backtracks without end stops the encoding with an
// error rather than running on.
TEST(HfPreTokenize, RunawayPatternIsReported) {
    const BpeTokenizer t = load(
        R"({"model":{"vocab":{"a":0}},"pre_tokenizer":{"type":"Split","pattern":{"Regex":"\\s*\\s*\\s*\\s*\\s*\\s*x"},"behavior":"Isolated"}})");
    std::string error;
    // The ids are dropped, since only the error matters here. The 3000 spaces hold no x, so the
    // six runs are tried in one division after another until the budget is gone.
    t.encode(std::string(3000, ' '), &error);
    EXPECT_EQ(error, "the Split pattern \\s*\\s*\\s*\\s*\\s*\\s*x gave up on this text after too many steps");
    // Emptied so that the next check sees only what the second call writes. The same pattern is
    // fine on a short text where an x follows the spaces.
    error.clear();
    t.encode("  x a", &error);
    EXPECT_EQ(error, "");
}

// The pattern matches one space at a time, so "a b  c" has three matches, two of them side by
// side. MergedWithPrevious joins a match to the text before it; the second of the two spaces has
// only a match before it and stays alone. MergedWithNext does the same towards the right, and
// Contiguous joins the neighbouring matches. With invert the letters take the part of the matches.
TEST(HfPreTokenize, SplitBehaviours) {
    const struct {
        const char* behaviour;
        bool invert;
        std::vector<std::string> pieces;
    } cases[] = {
        {"Removed", false, {"a", "b", "c"}},
        {"Isolated", false, {"a", " ", "b", " ", " ", "c"}},
        {"MergedWithPrevious", false, {"a ", "b ", " ", "c"}},
        {"MergedWithNext", false, {"a", " b", " ", " c"}},
        {"Contiguous", false, {"a", " ", "b", "  ", "c"}},
        {"Removed", true, {" ", " ", " "}},
        {"MergedWithPrevious", true, {"a", " b", " ", " c"}},
    };
    for (const auto& c : cases) {
        const BpeTokenizer t = load(std::string(R"({"model":{"vocab":{"a":0}},"pre_tokenizer":{"type":"Split","pattern":{"String":" "},"behavior":")") +
                                    c.behaviour + R"(","invert":)" + (c.invert ? "true" : "false") + "}}");
        EXPECT_EQ(t.pre_tokenize("a b  c"), c.pieces) << c.behaviour << (c.invert ? " inverted" : "");
    }
    // A Split's pieces go on to the next step: the o200k pattern keeps a
    // contraction with its word, then ByteLevel adds its space to each piece.
    const std::string o200k =
        R"([^\\r\\n\\p{L}\\p{N}]?[\\p{Lu}\\p{Lt}\\p{Lm}\\p{Lo}\\p{M}]*[\\p{Ll}\\p{Lm}\\p{Lo}\\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?|[^\\r\\n\\p{L}\\p{N}]?[\\p{Lu}\\p{Lt}\\p{Lm}\\p{Lo}\\p{M}]+[\\p{Ll}\\p{Lm}\\p{Lo}\\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n/]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+)";
    // Removed with invert keeps what the pattern matches and drops the rest. The Split gives "I",
    // " don't", " ", "123" and "45"; the ByteLevel step then puts a space before the pieces that
    // lack one and, with use_regex off, cuts no further.
    const BpeTokenizer t = load(R"({"model":{"vocab":{"a":0}},"pre_tokenizer":{"type":"Sequence","pretokenizers":[{"type":"Split","pattern":{"Regex":")" +
                                o200k + R"("},"behavior":"Removed","invert":true},{"type":"ByteLevel","add_prefix_space":true,"use_regex":false}]}})");
    EXPECT_EQ(t.pre_tokenize("I don't 12345"), (std::vector<std::string>{" I", " don't", " ", " 123", " 45"}));
}

TEST(HfNormalize, StepsInTheFilesOrder) {
    const BpeTokenizer t = load(
        R"({"model":{"vocab":{"a":0}},"normalizer":{"type":"Sequence","normalizers":[{"type":"Prepend","prepend":"▁"},{"type":"Replace","pattern":{"String":" "},"content":"▁"},{"type":"NFKC"}]}})");
    // Each step works on the result of the one before: the mark is prepended, then the inner space
    // is replaced, then NFKC runs.
    EXPECT_EQ(t.normalize("Hello world"), "▁Hello▁world");
    EXPECT_EQ(t.normalize(""), "");  // nothing to prepend to
    // NFKC takes the ligature apart into two letters but joins e and the acute into one character.
    EXPECT_EQ(t.normalize("\xEF\xAC\x81 e\xCC\x81"), "▁fi▁\xC3\xA9");  // the fi ligature, e and an acute
    // Prepend then Replace: the replaced text is prepended too.
    const BpeTokenizer r = load(
        R"({"model":{"vocab":{"a":0}},"normalizer":{"type":"Sequence","normalizers":[{"type":"Prepend","prepend":"  "},{"type":"Replace","pattern":{"String":"  "},"content":"-"}]}})");
    // After the prepend the text is "  a    b". Replacing goes left to right without overlap, so
    // the four inner spaces make two dashes.
    EXPECT_EQ(r.normalize("a    b"), "-a--b");
}

TEST(HfSplit, PatternsAAndB) {
    BpeTokenizer b1 = load(R"({"model":{"vocab":{"a":0}}})");
    // The three differ only in these fields: without use_regex, digit_group limits how many digits
    // go together, while with it a run of digits stays whole.
    BpeTokenizer b3 = b1, a = b1;
    b3.digit_group = 3;
    a.use_regex = true;
    // With use_regex on, only lower-case contractions are kept together, so "DON'T" falls into
    // three pieces, and line ends are not joined to the punctuation before them. With it off, "
    // \n\n" and "!\n" are single pieces and a tab may lead a word. U+00BD counts as a number, so
    // four of them are cut like digits. The literal is broken after \xFF because the b would
    // otherwise be read as a hex digit.
    const struct {
        const BpeTokenizer* t;
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {&b3, "12345", {"123", "45"}},
        {&b1, "12345", {"1", "2", "3", "4", "5"}},
        {&a, "12345", {"12345"}},
        {&b1, "DON'T", {"DON", "'T"}},
        {&a, "DON'T", {"DON", "'", "T"}},
        {&a, "don't", {"don", "'t"}},
        {&b1, "x  y", {"x", " ", " y"}},
        {&b1, "a \n\nb", {"a", " \n\n", "b"}},
        {&a, "a \n\nb", {"a", " \n", "\n", "b"}},
        {&a, "x  y", {"x", " ", " y"}},
        {&b1, "Hello, world!\n", {"Hello", ",", " world", "!\n"}},
        {&a, "Hello, world!\n", {"Hello", ",", " world", "!", "\n"}},
        {&b1, "\tx ?!\r\n", {"\tx", " ?!\r\n"}},
        {&a, "end  ", {"end", "  "}},
        {&b1, "\xE4\xB8\xAD\xE6\x96\x87 \xC2\xBD\xC2\xBD\xC2\xBD\xC2\xBD", {"\xE4\xB8\xAD\xE6\x96\x87", " ", "\xC2\xBD", "\xC2\xBD", "\xC2\xBD", "\xC2\xBD"}},
        {&b1, "a\xFF" "b", {"a", "\xFF" "b"}},  // a stray byte is punctuation
    };
    for (const auto& c : cases) EXPECT_EQ(pieces(*c.t, c.text), c.pieces) << c.text;
}

TEST(HfEncode, ByteLevelMergesAndAddedTokens) {
    // Merges make "ab" (rank 0) and then "abc"; "bc" has a worse rank.
    const std::string json = byte_level_json(R"("a b","b c","ab c")", R"("ab":256,"bc":257,"abc":258,"<ab>":300,)",
                                             "null",
                                             R"([{"id":301,"content":"<a>"},{"id":300,"content":"<ab>"},{"id":302,"content":"xy"}])");
    BpeTokenizer t = load(json);
    // "ab" forms first at rank 0 and takes the b away from "bc" at rank 1; then "ab c" applies and
    // gives 258.
    EXPECT_EQ(t.encode("abc"), (std::vector<std::int64_t>{258}));
    EXPECT_EQ(t.encode("bc"), (std::vector<std::int64_t>{257}));
    EXPECT_EQ(t.encode("x<ab>y"), (std::vector<std::int64_t>{'x', 300, 'y'}));
    // "<ab" without its ">" is no added token, so it is encoded as ordinary text: the byte "<" and
    // the merged "ab".
    EXPECT_EQ(t.encode("<a><ab"), (std::vector<std::int64_t>{301, '<', 256}));
    // Added tokens are cut out before the text is split, even from the middle of a word.
    EXPECT_EQ(t.encode("wxyz"), (std::vector<std::int64_t>{'w', 302, 'z'}));
    EXPECT_EQ(t.encode(""), (std::vector<std::int64_t>{}));
    EXPECT_EQ(t.decode(t.encode("x<ab>y abc\n")), "x<ab>y abc\n");
    // A space becomes U+0120's token.
    EXPECT_EQ(t.encode(" "), (std::vector<std::int64_t>{32}));
}

TEST(HfEncode, MissingCharactersAreDropped) {
    BpeTokenizer t = load(R"({"model":{"vocab":{"a":0,"b":1,"ab":2},"merges":["a b"]}})");
    EXPECT_EQ(t.encode("ab"), (std::vector<std::int64_t>{2}));
    // The "?" has no token and gives no id, but it still stands between a and b while merging, so
    // they do not become "ab".
    EXPECT_EQ(t.encode("a?b"), (std::vector<std::int64_t>{0, 1}));
}

TEST(HfEncode, ByteFallback) {
    BpeTokenizer t = load(
        R"({"model":{"byte_fallback":true,"vocab":{"a":3,"b":4,"\u2581":5,"\u2581\u2581":6,"\u2581b":7,"<0x0A>":8,"<0xE4>":9,"<0xB8>":10,"<0xAD>":11,"<s>":1},
            "merges":["\u2581 \u2581","\u2581 b"]},"added_tokens":[{"id":1,"content":"<s>"},{"id":12,"content":"zz"}]})");
    // "a  b": a, U+2581, U+2581, b; the two spaces merge first.
    EXPECT_EQ(t.encode("a  b"), (std::vector<std::int64_t>{3, 6, 4}));
    EXPECT_EQ(t.encode("a b"), (std::vector<std::int64_t>{3, 7}));
    // Neither character has a token of its own, so their UTF-8 bytes are looked up as "<0x..>"
    // tokens: one for the line end, three for U+4E2D.
    EXPECT_EQ(t.encode("\n\xE4\xB8\xAD"), (std::vector<std::int64_t>{8, 9, 10, 11}));
    EXPECT_EQ(t.encode("a<s>b"), (std::vector<std::int64_t>{3, 1, 4}));
    // Only added tokens that begin with "<" are found in byte-fallback text.
    EXPECT_EQ(t.encode("zz"), (std::vector<std::int64_t>{}));
    EXPECT_EQ(t.decode(t.encode("a  b\n\xE4\xB8\xAD")), "a  b\n\xE4\xB8\xAD");
}

namespace {

// The merge as it reads plainly: rescan every adjacent pair, merge the
// lowest-ranked one (the leftmost among equals), repeat.
std::vector<std::string> plain_merge(const BpeTokenizer& t, std::vector<std::string> symbols) {
    while (symbols.size() >= 2) {
        std::int64_t best = -1;
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            // Merges are kept under the two texts joined by a space, so the key has to be built in
            // that form.
            auto it = t.merges.find(symbols[i] + " " + symbols[i + 1]);
            // The strict comparison keeps the leftmost of equally ranked pairs, because a later
            // one does not replace it.
            if (it != t.merges.end() && (best < 0 || it->second < best)) best = it->second, at = i;
        }
        if (best < 0) break;
        symbols[at] += symbols[at + 1];
        // Erasing moves the later symbols down, so the next pass scans from the start again. This
        // costs quadratic time, and the tests give it only short texts.
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    return symbols;
}

// Ids by the plain merge, for files whose vocabulary holds every merged text.
std::vector<std::int64_t> plain_encode(const BpeTokenizer& t, const std::string& text) {
    // Each run is merged by itself, so no merge crosses from one run into the next. Added tokens
    // are not looked for here, so this fits only texts that hold none.
    std::vector<std::vector<std::string>> runs;
    // Byte-fallback text is not split into pieces: it is one run of whole characters, with U+2581
    // in place of the space.
    if (t.byte_fallback) {
        runs.emplace_back();
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t len = text[i] == ' ' ? 1 : ovex::userland::utf8_char_at(text, i).length;
            runs.back().push_back(text[i] == ' ' ? "\xE2\x96\x81" : text.substr(i, len));
            i += len;
        }
    } else {
        for (std::string_view piece : t.split(text)) {
            runs.emplace_back();
            // In a byte-level file a symbol is the alphabet character of one byte. The byte is
            // unsigned because it is used as an index.
            for (unsigned char b : piece) runs.back().push_back(t.alphabet[b]);
        }
    }
    std::vector<std::int64_t> ids;
    for (auto& run : runs)
        for (const std::string& s : plain_merge(t, run)) {
            auto it = t.vocab.find(s);
            // A merged text without an id is recorded as a failure here, since leaving it out
            // would only show as a puzzling difference in the ids.
            EXPECT_NE(it, t.vocab.end()) << s;
            if (it != t.vocab.end()) ids.push_back(it->second);
        }
    return ids;
}

// Merges as a trainer makes them: each joins two texts already made, so
// pieces over these units merge deep and in many orders.
std::string random_merges_json(std::mt19937& rng, const std::vector<std::string>& units, bool byte_fallback) {
    std::vector<std::string> tokens = units;
    // Two sets are needed because different pairs can make the same text: "a" with "bb" and "ab"
    // with "b" both make "abb". Each pair is its own merge, but the text may enter the vocabulary
    // only once.
    std::set<std::string> pairs, known(units.begin(), units.end());
    std::string merges, vocab;
    for (int k = 0; k < 400; ++k) {
        const std::string& x = tokens[rng() % tokens.size()];
        // The right side comes from the units and the first 30 texts made, while the left side may
        // be any text so far.
        const std::string& y = tokens[rng() % std::min<std::size_t>(tokens.size(), units.size() + 30)];
        // The length is tested first, so a pair that is too long is not entered in the set.
        // Skipped rounds mean that fewer than 400 merges may come out.
        if (x.size() + y.size() > 24 || !pairs.insert(x + " " + y).second) continue;
        merges += (merges.empty() ? "\"" : ",\"") + x + " " + y + "\"";
        // x and y refer into tokens, which may move when it grows. The joined text is built before
        // push_back runs, and neither reference is used after it.
        if (known.insert(x + y).second) tokens.push_back(x + y);
    }
    // In a byte-level file ids 0 to 255 are taken by the single bytes.
    std::int64_t id = byte_fallback ? 0 : 256;
    for (const std::string& s : tokens) {
        if (!byte_fallback && s.size() == 1) continue;  // the byte-level file has the single bytes
        vocab += "\"" + s + "\":" + std::to_string(id++) + ",";
    }
    // byte_level_json drops the trailing comma of the vocabulary itself; the other branch has to
    // do it here.
    if (!byte_fallback) return byte_level_json(merges, vocab, "null");
    vocab.pop_back();
    return R"({"model":{"byte_fallback":true,"vocab":{)" + vocab + R"(},"merges":[)" + merges + "]}}";
}

std::string random_word(std::mt19937& rng, std::size_t n, const std::vector<std::string>& units) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += units[rng() % units.size()];
    return s;
}

}  // namespace

TEST(HfEncode, MergesMatchThePlainLoopOnRandomFilesAndTexts) {
    std::mt19937 rng(35105);
    const std::vector<std::string> letters = {"a", "b", "c"};
    const std::vector<std::string> spaced = {"a", "b", "\xE2\x96\x81"};
    for (int file = 0; file < 6; ++file) {
        // Even files are byte-level and odd ones use byte fallback, three of each.
        const bool fallback = file % 2 == 1;
        const std::vector<std::string>& units = fallback ? spaced : letters;
        const BpeTokenizer t = load(random_merges_json(rng, units, fallback));
        // With few merges the comparison below would show little.
        ASSERT_GT(t.merges.size(), 100u);
        for (int k = 0; k < 300; ++k) {
            // The units of a byte-fallback file hold U+2581, but the text is written with real
            // spaces, which encoding turns into that mark.
            std::string text = random_word(rng, 1 + rng() % 90, fallback ? std::vector<std::string>{"a", "b", " "} : letters);
            if (!fallback && k % 3 == 0) text.append(1, ' ').append(random_word(rng, rng() % 40, letters));  // two pieces
            // Stops at the first difference and prints the text, which together with the fixed
            // seed is enough to repeat it.
            ASSERT_EQ(t.encode(text), plain_encode(t, text)) << "file " << file << ": " << text;
        }
        const std::string long_word = random_word(rng, 1500, fallback ? std::vector<std::string>{"a", "b", " "} : letters);
        EXPECT_EQ(t.encode(long_word), plain_encode(t, long_word)) << "file " << file;
    }
}

TEST(HfEncode, LongPieceMergesByRankNotByRescanning) {
    // Merges that double a run of one character up to 1024 of them: the
    // leftmost pairs merge first at each rank, so a run of n characters
    // ends as 1024-long tokens, then the rest by falling powers of two.
    const auto doubling = [](const std::string& unit) {
        std::string merges, vocab;
        std::string s = unit;
        for (int k = 1; k <= 10; ++k) {
            merges += (merges.empty() ? "\"" : ",\"") + s + " " + s + "\"";
            s += s;
            vocab += "\"" + s + "\":" + std::to_string(300 + k) + ",";
        }
        return std::make_pair(merges, vocab);
    };
    // Works the ids out from the binary digits of n. For 1500 = 1024 + 256 + 128 + 64 + 16 + 8 + 4
    // they are 310, 308, 307, 306, 304, 303 and 302. At each rank an odd run is left over at the
    // right end, which is why the lengths fall. One leftover unit has the id given as single.
    const auto expected = [](std::size_t n, std::int64_t single) {
        std::vector<std::int64_t> ids(n / 1024, 310);
        for (int k = 9; k >= 0; --k)
            if (n & (std::size_t{1} << k)) ids.push_back(k == 0 ? single : 300 + k);
        return ids;
    };
    const auto [merges, vocab] = doubling("a");
    const BpeTokenizer t = load(byte_level_json(merges, vocab, R"({"type":"ByteLevel","use_regex":true})"));
    // 1023 is the longest run without a 1024-long token. 100001 gives 97 of those, then 309, 307,
    // 305 and the letter.
    for (std::size_t n : {std::size_t{1}, std::size_t{1023}, std::size_t{1500}, std::size_t{100001}})
        EXPECT_EQ(t.encode(std::string(n, 'a')), expected(n, 'a')) << n;
    // The first 1500 letters as the plain loop merges them.
    EXPECT_EQ(t.encode(std::string(1500, 'a')), plain_encode(t, std::string(1500, 'a')));
    // CJK text is one piece of letters in both splitting patterns.
    const std::string han = "\xE4\xB8\xAD";  // U+4E2D: three bytes, three alphabet characters
    std::string unit;
    for (unsigned char b : han) unit += t.alphabet[b];
    const auto [han_merges, han_vocab] = doubling(unit);
    // These two merges build one character from its three bytes. They go before the doubling
    // merges and so have the best ranks: whole characters form first, and only those are doubled.
    std::string one_char_merges = "\"" + t.alphabet[0xE4] + " " + t.alphabet[0xB8] + "\",\"" + t.alphabet[0xE4] +
                                  t.alphabet[0xB8] + " " + t.alphabet[0xAD] + "\",";
    // The whole character gets 300, just below the first doubled run at 301, so 300 is the single
    // id expected below.
    const std::string pair_vocab = "\"" + t.alphabet[0xE4] + t.alphabet[0xB8] + "\":299,\"" + unit + "\":300,";
    for (bool regex : {false, true}) {
        const BpeTokenizer h = load(byte_level_json(one_char_merges + han_merges, pair_vocab + han_vocab,
                                                    regex ? R"({"type":"ByteLevel","use_regex":true})" : "null"));
        std::string text;
        for (int i = 0; i < 40000; ++i) text += han;
        // 40000 is 39 * 1024 + 64, so 39 tokens of 310 and one 306 are expected.
        EXPECT_EQ(h.encode(text), expected(40000, 300)) << regex;
        // Cut to 300 whole characters of three bytes each, short enough for the plain loop to
        // check.
        text.resize(3 * 300);
        EXPECT_EQ(h.encode(text), plain_encode(h, text)) << regex;
    }
}
