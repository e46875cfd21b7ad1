// The card's versions of the tensor builtins and operators: each reads its
// arguments through the GPU checks, takes its result block from the pool and
// ends in launches or device copies; results stay on the card.
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/decimal/decimal.h"
#include "core/vm/vm.h"
#include "tensor/gpu/gpu_args.h"
#include "tensor/gpu/gpu_launch.h"
#include "tensor/gpu/gpu_rows.h"
#include "tensor/gpu/gpu_versions.h"

// The codes of the kernels' unary functions and arithmetic, from the kernel text.
#define VELTH_TENSOR_CODES_ONLY
#include "tensor/gpu/velth_tensor.cu"
#undef VELTH_TENSOR_CODES_ONLY

namespace ovex::userland::velth {

namespace {

using Args = std::vector<Value>;


// Room for n floats; an empty tensor still gets one value's room.
std::shared_ptr<GpuBuffer> floats(uint64_t n, std::string& err) { return gpu_alloc((n ? n : 1) * 4, err); }

// Lets a builtin refuse in a single return: the message goes to err and the empty Value tells the
// caller that it failed.
Value fail(std::string& err, std::string text) {
    err = std::move(text);
    return Value{};
}

// Copies the shape, so an argument's own shape can be passed in, but gives the buffer away: the
// caller's pointer must not be used afterwards.
Value result(const std::vector<int64_t>& shape, std::shared_ptr<GpuBuffer>& buffer) {
    return make_gpu_tensor(std::vector<int64_t>(shape), std::move(buffer));
}

// Treats a one-dimensional tensor as a single row, so shape [5] becomes 1 row of 5 columns. Just
// the first two dimensions are read.
std::pair<uint64_t, uint64_t> rows_cols(const TensorObj& t) {
    if (t.shape.size() == 1) return {1, uint64_t(t.shape[0])};
    return {uint64_t(t.shape[0]), uint64_t(t.shape[1])};
}

// The tensor a builtin changes in place must already be on the card: an
// upload would change a copy and lose the update. Something other than a
// tensor is refused in the CPU version's words.
const TensorObj* want_gpu_target(const Value& v, std::string& err, const char* name) {
    if (!want_tensor_arg(v, err, name, "the first argument")) return nullptr;
    const TensorObj* t = tensor_of(v);
    if (t->gpu) return t;
    err = std::string(name) + "(): the tensor is on the CPU; it is changed in place, so move it to the GPU first";
    return nullptr;
}

// ---- element-wise ----

Value gpu_unary(Args& args, std::string& err, const char* name, int code, float p) {
    // Declared before the check and alive until the launch has been made, so whatever
    // want_tensor_arg stores in it outlasts the use of x's address.
    Args keep;
    const TensorObj* x = want_tensor_arg(args[0], keep, err, name, "its argument");
    if (!x) return Value{};
    uint64_t n = uint64_t(element_count(x->shape));
    auto out = floats(n, err);
    if (!out) return Value{};
    // The input block is only read from here and the output is a fresh one, so the argument keeps
    // its values. The parameter p travels with every code, though only tensor_pow passes something
    // other than 0.
    if (!launch_kernel("g_unary", grid_stride(n), block_256, err, x->gpu->address, out->address, n, int32_t(code), p))
        return Value{};
    return result(x->shape, out);
}

template <int Code>
Value unary_builtin(Vm&, Args& args, std::string& err) {
    // The code itself is the index, so these names must stand in the order of the kernel's codes.
    // Functions without an entry here, such as power and negate, call gpu_unary directly with
    // their own name.
    static constexpr const char* names[] = {"tensor_exp",  "tensor_log",  "tensor_tanh",      "tensor_sigmoid",
                                            "tensor_relu", "tensor_step", "tensor_gelu",      "tensor_gelu_grad",
                                            "tensor_sqrt", "tensor_abs"};
    return gpu_unary(args, err, names[Code], Code, 0.0f);
}

// The power is narrowed to a 32-bit float, since the kernel takes p in that form. The check comes
// first so that a bad power is refused before any block is taken from the pool.
Value g_pow(Vm&, Args& args, std::string& err) {
    if (!args[1].is_number()) return fail(err, "tensor_pow() wants a number for the power");
    return gpu_unary(args, err, "tensor_pow", kTensorPow, float(number_of(args[1])));
}

Value g_gelu_grad(Vm& vm, Args& args, std::string& err) {
    // The second argument is optional: without it this is the plain element-wise function, and
    // with it x and g go through a kernel of their own in one launch, with no intermediate tensor.
    if (args.size() < 2) return unary_builtin<kTensorGeluGrad>(vm, args, err);
    const char* name = "tensor_gelu_grad";
    Args keep;
    const TensorObj* x = want_tensor_arg(args[0], keep, err, name, "x");
    if (!x) return Value{};
    const TensorObj* g = want_tensor_arg(args[1], keep, err, name, "g");
    if (!g) return Value{};
    // One count n drives both inputs, so differing shapes are refused even when their element
    // counts agree, such as [2, 6] and [3, 4].
    if (x->shape != g->shape)
        return fail(err, "tensor_gelu_grad(): x is " + shape_text(x->shape) + ", g is " + shape_text(g->shape));
    uint64_t n = uint64_t(element_count(x->shape));
    auto out = floats(n, err);
    if (!out) return Value{};
    if (!launch_kernel("g_gelu_grad2", grid_stride(n), block_256, err, x->gpu->address, g->gpu->address,
                       out->address, n))
        return Value{};
    return result(x->shape, out);
}

Value g_axpy(Vm&, Args& args, std::string& err) {
    // y is fetched directly and not through the keep list, because the launch writes to its block
    // and the caller must see the change. x is only read, so it may go through the ordinary check.
    const TensorObj* y = tensor_of(args[0]);
    if (!y || !y->gpu) return fail(err, "tensor_axpy(): y is on the CPU and x on the GPU; move one");
    if (!args[1].is_number()) return fail(err, "tensor_axpy() wants a number for a");
    Args keep;
    const TensorObj* x = want_tensor_arg(args[2], keep, err, "tensor_axpy", "x");
    if (!x) return Value{};
    if (x->shape != y->shape)
        return fail(err, "tensor_axpy(): y is " + shape_text(y->shape) + ", x is " + shape_text(x->shape));
    uint64_t n = uint64_t(element_count(y->shape));
    float a = float(number_of(args[1]));
    if (!launch_kernel("g_axpy", grid_stride(n), block_256, err, y->gpu->address, a, x->gpu->address, n))
        return Value{};
    // Hands back the same value that came in, so the call can be chained without a new tensor
    // being made.
    return args[0];
}

// Takes w, g, m, v, step and lr, then optionally b1, b2, eps and wd. The kernel receives the
// addresses of the four tensors themselves and no output block, so the update happens in place and
// w is returned.
Value g_adam(Vm&, Args& args, std::string& err) {
    static const char* const names[] = {"w", "g", "m", "v"};
    const TensorObj* t[4];
    for (int i = 0; i < 4; ++i) {
        t[i] = tensor_of(args[size_t(i)]);
        if (!t[i] || !t[i]->gpu)
            return fail(err, std::string("tensor_adam(): ") + names[i] + " is not on the GPU; w, g, m and v must all be");
    }
    // The launch carries a single element count for all four blocks, so a smaller one would be run
    // past its end.
    for (int i = 1; i < 4; ++i)
        if (t[i]->shape != t[0]->shape) return fail(err, "tensor_adam(): w, g, m and v must have the same shape");
    // Step counts from 1 because at step 0 both powers below are 1, which would make the
    // correction terms c1 and c2 zero.
    if (args[4].tag != ValueTag::Int || args[4].payload.i < 1)
        return fail(err, "tensor_adam(): step is a whole number from 1");
    if (!args[5].is_number()) return fail(err, "tensor_adam() wants a number for lr");
    // A missing argument and one that is not a number are treated alike: both take the default,
    // without an error.
    auto optional = [&](size_t i, double fallback) {
        return i < args.size() && args[i].is_number() ? number_of(args[i]) : fallback;
    };
    double step = double(args[4].payload.i), lr = number_of(args[5]);
    double b1 = optional(6, 0.9), b2 = optional(7, 0.999), eps = optional(8, 1e-8), wd = optional(9, 0.0);
    // Computed in double and narrowed only at the launch, since 1 minus a number near 1 loses
    // digits in 32-bit floats. With the defaults, step 1 gives c1 = 0.1 and c2 = 0.001, and step 2
    // gives 0.19 and 0.001999.
    double c1 = 1.0 - std::pow(b1, step), c2 = 1.0 - std::pow(b2, step);
    uint64_t n = uint64_t(element_count(t[0]->shape));
    if (!launch_kernel("g_adam", grid_stride(n), block_256, err, t[0]->gpu->address, t[1]->gpu->address,
                       t[2]->gpu->address, t[3]->gpu->address, n, float(lr), float(b1), float(b2), float(eps),
                       float(wd), float(c1), float(c2)))
        return Value{};
    return args[0];
}

Value g_copy(Vm&, Args& args, std::string& err) {
    Args keep;
    const TensorObj* x = want_tensor_arg(args[0], keep, err, "tensor_copy", "its argument");
    if (!x) return Value{};
    auto buffer = copy_gpu_buffer(*x);
    // copy_gpu_buffer reports failure only by a null pointer and takes no err, so the message has
    // to be written here.
    if (!buffer) return fail(err, "tensor_copy(): the GPU copy failed");
    return result(x->shape, buffer);
}

// ---- creation ----

Value g_zeros(Vm&, Args& args, std::string& err) {
    std::vector<int64_t> shape;
    if (!want_shape_arg(args[0], shape, err, "tensor_zeros")) return Value{};
    uint64_t n = uint64_t(element_count(shape));
    auto out = floats(n, err);
    // The fill counts 32-bit words, not bytes, and a word of zero bits is 0.0f, so no kernel is
    // needed. The allocation comes first, which also makes the context current for this direct
    // backend call.
    if (!out || !gpu_context().backend->memset32(out->address, 0, n, err)) return Value{};
    return result(shape, out);
}

// Shared by tensor_full, which fills a new block, and tensor_fill, which overwrites an existing
// one. It does not make the context current, so the caller must have done so.
bool fill_launch(uint64_t address, float v, uint64_t n, std::string& err) {
    return launch_kernel("g_fill", grid_stride(n), block_256, err, address, v, n);
}

Value g_full(Vm&, Args& args, std::string& err) {
    std::vector<int64_t> shape;
    if (!want_shape_arg(args[0], shape, err, "tensor_full")) return Value{};
    if (!args[1].is_number()) return fail(err, "tensor_full() wants a number for the value");
    uint64_t n = uint64_t(element_count(shape));
    auto out = floats(n, err);
    // The short circuit matters: the fill reads out->address, which exists only when the
    // allocation succeeded.
    if (!out || !fill_launch(out->address, float(number_of(args[1])), n, err)) return Value{};
    return result(shape, out);
}

Value g_uniform(Vm&, Args& args, std::string& err) {
    std::vector<int64_t> shape;
    if (!want_shape_arg(args[0], shape, err, "tensor_uniform")) return Value{};
    if (!args[1].is_number() || !args[2].is_number())
        return fail(err, "tensor_uniform() wants numbers for lo and hi");
    if (args[3].tag != ValueTag::Int) return fail(err, "tensor_uniform() wants a whole number for the seed");
    // The span is taken in double before anything is narrowed, so lo = -1 and hi = 1 give 2. The
    // kernel gets both the double and the float forms of lo and span.
    double lo = number_of(args[1]), span = number_of(args[2]) - lo;
    // A negative seed is accepted and wraps to its unsigned 64-bit pattern, so -1 becomes 2^64 -
    // 1.
    uint64_t seed = uint64_t(args[3].payload.i), n = uint64_t(element_count(shape));
    auto out = floats(n, err);
    if (!out || !launch_kernel("g_uniform", grid_stride(n), block_256, err, out->address, seed, lo, span, float(lo),
                               float(span), n))
        return Value{};
    return result(shape, out);
}

Value g_fill(Vm&, Args& args, std::string& err) {
    const TensorObj* t = want_gpu_target(args[0], err, "tensor_fill");
    if (!t) return Value{};
    if (!args[1].is_number()) return fail(err, "tensor_fill() wants a number for the value");
    // No pool call precedes the launch, so make the context current here
    // (a worker thread may not have done any GPU work yet).
    if (!ensure_gpu(err)) return Value{};
    if (!fill_launch(t->gpu->address, float(number_of(args[1])), uint64_t(element_count(t->shape)), err)) return Value{};
    return args[0];
}

// ---- element access and reshaping ----

Value g_shape(Vm&, Args& args, std::string& err) {
    // Only the shape is wanted, and that is held on the host, so the type check is enough and no
    // device work follows.
    if (!want_tensor_arg(args[0], err, "tensor_shape", "its argument")) return Value{};
    std::vector<Value> dims;
    for (int64_t d : tensor_of(args[0])->shape) dims.push_back(make_int(d));
    return make_list(std::move(dims));
}

Value g_item(Vm&, Args& args, std::string& err) {
    Args keep;
    const TensorObj* t = want_tensor_arg(args[0], keep, err, "tensor_item", "its argument");
    if (!t) return Value{};
    // Any shape whose dimensions multiply to 1 qualifies, such as [1] or [1, 1]. Reading the value
    // brings it back to the host as a 32-bit float, widened only for the result.
    if (uint64_t(element_count(t->shape)) != 1)
        return fail(err, "tensor_item() wants a tensor of one element, got shape " + shape_text(t->shape));
    std::vector<float> v;
    if (!t->download(v, err)) return Value{};
    return make_real(double(v[0]));
}

// The element's offset, from the indices after the tensor; false with the
// message when the count or an index is wrong.
bool element_offset(const TensorObj& t, const Args& args, size_t extra, uint64_t& offset, std::string& err,
                    const char* name) {
    size_t d = t.shape.size();
    // One index for each dimension after the tensor itself; extra is 1 for tensor_set, whose last
    // argument is the new value. Checking the count first keeps the loop below from reading past
    // args.
    if (args.size() != d + 1 + extra) {
        err = std::string(name) + "(): a tensor of shape " + shape_text(t.shape) + " takes " + std::to_string(d) +
              " index(es)" + (extra ? " and a value" : "");
        return false;
    }
    offset = 0;
    for (size_t k = 0; k < d; ++k) {
        const Value& i = args[k + 1];
        if (i.tag != ValueTag::Int || i.payload.i < 0 || i.payload.i >= t.shape[k]) {
            err = std::string(name) + "(): index " + i.to_text() + " is outside 0.." + std::to_string(t.shape[k] - 1);
            return false;
        }
        // Builds the row-major position one dimension at a time. For shape [3, 4] and indices 2, 1
        // the offset goes 0, 2, then 2 * 4 + 1 = 9. As each index was checked against its own
        // dimension, the result stays within the tensor.
        offset = offset * uint64_t(t.shape[k]) + uint64_t(i.payload.i);
    }
    return true;
}

Value g_get(Vm&, Args& args, std::string& err) {
    Args keep;
    const TensorObj* t = want_tensor_arg(args[0], keep, err, "tensor_get", "the first argument");
    if (!t) return Value{};
    uint64_t offset = 0;
    if (!element_offset(*t, args, 0, offset, err, "tensor_get")) return Value{};
    float v = 0;
    // Offsets count floats and addresses count bytes, hence the factor 4. No pool allocation comes
    // before this copy, so the context is made current explicitly.
    if (!ensure_gpu(err) || !gpu_context().backend->copy_to_host(&v, t->gpu->address + 4 * offset, 4, err))
        return Value{};
    return make_real(double(v));
}

Value g_set(Vm&, Args& args, std::string& err) {
    const TensorObj* t = want_gpu_target(args[0], err, "tensor_set");
    if (!t) return Value{};
    uint64_t offset = 0;
    if (!element_offset(*t, args, 1, offset, err, "tensor_set")) return Value{};
    // element_offset has already fixed the argument count, so the last argument is surely the
    // value and not an index.
    if (!args.back().is_number()) return fail(err, "tensor_set() wants a number for the value");
    float v = float(number_of(args.back()));
    // Writes four bytes into the caller's own block, which is why the target must already be on
    // the card. The rest of the tensor is not touched.
    if (!ensure_gpu(err) || !gpu_context().backend->copy_to_device(t->gpu->address + 4 * offset, &v, 4, err))
        return Value{};
    return args[0];
}

Value g_reshape(Vm&, Args& args, std::string& err) {
    Args keep;
    const TensorObj* t = want_tensor_arg(args[0], keep, err, "tensor_reshape", "the first argument");
    if (!t) return Value{};
    std::vector<int64_t> shape;
    if (!want_shape_arg(args[1], shape, err, "tensor_reshape")) return Value{};
    uint64_t have = uint64_t(element_count(t->shape)), want = uint64_t(element_count(shape));
    // Only the total must agree: [2, 6] can become [3, 4] because both hold 12 values, whose
    // row-major order stays as it was.
    if (have != want)
        return fail(err, "tensor_reshape(): " + shape_text(t->shape) + " has " + std::to_string(have) + " elements, " +
                             shape_text(shape) + " holds " + std::to_string(want));
    // The data is copied and the block is not shared, so a later in-place change such as
    // tensor_fill on one tensor does not show in the other.
    auto buffer = copy_gpu_buffer(*t);
    if (!buffer) return fail(err, "tensor_reshape(): the GPU copy failed");
    return result(shape, buffer);
}

Value g_slice(Vm&, Args& args, std::string& err) {
    Args keep;
    const TensorObj* t = want_tensor_arg(args[0], keep, err, "tensor_slice", "the first argument");
    if (!t) return Value{};
    if (t->shape.size() != 2)
        return fail(err, "tensor_slice() wants a matrix [rows, cols] for the first argument, got shape " +
                             shape_text(t->shape));
    const Value& axis = args[1];
    if (axis.tag != ValueTag::Int || (axis.payload.i != 0 && axis.payload.i != 1))
        return fail(err, "tensor_slice(): axis is 0 (rows) or 1 (columns)");
    uint64_t R = uint64_t(t->shape[0]), C = uint64_t(t->shape[1]);
    int64_t L = axis.payload.i == 0 ? int64_t(R) : int64_t(C);
    const Value &s = args[2], &e = args[3];
    // End is exclusive and may equal L, while start must lie strictly before it, so an empty slice
    // is refused and w below is at least 1.
    if (s.tag != ValueTag::Int || e.tag != ValueTag::Int || s.payload.i < 0 || s.payload.i >= e.payload.i ||
        e.payload.i > L)
        return fail(err, "tensor_slice(): start and end within 0.." + std::to_string(L) + ", start before end");
    uint64_t start = uint64_t(s.payload.i), w = uint64_t(e.payload.i) - start;
    // Whole rows are contiguous, so one plain copy is enough. Rows 2 to 5 of a [10, 4] matrix give
    // w = 3: 12 floats, starting 8 floats into the block.
    if (axis.payload.i == 0) {
        auto out = floats(w * C, err);
        if (!out || !gpu_context().backend->copy_device(out->address, t->gpu->address + 4 * start * C, w * C * 4, err))
            return Value{};
        return result({int64_t(w), int64_t(C)}, out);
    }
    auto out = floats(R * w, err);
    // Columns are not contiguous, so each row gives a run of w floats: the source advances by C
    // floats a row and the packed result by w. Columns 1 to 3 of a [10, 4] matrix copy two floats
    // from offsets 1, 5, 9 and so on.
    if (!out || !copy_2d(t->gpu->address + 4 * start, out->address, R, w, C, w, err)) return Value{};
    return result({int64_t(R), int64_t(w)}, out);
}

Value g_transpose(Vm&, Args& args, std::string& err) {
    Args keep;
    const TensorObj* t = want_tensor_arg(args[0], keep, err, "tensor_transpose", "its argument");
    if (!t) return Value{};
    // A one-dimensional tensor counts as one row here, so shape [5] comes back as [5, 1].
    auto [R, C] = rows_cols(*t);
    auto out = floats(R * C, err);
    if (!out) return Value{};
    // One block for each tile of 32 by 32 elements, rounded up at the edges: 100 rows and 40
    // columns take a grid of 2 by 4. The kernel and these numbers must agree on the tile size.
    Dim3 grid{uint32_t((C + 31) / 32), uint32_t((R + 31) / 32), 1};
    // An empty matrix would give a grid with a zero side, which CUDA does not accept, so the
    // launch is skipped and the result is just the swapped shape.
    if (R * C > 0 && !launch_kernel("g_transpose", grid, Dim3{32, 8, 1}, err, t->gpu->address, out->address, R, C))
        return Value{};
    return result({int64_t(C), int64_t(R)}, out);
}

Value g_gather(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_gather";
    Args keep;
    const TensorObj* table = want_matrix_arg(args[0], keep, err, name, "the table");
    if (!table) return Value{};
    uint64_t count = 0;
    // The table's row count is passed as the bound for the indices, and count comes back with the
    // number of rows asked for. The returned buffer must stay alive until the launch below.
    auto rows = rows_buffer(args[1], table->shape[0], count, err, name);
    if (!rows) return Value{};
    if (count == 0) return fail(err, "tensor_gather(): no rows asked for");
    uint64_t C = uint64_t(table->shape[1]);
    auto out = floats(count * C, err);
    // The work is spread over the values of the result, count * C, and not over the table, so the
    // cost follows the rows asked for.
    if (!out || !launch_kernel("g_gather", grid_stride(count * C), block_256, err, table->gpu->address,
                               rows->address, out->address, count, C))
        return Value{};
    return result({int64_t(count), int64_t(C)}, out);
}

Value g_scatter_add(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_scatter_add";
    const TensorObj* d = tensor_of(args[0]);
    // dst is changed in place, so it has to be on the card already; this is settled before the
    // matrix check, whose keep list serves the arguments that are only read.
    if (!d || !d->gpu) return fail(err, "tensor_scatter_add(): dst is on the CPU and src on the GPU; move one");
    Args keep;
    if (!want_matrix_arg(args[0], keep, err, name, "dst")) return Value{};
    const TensorObj* s = want_matrix_arg(args[2], keep, err, name, "src");
    if (!s) return Value{};
    std::vector<uint32_t> rows;
    if (!want_rows_arg(args[1], d->shape[0], rows, err, name)) return Value{};
    // Each source row needs exactly one target index and the widths must match: 3 indices into a
    // [10, 4] matrix need a source of [3, 4].
    if (int64_t(rows.size()) != s->shape[0] || d->shape[1] != s->shape[1])
        return fail(err, "tensor_scatter_add(): " + std::to_string(rows.size()) + " rows into " +
                             shape_text(d->shape) + " from " + shape_text(s->shape));
    // With no rows there is nothing to add, so dst is returned as it is, before any group buffer
    // is built.
    if (rows.empty()) return args[0];
    std::shared_ptr<GpuBuffer> targets, offsets, positions;
    uint64_t U = 0, C = uint64_t(d->shape[1]);
    // The row list is moved away here, so its size must not be read after this call. The groups
    // come back as three buffers and a count U, and the launch covers U * C values instead of one
    // for each source value.
    if (!row_groups(std::move(rows), targets, offsets, positions, U, err)) return Value{};
    if (!launch_kernel("g_scatter", grid_stride(U * C), block_256, err, d->gpu->address, s->gpu->address,
                       targets->address, offsets->address, positions->address, U, C))
        return Value{};
    return args[0];
}

// ---- argmax, concatenation and cross-entropy ----

Value g_argmax(Vm&, Args& args, std::string& err) {
    Args keep;
    const TensorObj* x = want_tensor_arg(args[0], keep, err, "tensor_argmax", "its argument");
    if (!x) return Value{};
    auto [R, C] = rows_cols(*x);
    auto out = floats(R, err);
    if (!out) return Value{};
    // One block handles one row, and its thread count steps up with the row's length: 300 columns
    // use 256 threads, 50 columns use 32.
    uint32_t threads = C >= 1024 ? 1024 : C >= 256 ? 256 : C >= 64 ? 64 : 32;
    if (!launch_kernel("g_argmax_rows", Dim3{uint32_t(R), 1, 1}, Dim3{threads, 1, 1}, err, x->gpu->address,
                       out->address, C))
        return Value{};
    Value indices = make_gpu_tensor({int64_t(R)}, std::move(out));
    std::vector<float> got = download_values(*tensor_of(indices));
    // download_values reports trouble only through the size of what it returns, so a short or
    // empty answer has to be caught before got is indexed.
    if (got.size() != R) return fail(err, "tensor_argmax(): the indices did not come back from the card");
    if (args.size() > 1 && args[1].tag == ValueTag::String && args[1].as_string() == "bytes") {
        std::vector<uint8_t> bytes;
        bytes.reserve(R * 4);
        for (float f : got) {
            uint32_t u = uint32_t(int32_t(f));
            // Each index is written as four bytes, lowest first: 258 becomes 2, 1, 0, 0. The fixed
            // order makes the result independent of the host's byte order.
            for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(u >> (8 * k)));
        }
        return make_bytes(std::move(bytes));
    }
    // A one-dimensional input had just one row, so its answer is a plain number and not a list of
    // one.
    if (x->shape.size() == 1) return make_int(int64_t(got[0]));
    std::vector<Value> list;
    list.reserve(R);
    for (float f : got) list.push_back(make_int(int64_t(f)));
    return make_list(std::move(list));
}

Value g_concat(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_concat";
    if (args[0].tag != ValueTag::List || args[0].as_list().empty())
        return fail(err, "tensor_concat() wants a non-empty list of matrices");
    const Value& axis = args[1];
    if (axis.tag != ValueTag::Int || (axis.payload.i != 0 && axis.payload.i != 1))
        return fail(err, "tensor_concat(): axis is 0 (rows) or 1 (columns)");
    // Shared by all items, since the pointers gathered below are used again in the copy loop after
    // every item has been checked.
    Args keep;
    std::vector<const TensorObj*> items;
    for (const auto& item : args[0].as_list()) {
        const TensorObj* t = want_matrix_arg(item, keep, err, name, "every item");
        if (!t) return Value{};
        items.push_back(t);
    }
    // The two axes are 0 and 1, so 1 - along is the one that is not joined, on which every item
    // must match the first.
    int along = int(axis.payload.i), other = 1 - along;
    int64_t total = 0;
    for (const TensorObj* t : items) {
        if (t->shape[size_t(other)] != items[0]->shape[size_t(other)])
            return fail(err, "tensor_concat(): " + shape_text(items[0]->shape) + " and " + shape_text(t->shape) +
                                 " do not line up");
        total += t->shape[size_t(along)];
    }
    std::vector<int64_t> shape = items[0]->shape;
    shape[size_t(along)] = total;
    uint64_t R = uint64_t(shape[0]), C = uint64_t(shape[1]);
    auto out = floats(R * C, err);
    if (!out) return Value{};
    // Counts rows or columns already written, depending on the axis. Joining [2, 3] and [2, 5]
    // along axis 1 gives C = 8, and the second item starts at float 3 of each row.
    uint64_t placed = 0;
    for (const TensorObj* t : items) {
        uint64_t r = uint64_t(t->shape[0]), c = uint64_t(t->shape[1]);
        // Stacked rows land in one contiguous stretch, so a plain copy does. Side by side, each
        // item row is c floats wide but the result advances by C, which needs the strided copy.
        bool ok = along == 0
                      ? gpu_context().backend->copy_device(out->address + 4 * placed * C, t->gpu->address, r * c * 4, err)
                      : copy_2d(t->gpu->address, out->address + 4 * placed, r, c, c, C, err);
        if (!ok) return Value{};
        placed += along == 0 ? r : c;
    }
    return result(shape, out);
}

Value g_cross_entropy(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_cross_entropy";
    Args keep;
    const TensorObj* x = want_matrix_arg(args[0], keep, err, name, "logits");
    if (!x) return Value{};
    uint64_t R = uint64_t(x->shape[0]), C = uint64_t(x->shape[1]);
    // The row and column counts go along so that the targets can be checked before the kernel uses
    // them to index a row of the logits.
    auto targets = want_targets_arg(args[1], int64_t(R), int64_t(C), err, name);
    if (!targets) return Value{};
    auto probs = floats(R * C, err);
    if (!probs) return Value{};
    auto losses = floats(R, err);
    if (!losses) return Value{};
    auto loss = floats(1, err);
    if (!loss) return Value{};
    uint32_t threads = C >= 512 ? 512 : C >= 128 ? 128 : 32;
    // One block a row fills that row's probabilities and its single loss. The reduction below
    // reads the losses, so it must follow this launch.
    if (!launch_kernel("g_ce", Dim3{uint32_t(R), 1, 1}, Dim3{threads, 1, 1}, err, x->gpu->address, targets->address,
                       probs->address, losses->address, C))
        return Value{};
    // A single block folds the R row losses into one value; the per-row buffer is dropped on
    // return, while the result stays on the card as a tensor of shape [1].
    if (!launch_kernel("g_reduce_rows", Dim3{1, 1, 1}, Dim3{1024, 1, 1}, err, losses->address, loss->address, R,
                       int32_t(0), int32_t(1)))
        return Value{};
    std::vector<Value> pair;
    pair.push_back(make_gpu_tensor({1}, std::move(loss)));
    pair.push_back(result(x->shape, probs));
    return make_list(std::move(pair));
}

// FNV-1a over the name's bytes.
struct NameHash {
    size_t operator()(std::string_view s) const {
        uint64_t h = 0xcbf29ce484222325ull;
        for (unsigned char c : s) {
            // The exclusive or comes before the multiplication; the other order would be plain
            // FNV-1. Reading bytes as unsigned char avoids sign extension in the hash.
            h ^= c;
            h *= 0x100000001b3ull;
        }
        return size_t(h);
    }
};

using Table = std::unordered_map<std::string_view, NativeFn, NameHash>;

const Table& override_table() {
    // Built once, on the first lookup. The keys are views of string literals, which live as long
    // as the program, so the table owns no text; a name built at run time could not be entered
    // this way.
    static const Table table = [] {
        const std::pair<const char*, NativeFn> rows[] = {
            {"tensor_zeros", g_zeros},
            {"tensor_full", g_full},
            {"tensor_uniform", g_uniform},
            {"tensor_shape", g_shape},
            {"tensor_item", g_item},
            {"tensor_get", g_get},
            {"tensor_set", g_set},
            {"tensor_copy", g_copy},
            {"tensor_reshape", g_reshape},
            {"tensor_matmul", g_tensor_matmul},
            {"tensor_transpose", g_transpose},
            {"tensor_exp", unary_builtin<kTensorExp>},
            {"tensor_log", unary_builtin<kTensorLog>},
            {"tensor_tanh", unary_builtin<kTensorTanh>},
            {"tensor_sigmoid", unary_builtin<kTensorSigmoid>},
            {"tensor_relu", unary_builtin<kTensorRelu>},
            {"tensor_step", unary_builtin<kTensorStep>},
            {"tensor_gelu", unary_builtin<kTensorGelu>},
            {"tensor_gelu_grad", g_gelu_grad},
            {"tensor_sqrt", unary_builtin<kTensorSqrt>},
            {"tensor_abs", unary_builtin<kTensorAbs>},
            {"tensor_pow", g_pow},
            {"tensor_sum", g_tensor_sum},
            {"tensor_mean", g_tensor_mean},
            {"tensor_max", g_tensor_max},
            {"tensor_argmax", g_argmax},
            {"tensor_nearest", g_tensor_nearest},
            {"tensor_sum_to", g_tensor_sum_to},
            {"tensor_softmax", g_tensor_softmax},
            {"tensor_log_softmax", g_tensor_log_softmax},
            {"tensor_gather", g_gather},
            {"tensor_scatter_add", g_scatter_add},
            {"tensor_concat", g_concat},
            {"tensor_slice", g_slice},
            {"tensor_fill", g_fill},
            {"tensor_axpy", g_axpy},
            {"tensor_adam", g_adam},
            {"tensor_attention", g_tensor_attention},
            {"tensor_attention_grad", g_tensor_attention_grad},
            {"tensor_cross_attention", g_tensor_cross_attention},
            {"tensor_cross_attention_grad", g_tensor_cross_attention_grad},
            {"tensor_attention_qkv", g_tensor_attention_qkv},
            {"tensor_attention_qkv_grad", g_tensor_attention_qkv_grad},
            {"tensor_attention_qkv_lse", g_tensor_attention_qkv_lse},
            {"tensor_attention_qkv_lse_grad", g_tensor_attention_qkv_lse_grad},
            {"tensor_layernorm", g_tensor_layernorm},
            {"tensor_layernorm_grad", g_tensor_layernorm_grad},
            {"tensor_cross_entropy", g_cross_entropy},
            {"tensor_cross_entropy_grad", g_tensor_cross_entropy_grad},
            {"tensor_linear", g_tensor_linear},
            {"tensor_linear_grad", g_tensor_linear_grad},
        };
        Table t;
        for (const auto& [name, fn] : rows) t.emplace(name, fn);
        return t;
    }();
    return table;
}

// Any operator other than +, - and * is read as division. arith_code below makes the same choice,
// so a new operator has to be added to both or the message and the kernel would disagree.
const char* arith_word(char op) {
    return op == '+' ? "add" : op == '-' ? "subtract" : op == '*' ? "multiply" : "divide";
}

int arith_code(char op) {
    return op == '+' ? kTensorAdd : op == '-' ? kTensorSubtract : op == '*' ? kTensorMultiply : kTensorDivide;
}

}  // namespace

NativeFn gpu_override(const char* name) {
    const Table& t = override_table();
    auto it = t.find(std::string_view(name));
    // Null means the name has no card version, which the caller must test before calling. The
    // lookup compares the text and not the pointer, so the name may come from any storage.
    return it == t.end() ? nullptr : it->second;
}

bool gpu_tensor_arith(char op, const Value& left, const Value& right, Value& out, std::string& err) {
    const char* word = arith_word(op);
    int32_t code = arith_code(op);
    const char* name = "tensor arithmetic";
    Args keep;
    if (left.tag == ValueTag::Tensor && right.tag == ValueTag::Tensor) {
        const TensorObj* a = want_tensor_arg(left, keep, err, name, "its argument");
        if (!a) return false;
        const TensorObj* b = want_tensor_arg(right, keep, err, name, "its argument");
        if (!b) return false;
        int mode = 0;
        int32_t is_left = 1;
        const TensorObj *full = a, *other = b;
        // Tries to fit b onto a first, then a onto b, so the result takes the shape of the operand
        // that the other is spread over. If neither fits, the error names both shapes in the order
        // they were written.
        if (!broadcast_mode(a->shape, b->shape, mode)) {
            if (!broadcast_mode(b->shape, a->shape, mode)) {
                err = std::string("cannot ") + word + " tensors of shapes " + shape_text(a->shape) + " and " +
                      shape_text(b->shape);
                return false;
            }
            full = b;
            other = a;
            // After the swap the full operand is the right one. The kernel must know, because
            // subtraction and division depend on the order: a smaller left tensor minus a larger
            // right one still has to give left minus right.
            is_left = 0;
        }
        // cols is the length of the last dimension of the full operand, which lets the kernel find
        // an element's row and column from its flat position.
        uint64_t n = uint64_t(element_count(full->shape)), cols = uint64_t(full->shape.back());
        auto buffer = floats(n, err);
        if (!buffer || !launch_kernel("g_binary", grid_stride(n), block_256, err, full->gpu->address,
                                      other->gpu->address, buffer->address, n, cols, int32_t(mode), code, is_left))
            return false;
        out = result(full->shape, buffer);
        return true;
    }
    bool tensor_left = left.tag == ValueTag::Tensor;
    const Value& s = tensor_left ? right : left;
    if (!s.is_number()) {
        err = std::string("cannot ") + word + " a tensor and a " + type_name(s.tag);
        return false;
    }
    const TensorObj* t = want_tensor_arg(tensor_left ? left : right, keep, err, name, "its argument");
    if (!t) return false;
    uint64_t n = uint64_t(element_count(t->shape));
    auto buffer = floats(n, err);
    // The last argument tells the kernel which side the tensor stood on, so t - 2 sends 1 and 2 -
    // t sends 0 with the same operation code.
    if (!buffer || !launch_kernel("g_scalar", grid_stride(n), block_256, err, t->gpu->address, float(number_of(s)),
                                  buffer->address, n, code, int32_t(tensor_left ? 1 : 0)))
        return false;
    out = result(t->shape, buffer);
    return true;
}

bool gpu_tensor_negate(const Value& t, Value& out, std::string& err) {
    Args args{t};
    out = gpu_unary(args, err, "negate", kTensorNegate, 0.0f);
    // gpu_unary signals failure with an empty Value, so the tag is what separates success from
    // failure here. On failure out is overwritten, unlike in gpu_tensor_arith, which sets it only
    // on success.
    return out.tag != ValueTag::Nil;
}

}  // namespace ovex::userland::velth
