// Contrastive scores against a float64 port and co-occurrence counts against
// numpy, with the size refusal that must not wrap.
#include <cmath>
#include <sstream>

#include "run_process.h"
#include "tensor_call.h"

using namespace tensor_test;

namespace {

// Packs each id as four bytes, lowest first, whatever the host's own byte order. The cast to
// uint32_t comes before the shift so that a negative id is cut up by its two's complement bits: -1
// becomes ff ff ff ff, and 258 becomes 02 01 00 00.
Value id_bytes(const std::vector<int32_t>& ids) {
    std::vector<uint8_t> b;
    for (int32_t r : ids)
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(r) >> (8 * i)));
    return make_bytes(std::move(b));
}

}  // namespace

// p and q go to files so that Python reads exactly the floats the builtin got. Each run names its
// own result file, which the script fills and the last loop reads back. The comparison is by bits,
// so the port has to round to float32 only at the end.
TEST(TensorContrastOracle, ScoresMatchAFloat64Port) {
    if (velth_test::windows_programs())
        GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    REQUIRE_NUMPY();
    const size_t n = 1000;
    auto p = sample(41, n, -6, 6), q = sample(42, n, -6, 6);
    Exchange x;
    std::string fp = x.put(p), fq = x.put(q);
    struct Run {
        double a, bar;
        std::string file;
        std::vector<float> got;
    };
    // Each row reaches a different part of the formula. bar = 0 has no logarithm, so the port uses
    // -1e300 as a threshold nothing falls below; a = 0 drops the q term; bar = 1 adds log(1) = 0
    // and puts the threshold exactly on the largest p.
    std::vector<Run> runs = {
        {0.5, 0.1, "", {}}, {1.0, 0.0, "", {}}, {0.0, 0.01, "", {}}, {2.0, 1.0, "", {}}};
    std::ostringstream runs_text;
    for (auto& r : runs) {
        r.file = x.name();
        Call c =
            call(bi_tensor_contrast, {T({int64_t(n)}, p), T({int64_t(n)}, q), R(r.a), R(r.bar)});
        ASSERT_EQ(c.error, "");
        r.got = data_of(c.value);
        // The text becomes the items of a Python list, where the trailing comma is legal. The
        // stream prints six significant digits, which is enough for these a and bar; a value with
        // more digits would reach the port rounded and the bits could differ.
        runs_text << "(" << r.a << ", " << r.bar << ", '" << r.file << "'),";
    }
    // lse subtracts the largest value before exponentiating, so no term exceeds exp(0) = 1 and the
    // sum cannot overflow. The sum runs in list order in float64, and a reordering could change
    // the last bit.
    auto ran = python(
        "import math\nimport numpy as np\n"
        "p = [float(v) for v in np.fromfile('" +
        fp +
        "', np.float32)]\n"
        "q = [float(v) for v in np.fromfile('" +
        fq +
        "', np.float32)]\n"
        "def lse(x):\n"
        "    m = x[0]\n"
        "    for v in x:\n"
        "        if v > m: m = v\n"
        "    s = 0.0\n"
        "    for v in x: s += math.exp(v - m)\n"
        "    return math.log(s) + m\n"
        "lp, lq = lse(p), lse(q)\n"
        "for a, bar, name in [" +
        runs_text.str() +
        "]:\n"
        "    d = [v - lp for v in p]\n"
        "    mx = max(d)\n"
        "    thr = math.log(bar) + mx if bar > 0 else -1e300\n"
        "    out = [-1e30 if thr > di else (a + 1) * di - (qi - lq) * a for di, qi in zip(d, q)]\n"
        "    np.array(out, np.float32).tofile(name)\n");
    // Without this stop a failed script would leave no result files for the loop below to read.
    ASSERT_TRUE(ran.has_value());
    for (const auto& r : runs)
        expect_same_bits(r.got, Exchange::get(r.file), "a " + std::to_string(r.a));
    // bar = 1 keeps only the largest p; a = 0 gives p's log-probabilities.
    size_t best = 0;
    for (size_t i = 0; i < n; ++i)
        if (p[i] > p[best]) best = i;
    // runs[3] is the bar = 1 row, so this index depends on the order of the list above. The
    // threshold test is strict, so a second p equal to the largest would survive too; the check
    // needs a sample with a single maximum.
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(runs[3].got[i] == -1e30f, i != best) << i;
}

TEST(TensorContrast, Refusals) {
    // Both tensors hold the same four numbers, so the first refusal below can only come from the 1
    // x 4 shape and not from the element count.
    Value v4 = T({4}, {1, 2, 3, 4}), m14 = T({1, 4}, {1, 2, 3, 4});
    EXPECT_EQ(call(bi_tensor_contrast, {v4, m14, I(1), I(0)}).error,
              "tensor_contrast(): two vectors of one length");
    EXPECT_EQ(call(bi_tensor_contrast, {v4, v4, S("1"), I(0)}).error,
              "tensor_contrast(): a and bar are numbers");
    EXPECT_EQ(call(bi_tensor_contrast, {I(1), v4, I(1), I(0)}).error,
              "tensor_contrast() wants a tensor for p, got a int");
}

TEST(TensorCooccur, SmallStreamsAndBarriers) {
    // The deduced return type is a plain vector, so the counts are copied out before the Call that
    // holds them goes away.
    auto counts = [](std::vector<int32_t> ids, int64_t vocab, int64_t ctx, int64_t window) {
        Call c = call(bi_tensor_cooccur, {id_bytes(ids), I(vocab), I(ctx), I(window)});
        EXPECT_EQ(c.error, "");
        return data_of(c.value);
    };
    // The result is a vocab x ctx table stored row by row. Ids at distance 1 add 1 in both
    // directions, so 0-1 and 1-2 fill four cells, while 0 and 2 lie outside a window of 1.
    EXPECT_EQ(counts({0, 1, 2}, 3, 3, 1), (std::vector<float>{0, 1, 0, 1, 0, 1, 0, 1, 0}));
    // With a window of 2 the pair 0 and 2 also counts, weighted by 1/distance = 0.5.
    EXPECT_EQ(counts({0, 1, 2}, 3, 3, 2), (std::vector<float>{0, 1, 0.5f, 1, 0, 1, 0.5f, 1, 0}));
    // A barrier keeps 0 and 1 apart; a context id past ctx is skipped while
    // the window goes on past it.
    EXPECT_EQ(counts({0, -1, 1}, 2, 2, 3), (std::vector<float>{0, 0, 0, 0}));
    // Id 7 fits vocab 8 but not ctx 5, so it has a row and no column. It still stands between 0
    // and 1, which therefore meet at distance 2 and get 0.5 each way, while row 7 gets a full 1
    // from its neighbour 0.
    auto skip = counts({0, 7, 1}, 8, 5, 2);
    EXPECT_EQ(skip[0 * 5 + 1], 0.5f);
    EXPECT_EQ(skip[1 * 5 + 0], 0.5f);
    EXPECT_EQ(skip[7 * 5 + 0], 1.0f);
    // A window far past the stream stops at its ends.
    EXPECT_EQ(counts({1, 0}, 2, 2, int64_t{1} << 60), (std::vector<float>{0, 1, 1, 0}));
    // Ten bytes are not a multiple of four, and R(1.0) is refused although its value is whole. The
    // last case asks for 2^15 x (2^15 + 1) = 1073774592 cells, just above 2^30, which fits easily
    // in 64 bits and so tests the limit itself and not the wrap.
    struct Case {
        std::vector<Value> args;
        std::string error;
    } cases[] = {
        {{make_bytes(std::vector<uint8_t>(10)), I(3), I(3), I(1)},
         "tensor_cooccur(): the ids must be whole 32-bit words"},
        {{id_bytes({0}), I(0), I(3), I(1)},
         "tensor_cooccur() wants whole numbers above 0 for vocab, ctx and window"},
        {{id_bytes({0}), I(3), I(3), R(1.0)},
         "tensor_cooccur() wants whole numbers above 0 for vocab, ctx and window"},
        {{L({I(0)}), I(3), I(3), I(1)}, "tensor_cooccur() wants the ids as bytes, got a list"},
        // 2^32 x 2^32 wraps to 0 in 64 bits; it must be refused, not counted.
        {{id_bytes({0, 1}), I(int64_t{1} << 32), I(int64_t{1} << 32), I(1)},
         "tensor_cooccur(): too many elements"},
        {{id_bytes({0, 1}), I(int64_t{1} << 15), I((int64_t{1} << 15) + 1), I(1)},
         "tensor_cooccur(): too many elements"},
    };
    for (const auto& c : cases) {
        Call r = call(bi_tensor_cooccur, c.args);
        EXPECT_TRUE(r.value.is_nil()) << c.error;
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(TensorCooccurOracle, LongStreamMatchesNumpyOnAnyLaneCount) {
    if (velth_test::windows_programs())
        GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    REQUIRE_NUMPY();
    // The Python text below repeats 97, 61 and 32 as literals, so a change here has to be made
    // there as well.
    const int64_t n = 200000, vocab = 97, ctx = 61, window = 32;
    std::vector<int32_t> ids(n);
    uint64_t s = 7;
    // Unsigned arithmetic wraps modulo 2^64, so the stream is the same on every run. r % 110 gives
    // 0 to 109: 0 to 60 are valid on both sides, 61 to 96 only as rows, and 97 to 109 nowhere.
    for (auto& id : ids) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        uint32_t r = uint32_t(s >> 33);
        id = r % 500 == 0 ? -1 : int32_t(r % 110);  // barriers, and ids past vocab and ctx
    }
    Value bytes = id_bytes(ids);
    Call many = call(bi_tensor_cooccur, {bytes, I(vocab), I(ctx), I(window)});
    ASSERT_EQ(many.error, "");
    // The first call ran before any lane count was set. The 0 after the second call ends the
    // one-lane setting, which would otherwise carry over into later tests.
    set_tensor_pool_lanes_for_test(1);
    Call one = call(bi_tensor_cooccur, {bytes, I(vocab), I(ctx), I(window)});
    set_tensor_pool_lanes_for_test(0);
    expect_same_bits(data_of(many.value), data_of(one.value), "one lane against all");
    Exchange x;
    std::string fi = x.dir + "/ids", fo = x.name();
    {
        // The enclosing braces close the stream, and so flush it, before Python opens the file.
        std::ofstream f(fi, std::ios::binary);
        f.write(reinterpret_cast<const char*>(ids.data()), std::streamsize(4 * ids.size()));
    }
    // The port works by distance instead of by position. At distance d, ok[i] says that ids i to i
    // + d - 1 hold no barrier; dropping the first entry and combining with c extends it by one id
    // per round. np.add.at is needed because a plain += on repeated index pairs would count each
    // pair once.
    auto ran = python(
        "import numpy as np\n"
        "ids = np.fromfile('" +
        fi +
        "', np.int32).astype(np.int64)\n"
        "n, V, C, W = len(ids), 97, 61, 32\n"
        "M = np.zeros((V, C))\n"
        "ok = np.ones(n, bool)  # every id between i and i - d is no barrier\n"
        "for d in range(1, W + 1):\n"
        "    b, c = ids[d:], ids[:-d]\n"
        "    ok = ok[1:] & (c >= 0) if d > 1 else (c >= 0)\n"
        "    for tgt, ctx_ in ((b, c), (c, b)):\n"
        "        keep = ok & (tgt >= 0) & (tgt < V) & (ctx_ >= 0) & (ctx_ < C)\n"
        "        np.add.at(M, (tgt[keep], ctx_[keep]), 1.0 / d)\n"
        "M.astype(np.float32).tofile('" +
        fo + "')\n");
    ASSERT_TRUE(ran.has_value());
    auto want = Exchange::get(fo);
    const auto& got = data_of(many.value);
    ASSERT_EQ(got.size(), want.size());
    double total = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        total += want[i];
        // The allowance is 1e-4 up to a count of 1 and grows with the count above that, so a cell
        // of 300 may differ by 0.03.
        EXPECT_NEAR(got[i], want[i], 1e-4 * std::max(1.0f, want[i]))
            << "row " << i / ctx << " column " << i % ctx;
    }
    // Two tables of zeros would also agree, so this makes sure that the stream produced real
    // counts.
    EXPECT_GT(total, 1e5);
}
