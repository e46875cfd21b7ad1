// Reductions and row operations against numpy, in the fixed order that
// decides their last bits.
#include <cmath>
#include <sstream>

#include "tensor_call.h"

using namespace tensor_test;

// Float tensors go through files and are compared bit by bit. The norm, the argmax and the nearest
// indices come back as three lines of text from the script's "norm" branch, in that order.
TEST(TensorReduceOracle, MatchSequentialFloat32Sums) {
    REQUIRE_NUMPY();
    // With 257 columns an argmax can be 256, which no longer fits in one byte.
    const int64_t rows = 300, cols = 257;
    auto d = sample(21, size_t(rows * cols), -50, 50);
    Value t = T({rows, cols}, d);
    Value v = T({cols}, std::vector<float>(d.begin(), d.begin() + cols));
    Exchange x;
    std::string fm = x.put(d);
    struct Out {
        std::string label;
        Value got;
        std::string file;
    };
    std::vector<Out> outs;
    std::string manifest;
    auto want = [&](const std::string& what, Value got) {
        std::string f = x.name();
        manifest += what + " " + fm + " " + f + "\n";
        outs.push_back({what, got, f});
    };
    const std::pair<const char*, NativeFn> kinds[] = {
        {"sum", bi_tensor_sum}, {"mean", bi_tensor_mean}, {"max", bi_tensor_max}};
    for (auto [name, fn] : kinds) {
        want(std::string(name) + "_all", call(fn, {t}).value);
        want(std::string(name) + "_0", call(fn, {t, I(0)}).value);
        want(std::string(name) + "_1", call(fn, {t, I(1)}).value);
    }
    want("softmax", call(bi_tensor_softmax, {t}).value);
    want("log_softmax", call(bi_tensor_log_softmax, {t}).value);
    // Summing to [1, 257] adds down the columns and to [300, 1] along the rows, while [1]
    // collapses all 77100 elements into one.
    want("sum_to_row", call(bi_tensor_sum_to, {t, L({I(1), I(cols)})}).value);
    want("sum_to_col", call(bi_tensor_sum_to, {t, L({I(rows), I(1)})}).value);
    want("sum_to_one", call(bi_tensor_sum_to, {t, L({I(1)})}).value);
    Value norm = call(bi_tensor_norm, {t}).value;
    Value argmax = call(bi_tensor_argmax, {t, S("bytes")}).value;
    // The centres are rows 3 to 9 of t itself, the script's a[3:10]. Row 5, for example, lies at
    // distance 0 from centre 2.
    Value centres = T({7, cols}, std::vector<float>(d.begin() + 3 * cols, d.begin() + 10 * cols));
    Value nearest = call(bi_tensor_nearest, {t, centres}).value;
    // accumulate adds one number at a time in float32, which fixes the order; np.sum may add in
    // pairs and end on other bits. softmax subtracts the row's largest value in float32, then
    // takes exp and the sum in double and rounds at the end. For log_softmax the log of the sum is
    // rounded to float before it is subtracted. The norm squares and adds in double.
    auto ran = python(R"(
import sys, math
import numpy as np
F = np.float32
rows, cols = 300, 257
def softmax(a, log):
    out = np.empty_like(a)
    for r in range(a.shape[0]):
        x = a[r]
        m = x[0]
        for v in x:
            if v > m: m = v
        d = [float(F(v - m)) for v in x]
        s = 0.0
        for e in d: s += math.exp(e)
        if log:
            l = F(math.log(s))
            out[r] = [F(F(e) - l) for e in d]
        else:
            out[r] = [F(math.exp(e) / s) for e in d]
    return out
for line in sys.stdin:
    what, fin, fout = line.split()
    a = np.fromfile(fin, dtype=np.float32).reshape(rows, cols)
    kind, _, axis = what.partition('_')
    if what.startswith('sum_to'): pass
    elif kind in ('sum', 'mean', 'max'):
        acc = np.maximum.accumulate if kind == 'max' else np.add.accumulate
        if axis == 'all': r = acc(a.ravel(), dtype=np.float32)[-1:]; n = a.size
        elif axis == '0': r = acc(a, axis=0, dtype=np.float32)[-1]; n = rows
        else: r = acc(a, axis=1, dtype=np.float32)[:, -1]; n = cols
        if kind == 'mean': r = (r / F(n)).astype(np.float32)
    elif what == 'softmax': r = softmax(a, False)
    elif what == 'log_softmax': r = softmax(a, True)
    if what == 'sum_to_row': r = np.add.accumulate(a, axis=0, dtype=np.float32)[-1]
    elif what == 'sum_to_col': r = np.add.accumulate(a, axis=1, dtype=np.float32)[:, -1]
    elif what == 'sum_to_one': r = np.add.accumulate(a.ravel(), dtype=np.float32)[-1:]
    elif what == 'norm':
        print(repr(math.sqrt(np.add.accumulate(a.ravel().astype(np.float64) ** 2)[-1])))
        print(' '.join(str(int(i)) for i in np.argmax(a, axis=1)))
        c = a[3:10]
        near = []
        for r in range(rows):
            d = np.zeros(7, dtype=np.float32)
            for k in range(cols):
                e = (a[r, k] - c[:, k]).astype(np.float32)
                d = (d + e * e).astype(np.float32)
            near.append(int(np.argmin(d)))
        print(' '.join(map(str, near)))
        continue
    np.asarray(r, dtype=np.float32).tofile(fout)
)", manifest + "norm " + fm + " -\n");
    // The text is read through ran below, so a failed script has to stop the test here.
    ASSERT_TRUE(ran);
    for (const auto& o : outs) expect_same_bits(data_of(o.got), Exchange::get(o.file), o.label);
    std::istringstream lines(*ran);
    std::string line;
    std::getline(lines, line);
    // repr writes a double so that it reads back exactly, which is why the norm is compared with
    // no tolerance.
    EXPECT_EQ(norm.as_real(), std::stod(line)) << "norm";
    std::getline(lines, line);
    std::string got;
    const auto& ab = argmax.as_bytes();
    // Each index takes four bytes, low byte first. The two low bytes are enough below 65536: 256
    // is stored as 0, 1 and read back as 0 | 1 << 8.
    for (size_t i = 0; i < ab.size(); i += 4) {
        if (i) got += ' ';
        got += std::to_string(ab[i] | ab[i + 1] << 8);
    }
    EXPECT_EQ(got, line) << "argmax";
    std::getline(lines, line);
    got.clear();
    const auto& nb = nearest.as_bytes();
    // With seven centres the index is at most 6, so the lowest byte is enough.
    for (size_t i = 0; i < nb.size(); i += 4) {
        if (i) got += ' ';
        got += std::to_string(nb[i]);
    }
    EXPECT_EQ(got, line) << "nearest";
}

TEST(TensorReduce, EdgeCases) {
    Value m = T({2, 2}, {1, 2, 3, 4});
    EXPECT_EQ(data_of(call(bi_tensor_sum, {m}).value), std::vector<float>{10});
    EXPECT_EQ(data_of(call(bi_tensor_sum, {m, Value{}}).value), std::vector<float>{10});
    EXPECT_EQ(shape_of(call(bi_tensor_sum, {m, I(0)}).value), std::vector<int64_t>{2});
    // Axis 1 keeps a column of width one, so the result broadcasts against m again; axis 0 gives a
    // plain vector, which broadcasts as a row.
    EXPECT_EQ(shape_of(call(bi_tensor_sum, {m, I(1)}).value), (std::vector<int64_t>{2, 1}));
    // A NaN does not win a maximum, and with nothing but NaNs the result is -infinity, the maximum
    // of no numbers.
    EXPECT_EQ(data_of(call(bi_tensor_max, {T({2}, {NAN, NAN})}).value)[0], -INFINITY);
    EXPECT_EQ(data_of(call(bi_tensor_max, {T({2}, {NAN, 1})}).value)[0], 1.0f);

    // A later value must be strictly greater to win, so ties keep the lower index. That comparison
    // is false for NaN: one in the middle is passed over, and one in front can't be beaten.
    EXPECT_EQ(call(bi_tensor_argmax, {T({3}, {1, 3, 3})}).value.to_text(), "1");
    EXPECT_EQ(call(bi_tensor_argmax, {T({3}, {NAN, 3, 3})}).value.to_text(), "0") << "a NaN first keeps index 0";
    EXPECT_EQ(call(bi_tensor_argmax, {T({3}, {1, NAN, 3})}).value.to_text(), "2");
    EXPECT_EQ(call(bi_tensor_argmax, {m, S("list")}).value.to_text(), "[1, 1]");

    Value t43 = T({4, 3}, std::vector<float>(12, 1.0f));
    EXPECT_EQ(call(bi_tensor_sum_to, {t43, L({I(4), I(3)})}).value.object, t43.object) << "its own shape: itself";
    EXPECT_EQ(shape_of(call(bi_tensor_sum_to, {t43, L({I(3)})}).value), std::vector<int64_t>{3});
    EXPECT_EQ(data_of(call(bi_tensor_sum_to, {t43, L({I(1), I(1)})}).value), std::vector<float>{12});

    // Ties are listed by lower index. k is held between 0 and the length, and a real k drops its
    // fraction: 10 gives 4 items, -1 none, 2.9 two.
    EXPECT_EQ(call(bi_tensor_topk, {T({4}, {1, 5, 5, 2}), I(3)}).value.to_text(), "[[1, 5.0], [2, 5.0], [3, 2.0]]");
    EXPECT_EQ(call(bi_tensor_topk, {T({4}, {1, 5, 5, 2}), I(10)}).value.as_list().size(), 4u);
    EXPECT_EQ(call(bi_tensor_topk, {T({4}, {1, 5, 5, 2}), I(-1)}).value.to_text(), "[]");
    EXPECT_EQ(call(bi_tensor_topk, {T({4}, {1, 5, 5, 2}), R(2.9)}).value.as_list().size(), 2u);

    Value y = T({3}, {1, 2, 3});
    // axpy writes y + a * x into y itself and returns that same object: 1 + 2 * 1 = 3 for the
    // first element.
    Call ax = call(bi_tensor_axpy, {y, I(2), T({3}, {1, 1, 1})});
    EXPECT_EQ(ax.value.object, y.object);
    EXPECT_EQ(data_of(y), (std::vector<float>{3, 4, 5}));

    // exp(1000) overflows a double, so the largest value has to be subtracted first: exp(0) / 2 =
    // 0.5.
    EXPECT_EQ(data_of(call(bi_tensor_softmax, {T({2}, {1000, 1000})}).value), (std::vector<float>{0.5f, 0.5f}));
    float ln2 = -float(std::log(2.0));
    EXPECT_EQ(data_of(call(bi_tensor_log_softmax, {T({2}, {0, 0})}).value), (std::vector<float>{ln2, ln2}));

    // The mean over one vector is its own softmax, so the log must match log_softmax. The -200
    // gives a probability near e^-203, too small for a float but not for a double. Floats near
    // -203 are about 1.5e-5 apart, so there the tolerance amounts to equality.
    Value row = T({3}, {0.5f, -200.0f, 3.0f});
    auto one = data_of(call(bi_tensor_log_mean_softmax, {L({row})}).value);
    auto ls = data_of(call(bi_tensor_log_softmax, {row}).value);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(one[i], ls[i], 1e-5) << i;
    // e^-3000 is 0 even in a double, and its log would be -infinity; a floor of 1e-300 holds the
    // result near -690.8.
    auto floor = data_of(call(bi_tensor_log_mean_softmax, {L({T({2}, {0, -3000})})}).value);
    EXPECT_EQ(floor[1], float(std::log(1e-300)));
    // Probabilities are averaged, not their logs: (0.5 + 1) / 2 = 0.75.
    auto mixed = data_of(call(bi_tensor_log_mean_softmax, {L({T({2}, {0, 0}), T({2}, {0, -3000})})}).value);
    EXPECT_EQ(mixed[0], float(std::log(0.75)));
    // The NaN pair is skipped, which leaves |1 - 2| = 1 and |4 - 1| = 3.
    EXPECT_DOUBLE_EQ(call(bi_tensor_max_abs_diff, {T({3}, {1, NAN, 4}), T({3}, {2, 0, 1})}).value.as_real(), 3.0);
}

TEST(TensorReduce, Messages) {
    struct Case {
        NativeFn fn;
        std::vector<Value> args;
        std::string error;
    };
    Value m = T({2, 3}, std::vector<float>(6, 1.0f));
    // The two topk rows share a [1, 4] tensor and show that k is checked before the shape.
    // max_abs_diff and axpy want equal shapes and do not broadcast, so [2, 3] with [6] and [3]
    // with [1, 3] fail in spite of equal element counts. An axis must be an integer: the real 1.0
    // is refused.
    const std::vector<Case> cases = {
        {bi_tensor_mean, {m, R(1.0)}, "tensor_mean(): axis is 0 (down the columns) or 1 (along each row)"},
        {bi_tensor_sum, {m, I(2)}, "tensor_sum(): axis is 0 (down the columns) or 1 (along each row)"},
        {bi_tensor_max, {S("x")}, "tensor_max() wants a tensor for the first argument, got a string"},
        {bi_tensor_sum_to, {T({4, 3}, std::vector<float>(12)), L({I(2)})}, "tensor_sum_to(): [4, 3] does not broadcast from [2]"},
        {bi_tensor_sum_to, {m, I(2)}, "tensor_sum_to() wants a shape: a list like [3] or [2, 4]"},
        {bi_tensor_max_abs_diff, {m, T({6}, std::vector<float>(6))}, "tensor_max_abs_diff(): [2, 3] and [6]"},
        {bi_tensor_max_abs_diff, {m, I(1)}, "tensor_max_abs_diff() wants a tensor for b, got a int"},
        {bi_tensor_nearest, {m, T({5, 4}, std::vector<float>(20))}, "tensor_nearest(): X [N, D] and C [K, D]"},
        {bi_tensor_nearest, {I(1), m}, "tensor_nearest() wants a tensor for its argument, got a int"},
        {bi_tensor_topk, {T({1, 4}, std::vector<float>(4)), S("3")}, "tensor_topk(): k is a number"},
        {bi_tensor_topk, {T({1, 4}, std::vector<float>(4)), I(3)}, "tensor_topk(): a vector"},
        {bi_tensor_axpy, {T({3}, std::vector<float>(3)), I(2), T({1, 3}, std::vector<float>(3))},
         "tensor_axpy(): y is [3], x is [1, 3]"},
        {bi_tensor_axpy, {m, S("a"), m}, "tensor_axpy() wants a number for a, got a string"},
        {bi_tensor_log_mean_softmax, {L({})}, "tensor_log_mean_softmax(): a list of vectors"},
        {bi_tensor_log_mean_softmax, {L({m})}, "tensor_log_mean_softmax(): vectors"},
        {bi_tensor_log_mean_softmax, {L({T({3}, std::vector<float>(3)), T({4}, std::vector<float>(4))})},
         "tensor_log_mean_softmax(): vectors of one length"},
        {bi_tensor_log_mean_softmax, {L({T({3}, std::vector<float>(3)), I(1)})},
         "tensor_log_mean_softmax() wants a tensor for each item, got a int"},
        {bi_tensor_softmax, {T({2, 2, 2}, std::vector<float>(8))},
         "tensor_softmax() wants a tensor of 1 or 2 dimensions for its argument, got shape [2, 2, 2]"},
    };
    for (const auto& c : cases) {
        Call r = call(c.fn, c.args);
        EXPECT_EQ(r.error, c.error);
        EXPECT_TRUE(r.value.is_nil()) << c.error;
    }
    // A refused axpy changes nothing.
    Value y = T({3}, {1, 2, 3});
    // y is passed as x too, and the bad a must be found before the first write, or y would already
    // be changed.
    call(bi_tensor_axpy, {y, S("a"), y});
    EXPECT_EQ(data_of(y), (std::vector<float>{1, 2, 3}));
}
