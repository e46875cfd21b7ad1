// Quantization against a numpy float32 reference written from the same
// rules, the top-k search against a brute-force ranking, GPTQ preparation
// against numpy.linalg, and every threaded result independent of the
// thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "builtin_call.h"

using namespace bytes_test;
using namespace ovex::userland::velth;

namespace {

// Forces the thread count the builtins see for one scope.
struct Threads {
    // Leaving the scope sets the override to 0 and not to its earlier value, so these scopes must
    // not be nested.
    explicit Threads(unsigned n) { set_bytes_thread_override(n); }
    ~Threads() { set_bytes_thread_override(0); }
};

// About one value in five is stretched twentyfold to give the rows outliers. The exact numbers may
// differ between standard libraries, which does no harm, because each reference is computed from
// the same data.
std::vector<float> random_rows(std::mt19937_64& rng, size_t count) {
    std::normal_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> v(count);
    for (auto& x : v) x = dist(rng) * (rng() % 5 == 0 ? 20.0f : 1.0f);
    for (size_t i = 0; i < count; i += 37) v[i] = 0.0f;  // zeros and equal values
    return v;
}

// The stream is a temporary, so it is flushed and closed when the statement ends, before python
// opens the path. The caller removes the file.
std::string write_file(const Bytes& b) {
    std::string path = velth_test::temp_path("velth-q");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return path;
}

// Half away from zero for float32 quotients, in float64 where the rounding
// is exact, as numpy helpers the scripts share.
const char* kNumpyRound = R"PY(
import numpy as np, sys
def rnd(q, bound):
    q64 = q.astype(np.float64)
    r = np.trunc(q64 + np.copysign(0.5, q64))
    r = np.where(np.isnan(r), 0, np.clip(r, -bound, bound))
    return r.astype(np.int64)
)PY";

}  // namespace

TEST(QuantOracle, Q8FitPackAndRowsMatchNumpy) {
    REQUIRE_NUMPY();
    std::mt19937_64 rng(8);
    // The width of 24 is written out again in the script and has to change with it.
    const size_t rows = 300, width = 24;
    Bytes data = floats(random_rows(rng, rows * width));
    // These bytes are 2.0f in little-endian order. Column 5 then has mean 2 and variance 4 - 2 * 2
    // = 0, so its step is 0 and its codes must be 0 without a division by zero.
    for (size_t r = 0; r < rows; ++r) std::memcpy(data.data() + 4 * (r * width + 5), "\0\0\0\x40", 4);  // a flat column
    std::string path = write_file(data);
    // Results are compared as bits, so the script fixes the precision of each step: sums in
    // float64 row by row, then one narrowing to float32. With a deviation of 1 the step is 3.5 /
    // 127, about 0.0276, so 3.5 deviations reach code 127 and anything further is clipped. The
    // variable safe puts 1 in place of a zero divisor, and the where around it then picks 0.
    auto out = python(std::string(kNumpyRound) + R"PY(
x = np.fromfile(')PY" + path + R"PY(', dtype='<f4').reshape(-1, 24)
n = x.shape[0]
x64 = x.astype(np.float64)
s1 = np.zeros(24); s2 = np.zeros(24)
for r in range(n):
    s1 += x64[r]; s2 += x64[r] * x64[r]
mean = s1 / n
var = np.maximum(s2 / n - mean * mean, 0)
step = (np.sqrt(var) * 3.5 / 127).astype(np.float32)
mean = mean.astype(np.float32)
print(mean.tobytes().hex(), step.tobytes().hex())
safe = np.where(step > 0, step, np.float32(1))
codes = np.where(step > 0, rnd((x - mean) / safe, 127), 0).astype(np.int8)
print(codes.tobytes().hex())
amax = np.max(np.where(np.isnan(x), 0, np.abs(x)), axis=1).astype(np.float32)
scale = (amax / np.float32(127)).astype(np.float32)
safe = np.where(scale > 0, scale, np.float32(1))[:, None]
rc = np.where(scale[:, None] > 0, rnd(x / safe, 127), 0).astype(np.int8)
print(rc.tobytes().hex() + scale.astype('<f4').tobytes().hex())
)PY");
    // Removed before the first assertion, so that a failing run leaves no file behind.
    std::remove(path.c_str());
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    std::string mean, step, codes, qrows;
    lines >> mean >> step >> codes >> qrows;
    Call fit = call(bi_q8_fit, {B(data), I(width), R(3.5)});
    ASSERT_EQ(fit.error, "");
    EXPECT_EQ(hex(fit.value.as_list()[0].as_bytes()), mean);
    EXPECT_EQ(hex(fit.value.as_list()[1].as_bytes()), step);
    // The fitted mean and step go straight into the packer, as they do in the script, so an error
    // in the fit would show up here too.
    Call pack = call(bi_q8_pack, {B(data), I(width), fit.value.as_list()[0], fit.value.as_list()[1]});
    EXPECT_EQ(hex(pack.value.as_bytes()), codes);
    // The codes of all rows come first and one float32 scale per row after them: 300 * 24 + 300 *
    // 4 = 8400 bytes.
    EXPECT_EQ(hex(call(bi_q8_rows, {B(data), I(width)}).value.as_bytes()), qrows);
}

TEST(QuantOracle, Q4RowsAndOutliersMatchNumpy) {
    REQUIRE_NUMPY();
    std::mt19937_64 rng(9);
    const size_t rows = 40, width = 32;
    std::vector<float> v = random_rows(rng, rows * width);
    // Three equal magnitudes with mixed signs, all in row 2 and across the border between two
    // groups of 8. The script masks off the sign bit before ranking, so the sign must not decide
    // which one counts as an outlier.
    v[70] = v[71] = -v[72];  // ties at magnitude
    Bytes data = floats(v);
    std::string path = write_file(data);
    // A group's scale is its largest magnitude over 7, and a nibble is the rounded quotient plus
    // 8. With a maximum of 14 the scale is 2, so -14 gives 1 and 3 gives 1.5, rounded to 2, hence
    // 10. Outliers are left out of the scale and get nibble 8, which stands for zero. K is
    // rounded, so a share of 0.01 of 1280 values takes 13. The scan runs in position order and
    // stops at K, and its row offsets, columns and values follow the scales.
    auto out = python(std::string(kNumpyRound) + R"PY(
x = np.fromfile(')PY" + path + R"PY(', dtype='<f4')
N, W, G = x.size, 32, 8
def quant(keep):
    nib = np.full(N, 8, dtype=np.int64); scales = np.zeros(N // G, dtype=np.float32)
    for g in range(N // G):
        sl = slice(g * G, g * G + G)
        vals = np.where(keep[sl], np.abs(x[sl]), 0)
        s = np.float32(np.max(vals)) / np.float32(7)
        scales[g] = s
        if s > 0:
            nib[sl] = np.where(keep[sl], rnd(x[sl] / s, 7) + 8, 8)
    packed = (nib[0::2] | (nib[1::2] << 4)).astype(np.uint8)
    return packed.tobytes() + scales.astype('<f4').tobytes()
print(quant(np.ones(N, dtype=bool)).hex())
for share in (0.0, 0.01, 0.1, 0.3):
    K = int(np.floor(N * share + 0.5))
    mags = x.view(np.uint32) & 0x7FFFFFFF
    W_ = np.sort(mags)[::-1][K - 1] if K > 0 else None
    keep = np.ones(N, dtype=bool); taken = 0
    offs = [0]; cols = []; vals = []
    for r in range(N // W):
        for c in range(W):
            i = r * W + c
            if taken < K and mags[i] >= W_:
                keep[i] = False; taken += 1; cols.append(c); vals.append(x[i])
        offs.append(taken)
    tail = np.array(offs, '<i4').tobytes() + np.array(cols, '<i4').tobytes() + np.array(vals, '<f4').tobytes()
    print((quant(keep) + tail).hex())
)PY");
    std::remove(path.c_str());
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    std::string want;
    lines >> want;
    EXPECT_EQ(hex(call(bi_q4_rows, {B(data), I(width), I(8)}).value.as_bytes()), want);
    // These shares must stay in the order of the script's loop, as the answers are read one after
    // another. A share of 0 still appends 41 row offsets, all of them zero.
    for (double share : {0.0, 0.01, 0.1, 0.3}) {
        lines >> want;
        Call r = call(bi_q4_rows_outl, {B(data), I(width), I(8), R(share)});
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(hex(r.value.as_bytes()), want) << share;
    }
}

TEST(QuantThreads, TopKEqualsABruteForceRankingAtAnyThreadCount) {
    std::mt19937_64 rng(10);
    const size_t n = 50000, width = 16;
    Bytes codes(n * width);
    // Codes lie in -3..3, and the means, steps and queries below are small multiples of a quarter,
    // a half and one. Every partial sum is therefore exact in float32, and scores can be compared
    // for equality.
    for (auto& c : codes) c = uint8_t(int8_t(int(rng() % 7) - 3));
    // Copies row 7 into 51 rows spread over the whole table, so equal scores occur far apart.
    for (size_t r = 100; r < n; r += 997) std::memcpy(&codes[r * width], &codes[7 * width], width);  // equal scores
    std::vector<float> mean(width), step(width), query(width);
    for (size_t j = 0; j < width; ++j) {
        mean[j] = float(int(rng() % 9) - 4) * 0.25f;
        step[j] = float(rng() % 4 + 1) * 0.5f;
        query[j] = float(int(rng() % 5) - 2);
    }
    // The brute force: every score in the same fixed order, one full sort.
    std::vector<float> w(width);
    float c0 = 0;
    for (size_t j = 0; j < width; ++j) {
        w[j] = step[j] * query[j];
        c0 += mean[j] * query[j];
    }
    std::vector<std::pair<float, int64_t>> all;
    for (size_t r = 0; r < n; ++r) {
        float s = c0;
        for (size_t j = 0; j < width; ++j) s += float(int8_t(codes[r * width + j])) * w[j];
        all.push_back({s, int64_t(r)});
    }
    // Ties go to the lower row number. That makes the order total, so there is just one right
    // answer although std::sort isn't stable.
    std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    for (unsigned threads : {1u, 3u, 16u}) {
        Threads forced(threads);
        for (int64_t k : {int64_t(1), int64_t(60), int64_t(2000)}) {
            Call r = call(bi_q8_topk, {B(codes), I(width), B(floats(mean)), B(floats(step)), B(floats(query)), I(k)});
            ASSERT_EQ(r.error, "");
            const auto& list = r.value.as_list();
            ASSERT_EQ(list.size(), size_t(k));
            for (size_t i = 0; i < list.size(); ++i) {
                // Each hit is a pair of row and score. Widening the float score to double is
                // exact, so plain equality is enough.
                ASSERT_EQ(list[i].as_list()[0].as_int(), all[i].second) << threads << " threads, k " << k << " at " << i;
                ASSERT_EQ(list[i].as_list()[1].as_real(), double(all[i].first));
            }
        }
    }
}

TEST(QuantOracle, GptqPrepInvertsTheDampedHessian) {
    REQUIRE_NUMPY();
    std::mt19937_64 rng(13);
    const size_t n = 256, run = 32;
    // H = AᵀA / rows: symmetric positive definite, like a real Hessian.
    std::normal_distribution<double> dist(0.0, 1.0);
    // Twice as many rows as columns, so that the product has full rank and can be inverted.
    std::vector<double> a(2 * n * n);
    for (auto& x : a) x = dist(rng);
    std::vector<float> h(n * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j <= i; ++j) {
            // Only the lower triangle is summed and then mirrored, which makes the matrix
            // symmetric to the last bit.
            double s = 0;
            for (size_t r = 0; r < 2 * n; ++r) s += a[r * n + i] * a[r * n + j];
            h[i * n + j] = h[j * n + i] = float(s / double(2 * n));
        }
    Bytes hb = floats(h);
    // Both runs must agree byte for byte, so the order of floating-point operations may not depend
    // on the thread count. Each override ends with its block, before the next begins.
    Call one, many;
    {
        Threads forced(1);
        one = call(bi_gptq_prep, {B(hb), I(n), I(run), R(0.01)});
    }
    {
        Threads forced(16);
        many = call(bi_gptq_prep, {B(hb), I(n), I(run), R(0.01)});
    }
    ASSERT_EQ(one.error, "");
    ASSERT_EQ(many.error, "");
    EXPECT_EQ(one.value.as_list()[0].as_bytes(), many.value.as_list()[0].as_bytes());
    EXPECT_EQ(one.value.as_list()[1].as_bytes(), many.value.as_list()[1].as_bytes());

    std::string hp = write_file(hb), mp = write_file(one.value.as_list()[0].as_bytes()),
                bp = write_file(one.value.as_list()[1].as_bytes());
    // The first output M must be upper triangular with MᵀM equal to the inverse of H plus damping,
    // where the damping is the mean of the diagonal times the 0.01 passed above. The second output
    // stacks the inverses of M's diagonal blocks: 256 / 32 = 8 blocks of 32 by 32.
    auto out = python(R"PY(
import numpy as np
n, run = 256, 32
H = np.fromfile(')PY" + hp + R"PY(', dtype='<f4').reshape(n, n).astype(np.float64)
M = np.fromfile(')PY" + mp + R"PY(', dtype='<f4').reshape(n, n).astype(np.float64)
B = np.fromfile(')PY" + bp + R"PY(', dtype='<f4').reshape(n, run).astype(np.float64)
d = np.float32(np.mean(np.diag(H)) * 0.01)
ref = np.linalg.inv(H + d * np.eye(n))
print(np.max(np.abs(M.T @ M - ref)))
print(np.max(np.abs(np.tril(M, -1))))
worst = 0
for s in range(0, n, run):
    worst = max(worst, np.max(np.abs(B[s:s+run] @ M[s:s+run, s:s+run] - np.eye(run))))
print(worst)
)PY");
    for (auto& p : {hp, mp, bp}) std::remove(p.c_str());
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    double gram, lower, blocks;
    lines >> gram >> lower >> blocks;
    // The products are judged with a tolerance because the outputs are float32, but entries below
    // the diagonal must be exact zeros and not small leftovers.
    EXPECT_LT(gram, 1e-3);
    EXPECT_EQ(lower, 0.0);
    EXPECT_LT(blocks, 1e-4);
}
