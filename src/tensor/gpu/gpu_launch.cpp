/*
 * Starts kernels by name and works out the grids and block sizes for copies, reductions, softmax
 * and batched matrix products. The helpers turn element counts into a grid and go through
 * launch_kernel to launch_args, where the backend is called, the launch counted and, under
 * profiling, timed. gpu_reduce and gpu_softmax sit a level higher: they check script values,
 * allocate the result and wrap it as a tensor. The counters and the profile live in the shared
 * GpuContext and are changed here under its mutex.
 */
#include "tensor/gpu/gpu_launch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "tensor/gpu/gpu_args.h"
#include "tensor/gpu/gpu_context.h"
#include "tensor/gpu/gpu_env.h"

namespace ovex::userland::velth {

bool launch_args(const char* kernel, Dim3 grid, Dim3 block, std::string& err, const KernelArg* args,
                 size_t count) {
    GpuContext& c = gpu_context();
    if (!c.profile_on) {
        if (!c.backend->launch(kernel, grid, block, args, count, err)) return false;
        // The mutex guards the counter alone and is taken after the launch, so threads starting
        // kernels do not wait for each other here.
        std::lock_guard<std::mutex> hold(c.mutex);
        c.launches += 1;
        return true;
    }
    // Timing a kernel alone means waiting for what ran before it and for it.
    std::string ignored;
    c.backend->synchronize(ignored);
    auto start = std::chrono::steady_clock::now();
    if (!c.backend->launch(kernel, grid, block, args, count, err)) return false;
    c.backend->synchronize(ignored);
    auto end = std::chrono::steady_clock::now();
    // The end time is read before this lock, so waiting for the mutex does not count as kernel
    // time. A refused launch has returned by now and leaves neither a count nor a profile entry.
    std::lock_guard<std::mutex> hold(c.mutex);
    c.launches += 1;
    KernelProfile& p = c.profile[kernel];
    p.calls += 1;
    p.seconds += std::chrono::duration<double>(end - start).count();
    return true;
}

// 600 elements give 3 blocks, and 0 elements still give 1. At the cap the grid has 1048576 * 256 =
// 268435456 threads, so beyond that many elements a thread has to take more than one.
Dim3 grid_stride(uint64_t n) {
    uint64_t blocks = (n + 255) / 256;
    if (blocks < 1) blocks = 1;
    if (blocks > 1048576) blocks = 1048576;
    return Dim3{uint32_t(blocks), 1, 1};
}

bool copy_2d(uint64_t source, uint64_t destination, uint64_t rows, uint64_t columns, uint64_t source_ld,
             uint64_t destination_ld, std::string& err) {
    return launch_kernel("g_copy2d", grid_stride(rows * columns), block_256, err, source, destination, rows, columns,
                         source_ld, destination_ld);
}

bool reduce_rows(uint64_t source, uint64_t destination, uint64_t rows, uint64_t columns, int how, int mean,
                 std::string& err) {
    // One block works on each row, and its width follows the row's length: 128 threads below 256
    // columns, 256 up to 1023, and 1024 from there on.
    uint32_t threads = columns > 1023 ? 1024 : columns < 256 ? 128 : 256;
    return launch_kernel("g_reduce_rows", Dim3{uint32_t(rows), 1, 1}, Dim3{threads, 1, 1}, err, source,
                         destination, columns, int32_t(how), int32_t(mean));
}

bool reduce_cols(uint64_t source, uint64_t destination, uint64_t rows, uint64_t columns, int how, int mean,
                 std::string& err) {
    // Two passes: each chunk of 64 rows is first reduced to one partial row in scratch, then the
    // partial rows are combined. 130 rows make 3 chunks, so scratch holds 3 * columns floats. The
    // row count goes to the second kernel as a float, because the number of chunks alone cannot
    // give the divisor of a mean.
    uint64_t chunks = (rows + 63) / 64;
    auto scratch = gpu_alloc(std::max<uint64_t>(chunks * columns, 1) * 4, err);
    if (!scratch) return false;
    Dim3 partial{uint32_t((columns + 255) / 256), uint32_t(chunks), 1};
    if (!launch_kernel("g_cols_partial", partial, block_256, err, source, scratch->address, rows, columns,
                       uint64_t{64}, int32_t(how)))
        return false;
    return launch_kernel("g_cols_final", grid_stride(columns), block_256, err, scratch->address, destination, chunks,
                         columns, int32_t(how), int32_t(mean), float(rows));
}

namespace {

struct Geometry {
    int rows = 128, cols = 128, threads = 256;
};

// Read once a process, at the first product that launches.
const Geometry& large_tile() {
    static const Geometry g = [] {
        Geometry out;
        std::string text = env_value("VELTH_GEMM_GEOM");
        // Numbers that sscanf does not reach keep their defaults, and those below 1 return to
        // them: "96" gives 96,128,256 and "0,96" gives 128,96,256. This also keeps the tile sizes
        // that launch_gemm divides by above zero.
        if (!text.empty()) std::sscanf(text.c_str(), "%d,%d,%d", &out.rows, &out.cols, &out.threads);
        if (out.rows < 1) out.rows = 128;
        if (out.cols < 1) out.cols = 128;
        if (out.threads < 1) out.threads = 256;
        return out;
    }();
    return g;
}

}  // namespace

bool launch_gemm(const GemmCall& g, std::string& err) {
    if (g.M <= 0 || g.N <= 0 || g.count <= 0) return true;
    // With K at 0 the product is all zeros, so accumulating would leave C as it is. Without accum
    // the launch still goes ahead, since the old C must not stand as the result.
    if (g.K <= 0 && g.accum) return true;
    static const char* const names[] = {"g_gemm_nn_64",  "g_gemm_nt_64",  "g_gemm_tn_64",  "g_gemm_tt_64",
                                        "g_gemm_nn_128", "g_gemm_nt_128", "g_gemm_tn_128", "g_gemm_tt_128"};
    bool large = g.M >= 128 && g.N >= 128;
    const Geometry& geo = large_tile();
    int rows = large ? geo.rows : 64, cols = large ? geo.cols : 64, threads = large ? geo.threads : 256;
    // The transposes are part of the kernel's name and are not passed as arguments. A large
    // product with only TB set takes index 4 + 0 + 1 = 5, g_gemm_nt_128.
    const char* name = names[(large ? 4 : 0) + (g.TA ? 2 : 0) + (g.TB ? 1 : 0)];
    // One block per tile of C, with columns along x, rows along y and the batch along z. M = 130
    // and N = 200 with 128 by 128 tiles give a 2 by 2 grid for each product.
    Dim3 grid{uint32_t((g.N + cols - 1) / cols), uint32_t((g.M + rows - 1) / rows), uint32_t(g.count)};
    return launch_kernel(name, grid, Dim3{uint32_t(threads), 1, 1}, err, g.A, g.B, g.C, g.M, g.N, g.K, g.lda, g.ldb,
                         g.ldc, g.H, g.sAb, g.sAh, g.sBb, g.sBh, g.sCb, g.sCh, g.alpha, g.accum);
}

// A [3, 5] tensor gives [1] without an axis, [5] for axis 0 and [3, 1] for axis 1. out is nil from
// the start, so every early return leaves nil there.
void gpu_reduce(Value& out, std::vector<Value>& args, std::string& err, const char* name, int how, int mean) {
    out = Value{};
    std::vector<Value> keep;
    const TensorObj* x = want_tensor_arg(args[0], keep, err, name, "its argument");
    if (!x) return;
    uint64_t rows = x->shape.size() == 2 ? uint64_t(x->shape[0]) : 1;
    uint64_t cols = uint64_t(x->shape.back());
    if (args.size() < 2 || args[1].tag == ValueTag::Nil) {
        auto buffer = gpu_alloc(4, err);
        // Without an axis the whole tensor is treated as a single row of rows * cols elements.
        if (!buffer || !launch_kernel("g_reduce_rows", Dim3{1, 1, 1}, Dim3{1024, 1, 1}, err, x->gpu->address,
                                      buffer->address, rows * cols, int32_t(how), int32_t(mean)))
            return;
        out = make_gpu_tensor({1}, std::move(buffer));
        return;
    }
    const Value& axis = args[1];
    if (axis.tag != ValueTag::Int || (axis.payload.i != 0 && axis.payload.i != 1)) {
        err = std::string(name) + "(): axis is 0 (down the columns) or 1 (along each row)";
        return;
    }
    if (axis.payload.i == 1) {
        auto buffer = gpu_alloc(rows * 4, err);
        if (!buffer || !reduce_rows(x->gpu->address, buffer->address, rows, cols, how, mean, err)) return;
        out = make_gpu_tensor({int64_t(rows), 1}, std::move(buffer));
        return;
    }
    auto buffer = gpu_alloc(cols * 4, err);
    if (!buffer || !reduce_cols(x->gpu->address, buffer->address, rows, cols, how, mean, err)) return;
    out = make_gpu_tensor({int64_t(cols)}, std::move(buffer));
}

void gpu_softmax(Value& out, const Value& t, std::string& err, int log) {
    out = Value{};
    std::vector<Value> keep;
    const TensorObj* x = want_tensor_arg(t, keep, err, log ? "tensor_log_softmax" : "tensor_softmax", "its argument");
    if (!x) return;
    uint64_t rows = x->shape.size() == 2 ? uint64_t(x->shape[0]) : 1;
    uint64_t cols = uint64_t(x->shape.back());
    auto buffer = gpu_alloc(std::max<uint64_t>(rows * cols, 1) * 4, err);
    if (!buffer) return;
    // One block per row again, with 32 threads below 128 columns, 128 below 512 and 512 from there
    // on.
    uint32_t threads = cols >= 512 ? 512 : cols < 128 ? 32 : 128;
    if (!launch_kernel("g_softmax", Dim3{uint32_t(rows), 1, 1}, Dim3{threads, 1, 1}, err, x->gpu->address,
                       buffer->address, cols, int32_t(log)))
        return;
    out = make_gpu_tensor(std::vector<int64_t>(x->shape), std::move(buffer));
}

}  // namespace ovex::userland::velth
