// Reductions and row operations. Every sum runs strictly in index order on
// the calling thread, so the last bits never depend on the machine.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/decimal/decimal.h"
#include "tensor/tensor_builtins.h"

namespace ovex::userland::velth {

namespace {

// Reduces tensors of one or two dimensions to sums, means, maxima, positions and distances, and
// computes softmax row by row. The builtins check their arguments before computing and report a
// refusal by filling err and returning an empty Value. Where rows matter, rows_of gives the row
// and column counts and the loops walk the data as a row-major matrix. Results go into new
// tensors, numbers, lists or packed bytes, except that tensor_axpy writes into its first argument.
struct Rows {
    int64_t rows, cols;
};

// A vector of n counts as one row of n columns, so the row loops need no separate case for it.
Rows rows_of(const TensorObj& t) { return {t.shape.size() == 2 ? t.shape[0] : 1, t.shape.back()}; }

// Lowest byte first, the order in which read_rows puts the bytes together: 258 becomes 2, 1, 0, 0.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
}

// kind is 0 for sum, 1 for mean and 2 for max. For [[1, 2, 3], [4, 5, 6]] the sum without an axis
// is 21 in shape [1], axis 0 gives 5, 7, 9 in shape [3], and axis 1 gives 6, 15 in shape [2, 1].
Value reduce_axis(std::vector<Value>& args, std::string& err, const char* name, int kind) {
    if (!want_flat_tensor_arg(args[0], err, name, "the first argument")) return Value{};
    const TensorObj& t = *tensor_of(args[0]);
    auto [rows, cols] = rows_of(t);
    const float* d = t.data.data();
    // The start value must not affect the result: 0 for adding, and minus infinity for max, since
    // starting at 0 would hide a row of negative numbers.
    const float start = kind == 2 ? -INFINITY : 0.0f;
    auto take = [kind](float& acc, float x) {
        if (kind == 2) {
            if (x > acc) acc = x;
        } else {
            acc += x;
        }
    };
    if (args.size() < 2 || args[1].is_nil()) {
        float acc = start;
        for (float x : t.data) take(acc, x);
        if (kind == 1) acc /= float(t.data.size());
        return tensor_value({1}, {acc});
    }
    // The tag is tested before payload.i is read, so a real 1.0 is refused as an axis.
    if (args[1].tag != ValueTag::Int || (args[1].payload.i != 0 && args[1].payload.i != 1)) {
        err = std::string(name) + "(): axis is 0 (down the columns) or 1 (along each row)";
        return Value{};
    }
    if (args[1].payload.i == 0) {
        std::vector<float> acc(size_t(cols), start);
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < cols; ++c) take(acc[size_t(c)], d[r * cols + c]);
        if (kind == 1)
            for (auto& a : acc) a /= float(rows);
        // One dimension is enough here: broadcast_mode stretches [cols] back over [rows, cols] as
        // a row.
        return tensor_value({cols}, std::move(acc));
    }
    std::vector<float> acc(size_t(rows), start);
    // Eight rows at a time: each row is still taken left to right, but the
    // eight chains of dependent adds overlap instead of waiting on one another.
    constexpr int64_t kLanes = 8;
    int64_t r = 0;
    // Takes full groups of eight and leaves the rest to the plain loop below: 19 rows make two
    // groups, then rows 16 to 18 singly. Both loops add a row in the same order, so a row's sum
    // does not depend on which loop took it.
    for (; r + kLanes <= rows; r += kLanes) {
        float a[kLanes];
        const float* row[kLanes];
        for (int64_t k = 0; k < kLanes; ++k) {
            a[k] = start;
            row[k] = d + (r + k) * cols;
        }
        for (int64_t c = 0; c < cols; ++c)
            for (int64_t k = 0; k < kLanes; ++k) take(a[k], row[k][c]);
        for (int64_t k = 0; k < kLanes; ++k) acc[size_t(r + k)] = a[k];
    }
    for (; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) take(acc[size_t(r)], d[r * cols + c]);
    if (kind == 1)
        for (auto& a : acc) a /= float(cols);
    // The trailing 1 marks this as a column. A plain [rows] would be matched against the columns
    // when combined with the original tensor.
    return tensor_value({rows, 1}, std::move(acc));
}

// Each row is shifted by its maximum m before exp, so the largest exponent is 0 and large inputs
// do not overflow. For [1000, 1001], m is 1001, the exponentials are about 0.3679 and 1, s is
// 1.3679, and the results are about 0.2689 and 0.7311.
Value softmax_rows(std::vector<Value>& args, std::string& err, const char* name, bool log_form) {
    if (!want_flat_tensor_arg(args[0], err, name, "its argument")) return Value{};
    const TensorObj& t = *tensor_of(args[0]);
    auto [rows, cols] = rows_of(t);
    std::vector<float> out = tensor_buffer(t.data.size());
    std::vector<double> e(log_form ? 0 : size_t(cols));
    for (int64_t r = 0; r < rows; ++r) {
        const float* x = t.data.data() + r * cols;
        float* o = out.data() + r * cols;
        float m = x[0];
        for (int64_t c = 0; c < cols; ++c)
            if (x[c] > m) m = x[c];
        double s = 0;
        if (log_form) {
            for (int64_t c = 0; c < cols; ++c) s += std::exp(double(x[c] - m));
            float l = float(std::log(s));
            // Working with the shifted input, not with log of the softmax, keeps far-off entries
            // finite: one 200 below the maximum yields about -200, whereas its probability rounds
            // to 0 as a float.
            for (int64_t c = 0; c < cols; ++c) o[c] = (x[c] - m) - l;
        } else {
            // The second pass divides the same exponentials, so they are kept
            // rather than computed again.
            for (int64_t c = 0; c < cols; ++c) s += (e[size_t(c)] = std::exp(double(x[c] - m)));
            for (int64_t c = 0; c < cols; ++c) o[c] = float(e[size_t(c)] / s);
        }
    }
    return tensor_value(std::vector<int64_t>(t.shape), std::move(out));
}

}  // namespace

Value bi_tensor_sum(Vm&, std::vector<Value>& args, std::string& err) { return reduce_axis(args, err, "tensor_sum", 0); }
Value bi_tensor_mean(Vm&, std::vector<Value>& args, std::string& err) { return reduce_axis(args, err, "tensor_mean", 1); }
Value bi_tensor_max(Vm&, std::vector<Value>& args, std::string& err) { return reduce_axis(args, err, "tensor_max", 2); }

Value bi_tensor_softmax(Vm&, std::vector<Value>& args, std::string& err) {
    return softmax_rows(args, err, "tensor_softmax", false);
}
Value bi_tensor_log_softmax(Vm&, std::vector<Value>& args, std::string& err) {
    return softmax_rows(args, err, "tensor_log_softmax", true);
}

// Finds the column of the largest value in each row. The strict comparison keeps the first of
// equals, so [2, 5, 5] gives 1.
Value bi_tensor_argmax(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_flat_tensor_arg(args[0], err, "tensor_argmax", "its argument")) return Value{};
    const TensorObj& t = *tensor_of(args[0]);
    auto [rows, cols] = rows_of(t);
    std::vector<int64_t> best(size_t(rows), 0);
    for (int64_t r = 0; r < rows; ++r) {
        const float* x = t.data.data() + r * cols;
        int64_t b = 0;
        for (int64_t c = 1; c < cols; ++c)
            if (x[c] > x[b]) b = c;
        best[size_t(r)] = b;
    }
    // The packed form holds 4 bytes per row and can be passed on as row numbers wherever read_rows
    // is used, such as tensor_gather.
    if (args.size() > 1 && args[1].tag == ValueTag::String && args[1].as_string() == "bytes") {
        std::vector<uint8_t> out;
        out.reserve(best.size() * 4);
        for (int64_t b : best) put_u32(out, uint32_t(b));
        return make_bytes(std::move(out));
    }
    // The number of dimensions decides the result type, not the number of rows: a vector gives a
    // plain int, a [1, n] matrix a list of one.
    if (t.shape.size() == 1) return make_int(best[0]);
    std::vector<Value> out;
    out.reserve(best.size());
    for (int64_t b : best) out.push_back(make_int(b));
    return make_list(std::move(out));
}

// Undoes a broadcast: it adds up the elements of t that one element of the target would have been
// stretched over. For [[1, 2, 3], [4, 5, 6]], target [3] gives 5, 7, 9, target [2, 1] gives 6, 15,
// and target [1] gives 21.
Value bi_tensor_sum_to(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_flat_tensor_arg(args[0], err, "tensor_sum_to", "the first argument")) return Value{};
    std::vector<int64_t> target;
    if (!read_shape(args[1], target, err, "tensor_sum_to")) return Value{};
    const TensorObj& t = *tensor_of(args[0]);
    int mode = 0;
    // The tensor is passed as the larger side and the order is not tried the other way, so a
    // target larger than the tensor is refused.
    if (!broadcast_mode(t.shape, target, mode)) {
        err = "tensor_sum_to(): " + shape_text(t.shape) + " does not broadcast from " + shape_text(target);
        return Value{};
    }
    // Equal shapes leave nothing to add up, so the argument itself is returned.
    if (mode == 0) return args[0];
    auto [rows, cols] = rows_of(t);
    const float* d = t.data.data();
    std::vector<float> out;
    if (mode == 1) {
        float s = 0;
        for (float x : t.data) s += x;
        out.assign(1, s);
    } else if (mode == 2) {
        out.assign(size_t(cols), 0.0f);
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < cols; ++c) out[size_t(c)] += d[r * cols + c];
    } else {
        out.assign(size_t(rows), 0.0f);
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < cols; ++c) out[size_t(r)] += d[r * cols + c];
    }
    // The result keeps the shape as asked for: targets [3] and [1, 3] hold the same numbers in
    // different shapes.
    return tensor_value(std::move(target), std::move(out));
}

// Square root of the sum of squares, so 3 and 4 give 5. Squaring in double matters: a float near
// 1e30 has a square near 1e60, beyond the range of float.
Value bi_tensor_norm(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_flat_tensor_arg(args[0], err, "tensor_norm", "its argument")) return Value{};
    double s = 0;
    for (float x : tensor_of(args[0])->data) s += double(x) * double(x);
    return make_real(std::sqrt(s));
}

// Returns the largest absolute gap between matching elements: [1, 5] against [2, 2] gives 3. The
// shapes must be identical; nothing is broadcast.
Value bi_tensor_max_abs_diff(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_flat_tensor_arg(args[0], err, "tensor_max_abs_diff", "a")) return Value{};
    if (!want_flat_tensor_arg(args[1], err, "tensor_max_abs_diff", "b")) return Value{};
    const TensorObj& a = *tensor_of(args[0]);
    const TensorObj& b = *tensor_of(args[1]);
    if (a.shape != b.shape) {
        err = "tensor_max_abs_diff(): " + shape_text(a.shape) + " and " + shape_text(b.shape);
        return Value{};
    }
    float d = 0;
    for (size_t i = 0; i < a.data.size(); ++i) {
        float e = std::fabs(a.data[i] - b.data[i]);
        if (e > d) d = e;
    }
    return make_real(double(d));
}

// For each row of the first tensor, finds the closest row of the second and returns its number as
// 4 packed bytes. Squared distances order rows as true distances do, so no root is taken: from (1,
// 1), row (0, 0) is at 2 and row (1, 3) at 4, so the first wins. On a tie the lower row number
// stays.
Value bi_tensor_nearest(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_flat_tensor_arg(args[0], err, "tensor_nearest", "its argument")) return Value{};
    if (!want_flat_tensor_arg(args[1], err, "tensor_nearest", "its argument")) return Value{};
    const TensorObj& x = *tensor_of(args[0]);
    const TensorObj& c = *tensor_of(args[1]);
    auto [n, dim] = rows_of(x);
    auto [k, cdim] = rows_of(c);
    // The inner loop reads dim values from both sides, so unequal widths must be refused before
    // it.
    if (cdim != dim || k < 1) {
        err = "tensor_nearest(): X [N, D] and C [K, D]";
        return Value{};
    }
    std::vector<uint8_t> out;
    out.reserve(size_t(n) * 4);
    for (int64_t i = 0; i < n; ++i) {
        const float* xi = x.data.data() + i * dim;
        int64_t best = 0;
        float bestd = INFINITY;
        for (int64_t j = 0; j < k; ++j) {
            const float* cj = c.data.data() + j * dim;
            float d = 0;
            for (int64_t q = 0; q < dim; ++q) {
                float e = xi[q] - cj[q];
                d += e * e;
            }
            if (d < bestd) {
                best = j;
                bestd = d;
            }
        }
        put_u32(out, uint32_t(best));
    }
    return make_bytes(std::move(out));
}

Value bi_tensor_topk(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_tensor_arg(args[0], err, "tensor_topk", "its argument")) return Value{};
    const Value& kv = args[1];
    if (!kv.is_number()) {
        err = "tensor_topk(): k is a number";
        return Value{};
    }
    const TensorObj& t = *tensor_of(args[0]);
    if (t.shape.size() != 1) {
        err = "tensor_topk(): a vector";
        return Value{};
    }
    int64_t k = kv.tag == ValueTag::Decimal ? decimal_to_int(kv) : kv.to_int();
    int64_t n = t.shape[0];
    // Clamps k to 0..n, which partial_sort needs for its middle iterator: k of 10 on 4 values
    // returns 4 pairs, and a negative k returns an empty list.
    int64_t e = std::max<int64_t>(0, std::min(k, n));
    const float* v = t.data.data();
    std::vector<uint32_t> idx(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) idx[size_t(i)] = uint32_t(i);
    // Larger values come first and equal ones by lower index. partial_sort does not keep the order
    // of equals, so the index has to settle it: [3, 7, 7] with k = 2 gives indices 1 and 2.
    auto before = [v](uint32_t i, uint32_t j) { return v[i] == v[j] ? i < j : v[i] > v[j]; };
    // A heap selection of the first e, then a sort of what it kept.
    std::partial_sort(idx.begin(), idx.begin() + e, idx.end(), before);
    std::vector<Value> out;
    out.reserve(size_t(e));
    for (int64_t i = 0; i < e; ++i)
        out.push_back(make_list({make_int(idx[size_t(i)]), make_real(double(v[idx[size_t(i)]]))}));
    return make_list(std::move(out));
}

// Adds a times x to y in place and returns y, so y = [1, 2], a = 2 and x = [10, 20] leave y as
// [21, 42]. Everything is checked before the loop, and a refused call leaves y unchanged.
Value bi_tensor_axpy(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_flat_tensor_arg(args[0], err, "tensor_axpy", "y")) return Value{};
    if (!want_number_for(args[1], err, "tensor_axpy", "a")) return Value{};
    if (!want_flat_tensor_arg(args[2], err, "tensor_axpy", "x")) return Value{};
    TensorObj& y = *tensor_of(args[0]);
    const TensorObj& x = *tensor_of(args[2]);
    if (y.shape != x.shape) {
        err = "tensor_axpy(): y is " + shape_text(y.shape) + ", x is " + shape_text(x.shape);
        return Value{};
    }
    float a = float(number_of(args[1]));
    for (size_t i = 0; i < y.data.size(); ++i) {
        float p = a * x.data[i];
        y.data[i] = p + y.data[i];
    }
    return args[0];
}

// Averages the softmax probabilities of several vectors, then takes the log. For [0, 0] and [0, ln
// 3] the probabilities are 0.5, 0.5 and 0.25, 0.75, the means 0.375 and 0.625, and the results
// about -0.981 and -0.470.
Value bi_tensor_log_mean_softmax(Vm&, std::vector<Value>& args, std::string& err) {
    const auto& items = args[0].as_list();
    if (args[0].tag != ValueTag::List || items.empty()) {
        err = "tensor_log_mean_softmax(): a list of vectors";
        return Value{};
    }
    // Items on a device come to the host first, since this builtin does not
    // pass the dispatcher.
    std::vector<Value> host;
    host.reserve(items.size());
    for (const auto& item : items) {
        if (!want_tensor_arg(item, err, "tensor_log_mean_softmax", "each item")) return Value{};
        host.push_back(tensor_to_cpu(item, err));
        // A failed copy is recognised by its message alone, so err must be empty when this builtin
        // is entered.
        if (!err.empty()) return Value{};
    }
    const TensorObj& first = *tensor_of(host[0]);
    if (first.shape.size() != 1) {
        err = "tensor_log_mean_softmax(): vectors";
        return Value{};
    }
    for (const auto& item : host)
        if (tensor_of(item)->shape != first.shape) {
            err = "tensor_log_mean_softmax(): vectors of one length";
            return Value{};
        }
    size_t n = first.data.size();
    std::vector<double> acc(n, 0.0);
    for (const auto& item : host) {
        const auto& x = tensor_of(item)->data;
        // Lies below every finite float, so the first finite value replaces it.
        double m = -1e300;
        for (float v : x)
            if (double(v) > m) m = double(v);
        double s = 0;
        for (float v : x) s += std::exp(double(v) - m);
        for (size_t i = 0; i < n; ++i) acc[i] += std::exp(double(x[i]) - m) / s;
    }
    std::vector<float> out(n);
    double count = double(host.size());
    // The floor keeps the log finite when a mean probability has shrunk to 0: the result is then
    // about -690.8 and not minus infinity.
    for (size_t i = 0; i < n; ++i) out[i] = float(std::log(std::max(1e-300, acc[i] / count)));
    return tensor_value(std::vector<int64_t>(first.shape), std::move(out));
}

}  // namespace ovex::userland::velth
