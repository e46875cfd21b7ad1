// The interpreter's + - * /, unary minus, == and printing of tensors.
#include <cstdio>
#include <cstring>

#include "tensor/tensor.h"

namespace ovex::userland::velth {

namespace {

// Works element by element on float tensors stored row after row, for two tensors or a tensor and
// a number. tensor_arith hands GPU operands to the GPU path, refuses more than 2 dimensions, lets
// broadcast_mode decide how the smaller operand stretches over the larger, and fills a fresh
// buffer through by_op, which picks the loop built for the operator. Large results are cut into
// ranges for the thread pool, each range writing its own part of the output. Negation, equality
// and printing loop on the calling thread.
template <char Op>
inline float apply(float x, float y) {
    if constexpr (Op == '+') return x + y;
    else if constexpr (Op == '-') return x - y;
    else if constexpr (Op == '*') return x * y;
    else return x / y;
}

// out[i] = a[i] op b[i] over a run; the compiler vectorises the plain loop.
template <char Op>
void arith_rows(float* __restrict out, const float* __restrict a, const float* __restrict b, int64_t n) {
    for (int64_t i = 0; i < n; ++i) out[i] = apply<Op>(a[i], b[i]);
}

// out[i] = x[i] op s, or s op x[i] when the number is on the left.
template <char Op, bool NumberLeft>
void arith_scalar(float* __restrict out, const float* __restrict x, float s, int64_t n) {
    for (int64_t i = 0; i < n; ++i) out[i] = NumberLeft ? apply<Op>(s, x[i]) : apply<Op>(x[i], s);
}

// Fills rows r0 to r1 - 1 of out. The mode says how small is read: 0 row by row, 1 its single
// element, 2 the same row each time, 3 one element per row. BigLeft keeps the operands in their
// written order, which matters for - and /.
template <char Op, bool BigLeft>
void arith_row_range(float* out, const TensorObj& big, const TensorObj& small, int mode, int64_t cols,
                     int64_t r0, int64_t r1) {
    const float* bd = big.data.data();
    const float* sd = small.data.data();
    for (int64_t r = r0; r < r1; ++r) {
        float* o = out + r * cols;
        const float* x = bd + r * cols;
        if (mode == 0 || mode == 2) {
            const float* y = mode == 0 ? sd + r * cols : sd;
            if (BigLeft)
                arith_rows<Op>(o, x, y, cols);
            else
                arith_rows<Op>(o, y, x, cols);
        } else {
            float s = mode == 1 ? sd[0] : sd[r];
            arith_scalar<Op, !BigLeft>(o, x, s, cols);
        }
    }
}

// Rows are the unit of splitting and a vector counts as one row, so two vectors run as one piece
// whatever their length.
template <char Op>
void tensor_tensor(float* out, const TensorObj& big, const TensorObj& small, int mode, bool big_left) {
    int64_t rows = big.shape.size() == 2 ? big.shape[0] : 1;
    int64_t cols = big.shape.back();
    uint64_t pieces = pool_pieces(uint64_t(rows), uint64_t(rows) * uint64_t(cols), uint64_t{1} << 20);
    tensor_pool().run(unsigned(pieces), [&](unsigned p) {
        // Neighbouring pieces share a bound, so each row is done once with no gap: 10 rows in 4
        // pieces start at 0, 2, 5 and 7, and the last ends at 10.
        int64_t r0 = int64_t(p * uint64_t(rows) / pieces), r1 = int64_t((p + 1) * uint64_t(rows) / pieces);
        if (big_left)
            arith_row_range<Op, true>(out, big, small, mode, cols, r0, r1);
        else
            arith_row_range<Op, false>(out, big, small, mode, cols, r0, r1);
    });
}

// Splits by element rather than by row, so a long vector is shared out as well.
template <char Op>
void tensor_number(float* out, const TensorObj& t, float s, bool tensor_left) {
    int64_t n = int64_t(t.data.size());
    uint64_t pieces = pool_pieces(uint64_t(n), uint64_t(n), uint64_t{1} << 20);
    tensor_pool().run(unsigned(pieces), [&](unsigned p) {
        int64_t b = int64_t(p * uint64_t(n) / pieces), e = int64_t((p + 1) * uint64_t(n) / pieces);
        if (tensor_left)
            arith_scalar<Op, false>(out + b, t.data.data() + b, s, e - b);
        else
            arith_scalar<Op, true>(out + b, t.data.data() + b, s, e - b);
    });
}

// Turns the run-time operator into a template argument, so the choice is made once per call and
// not per element. Whatever is not +, - or * divides.
template <class F>
void by_op(char op, F&& f) {
    switch (op) {
        case '+': f.template operator()<'+'>(); break;
        case '-': f.template operator()<'-'>(); break;
        case '*': f.template operator()<'*'>(); break;
        default: f.template operator()<'/'>(); break;
    }
}

bool on_gpu(const Value& v) {
    const TensorObj* t = tensor_of(v);
    return t && t->gpu;
}

}  // namespace

// Tells whether b can be stretched to the shape of a, and how. Against a of [3, 4], b of [3, 4]
// gives mode 0, [1] or [1, 1] mode 1, [4] or [1, 4] mode 2, and [3, 1] mode 3. It looks in one
// direction, so a caller that accepts either order asks twice. A false answer leaves mode as it
// was.
bool broadcast_mode(const std::vector<int64_t>& a, const std::vector<int64_t>& b, int& mode) {
    if (a == b) {
        mode = 0;
        return true;
    }
    if (element_count(b) == 1) {
        mode = 1;
        return true;
    }
    if (a.size() == 2) {
        bool row = (b.size() == 1 && b[0] == a[1]) || (b.size() == 2 && b[0] == 1 && b[1] == a[1]);
        if (row) {
            mode = 2;
            return true;
        }
        if (b.size() == 2 && b[0] == a[0] && b[1] == 1) {
            mode = 3;
            return true;
        }
    }
    return false;
}

// At least one operand must be a tensor. On the host path a refusal returns false with err set and
// out untouched.
bool tensor_arith(char op, const Value& left, const Value& right, Value& out, std::string& err) {
    tensor_pool();
    const char* word = op == '+' ? "add" : op == '-' ? "subtract" : op == '*' ? "multiply" : "divide";
    if (on_gpu(left) || on_gpu(right)) return gpu_tensor_arith(op, left, right, out, err);
    const TensorObj* l = tensor_of(left);
    const TensorObj* r = tensor_of(right);
    if ((l && l->shape.size() > 2) || (r && r->shape.size() > 2)) {
        const TensorObj* deep = l && l->shape.size() > 2 ? l : r;
        err = std::string("cannot ") + word + " a tensor of shape " + shape_text(deep->shape) +
              ": tensors of 1 or 2 dimensions only";
        return false;
    }
    if (l && r) {
        int mode = 0;
        bool big_left = true;
        // The left operand is tried as the larger one first, so [1] + [1, 1] keeps the shape [1].
        if (!broadcast_mode(l->shape, r->shape, mode)) {
            if (!broadcast_mode(r->shape, l->shape, mode)) {
                err = std::string("cannot ") + word + " tensors of shapes " + shape_text(l->shape) + " and " +
                      shape_text(r->shape);
                return false;
            }
            big_left = false;
        }
        const TensorObj& big = big_left ? *l : *r;
        const TensorObj& small = big_left ? *r : *l;
        std::vector<float> data = tensor_buffer(big.data.size());
        by_op(op, [&]<char Op>() { tensor_tensor<Op>(data.data(), big, small, mode, big_left); });
        out = tensor_value(std::vector<int64_t>(big.shape), std::move(data));
        return true;
    }
    const Value& other = l ? right : left;
    if (!other.is_number()) {
        err = std::string("cannot ") + word + " a tensor and a " + type_name(other.tag);
        return false;
    }
    const TensorObj& t = l ? *l : *r;
    float s = float(number_of(other));
    std::vector<float> data = tensor_buffer(t.data.size());
    by_op(op, [&]<char Op>() { tensor_number<Op>(data.data(), t, s, l != nullptr); });
    out = tensor_value(std::vector<int64_t>(t.shape), std::move(data));
    return true;
}

Value tensor_negate(const Value& v) {
    const TensorObj& t = *tensor_of(v);
    std::vector<float> data = tensor_buffer(t.data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &t.data[i], 4);
        // Flipping the sign bit turns 0 into -0 and keeps the other bits of a NaN; computing 0 - x
        // would give +0 for x = 0.
        bits ^= 0x80000000u;
        std::memcpy(&data[i], &bits, 4);
    }
    return tensor_value(std::vector<int64_t>(t.shape), std::move(data));
}

bool tensor_equal(const Value& a, const Value& b) {
    const TensorObj* x = tensor_of(a);
    const TensorObj* y = tensor_of(b);
    // Shapes must match exactly, so [4] and [1, 4] differ even when they hold the same values.
    if (!x || !y || x->shape != y->shape) return false;
    // A GPU tensor whose values cannot be read is equal to nothing.
    std::vector<float> xs, ys;
    std::string err;
    if (x->gpu && !x->download(xs, err)) return false;
    if (y->gpu && !y->download(ys, err)) return false;
    const std::vector<float>& xv = x->gpu ? xs : x->data;
    const std::vector<float>& yv = y->gpu ? ys : y->data;
    if (xv.size() != yv.size()) return false;
    // This is float comparison: a NaN makes a tensor unequal even to itself, while 0 and -0 match.
    for (size_t i = 0; i < xv.size(); ++i)
        if (!(xv[i] == yv[i])) return false;
    return true;
}

std::string tensor_text(const Value& v) {
    const TensorObj& t = *tensor_of(v);
    // A GPU tensor prints its downloaded values; none when the card fails.
    std::vector<float> downloaded;
    if (t.gpu) downloaded = download_values(t);
    const std::vector<float>& values = t.gpu ? downloaded : t.data;
    std::string out = (t.gpu ? "<gpu tensor " : "<tensor ") + shape_text(t.shape) + ":";
    size_t n = values.size();
    char buf[40];
    for (size_t i = 0; i < n && i < 8; ++i) {
        std::snprintf(buf, sizeof buf, " %.6g", double(values[i]));
        out += buf;
    }
    // Ten values print as the first eight and the dots; exactly eight print without dots.
    if (n > 8) out += " ...";
    return out + ">";
}

}  // namespace ovex::userland::velth
