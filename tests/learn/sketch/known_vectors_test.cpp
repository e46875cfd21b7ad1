// The fixed numbers every build must give: the hashes, the Bloom positions
// and count-min columns, the packed strings and the PPM blend; and the
// hashes beside a python program written from their definitions.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "learn/sketch/bloom_cms.h"
#include "learn/sketch/index_lists.h"
#include "run_process.h"
#include "sketch_fixtures.h"

using namespace sketch_test;

TEST(KnownVectors, HashesPositionsColumnsPackedStringsAndBlends) {
    EXPECT_EQ(mix64(0), 0xE220A8397B1DCDAFULL);
    // Seeds 1 and 2 feed the Bloom positions and seeds from 100 up feed the count-min rows, as the
    // script in the next test spells out. The three hashes are therefore the roots of the numbers
    // below: the one for seed 100 taken modulo 10 is 4, the first column.
    EXPECT_EQ(keyed_hash("abc", 1), 0x7EFEEEF2B96856C3ULL);
    EXPECT_EQ(keyed_hash("abc", 2), 0xE025CD84AA3B51B8ULL);
    EXPECT_EQ(keyed_hash("abc", 100), 0x7E9024F500B8EEC4ULL);
    EXPECT_EQ(bloom_positions("abc", 1000, 3), (std::vector<uint64_t>{795, 532, 269}));
    EXPECT_EQ((std::vector<uint64_t>{cms_column("abc", 0, 10), cms_column("abc", 1, 10), cms_column("abc", 2, 10)}),
              (std::vector<uint64_t>{4, 5, 3}));

    struct Packed {
        std::vector<int64_t> numbers;
        std::string text;
    };
    // Packing sorts the numbers and stores the steps between them: 3, 1, 40 becomes 1, 3, 40 with
    // steps 1, 2 and 37. Duplicates survive as steps of 0, and the largest 64-bit signed number
    // must fit too.
    const Packed packed[] = {
        {{3, 1, 40}, "~BClB"},   {{0, 0, 5}, "~AAF"}, {{1000}, "~of"}, {{31, 32, 63, 64}, "~fBfB"},
        {{}, "~"},               {{66, 65}, "~hCB"},
        {{9223372036854775807}, "~____________H"},
    };
    for (const auto& p : packed) {
        EXPECT_EQ(pack_index_list(p.numbers), p.text);
        std::vector<int64_t> back;
        std::string msg;
        ASSERT_TRUE(unpack_index_list(p.text, back, msg)) << p.text;
        // The original order is lost in packing, so the round trip is checked against a sorted
        // copy.
        std::vector<int64_t> sorted = p.numbers;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(back, sorted) << p.text;
    }

    // Order 1 after [1, 2, 1]: C gives 0.2 and 0.6 with 0.2 left over;
    // D gives 0.25 and 0.5 + 0.5/6 with 1/6 left over.
    struct Blend {
        const char* method;
        double p1, p2, rest;
    };
    // After a 1 the model has seen 2 once; overall it has seen 1 twice and 2 once. C gives the 2 a
    // half at order 1 and passes on the other half, where order 0 shares out 2/5, 1/5 and 2/5 left
    // over: 0.5 * 0.4 = 0.2 for 1 and 0.5 + 0.5 * 0.2 = 0.6 for 2. D shares order 0 as 3/6, 1/6
    // and 2/6.
    for (const Blend& b : {Blend{"C", 0.2, 0.6, 0.2}, Blend{"D", 0.25, 0.5 + 0.5 / 6, 1.0 / 6}}) {
        Value m = ok(bi_ppm_new, {I(1), S(b.method)});
        EXPECT_EQ(ok(bi_ppm_add, {m, ints({1, 2, 1})}).as_int(), 3);
        auto probs = real_items(ok(bi_ppm_probs, {m, ints({1}), ints({1, 2})}));
        ASSERT_EQ(probs.size(), 2u);
        EXPECT_NEAR(probs[0], b.p1, 1e-15) << b.method;
        EXPECT_NEAR(probs[1], b.p2, 1e-15) << b.method;
        Value top = ok(bi_ppm_top, {m, ints({1}), I(5)});
        // Five are asked for but two are known. The likelier 2 comes first, so the probabilities
        // below are compared crosswise, and exactly, since both calls must blend alike.
        EXPECT_EQ(int_items(field(top, "pieces")), (std::vector<int64_t>{2, 1}));
        auto top_probs = real_items(field(top, "probs"));
        ASSERT_EQ(top_probs.size(), 2u);
        EXPECT_EQ(top_probs[0], probs[1]);
        EXPECT_EQ(top_probs[1], probs[0]);
        EXPECT_NEAR(field(top, "rest").to_real(), b.rest, 1e-15) << b.method;
    }
}

TEST(KnownVectors, PythonFromTheDefinitionsGivesTheSameHashes) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    std::mt19937_64 rng(20261228);
    std::vector<std::string> keys;
    std::ostringstream in;
    for (int i = 0; i < 1000; ++i) {
        // Lengths run from 0 to 39 and bytes take any value, so zero bytes and bytes above 127 are
        // hashed as well.
        std::string k(size_t(rng() % 40), '\0');
        for (char& c : k) c = char(rng() & 0xFF);
        keys.push_back(k);
        static const char* hex = "0123456789abcdef";
        std::string h;
        // The unsigned type matters: a negative char would index before the start of the digit
        // table.
        for (unsigned char c : k) h += std::string{hex[c >> 4], hex[c & 15]};
        in << (h.empty() ? "-" : h) << "\n";
    }
    // Python integers do not overflow, so the mask M after each addition or multiplication stands
    // in for 64-bit wrap-around. An empty key travels as "-".
    std::string out = run_python(R"(import sys
M = (1 << 64) - 1
def mix64(x):
    z = (x + 0x9E3779B97F4A7C15) & M
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M
    return z ^ (z >> 31)
def keyed(data, seed):
    h = mix64(seed) ^ 0x14650FB0739D0383
    for c in data:
        h = ((h ^ c) * 0x100000001B3) & M
    return mix64(h)
for line in sys.stdin:
    line = line.strip()
    data = b"" if line == "-" else bytes.fromhex(line)
    h1, h2 = keyed(data, 1), keyed(data, 2) | 1
    bloom = [((h1 + i * h2) & M) % 1000003 for i in range(7)]
    cols = [keyed(data, 100 + r) % 4099 for r in range(16)]
    print(keyed(data, 1), keyed(data, 2), keyed(data, 100), *bloom, *cols)
)", in.str());
    std::istringstream res(out);
    for (const std::string& k : keys) {
        // The 26 numbers of a key must line up with the script's print: three hashes, seven
        // positions, sixteen columns.
        std::vector<uint64_t> got = {keyed_hash(k, 1), keyed_hash(k, 2), keyed_hash(k, 100)};
        for (uint64_t p : bloom_positions(k, 1000003, 7)) got.push_back(p);
        for (uint64_t r = 0; r < 16; ++r) got.push_back(cms_column(k, r, 4099));
        for (uint64_t g : got) {
            uint64_t want = 0;
            ASSERT_TRUE(res >> want);
            EXPECT_EQ(g, want);
        }
    }
}
