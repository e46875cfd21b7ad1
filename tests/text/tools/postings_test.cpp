// The postings index: building and draining, the stored blob byte for
// byte, damaged blobs, ranking rules, and a real corpus ranked against a
// python3 reference of the same formulas.
#include <cmath>
#include <map>
#include <random>

#include "support/oracle.h"
#include "text/text_tools.h"
#include "tools_support.h"

using namespace tooltest;

namespace {

// Tests below patch copies of this at fixed indices (3, 4, 9, 15, 24 and 25), so a change to its
// length or order has to be carried into them.
const std::vector<uint8_t> kAbBlob = {0x50, 0x53, 0x54, 0x31, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x61, 0x62, 0x02,
                                      0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xC8, 0x64};

// The default mean equals the default length in add(), so a text added with both has a length
// ratio of 1.
int64_t new_builder(double mean = 10) {
    std::string err;
    Value h = call("postings_new", {R(mean)}, err);
    EXPECT_TRUE(err.empty()) << err;
    return h.as_int();
}

// Wants success: any error text fails the calling test. Calls that are meant to fail go through
// show() instead, which returns the message.
void add(int64_t h, int64_t text, Value words, double dl = 10) {
    std::string err;
    call("postings_add", {I(h), I(text), std::move(words), R(dl)}, err);
    EXPECT_TRUE(err.empty()) << err;
}

// Takes one batch of rows as pairs of key and blob. An empty result means that the rows are used
// up, and the builder is gone from then on, so a loop has to stop there.
std::vector<std::pair<std::string, std::vector<uint8_t>>> take(int64_t h, int64_t buckets, int64_t own,
                                                               int64_t bytes) {
    std::string err;
    Value r = call("postings_take", {I(h), I(buckets), I(own), I(bytes)}, err);
    EXPECT_TRUE(err.empty()) << err;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    for (const Value& item : r.as_list()) out.emplace_back(item.as_list()[0].as_string(), item.as_list()[1].as_bytes());
    return out;
}

Value part(int64_t base, std::vector<uint8_t> blob) { return L({I(base), make_bytes(std::move(blob))}); }

TEST(Postings, BlobOfOneWordByteForByte) {
    const int64_t h = new_builder(10);
    // A text as long as the mean: K is 1.2, so 3 times weighs 182 and once 116.
    add(h, 3, M({{"ab", I(3)}}));
    add(h, 7, M({{"ab", I(1)}}));
    // The count is of pairs of word and text, not of words: one word in two texts makes 2.
    EXPECT_EQ(show("postings_count", {I(h)}), "2");
    // With own = 1 a word in a single text already gets its own "w:" row, so no bucket row
    // follows.
    auto items = take(h, 1, 1, 1000);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, "w:ab");
    std::vector<uint8_t> want = kAbBlob;
    // The weights fit times / (times + K) * 255, rounded: 3 / 4.2 * 255 = 182.1 and 1 / 2.2 * 255
    // = 115.9. Only these last two bytes differ from the shared blob.
    want[24] = 182;
    want[25] = 116;
    EXPECT_EQ(items[0].second, want);
    // This empty answer is what ends the builder; the count after it has to fail.
    EXPECT_TRUE(take(h, 1, 1, 1000).empty());
    EXPECT_EQ(show("postings_count", {I(h)}),
              "error: postings_count(): no such builder (it is gone once postings_take() has given its last rows)");
}

TEST(Postings, ReadsTheStoredBlob) {
    // Counts add up over the parts, 2 + 2 = 4, while a word asked for twice is listed once. A word
    // that no part holds still appears, with 0.
    EXPECT_EQ(show("postings_df", {L({part(0, kAbBlob), part(100, kAbBlob)}), SL({"ab", "zz", "ab"})}),
              "{ab: 4, zz: 0}");
    // Also read from a string holding the same bytes.
    const Value as_string = L({L({I(0), S(std::string(kAbBlob.begin(), kAbBlob.end()))})});
    const std::string top = show("postings_top", {as_string, M({{"ab", I(1)}}), I(10), I(5)});
    // w = ln((10 - 2 + 0.5) / 2.5 + 1) * 2.2 / 255 in float; text 3 weighs 200, text 7 100.
    const float w = static_cast<float>(std::log(8.5 / 2.5 + 1) * 1.0 * 2.2 / 255);
    // The product is taken in float and widened only for printing; a product in double could print
    // other last digits and fail the text comparison.
    const std::string want = "[{pid: 3, score: " + make_real(double(200.0f * w)).repr() + "}, {pid: 7, score: " +
                             make_real(double(100.0f * w)).repr() + "}]";
    EXPECT_EQ(top, want);
}

TEST(Postings, DamagedBlobsHoldNothing) {
    std::vector<std::vector<uint8_t>> bad;
    // Every proper prefix, from 0 to 25 bytes, so a cut inside any field is covered.
    for (size_t cut = 0; cut < kAbBlob.size(); ++cut) bad.emplace_back(kAbBlob.begin(), kAbBlob.begin() + cut);
    auto zero_count = kAbBlob;
    // Byte 4 is the low byte of the word count, so the blob now claims to hold no words although
    // the entry is still there.
    zero_count[4] = 0;
    bad.push_back(zero_count);
    auto magic = kAbBlob;
    magic[3] = '2';
    bad.push_back(magic);
    auto big_df = kAbBlob;
    // Byte 15 is the top byte of the text count, which turns 2 into 0x80000002. At 5 bytes per
    // text the size needed no longer fits 32 bits.
    big_df[15] = 0x80;  // df far past the end
    bad.push_back(big_df);
    auto long_name = kAbBlob;
    // Byte 9 is the high byte of the 16-bit word length: 2 becomes 0xFF02, or 65282 bytes.
    long_name[9] = 0xFF;  // a word length past the end
    bad.push_back(long_name);
    for (const auto& blob : bad) {
        FoundPostings found;
        // The first blob is empty, so data() may be null here; with a size of 0 nothing may be
        // read through it.
        EXPECT_FALSE(find_postings(blob.data(), blob.size(), "ab", found)) << blob.size();
        EXPECT_EQ(show("postings_df", {L({part(0, blob)}), SL({"ab"})}), "{ab: 0}");
        EXPECT_EQ(show("postings_top", {L({part(0, blob)}), M({{"ab", I(1)}}), I(10), I(5)}), "[]");
    }
}

TEST(Postings, TakingByBudgetOwnRowsAndBuckets) {
    const int64_t h = new_builder(2);
    // "often" is in 3 texts (own = 3 gives it a row of its own); the others in fewer.
    add(h, 0, M({{"often", I(1)}, {"b", I(1)}}));
    // Only "often" and "a" are stored from this text: the empty word, the negative count and the
    // count that is a string are passed over without an error.
    add(h, 1, M({{"often", I(2)}, {"a", I(1)}, {"", I(5)}, {"neg", I(-1)}, {"str", S("x")}}));
    // Word lengths are stored in 16 bits, so 65535 bytes is the longest word kept; the one a byte
    // longer is dropped.
    add(h, 2, M({{"often", I(1)}, {"b", I(1)}, {std::string(65535, 'w'), I(1)}, {std::string(65536, 'w'), I(1)}}));
    add(h, 5, M({}));  // advances the last text all the same
    // Text 5 is refused the second time although its first call brought no words: numbers have to
    // rise strictly.
    EXPECT_EQ(show("postings_add", {I(h), I(5), M({}), I(1)}),
              "error: postings_add() wants text numbers that ascend (and fit 32 bits)");
    // often 3 + b 2 + a 1 + the 65535-byte word 1 = 7.
    EXPECT_EQ(show("postings_count", {I(h)}), "7");

    // bytes = 1: each call gives one item, the own row first, then non-empty buckets.
    std::map<std::string, std::vector<uint8_t>> blobs;
    std::vector<std::string> keys;
    while (true) {
        // An item is given even when it alone exceeds the budget, so a budget of 1 still makes
        // progress and the loop ends.
        auto items = take(h, 1, 3, 1);
        if (items.empty()) break;
        ASSERT_EQ(items.size(), 1u);
        keys.push_back(items[0].first);
        blobs[items[0].first] = items[0].second;
    }
    ASSERT_EQ(keys, (std::vector<std::string>{"w:often", "b:0"}));
    EXPECT_EQ(show("postings_add", {I(h), I(9), M({}), I(1)}),
              "error: postings_add(): no such builder (it is gone once postings_take() has given its last rows)");
    // One bucket holds its words in byte order, a proper prefix first.
    const auto& bucket = blobs["b:0"];
    // Guards the reads at indices 4 and 10 below, which would run past the end of a shorter blob.
    ASSERT_GE(bucket.size(), 12u);
    EXPECT_EQ(bucket[4], 3);  // a, b and the 65535-byte word; neg and str count 0 times
    // The first word starts after 4 bytes of magic, 4 of word count and 2 of word length.
    EXPECT_EQ(bucket[10], 'a');
    const std::vector<Value> parts = {part(0, blobs["w:often"]), part(0, bucket)};
    EXPECT_EQ(show("postings_df", {L(parts), SL({"often", "a", "b", "neg", "", std::string(65535, 'w')})}),
              "{often: 3, a: 1, b: 2, neg: 0, : 0, " + std::string(65535, 'w') + ": 1}");
    // An 8-byte header, then for each word its bytes, 6 for length and text count, and 5 per text
    // (4 for the id, 1 for the weight): 8 + 12 + 17 + 65546 = 65583.
    EXPECT_EQ(bucket.size(), 8 + (1 + 6 + 5) + (1 + 6 + 10) + (65535 + 6 + 5));
}

TEST(Postings, BudgetIncludesTheItemThatCrossesIt) {
    const int64_t h = new_builder(1);
    // x and y are in all 4 texts and get own rows at own = 4; p, q, r and s are in one text each
    // and go to buckets.
    for (int t = 0; t < 4; ++t) add(h, t, M({{"x", I(1)}, {"y", I(1)}, {std::string(1, static_cast<char>('p' + t)), I(1)}}));
    // Own rows of 4 texts are 8 + 7 + 20 = 35 bytes each: a budget of 36 takes two.
    auto first = take(h, 2, 4, 36);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].first, "w:x");
    EXPECT_EQ(first[1].first, "w:y");
    // Later calls validate, but keep the first call's buckets and own.
    EXPECT_EQ(show("postings_take", {I(h), I(0), I(4), I(36)}),
              "error: postings_take(h, buckets, own, bytes) wants buckets 1..1000000, own and bytes above 0");
    // If own = 1 were taken up here, p, q, r and s would come as "w:" rows; the "b:" prefix on
    // every key shows that 4 still holds. The budget is large enough to empty the builder in one
    // call.
    auto rest = take(h, 1000000, 1, 1 << 30);
    ASSERT_FALSE(rest.empty());
    for (const auto& [key, blob] : rest) EXPECT_EQ(key.substr(0, 2), "b:");
    EXPECT_TRUE(take(h, 1, 1, 1).empty());
}

TEST(Postings, Keys) {
    // A word may sit in its own row or in a bucket, so both keys are given for it, and a repeated
    // word adds none.
    EXPECT_EQ(show("postings_keys", {SL({"a", "a"}), I(1)}), "[\"w:a\", \"b:0\"]");
    // FNV-1a 32 of "a" is 0xE40C292C.
    EXPECT_EQ(show("postings_keys", {SL({"a"}), I(1000)}), "[\"w:a\", \"b:" + std::to_string(0xE40C292Cu % 1000) + "\"]");
    // This is 2^32, which would turn into 0 if it were narrowed to 32 bits; it has to be refused
    // before any remainder is taken.
    EXPECT_EQ(show("postings_keys", {SL({"a"}), I(4294967296LL)}),
              "error: postings_keys(words, buckets) wants a list of words and the bucket count");
    EXPECT_EQ(show("postings_keys", {L({I(1)}), I(4)}), "error: postings_keys() wants words that are strings");
}

TEST(Postings, Errors) {
    // Each row breaks one argument and keeps the others acceptable, so the message shows which
    // check answered.
    const struct {
        const char* name;
        std::vector<Value> args;
        const char* message;
    } rows[] = {
        {"postings_new", {I(0)}, "postings_new() wants the mean length of a text in words, above 0"},
        {"postings_new", {R(NAN)}, "postings_new() wants the mean length of a text in words, above 0"},
        {"postings_add", {S("1"), I(0), M({}), I(1)}, "postings_add() wants the builder postings_new() gave"},
        {"postings_take", {I(-5), I(1), I(1), I(1)},
         "postings_take(): no such builder (it is gone once postings_take() has given its last rows)"},
        {"postings_df", {I(1), SL({})}, "postings_df() wants parts as a list of [base, blob]"},
        {"postings_df", {L({L({I(0)})}), SL({})}, "postings_df() wants each part as [base, blob]"},
        {"postings_df", {L({L({I(0), I(1)})}), SL({})}, "postings_df() wants each blob as a string or bytes"},
        {"postings_df", {L({}), S("a")}, "postings_df() wants a list of words"},
        {"postings_df", {L({}), L({I(1)})}, "postings_df() wants words that are strings"},
        {"postings_top", {L({}), SL({}), I(1), I(1)}, "postings_top() wants the words as {word: weight}"},
        {"postings_top", {L({}), M({}), I(0), I(1)},
         "postings_top(parts, words, n, k) wants how many texts there are and how many to give"},
        {"postings_top", {L({}), M({}), I(4294967296LL), I(1)},
         "postings_top(parts, words, n, k) wants how many texts there are and how many to give"},
        {"postings_top", {L({}), M({}), I(1), I(-1)},
         "postings_top(parts, words, n, k) wants how many texts there are and how many to give"},
        {"postings_top", {L({}), M({}), I(1), I(1), I(5)},
         "postings_top() wants the texts to leave out as bytes (u32 each)"},
    };
    for (const auto& r : rows) EXPECT_EQ(show(r.name, r.args), std::string("error: ") + r.message) << r.name;
    // Lengths and counts here are ints or reals: a decimal is none.
    std::string err;
    const Value five = call("decimal", {S("5")}, err);
    EXPECT_EQ(show("postings_new", {five}), "error: postings_new() wants the mean length of a text in words, above 0");
    const int64_t hd = new_builder();
    // The decimal count is skipped like a count that is no number, so only "b" is held.
    add(hd, 0, M({{"a", five}, {"b", I(1)}}));
    EXPECT_EQ(show("postings_count", {I(hd)}), "1");
    // A query's weights may be decimals, as json_parse gives them, and
    // weigh what they say.
    const Value parts = L({part(0, kAbBlob)});
    EXPECT_EQ(show("postings_top", {parts, M({{"ab", five}}), I(10), I(5)}),
              show("postings_top", {parts, M({{"ab", I(5)}}), I(10), I(5)}));
    const Value parsed = script_value("json_parse(\"{\\\"ab\\\": 0.5}\")");
    // Checks the premise: if the parser gave a real here, the comparisons below would pass without
    // testing decimals.
    ASSERT_EQ(parsed.map_obj()->find("ab")->tag, ValueTag::Decimal);
    EXPECT_EQ(show("postings_top", {parts, parsed, I(10), I(5)}),
              show("postings_top", {parts, M({{"ab", R(0.5)}}), I(10), I(5)}));
    // A weight that isn't a number counts as 1, so this rules out that the decimal was merely
    // taken for one of those.
    EXPECT_NE(show("postings_top", {parts, parsed, I(10), I(5)}),
              show("postings_top", {parts, M({{"ab", I(1)}}), I(10), I(5)}));

    // With no words held, the very first take comes back empty and so ends the builder.
    const int64_t h = new_builder();
    add(h, 0, M({}));
    take(h, 1, 1, 1);
    EXPECT_EQ(show("postings_add", {I(h), I(1), M({}), I(1)}), "error: postings_add(): no such builder (it is gone once postings_take() has given its last rows)");
    // Here the first take does give a row, so the builder lives on until a take returns nothing.
    // In between, adding is refused with a different message, as the rows are already being handed
    // out.
    const int64_t h2 = new_builder();
    add(h2, 0, M({{"a", I(1)}}));
    take(h2, 1, 1, 1);
    EXPECT_EQ(show("postings_add", {I(h2), I(1), M({}), I(1)}), "error: postings_add(): this builder's rows are being taken");
    // The text number is out of range as well, so the answer shows that the builder is looked up
    // first.
    EXPECT_EQ(show("postings_add", {I(h2 + 1000), I(4294967296LL), M({}), I(1)}).substr(0, 28), "error: postings_add(): no su");
    const int64_t h3 = new_builder();
    EXPECT_EQ(show("postings_add", {I(h3), I(4294967296LL), M({}), I(1)}),
              "error: postings_add() wants text numbers that ascend (and fit 32 bits)");
    // 4294967295 is the largest number accepted. The call fails on its words and must not advance
    // the last text, or the add of the same number below would be refused.
    EXPECT_EQ(show("postings_add", {I(h3), I(4294967295LL), S("x"), I(1)}),
              "error: postings_add() wants the text's words as {word: times}");
    add(h3, 4294967295LL, M({}));
}

// A blob of one word held by the given texts, all with weight 100.
std::vector<uint8_t> blob_of(const std::string& word, const std::vector<uint32_t>& texts) {
    std::vector<uint8_t> b = {'P', 'S', 'T', '1', 1, 0, 0, 0, static_cast<uint8_t>(word.size()), 0};
    for (char c : word) b.push_back(static_cast<uint8_t>(c));
    // Shifts put the low byte first whatever the machine's own byte order.
    auto u32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(static_cast<uint32_t>(texts.size()));
    for (uint32_t t : texts) u32(t);
    for (size_t i = 0; i < texts.size(); ++i) b.push_back(100);
    return b;
}

// Picks the ids out of a printed result in their order, each followed by a space, as in "1 5 ";
// "[]" gives an empty string. It needs a comma after each id, so pid has to be printed before
// score.
std::string pids(const std::string& shown) {
    std::string out;
    for (size_t at = shown.find("pid: "); at != std::string::npos; at = shown.find("pid: ", at + 1))
        out += shown.substr(at + 5, shown.find(',', at) - at - 5) + " ";
    return out;
}

TEST(Postings, RankingRules) {
    // A part's base is added to its ids, so "b" is held by texts 10 and 12, while "a" stays at 1,
    // 5 and 9.
    const Value parts = L({part(0, blob_of("a", {1, 5, 9})), part(10, blob_of("b", {0, 2}))});
    // Equal scores: lower id first; ids at or past n are dropped.
    EXPECT_EQ(pids(show("postings_top", {parts, M({{"a", I(1)}}), I(9), I(10)})), "1 5 ");
    // "b" is the rarer word and has twice the weight, so both its texts come before those of "a";
    // k = 3 then leaves room for the lowest of these.
    EXPECT_EQ(pids(show("postings_top", {parts, M({{"a", I(1)}, {"b", I(2)}}), I(100), I(3)})), "10 12 1 ");
    EXPECT_EQ(show("postings_top", {parts, M({{"a", I(1)}}), I(100), I(0)}), "[]");
    // A weight of 0 or less adds nothing; a weight that is not a number counts as 1.
    EXPECT_EQ(show("postings_top", {parts, M({{"a", I(0)}, {"b", R(-1)}}), I(100), I(5)}), "[]");
    EXPECT_EQ(show("postings_top", {parts, M({{"a", S("x")}}), I(100), I(5)}),
              show("postings_top", {parts, M({{"a", I(1)}}), I(100), I(5)}));
    // Left out: never shown, even with room to spare; a trailing partial id is ignored.
    const Value leave = make_bytes({5, 0, 0, 0, 12, 0, 0, 0, 1});
    // 12 and 5 are left out. 10 leads because "b", in 2 texts, is rarer than "a", in 3.
    EXPECT_EQ(pids(show("postings_top", {parts, M({{"a", I(1)}, {"b", I(1)}}), I(100), I(10), leave})), "10 1 9 ");
    // A word held by more texts than n scores with a negative weight: it adds nothing.
    EXPECT_EQ(show("postings_top", {L({part(0, blob_of("a", {0, 1, 2, 3}))}), M({{"a", I(1)}}), I(2), I(5)}), "[]");
}

TEST(Postings, LargestTextCountCostsOnlyTheTouchedIds) {
    // With every id below 4294967295 possible, a call still touches only
    // the ids its postings name; it neither fails nor keeps gigabytes.
    const Value parts = L({part(0, blob_of("a", {1, 2}))});
    // Repeated so that scores left over from one call would show up in the next.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pids(show("postings_top", {parts, M({{"a", I(1)}}), I(4294967295LL), I(5), make_bytes({})})),
                  "1 2 ");
    // An id far out grows the scratch for this call only.
    const Value far = L({part(0, blob_of("a", {50000000}))});
    EXPECT_EQ(pids(show("postings_top", {far, M({{"a", I(1)}}), I(4294967295LL), I(5)})), "50000000 ");
    // A small query after the far one still has to give the plain answer, untouched by what that
    // call used.
    EXPECT_EQ(pids(show("postings_top", {parts, M({{"a", I(1)}}), I(10), I(5)})), "1 2 ");
}

TEST(PostingsOracle, CorpusRankedLikePython) {
    const std::string py = "/usr/bin/python3";
    VELTH_REQUIRE_ORACLE(py + " -c pass");
    // A text's number is its index in this list. The reference gets the names in the same order,
    // which is what makes the ids comparable.
    const auto files = copyright_files();
    ASSERT_GT(files.size(), 100u);
    std::vector<Value> counts;
    std::vector<double> lengths;
    double total = 0;
    std::string err;
    for (const auto& f : files) {
        counts.push_back(call("text_word_counts", {S(read_all(f))}, err));
        double dl = 0;
        // The length is the sum of all counts, repeats included, not the number of distinct words.
        for (const auto& e : counts.back().map_obj()->entries) dl += static_cast<double>(e.value.as_int());
        lengths.push_back(dl);
        total += dl;
    }
    // The builder wants the mean up front, so all texts have to be counted before the first one is
    // added.
    const double mean = total / static_cast<double>(files.size());
    const int64_t h = new_builder(mean);
    for (size_t i = 0; i < files.size(); ++i) add(h, static_cast<int64_t>(i), counts[i], lengths[i]);
    std::map<std::string, std::vector<uint8_t>> blobs;
    const int64_t kBuckets = 64;
    for (int calls = 0;; ++calls) {
        auto items = take(h, kBuckets, 40, 1 << 16);
        if (items.empty()) break;
        for (auto& [k, b] : items) blobs[k] = std::move(b);
    }
    // There are at most 64 bucket keys, so more than 64 blobs means that some words got rows of
    // their own and both kinds are tested.
    ASSERT_GT(blobs.size(), size_t{kBuckets});

    // 50 queries of 1 to 4 words of the corpus with weights 1 to 3, some with a word no text holds.
    std::mt19937 rng(110);
    std::vector<Value> queries;
    // The input is the number of files, one name per line, then one JSON query per line.
    std::string input = std::to_string(files.size()) + "\n";
    for (const auto& f : files) input += f + "\n";
    for (int q = 0; q < 50; ++q) {
        auto m = new_map();
        std::string json = "{";
        const int words = 1 + static_cast<int>(rng() % 4);
        for (int w = 0; w < words; ++w) {
            const auto& entries = counts[rng() % counts.size()].map_obj()->entries;
            // When q is a multiple of 7 every draw gives the missing word and repeats are skipped,
            // so the whole query is that one word and has to rank nothing.
            std::string word = entries.size() && q % 7 ? entries[rng() % entries.size()].key : "zzqqnothere";
            if (m->find(word)) continue;
            const int weight = 1 + static_cast<int>(rng() % 3);
            // The map and the JSON text are filled in the same order; the count lines are compared
            // as text later and depend on it.
            m->set(word, I(weight));
            json += std::string(json.size() > 1 ? ", " : "") + "\"" + word + "\": " + std::to_string(weight);
        }
        queries.push_back(make_object_value(ValueTag::Map, m));
        input += json + "}\n";
    }
    auto out = velth_test::run_oracle(py + " " + VELTH_TEST_DATA + "/text/postings.py", input);
    ASSERT_TRUE(out);
    std::istringstream lines(*out);
    for (const Value& q : queries) {
        std::vector<Value> words;
        for (const auto& e : q.map_obj()->entries) words.push_back(S(e.key));
        Value keys = call("postings_keys", {L(words), I(kBuckets)}, err);
        std::vector<Value> parts;
        // The keys name every row that could hold a word, and not all of them were written; those
        // missing are left out, as a caller reading from storage would do. The base is 0 because
        // the ids already run over the whole corpus.
        for (const Value& k : keys.as_list())
            if (blobs.count(k.as_string())) parts.push_back(part(0, blobs[k.as_string()]));
        std::string df_line;
        std::getline(lines, df_line);
        Value df = call("postings_df", {L(parts), L(words)}, err);
        std::string df_text;
        // Built by hand because the reference quotes its keys, which the builtin's own printed
        // form doesn't.
        for (const auto& e : df.map_obj()->entries)
            df_text += std::string(df_text.empty() ? "{" : ", ") + "\"" + e.key + "\": " + e.value.to_text();
        EXPECT_EQ(df_text + "}", df_line);

        Value top = call("postings_top", {L(parts), q, I(static_cast<int64_t>(files.size())), I(10)}, err);
        ASSERT_TRUE(err.empty()) << err;
        std::vector<std::pair<int64_t, double>> want;
        // A blank line closes each query's rows. It has to be consumed here so that the next query
        // starts at its own line of counts.
        for (std::string line; std::getline(lines, line) && !line.empty();) {
            std::istringstream row(line);
            int64_t pid;
            double score;
            row >> pid >> score;
            want.emplace_back(pid, score);
        }
        ASSERT_EQ(top.as_list().size(), want.size()) << df_line;
        for (size_t i = 0; i < want.size(); ++i) {
            const MapObj* row = top.as_list()[i].map_obj();
            // Compared place by place, so the order of equal scores has to agree as well.
            EXPECT_EQ(row->find("pid")->as_int(), want[i].first) << df_line << " #" << i;
            const double got = row->find("score")->as_real();
            // The tolerance is relative because the scores are worked out in float; with "at most"
            // a wanted score of 0 would still accept an exact 0.
            EXPECT_LE(std::fabs(got - want[i].second), 1e-6 * std::fabs(want[i].second)) << df_line;
        }
    }
}

}  // namespace
