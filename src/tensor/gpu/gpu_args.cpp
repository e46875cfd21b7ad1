/*
 * Turns the values a script passes into what a launch needs: tensors on the card, shapes, number
 * buffers and the sizes of an attention call. The checks build on one another, from tensor to
 * matrix to a q, k, v triple, and pass the same keep list down. A failed check returns null, false
 * or -1, and the caller is expected to stop there. Functions that read args at a fixed offset
 * without a size test rely on the builtin having been called with enough arguments.
 */
#include "tensor/gpu/gpu_args.h"

#include "tensor/gpu/gpu_rows.h"

namespace ovex::userland::velth {

const TensorObj* want_tensor_arg(const Value& v, std::vector<Value>& keep, std::string& err, const char* name,
                                 const char* what) {
    // The four-argument overload checks the value itself; this one adds the upload.
    if (!want_tensor_arg(v, err, name, what)) return nullptr;
    const TensorObj* t = tensor_of(v);
    if (t->gpu) return t;
    Value up = tensor_to_gpu(v, err);
    const TensorObj* u = tensor_of(up);
    if (!u || !u->gpu) return nullptr;
    // u points to the tensor that up refers to. Without this entry the copy would be released on
    // return and u would dangle.
    keep.push_back(std::move(up));
    return u;
}

const TensorObj* want_matrix_arg(const Value& v, std::vector<Value>& keep, std::string& err, const char* name,
                                 const char* what) {
    const TensorObj* t = want_tensor_arg(v, keep, err, name, what);
    if (!t) return nullptr;
    if (t->shape.size() == 2) return t;
    err = std::string(name) + "() wants a matrix [rows, cols] for " + what + ", got shape " + shape_text(t->shape);
    return nullptr;
}

bool want_shape_arg(const Value& v, std::vector<int64_t>& out, std::string& err, const char* name) {
    // On failure out may hold the dimensions read so far: [2, 0] leaves it with just 2.
    out.clear();
    if (v.tag != ValueTag::List || v.as_list().empty() || v.as_list().size() > 2) {
        err = std::string(name) + "() wants a shape: a list like [3] or [2, 4]";
        return false;
    }
    for (const auto& item : v.as_list()) {
        if (item.tag != ValueTag::Int || item.payload.i < 1) {
            err = std::string(name) + "(): each dimension is a whole number above 0";
            return false;
        }
        out.push_back(item.payload.i);
    }
    return shape_within_cap(out, err, name);
}

std::shared_ptr<GpuBuffer> want_targets_arg(const Value& v, int64_t rows, int64_t classes, std::string& err,
                                            const char* name) {
    uint64_t count = 0;
    auto buffer = rows_buffer(v, classes, count, err, name);
    if (!buffer) return nullptr;
    // One class number is needed for each row, so 3 targets for 4 rows are refused even if all of
    // them are valid.
    if (int64_t(count) != rows) {
        err = std::string(name) + "(): " + std::to_string(count) + " targets for " + std::to_string(rows) + " rows";
        return nullptr;
    }
    return buffer;
}

int want_activation_arg(const std::vector<Value>& args, size_t index, std::string& err, const char* name) {
    // 0 is a valid answer here, so a caller tests for a negative result. The value true is not
    // accepted, although false is.
    if (index >= args.size()) return 0;
    const Value& v = args[index];
    if (v.tag == ValueTag::Nil || (v.tag == ValueTag::Bool && !v.payload.b)) return 0;
    if (v.tag == ValueTag::String && v.as_string() == "none") return 0;
    if (v.tag == ValueTag::String && v.as_string() == "gelu") return 1;
    err = std::string(name) + "(): the activation is nil, \"none\" or \"gelu\"";
    return -1;
}

bool want_qkv_args(const std::vector<Value>& args, size_t index, std::vector<Value>& keep,
                   const TensorObj* (&qkv)[3], std::string& err, const char* name) {
    static const char* const words[] = {"q", "k", "v"};
    for (size_t i = 0; i < 3; ++i) {
        qkv[i] = want_matrix_arg(args[index + i], keep, err, name, words[i]);
        if (!qkv[i]) return false;
    }
    // Comparing k and v with q is enough to make all three equal.
    if (qkv[1]->shape != qkv[0]->shape || qkv[2]->shape != qkv[0]->shape) {
        err = std::string(name) + "(): q, k and v must have the same shape";
        return false;
    }
    return true;
}

namespace {

// An int of at least 1 that divides `whole`.
bool divides(const Value& v, int64_t whole) {
    // The test for at least 1 comes first, so % never sees a zero divisor. A whole of 0 is divided
    // by any such number, which lets a tensor without rows through with B = 0.
    return v.tag == ValueTag::Int && v.payload.i >= 1 && whole % v.payload.i == 0;
}

}  // namespace

bool attention_shape(const std::vector<int64_t>& shape, const Value& heads, const Value& length, int64_t width,
                     AttnShape& out, std::string& err, const char* name) {
    int64_t rows = shape.empty() ? 0 : shape[0];
    if (!divides(heads, width)) {
        err = std::string(name) + "(): heads must divide the width " + std::to_string(width);
        return false;
    }
    if (!divides(length, rows)) {
        err = std::string(name) + "(): the sequence length must divide the rows " + std::to_string(rows);
        return false;
    }
    int64_t T = length.payload.i, H = heads.payload.i;
    // 12 rows of width 8 with length 4 and 2 heads give B = 3, T = Tk = 4, W = 8, H = 2 and D = 4.
    out = AttnShape{rows / T, T, T, width, H, width / H};
    return true;
}

// Reads six arguments from index on: q, k, v, the heads, M (q's rows per sequence) and N (k's rows
// per sequence).
bool cross_attention_shape(const std::vector<Value>& args, size_t index, std::vector<Value>& keep,
                           const TensorObj* (&qkv)[3], AttnShape& out, std::string& err, const char* name) {
    static const char* const words[] = {"q", "k", "v"};
    for (size_t i = 0; i < 3; ++i) {
        qkv[i] = want_matrix_arg(args[index + i], keep, err, name, words[i]);
        if (!qkv[i]) return false;
    }
    const auto &q = qkv[0]->shape, &k = qkv[1]->shape;
    if (qkv[2]->shape != k || q[1] != k[1]) {
        err = std::string(name) + "(): k and v must have the same shape, and q's width";
        return false;
    }
    int64_t W = q[1];
    if (!divides(args[index + 3], W)) {
        err = std::string(name) + "(): heads must divide the width " + std::to_string(W);
        return false;
    }
    if (!divides(args[index + 4], q[0])) {
        err = std::string(name) + "(): M must divide q's rows " + std::to_string(q[0]);
        return false;
    }
    if (!divides(args[index + 5], k[0])) {
        err = std::string(name) + "(): N must divide k's rows " + std::to_string(k[0]);
        return false;
    }
    int64_t H = args[index + 3].payload.i, M = args[index + 4].payload.i, N = args[index + 5].payload.i;
    // M and N may differ, but the number of sequences may not: 6 rows with M = 3 and 10 rows with
    // N = 5 both hold 2.
    if (q[0] / M != k[0] / N) {
        err = std::string(name) + "(): q holds " + std::to_string(q[0] / M) + " sequences, k holds " +
              std::to_string(k[0] / N);
        return false;
    }
    out = AttnShape{q[0] / M, M, N, W, H, W / H};
    return true;
}

bool want_lens_arg(const std::vector<Value>& args, size_t index, const AttnShape& shape,
                   std::shared_ptr<GpuBuffer>& lens, std::string& err, const char* name) {
    // Cleared first, so null comes back both for no lengths and for an error; only the return
    // value tells them apart.
    lens = nullptr;
    if (index >= args.size() || args[index].tag == ValueTag::Nil) return true;
    const Value& v = args[index];
    if (v.tag != ValueTag::List || int64_t(v.as_list().size()) != shape.B) {
        err = std::string(name) + "(): lens is a list of " + std::to_string(shape.B) + " lengths, one a sequence";
        return false;
    }
    for (const auto& item : v.as_list())
        if (item.tag != ValueTag::Int || item.payload.i < 1 || item.payload.i > shape.T) {
            err = std::string(name) + "(): a length is a whole number from 1 to " + std::to_string(shape.T) +
                  ", got " + item.to_text();
            return false;
        }
    uint64_t count = 0;
    // The bound is exclusive, as with class numbers, so T + 1 lets a full length of T through.
    lens = rows_buffer(v, shape.T + 1, count, err, name);
    return lens != nullptr;
}

}  // namespace ovex::userland::velth
