// The process-wide GPU state: which backend runs (or why none does), the
// pool that cuts device memory into blocks for tensors, and the counters
// tensor_gpu_info reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tensor/gpu/gpu_backend.h"

namespace ovex::userland::velth {

class GpuContext;

// One block of pooled device memory; the last holder gives it back.
struct GpuBuffer {
    uint64_t address = 0;
    uint64_t bytes = 0;
    GpuContext* owner = nullptr;

    GpuBuffer(uint64_t a, uint64_t b, GpuContext* o) : address(a), bytes(b), owner(o) {}
    GpuBuffer(const GpuBuffer&) = delete;
    GpuBuffer& operator=(const GpuBuffer&) = delete;
    ~GpuBuffer();
};

struct PoolBlock {
    uint64_t size = 0;
    bool free = false;
    uint64_t slab = 0;
};

struct KernelProfile {
    uint64_t calls = 0;
    double seconds = 0;
};

inline constexpr uint64_t pool_slab_large = uint64_t{1} << 30;
inline constexpr uint64_t pool_slab_medium = uint64_t{256} << 20;

class GpuContext {
public:
    GpuContext();

    // Starts a backend once a process (later callers wait for the first),
    // then makes its context current on this thread.
    bool ensure(std::string& err);
    std::shared_ptr<GpuBuffer> alloc(uint64_t bytes, std::string& err);
    std::shared_ptr<GpuBuffer> upload(const void* host, uint64_t bytes, std::string& err);
    // Gives every wholly free slab back to the driver.
    void trim();

    // For tests: this context runs `b` as if its start had succeeded.
    void start_with(const GpuBackend* b, std::string device_text);

    // Pool internals; all but take_or_grow run with `mutex` held.
    std::shared_ptr<GpuBuffer> take_or_grow(uint64_t need, uint64_t slab);
    bool take_block(uint64_t need, uint64_t& address, uint64_t& size);
    bool add_slab(uint64_t size);
    void release_block(uint64_t address);
    void unlist_free(uint64_t size, uint64_t address);
    uint64_t largest_free() const;

    std::mutex mutex;
    std::once_flag init_once;
    bool ready = false;
    std::string why;
    const GpuBackend* backend = nullptr;
    std::string device;
    // The backends this build tries, in order; an empty place is skipped.
    std::vector<const GpuBackend*> candidates;

    std::map<uint64_t, PoolBlock> blocks;
    std::multimap<uint64_t, uint64_t> free_by_size;
    std::map<uint64_t, uint64_t> slabs;
    uint64_t cached_bytes = 0;
    uint64_t live_bytes = 0;
    uint64_t peak_bytes = 0;
    uint64_t driver_allocs = 0;
    uint64_t driver_frees = 0;
    uint64_t reclaims = 0;
    uint64_t reclaimed_bytes = 0;
    uint64_t uploads = 0;
    uint64_t downloads = 0;
    uint64_t launches = 0;
    std::map<std::string, uint64_t> fallbacks;
    // Read without the lock: a late view only decides where the next new
    // tensor is made.
    std::atomic<bool> gpu_default{false};
    bool profile_on = false;
    std::map<std::string, KernelProfile> profile;

private:
    void choose_backend();
};

GpuContext& gpu_context();
bool ensure_gpu(std::string& err);
std::shared_ptr<GpuBuffer> gpu_alloc(uint64_t bytes, std::string& err);
std::shared_ptr<GpuBuffer> gpu_upload(const void* host, uint64_t bytes, std::string& err);
void gpu_trim();
// Whole megabytes rounded to nearest, then " MB".
std::string mb_text(uint64_t bytes);

}  // namespace ovex::userland::velth
