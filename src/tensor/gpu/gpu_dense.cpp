// Matrix products, linear layers and layer normalisation on the card.
#include "core/vm/vm.h"
#include "tensor/gpu/gpu_args.h"
#include "tensor/gpu/gpu_launch.h"
#include "tensor/gpu/gpu_versions.h"

namespace ovex::userland::velth {

namespace {

using Args = std::vector<Value>;

// Room for n 32-bit floats, and for one when n is 0, so an empty tensor still has a buffer. The
// pool does not clear its blocks, so the contents are undefined until a kernel or zero_fill writes
// them.
std::shared_ptr<GpuBuffer> floats(uint64_t n, std::string& err) { return gpu_alloc((n ? n : 1) * 4, err); }


const char* const dot = " \xC2\xB7 ";

Value fail(std::string& err, std::string text) {
    err = std::move(text);
    return Value{};
}

// n counts 32-bit words, not bytes; all-zero bits are the float 0.0. With n at 0 the backend is
// not called.
bool zero_fill(const GpuBuffer& b, uint64_t n, std::string& err) {
    return n == 0 || gpu_context().backend->memset32(b.address, 0, n, err);
}

// Describes one product C = A·B, with C of M rows and N columns and K the inner size. The strides
// lda, ldb and ldc are the row widths as stored, before any transposing. Sizes narrow to 32 bits
// here, so they must fit.
GemmCall single(uint64_t A, uint64_t B, uint64_t C, uint64_t M, uint64_t N, uint64_t K, uint64_t lda,
                uint64_t ldb, uint64_t ldc, bool ta, bool tb) {
    GemmCall g;
    g.A = A;
    g.B = B;
    g.C = C;
    g.M = int32_t(M);
    g.N = int32_t(N);
    g.K = int32_t(K);
    g.lda = uint32_t(lda);
    g.ldb = uint32_t(ldb);
    g.ldc = uint32_t(ldc);
    g.TA = ta;
    g.TB = tb;
    return g;
}

}  // namespace

Value g_tensor_matmul(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_matmul";
    Args keep;
    const TensorObj* a = want_matrix_arg(args[0], keep, err, name, "a");
    if (!a) return Value{};
    const TensorObj* b = want_matrix_arg(args[1], keep, err, name, "b");
    if (!b) return Value{};
    bool ta = flag_given(args, 2), tb = flag_given(args, 3);
    // Sizes as seen after transposing: a 2 by 3 matrix with ta set counts as m = 3 and h = 2, so b
    // must then offer 2 rows.
    int64_t m = ta ? a->shape[1] : a->shape[0], h = ta ? a->shape[0] : a->shape[1];
    int64_t t = tb ? b->shape[1] : b->shape[0], o = tb ? b->shape[0] : b->shape[1];
    if (h != t)
        return fail(err, std::string("tensor_matmul(): ") + shape_text({m, h}) + dot + shape_text({t, o}) +
                             ": the inner sizes differ");
    uint64_t n = uint64_t(m) * uint64_t(o);
    auto out = floats(n, err);
    if (!out) return Value{};
    // An inner size of 0 makes each output a sum over nothing: 3 by 0 times 0 by 2 is a 3 by 2
    // matrix of zeros, which has to be written because the buffer is not cleared.
    if (h > 0) {
        // The strides stay the stored column counts even when ta or tb is set, since the data
        // itself is not moved.
        GemmCall g = single(a->gpu->address, b->gpu->address, out->address, uint64_t(m), uint64_t(o), uint64_t(h),
                            uint64_t(a->shape[1]), uint64_t(b->shape[1]), uint64_t(o), ta, tb);
        if (!launch_gemm(g, err)) return Value{};
    } else if (!zero_fill(*out, n, err)) {
        return Value{};
    }
    return make_gpu_tensor({m, o}, std::move(out));
}

// The product x·w goes into y, and g_bias_act then applies the bias and the activation to y in
// place. The matrix product must therefore come first.
Value g_tensor_linear(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_linear";
    Args keep;
    const TensorObj* x = want_matrix_arg(args[0], keep, err, name, "x");
    if (!x) return Value{};
    const TensorObj* w = want_matrix_arg(args[1], keep, err, name, "w");
    if (!w) return Value{};
    const TensorObj* b = want_tensor_arg(args[2], keep, err, name, "b");
    if (!b) return Value{};
    int act = want_activation_arg(args, 3, err, name);
    if (act < 0) return Value{};
    // The extra output exists only for activation code 1. With other codes the flag is ignored and
    // the result is a single tensor, not a list.
    bool keep_pre = act == 1 && flag_given(args, 4);
    if (x->shape[1] != w->shape[0])
        return fail(err, std::string("tensor_linear(): ") + shape_text(x->shape) + dot + shape_text(w->shape) +
                             ": the inner sizes differ");
    uint64_t N = uint64_t(x->shape[0]), K = uint64_t(x->shape[1]), M = uint64_t(w->shape[1]);
    // Compares the number of elements, not the shape, so a bias stored as M or as 1 by M passes.
    if (element_count(*b) != M)
        return fail(err, "tensor_linear(): the bias has " + std::to_string(element_count(*b)) + " numbers for " +
                             std::to_string(M) + " columns");
    auto y = floats(N * M, err);
    if (!y) return Value{};
    std::shared_ptr<GpuBuffer> pre;
    if (keep_pre && !(pre = floats(N * M, err))) return Value{};
    if (K > 0) {
        if (!launch_gemm(single(x->gpu->address, w->gpu->address, y->address, N, M, K, K, M, M, false, false), err))
            return Value{};
    } else if (!zero_fill(*y, N * M, err)) {
        return Value{};
    }
    // Address 0 stands for no pre buffer. An empty output skips the launch, as there is nothing to
    // cover.
    if (N * M > 0 && !launch_kernel("g_bias_act", grid_stride(N * M), block_256, err, y->address, b->gpu->address,
                                    pre ? pre->address : uint64_t{0}, N * M, M, int32_t(act)))
        return Value{};
    std::vector<int64_t> shape{int64_t(N), int64_t(M)};
    Value yv = make_gpu_tensor(std::vector<int64_t>(shape), std::move(y));
    // The caller gets y alone, or the list of y and pre when pre was kept; both have shape N by M.
    if (!keep_pre) return yv;
    return make_list({yv, make_gpu_tensor(std::move(shape), std::move(pre))});
}

// Works back from g, the gradient of the linear layer's output, to those of its inputs. The bias
// kernel runs first and, when pre is given, also writes the gradient adjusted for the activation
// into gz; both matrix products then read that. The result is a list in the order dx, dw, db.
Value g_tensor_linear_grad(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_linear_grad";
    Args keep;
    const TensorObj* g = want_matrix_arg(args[0], keep, err, name, "g");
    if (!g) return Value{};
    const TensorObj* x = want_matrix_arg(args[1], keep, err, name, "x");
    if (!x) return Value{};
    const TensorObj* w = want_matrix_arg(args[2], keep, err, name, "w");
    if (!w) return Value{};
    const TensorObj* pre = nullptr;
    // A missing or nil pre means there is no activation to account for, and g is used as it comes.
    if (args.size() > 3 && args[3].tag != ValueTag::Nil && !(pre = want_matrix_arg(args[3], keep, err, name, "pre")))
        return Value{};
    if (x->shape[1] != w->shape[0])
        return fail(err, std::string("tensor_linear_grad(): ") + shape_text(x->shape) + dot + shape_text(w->shape) +
                             ": the inner sizes differ");
    std::vector<int64_t> out_shape{x->shape[0], w->shape[1]};
    if (g->shape != out_shape)
        return fail(err, "tensor_linear_grad(): g is " + shape_text(g->shape) + ", the output " + shape_text(out_shape));
    if (pre && pre->shape != g->shape)
        return fail(err, "tensor_linear_grad(): pre is " + shape_text(pre->shape) + ", g " + shape_text(g->shape));
    // Absent flags count as true here, so a caller must pass them to leave dx or dw out.
    bool want_dx = args.size() <= 4 || flag_given(args, 4);
    bool want_dw = args.size() <= 5 || flag_given(args, 5);
    uint64_t N = uint64_t(x->shape[0]), K = uint64_t(x->shape[1]), M = uint64_t(w->shape[1]);
    // The bias gradient has no flag and is always made; its kernel is also what fills gz.
    auto db = floats(M, err);
    if (!db) return Value{};
    std::shared_ptr<GpuBuffer> gz;
    if (pre && !(gz = floats(N * M, err))) return Value{};
    if (M > 0) {
        // One block of threads for each 32 columns, rounded up: 70 columns give 3 blocks.
        Dim3 grid{uint32_t((M + 31) / 32), 1, 1};
        if (!launch_kernel("g_bias_grad", grid, Dim3{32, 32, 1}, err, g->gpu->address,
                           pre ? pre->gpu->address : uint64_t{0}, gz ? gz->address : uint64_t{0}, db->address, N, M))
            return Value{};
    }
    // Both products read this address, so it must not be used before g_bias_grad has been
    // launched.
    uint64_t G = gz ? gz->address : g->gpu->address;
    Value dx, dw;
    if (want_dx) {
        auto buffer = floats(N * K, err);
        // dx = G·wᵀ: with N = 8, K = 3 and M = 5, an 8 by 5 matrix times a 5 by 3 one gives 8 by
        // 3, the shape of x.
        if (!buffer || !launch_gemm(single(G, w->gpu->address, buffer->address, N, K, M, M, M, K, false, true), err))
            return Value{};
        dx = make_gpu_tensor({int64_t(N), int64_t(K)}, std::move(buffer));
    }
    if (want_dw) {
        auto buffer = floats(K * M, err);
        // dw = xᵀ·G, summed over the N rows: with the same sizes, 3 by 8 times 8 by 5 gives 3 by
        // 5, the shape of w.
        if (!buffer || !launch_gemm(single(x->gpu->address, G, buffer->address, K, M, N, K, M, M, true, false), err))
            return Value{};
        dw = make_gpu_tensor({int64_t(K), int64_t(M)}, std::move(buffer));
    }
    // An unwanted dx or dw stays an empty Value but keeps its place, so positions in the list do
    // not shift.
    return make_list({dx, dw, make_gpu_tensor({int64_t(M)}, std::move(db))});
}

// Gives each row of x its own block of threads, and returns the mean and rstd of each row beside
// the result because tensor_layernorm_grad takes them as inputs.
Value g_tensor_layernorm(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_layernorm";
    Args keep;
    const TensorObj* x = want_matrix_arg(args[0], keep, err, name, "x");
    if (!x) return Value{};
    const TensorObj* gain = want_tensor_arg(args[1], keep, err, name, "gain");
    if (!gain) return Value{};
    const TensorObj* bias = want_tensor_arg(args[2], keep, err, name, "bias");
    if (!bias) return Value{};
    uint64_t N = uint64_t(x->shape[0]), C = uint64_t(x->shape[1]);
    if (element_count(*gain) != C || element_count(*bias) != C)
        return fail(err, "tensor_layernorm(): gain and bias must have the row's width " + std::to_string(C));
    auto y = floats(N * C, err);
    if (!y) return Value{};
    auto mean = floats(N, err);
    if (!mean) return Value{};
    auto rstd = floats(N, err);
    if (!rstd) return Value{};
    // Without rows there is nothing to launch, and the outputs are returned empty.
    if (N > 0 && !launch_kernel("g_ln", Dim3{uint32_t(N), 1, 1}, Dim3{row_block(C), 1, 1}, err, x->gpu->address,
                                gain->gpu->address, bias->gpu->address, y->address, mean->address, rstd->address, C))
        return Value{};
    return make_list({make_gpu_tensor(std::vector<int64_t>(x->shape), std::move(y)),
                      make_gpu_tensor({int64_t(N), 1}, std::move(mean)),
                      make_gpu_tensor({int64_t(N), 1}, std::move(rstd))});
}

Value g_tensor_layernorm_grad(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_layernorm_grad";
    Args keep;
    const TensorObj* t[5];
    // Reads five arguments in a fixed order: dy, x, gain, mean, rstd. They are only checked to be
    // tensors here, so rank and sizes are tested below before shape is indexed.
    for (size_t i = 0; i < 5; ++i)
        if (!(t[i] = want_tensor_arg(args[i], keep, err, name, "its argument"))) return Value{};
    const TensorObj *dy = t[0], *x = t[1], *gain = t[2], *mean = t[3], *rstd = t[4];
    if (x->shape.size() != 2 || dy->shape != x->shape)
        return fail(err, "tensor_layernorm_grad(): dy and x must be the same matrix shape");
    uint64_t R = uint64_t(x->shape[0]), C = uint64_t(x->shape[1]);
    // Counts elements, so the R by 1 mean and rstd from tensor_layernorm fit.
    if (element_count(*gain) != C || element_count(*mean) != R || element_count(*rstd) != R)
        return fail(err, "tensor_layernorm_grad(): gain, mean or rstd has the wrong size");
    auto dx = floats(R * C, err);
    if (!dx) return Value{};
    // A scratch matrix between the two steps; its block returns to the pool when this function
    // ends.
    auto dyxh = floats(R * C, err);
    if (!dyxh) return Value{};
    auto dgain = floats(C, err);
    if (!dgain) return Value{};
    auto dbias = floats(C, err);
    if (!dbias) return Value{};
    if (R > 0 && !launch_kernel("g_ln_dx", Dim3{uint32_t(R), 1, 1}, Dim3{row_block(C), 1, 1}, err, dy->gpu->address,
                                x->gpu->address, gain->gpu->address, mean->gpu->address, rstd->gpu->address,
                                dx->address, dyxh->address, C))
        return Value{};
    // Has to follow g_ln_dx, which fills dyxh. Summing its columns gives the gain's gradient, and
    // summing those of dy gives the bias's, so each has C numbers.
    if (!reduce_cols(dyxh->address, dgain->address, R, C, 0, 0, err) ||
        !reduce_cols(dy->gpu->address, dbias->address, R, C, 0, 0, err))
        return Value{};
    return make_list({make_gpu_tensor(std::vector<int64_t>(x->shape), std::move(dx)),
                      make_gpu_tensor(std::vector<int64_t>(gain->shape), std::move(dgain)),
                      make_gpu_tensor(std::vector<int64_t>(gain->shape), std::move(dbias))});
}

}  // namespace ovex::userland::velth
