// The PPM model: counting, blending, pruning, the threaded count and the
// PPM2/PPM1 bytes.
#include <gtest/gtest.h>

#include <random>

#include "learn/sketch/ppm.h"
#include "sketch_fixtures.h"

using namespace sketch_test;

namespace {

std::vector<uint8_t> le(uint64_t v, int n) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) out.push_back(i < 8 ? uint8_t(v >> (8 * i)) : 0);
    return out;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> text(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

// A text-like stream of pieces: a few words of a small alphabet.
std::vector<std::vector<int64_t>> sentences(uint64_t seed, int count) {
    std::mt19937_64 rng(seed);
    std::vector<std::vector<int64_t>> out;
    for (int i = 0; i < count; ++i) {
        std::vector<int64_t> s;
        size_t n = 5 + rng() % 60;
        for (size_t k = 0; k < n; ++k) s.push_back(int64_t(rng() % 5 == 0 ? 32 : 97 + rng() % 12));
        out.push_back(s);
    }
    return out;
}

}  // namespace

TEST(Ppm, MakerChecksOrderAndEscape) {
    EXPECT_EQ(call(bi_ppm_new, {I(17)}).err, "ppm_new(): the order is 0 to 16");
    EXPECT_EQ(call(bi_ppm_new, {I(-1)}).err, "ppm_new(): the order is 0 to 16");
    EXPECT_EQ(call(bi_ppm_new, {S("2")}).err, "ppm_new() wants a number, got a string");
    EXPECT_EQ(call(bi_ppm_new, {I(2), S("c")}).err, "ppm_new(): the escape method is \"C\" or \"D\"");
    EXPECT_EQ(call(bi_ppm_new, {I(2), S("CD")}).err, "ppm_new(): the escape method is \"C\" or \"D\"");
    // Any other kind of second argument keeps method C.
    Value m = ok(bi_ppm_new, {R(1.9), I(5)});
    ok(bi_ppm_add, {m, ints({1, 2, 1})});
    EXPECT_EQ(real_items(ok(bi_ppm_probs, {m, ints({1}), ints({2})})), std::vector<double>{0.6});
}

TEST(Ppm, CountingAndBlendingFollowTheContexts) {
    Value m = ok(bi_ppm_new, {I(1)});
    EXPECT_EQ(ok(bi_ppm_add, {m, ints({1, 2, 1})}).as_int(), 3);
    // A longer history uses only its last `order` pieces; a candidate is
    // read by its low 32 bits; an unseen piece gets 0.
    EXPECT_EQ(real_items(ok(bi_ppm_probs, {m, ints({7, 7, 1}), ints({4294967297LL, 2, 9})})),
              (std::vector<double>{0.2, 0.6, 0.0}));
    // With an empty history only the empty context speaks: 2/5 and 1/5.
    Value top = ok(bi_ppm_top, {m, ints({}), I(1)});
    EXPECT_EQ(int_items(field(top, "pieces")), std::vector<int64_t>{1});
    EXPECT_EQ(real_items(field(top, "probs")), std::vector<double>{0.4});
    EXPECT_NEAR(field(top, "rest").to_real(), 0.4, 1e-15);
    Value none = ok(bi_ppm_top, {m, ints({1}), I(-3)});
    EXPECT_TRUE(field(none, "pieces").as_list().empty());
    EXPECT_NEAR(field(none, "rest").to_real(), 0.2, 1e-15);
    // Equal probabilities put the smaller signed piece first.
    Value t = ok(bi_ppm_new, {I(0)});
    ok(bi_ppm_add, {t, ints({5, -3, 2147483647})});
    EXPECT_EQ(int_items(field(ok(bi_ppm_top, {t, ints({}), I(9)}), "pieces")),
              (std::vector<int64_t>{-3, 5, 2147483647}));
    // An order-0 model keeps only the empty context.
    EXPECT_EQ(ok(bi_ppm_size, {t}).as_int(), 1);
    // Bytes are pieces too.
    Value by = ok(bi_ppm_new, {I(2)});
    EXPECT_EQ(ok(bi_ppm_add, {by, B({'a', 'b', 'a'})}).as_int(), ok(bi_ppm_add, {ok(bi_ppm_new, {I(2)}), ints({97, 98, 97})}).as_int());
}

TEST(Ppm, BadArgumentsCountNothing) {
    Value m = ok(bi_ppm_new, {I(2)});
    EXPECT_EQ(call(bi_ppm_add, {m, ints({2147483648LL})}).err, "ppm_add(): a piece is a 32-bit integer; got 2147483648");
    EXPECT_EQ(call(bi_ppm_add, {m, L({I(1), S("x")})}).err, "ppm_add() wants a list of whole numbers");
    EXPECT_EQ(call(bi_ppm_add_many, {m, L({ints({1, 2}), S("x")})}).err, "ppm_add_many() wants a list of whole numbers");
    EXPECT_EQ(call(bi_ppm_add_many, {m, B({1})}).err, "ppm_add_many() wants a list of lists of pieces");
    EXPECT_EQ(call(bi_ppm_top, {m, ints({}), S("3")}).err, "ppm_top() wants a number, got a string");
    EXPECT_EQ(ok(bi_ppm_size, {m}).as_int(), 0);
    EXPECT_EQ(ok(bi_ppm_add_many, {m, L({})}).as_int(), 0);
}

TEST(Ppm, SeventeenDistinctPiecesMoveToTheMapAndAllAreKept) {
    Value m = ok(bi_ppm_new, {I(0)});
    std::vector<int64_t> seq;
    for (int i = 0; i < 17; ++i) seq.push_back(100 + i);
    seq.push_back(100);
    ok(bi_ppm_add, {m, ints(seq)});
    auto probs = real_items(ok(bi_ppm_probs, {m, ints({}), ints({100, 116, 99})}));
    // m = 18 counts, t = 17 pieces: 2/35 and 1/35.
    EXPECT_NEAR(probs[0], 2.0 / 35, 1e-15);
    EXPECT_NEAR(probs[1], 1.0 / 35, 1e-15);
    EXPECT_EQ(probs[2], 0.0);
    auto bytes = ok(bi_ppm_save, {m}).as_bytes();
    // Header 17, one record of 13 bytes and 17 pairs.
    EXPECT_EQ(bytes.size(), 17u + 13u + 17u * 8u);
}

TEST(Ppm, PruneRemovesRareCountsThenEmptyContexts) {
    Value m = ok(bi_ppm_new, {I(1)});
    ok(bi_ppm_add, {m, ints({1, 2, 1})});
    // Min count 2: only the empty context's 1:2 survives.
    Value r = ok(bi_ppm_prune, {m, I(0)});
    EXPECT_EQ(field(r, "contexts").as_int(), 1);
    EXPECT_EQ(field(r, "removed").as_int(), 3);
    EXPECT_EQ(real_items(ok(bi_ppm_probs, {m, ints({}), ints({1, 2})})), (std::vector<double>{2.0 / 3, 0.0}));
    // A minimum length above every context prunes nothing; a count below 1
    // counts as 1, which removes nothing either.
    Value m2 = ok(bi_ppm_new, {I(1)});
    ok(bi_ppm_add, {m2, ints({1, 2, 1})});
    EXPECT_EQ(field(ok(bi_ppm_prune, {m2, I(2)}), "removed").as_int(), 0);
    EXPECT_EQ(field(ok(bi_ppm_prune, {m2, I(-5), I(0)}), "removed").as_int(), 0);
    EXPECT_EQ(field(ok(bi_ppm_prune, {m2, I(1), S("x")}), "removed").as_int(), 2);
    EXPECT_EQ(ok(bi_ppm_size, {m2}).as_int(), 1);
}

TEST(Ppm, PruneLeavesCountsOfUnknownLengthButDropsEmptyContexts) {
    // PPM1: order 1, two contexts, the second stored with no pieces.
    auto bytes = cat({text("PPM1"), le(1, 4), le(2, 8), le(77, 8), le(1, 4), le(5, 4), le(1, 4), le(88, 8), le(0, 4)});
    Value m = ok(bi_ppm_load, {B(bytes)});
    EXPECT_EQ(ok(bi_ppm_size, {m}).as_int(), 2);
    Value r = ok(bi_ppm_prune, {m, I(-100), I(50)});
    EXPECT_EQ(field(r, "removed").as_int(), 0);
    EXPECT_EQ(field(r, "contexts").as_int(), 1);
}

TEST(Ppm, SavedBytesLoadToTheSameAnswers) {
    for (const char* method : {"C", "D"}) {
        Value m = ok(bi_ppm_new, {I(3), S(method)});
        for (const auto& s : sentences(7, 200)) ok(bi_ppm_add, {m, ints(s)});
        Value bytes = ok(bi_ppm_save, {m});
        Value back = ok(bi_ppm_load, {bytes});
        EXPECT_NE(back.as_int(), m.as_int());
        EXPECT_EQ(ok(bi_ppm_size, {back}).as_int(), ok(bi_ppm_size, {m}).as_int());
        for (const auto& h : sentences(8, 50)) {
            Value cands = ints({32, 97, 98, 99, 100, 108, 5});
            EXPECT_EQ(real_items(ok(bi_ppm_probs, {back, ints(h), cands})),
                      real_items(ok(bi_ppm_probs, {m, ints(h), cands})));
            EXPECT_EQ(field(ok(bi_ppm_top, {back, ints(h), I(3)}), "rest").to_real(),
                      field(ok(bi_ppm_top, {m, ints(h), I(3)}), "rest").to_real());
        }
    }
}

TEST(Ppm, ManyEqualsOneByOneInListOrder) {
    auto seqs = sentences(11, 400);
    Value one = ok(bi_ppm_new, {I(4), S("D")});
    for (const auto& s : seqs) ok(bi_ppm_add, {one, ints(s)});
    std::vector<Value> list;
    for (const auto& s : seqs) list.push_back(ints(s));
    Value many = ok(bi_ppm_new, {I(4), S("D")});
    EXPECT_EQ(ok(bi_ppm_add_many, {many, L(list)}).as_int(), ok(bi_ppm_size, {one}).as_int());
    for (const auto& h : sentences(12, 40)) {
        Value cands = ints({32, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108});
        EXPECT_EQ(real_items(ok(bi_ppm_probs, {many, ints(h), cands})), real_items(ok(bi_ppm_probs, {one, ints(h), cands})));
    }
    // Every thread count leaves the same model, down to the saved contexts.
    for (unsigned threads : {1u, 3u, 16u}) {
        Ppm p;
        p.order = 4;
        std::vector<std::vector<int32_t>> s32;
        for (const auto& s : seqs) s32.emplace_back(s.begin(), s.end());
        ppm_count_many(p, s32, threads);
        Ppm q;
        q.order = 4;
        for (const auto& s : s32) ppm_count(q, s);
        ASSERT_EQ(p.size(), q.size()) << threads;
        for (size_t t = 0; t < 16; ++t)
            for (const auto& [key, c] : q.tables[t]) {
                auto it = p.tables[t].find(key);
                ASSERT_NE(it, p.tables[t].end());
                EXPECT_EQ(it->second.total, c.total);
                EXPECT_EQ(it->second.pairs, c.pairs);
            }
    }
}

TEST(Ppm, LoaderMessages) {
    const struct {
        std::vector<uint8_t> bytes;
        const char* message;
    } rows[] = {
        {text("PPM2"), "ppm_load(): not the bytes of ppm_save"},
        {cat({text("PPM3"), le(0, 12)}), "ppm_load(): not the bytes of ppm_save"},
        {cat({text("PPM2"), le(0, 12)}), "ppm_load(): cut short"},  // 16 bytes: no room for N
        {cat({text("PPM2"), le(1, 4), {'C'}, le(1, 8)}), "ppm_load(): cut short"},
        {cat({text("PPM2"), le(1, 4), {'C'}, le(1, 8), le(5, 8), {0}, le(2, 4), le(1, 8)}), "ppm_load(): cut short"},
        // N = 2^60: the records are missing, and nothing is grown for them.
        {cat({text("PPM2"), le(1, 4), {'C'}, le(uint64_t(1) << 60, 8), le(0, 13)}), "ppm_load(): cut short"},
    };
    for (const auto& r : rows) EXPECT_EQ(call(bi_ppm_load, {B(r.bytes)}).err, r.message);
    EXPECT_EQ(call(bi_ppm_load, {S("PPM2")}).err, "ppm_load() wants the bytes of ppm_save");
    // PPM1 with N = 0 is an empty method C model; a PPM2 escape other than
    // 'D' reads as C; bytes after the last record are ignored.
    Value e = ok(bi_ppm_load, {B(cat({text("PPM1"), le(2, 4), le(0, 8)}))});
    EXPECT_EQ(ok(bi_ppm_size, {e}).as_int(), 0);
    Value k = ok(bi_ppm_load, {B(cat({text("PPM2"), le(0, 4), {'x'}, le(1, 8), le(mix64(0), 8), {0}, le(2, 4),
                                       le(1, 4), le(1, 4), le(2, 4), le(3, 4), {9, 9, 9}}))});
    EXPECT_EQ(real_items(ok(bi_ppm_probs, {k, ints({}), ints({1, 2})})), (std::vector<double>{1.0 / 6, 3.0 / 6}));
}

TEST(Ppm, CountsStopAtTheTopOfTheirRange) {
    auto bytes = cat({text("PPM2"), le(0, 4), {'C'}, le(2, 8), le(mix64(0), 8), {0}, le(1, 4), le(7, 4),
                      le(4294967290ULL, 4), le(mix64(0), 8), {0}, le(1, 4), le(7, 4), le(100, 4)});
    Value m = ok(bi_ppm_load, {B(bytes)});
    auto saved = ok(bi_ppm_save, {m}).as_bytes();
    ASSERT_EQ(saved.size(), 17u + 13u + 8u);
    uint32_t count = uint32_t(saved[34]) | uint32_t(saved[35]) << 8 | uint32_t(saved[36]) << 16 | uint32_t(saved[37]) << 24;
    EXPECT_EQ(count, 4294967295u);
    // Total stopped too, so the blend is one piece of mass m/(m+1).
    EXPECT_NEAR(real_items(ok(bi_ppm_probs, {m, ints({}), ints({7})}))[0], 4294967295.0 / 4294967296.0, 1e-15);
}
