// The matrix product builtin and the fully connected layer with its
// gradient.
#include <cmath>

#include "tensor/tensor_builtins.h"
#include "tensor/tensor_kernels.h"

namespace ovex::userland::velth {

namespace {

// Checks the arguments of the builtins, runs their arithmetic and returns new tensors, or nil with
// err set. The forward layer gets x times w from the product builtin, then adds the bias and the
// optional GELU in place on that new result. The gradient goes the other way: it passes g back
// through the activation, sums it for the bias, and forms two transposed products with the same
// builtin. The pre tensor that the forward call can return is what the gradient call takes to undo
// the GELU.
bool flag(const std::vector<Value>& args, size_t i, bool absent) {
    return i < args.size() ? truthy(args[i]) : absent;
}

// 0: none, 1: GELU.
bool read_activation(const std::vector<Value>& args, size_t i, int& code, std::string& err,
                     const char* name) {
    code = 0;
    // A missing argument and a falsy one both mean no activation. A truthy value other than the
    // two known strings falls through to the error.
    if (i >= args.size() || !truthy(args[i])) return true;
    if (args[i].tag == ValueTag::String) {
        if (args[i].as_string() == "none") return true;
        if (args[i].as_string() == "gelu") {
            code = 1;
            return true;
        }
    }
    err = std::string(name) + "(): the activation is nil, \"none\" or \"gelu\"";
    return false;
}

// Finishes rows [first, end) of z in place. No row reads another, so separate ranges can run at
// once. pre is touched only when keep_pre is set, so it may otherwise point at nothing.
void linear_bias_rows(float* z, const float* bias, float* pre, int64_t out, int code, bool keep_pre,
                      int64_t first, int64_t end) {
    for (int64_t r = first; r < end; ++r) {
        float* zr = z + r * out;
        for (int64_t j = 0; j < out; ++j) {
            float c = zr[j] + bias[j];
            if (keep_pre) pre[r * out + j] = c;
            float y = c;
            if (code == 1) {
                // The tanh form of GELU, with tanh(t) written as 1 - 2 / (exp(2t) + 1) so that one
                // exp is enough. For c = 1, t is about 0.834, e about 5.30, the tanh 0.682 and y
                // 0.841. If e overflows to infinity the fraction becomes 0 and y is c; if e
                // underflows to 0, y is 0.
                float t = ((c * 0.044715f) * c * c + c) * 0.7978846f;
                float e = std::exp(t + t);
                y = (0.5f * c) * ((1.0f - 2.0f / (e + 1.0f)) + 1.0f);
            }
            zr[j] = y;
        }
    }
}

// Replaces the product builtin's name at the head of a message by another's.
void rename_error(std::string& err, const char* name) {
    // 13 is the length of "tensor_matmul"; a shorter or different message does not match and stays
    // as it is.
    if (err.compare(0, 13, "tensor_matmul") == 0) err = name + err.substr(13);
}

}  // namespace

Value bi_tensor_matmul(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_matrix_arg(args[0], err, "tensor_matmul", "a")) return Value{};
    if (!want_matrix_arg(args[1], err, "tensor_matmul", "b")) return Value{};
    const TensorObj& a = *tensor_of(args[0]);
    const TensorObj& b = *tensor_of(args[1]);
    bool ta = flag(args, 2, false), tb = flag(args, 3, false);
    auto inner_error = [&](std::vector<int64_t> as, std::vector<int64_t> bs) {
        err = "tensor_matmul(): " + shape_text(as) + " \xC2\xB7 " + shape_text(bs) +
              ": the inner sizes differ";
        return Value{};
    };
    // With only a transposed, matmul_tn reads a by strides and no transposed copy is made. For a
    // [4, 3] and b [4, 5], K is 4 and the result is [3, 5]. An error shows a's shape as the
    // product sees it, here [3, 4].
    if (ta && !tb) {
        int64_t K = a.shape[0], M = a.shape[1], N = b.shape[1];
        if (K != b.shape[0]) return inner_error({M, K}, b.shape);
        std::vector<float> c = tensor_buffer(static_cast<size_t>(M) * size_t(N));
        matmul_tn(a.data.data(), b.data.data(), c.data(), M, K, N);
        return tensor_value({M, N}, std::move(c));
    }
    // These own the transposed copies that ap and bp may point into, so they must live until
    // matmul returns.
    std::vector<float> at, bt;
    const float* ap = a.data.data();
    const float* bp = b.data.data();
    int64_t M = a.shape[0], K = a.shape[1], K2 = b.shape[0], N = b.shape[1];
    if (ta) {
        std::swap(M, K);
        at = transpose_data(a);
        ap = at.data();
    }
    if (tb) {
        std::swap(K2, N);
        bt = transpose_data(b);
        bp = bt.data();
    }
    if (K != K2) return inner_error({M, K}, {K2, N});
    std::vector<float> c = tensor_buffer(static_cast<size_t>(M) * size_t(N));
    matmul(ap, bp, c.data(), M, K, N);
    return tensor_value({M, N}, std::move(c));
}

Value bi_tensor_linear(Vm& vm, std::vector<Value>& args, std::string& err) {
    const char* name = "tensor_linear";
    if (!want_matrix_arg(args[0], err, name, "x")) return Value{};
    if (!want_matrix_arg(args[1], err, name, "w")) return Value{};
    if (!want_tensor_arg(args[2], err, name, "b")) return Value{};
    int code = 0;
    if (!read_activation(args, 3, code, err, name)) return Value{};
    // The values before activation are kept only for GELU; without it they would equal the output,
    // and the result is then a plain tensor rather than a list.
    bool keep_pre = code == 1 && flag(args, 4, false);
    const TensorObj& b = *tensor_of(args[2]);
    int64_t out = tensor_of(args[1])->shape[1];
    // Only the number of elements is compared, so a [1, out] matrix serves as a bias as well as a
    // vector.
    if (int64_t(b.data.size()) != out) {
        err = "tensor_linear(): the bias has " + std::to_string(b.data.size()) + " numbers for " +
              std::to_string(out) + " columns";
        return Value{};
    }
    std::vector<Value> product_args = {args[0], args[1]};
    Value z = bi_tensor_matmul(vm, product_args, err);
    if (z.is_nil()) {
        rename_error(err, name);
        return Value{};
    }
    // The product has just been made and z is its only holder, so the bias and activation can
    // overwrite it without changing an input.
    TensorObj& zt = *tensor_of(z);
    int64_t rows = zt.shape[0];
    std::vector<float> pre;
    if (keep_pre) pre.resize(zt.data.size());
    float* zd = zt.data.data();
    const float* bias = b.data.data();
    float* pd = pre.data();
    uint64_t work = uint64_t(zt.data.size()) * (code == 1 ? 24 : 2);
    uint64_t pieces = pool_pieces(uint64_t(rows), work, uint64_t{1} << 22);
    if (pieces <= 1) {
        linear_bias_rows(zd, bias, pd, out, code, keep_pre, 0, rows);
    } else {
        // Rounding up covers every row but can leave late pieces empty: 5 rows in 4 pieces give
        // chunks of 2, so piece 2 gets row 4 alone and piece 3 starts at 6, past the end, and is
        // skipped.
        int64_t chunk = (rows + int64_t(pieces) - 1) / int64_t(pieces);
        tensor_pool().run(unsigned(pieces), [&](unsigned p) {
            int64_t first = int64_t(p) * chunk;
            int64_t end = std::min(first + chunk, rows);
            if (first < end) linear_bias_rows(zd, bias, pd, out, code, keep_pre, first, end);
        });
    }
    if (!keep_pre) return z;
    Value pre_value = tensor_value(std::vector<int64_t>(zt.shape), std::move(pre));
    return make_list({z, pre_value});
}

Value bi_tensor_linear_grad(Vm& vm, std::vector<Value>& args, std::string& err) {
    const char* name = "tensor_linear_grad";
    if (!want_matrix_arg(args[0], err, name, "g")) return Value{};
    if (!want_matrix_arg(args[1], err, name, "x")) return Value{};
    if (!want_matrix_arg(args[2], err, name, "w")) return Value{};
    bool has_pre = args.size() > 3 && !args[3].is_nil();
    if (has_pre && !want_matrix_arg(args[3], err, name, "pre")) return Value{};
    const TensorObj& g = *tensor_of(args[0]);
    const TensorObj& x = *tensor_of(args[1]);
    const TensorObj& w = *tensor_of(args[2]);
    if (x.shape[1] != w.shape[0]) {
        err = "tensor_linear_grad(): " + shape_text(x.shape) + " \xC2\xB7 " + shape_text(w.shape) +
              ": the inner sizes differ";
        return Value{};
    }
    std::vector<int64_t> out_shape = {x.shape[0], w.shape[1]};
    if (g.shape != out_shape) {
        err = "tensor_linear_grad(): g is " + shape_text(g.shape) + ", the output " +
              shape_text(out_shape);
        return Value{};
    }
    if (has_pre && tensor_of(args[3])->shape != g.shape) {
        err = "tensor_linear_grad(): pre is " + shape_text(tensor_of(args[3])->shape) + ", g " +
              shape_text(g.shape);
        return Value{};
    }
    // Without pre the layer had no activation, and g is already the gradient at the product plus
    // bias.
    Value dz = args[0];
    if (has_pre) {
        std::vector<Value> grad_args = {args[3], args[0]};
        dz = bi_tensor_gelu_grad(vm, grad_args, err);
        if (dz.is_nil()) return Value{};
    }
    const TensorObj& d = *tensor_of(dz);
    int64_t rows = out_shape[0], out = out_shape[1];
    // The bias was added to every row, so its gradient is the column sums of dz, taken in row
    // order.
    std::vector<float> db(static_cast<size_t>(out), 0.0f);
    for (int64_t i = 0; i < rows; ++i) {
        const float* r = d.data.data() + i * out;
        for (int64_t j = 0; j < out; ++j) db[j] = r[j] + db[j];
    }
    Value dx, dw;
    if (flag(args, 4, true)) {
        // dx = dz times w transposed, which has the shape of x. Passing false for this flag skips
        // the product and leaves nil in its place in the list.
        std::vector<Value> a = {dz, args[2], make_bool(false), make_bool(true)};
        dx = bi_tensor_matmul(vm, a, err);
        if (dx.is_nil()) return Value{};
    }
    if (flag(args, 5, true)) {
        // dw = x transposed times dz, which has the shape of w.
        std::vector<Value> a = {args[1], dz, make_bool(true), make_bool(false)};
        dw = bi_tensor_matmul(vm, a, err);
        if (dw.is_nil()) return Value{};
    }
    return make_list({dx, dw, tensor_value({out}, std::move(db))});
}

}  // namespace ovex::userland::velth
