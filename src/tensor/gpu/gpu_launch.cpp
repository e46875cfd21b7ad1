#include "tensor/gpu/gpu_launch.h"

#include <chrono>
#include <mutex>

#include "tensor/gpu/gpu_context.h"

namespace ovex::userland::velth {

bool launch_args(const char* kernel, Dim3 grid, Dim3 block, std::string& err, const KernelArg* args,
                 size_t count) {
    GpuContext& c = gpu_context();
    if (!c.profile_on) {
        if (!c.backend->launch(kernel, grid, block, args, count, err)) return false;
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
    std::lock_guard<std::mutex> hold(c.mutex);
    c.launches += 1;
    KernelProfile& p = c.profile[kernel];
    p.calls += 1;
    p.seconds += std::chrono::duration<double>(end - start).count();
    return true;
}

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
    uint32_t threads = columns > 1023 ? 1024 : columns < 256 ? 128 : 256;
    return launch_kernel("g_reduce_rows", Dim3{uint32_t(rows), 1, 1}, Dim3{threads, 1, 1}, err, source,
                         destination, columns, int32_t(how), int32_t(mean));
}

}  // namespace ovex::userland::velth
