/*
 * Starts one GPU backend per process and serves tensors from a pool of its memory. The driver
 * hands out large slabs, which are cut into blocks; alloc makes sure the backend runs, looks for a
 * free block, and on failure frees more and more before it gives up with an error. When the last
 * holder of a GpuBuffer lets go, its block returns to the pool and joins its free neighbours. The
 * block maps and the byte counters describe the same memory, so they change together under one
 * mutex.
 */
#include "tensor/gpu/gpu_context.h"

#include <algorithm>

#include "core/vm/vm.h"
#include "tensor/gpu/gpu_env.h"
#include "tensor/gpu/gpu_rows.h"
#include "tensor/tensor.h"

namespace ovex::userland::velth {

// Takes the pool's lock, which is not recursive, so the last reference to a buffer must not be
// dropped by a thread that already holds it.
GpuBuffer::~GpuBuffer() {
    if (!owner) return;
    std::lock_guard<std::mutex> hold(owner->mutex);
    owner->release_block(address);
}

GpuContext::GpuContext() : candidates{nullptr, &cuda_backend} { profile_on = env_set("VELTH_GPU_PROFILE"); }

GpuContext& gpu_context() {
    // Never destroyed: buffers held by values that outlive main still give
    // their blocks back here.
    static GpuContext* context = new GpuContext;
    return *context;
}

// Runs once, through ensure, and its outcome stands for the whole process: either backend, device
// and ready are set, or why holds the reason that each later ensure repeats.
void GpuContext::choose_backend() {
    if (env_set("OVEX_NO_ACCEL")) {
        why = "OVEX_NO_ACCEL is set";
        return;
    }
    bool pick = env_set("VELTH_GPU_DEVICE");
    std::string wanted = env_value("VELTH_GPU_DEVICE");
    std::string reasons;
    for (const GpuBackend* b : candidates) {
        if (!b) continue;
        // A backend passed over for its name adds no reason, so when none matches, the message
        // below names the wanted device instead.
        if (pick && wanted != b->name) continue;
        std::string text, err;
        if (b->init(text, err)) {
            backend = b;
            device = std::move(text);
            ready = true;
            return;
        }
        if (!reasons.empty()) reasons += "; ";
        reasons += std::string(b->name) + ": " + err;
    }
    why = !reasons.empty() ? reasons : "no GPU device " + wanted + " in this build";
}

// Shares init_once with ensure, so it works only before the first ensure on this context; after
// that it changes nothing.
void GpuContext::start_with(const GpuBackend* b, std::string device_text) {
    std::call_once(init_once, [&] {
        backend = b;
        device = std::move(device_text);
        ready = true;
    });
}

bool GpuContext::ensure(std::string& err) {
    std::call_once(init_once, [this] { choose_backend(); });
    // The start happens once, but a context is current per thread, so this runs at every call.
    if (ready) return backend->make_current(err);
    err = "no GPU for tensors: " + why;
    return false;
}

// Adding half a megabyte before the division does the rounding: 1572864 bytes give 2 MB, 524287
// give 0 MB.
std::string mb_text(uint64_t bytes) { return std::to_string((bytes + 524288) / 1048576) + " MB"; }

uint64_t GpuContext::largest_free() const { return free_by_size.empty() ? 0 : free_by_size.rbegin()->first; }

// Best fit: picks the smallest free block that holds need. When there is none it returns false and
// has changed nothing.
bool GpuContext::take_block(uint64_t need, uint64_t& address, uint64_t& size) {
    auto it = free_by_size.lower_bound(need);
    if (it == free_by_size.end()) return false;
    address = it->second;
    free_by_size.erase(it);
    PoolBlock& block = blocks.at(address);
    // With a need of 1024 in a free 2097152 block, 2096128 bytes stay free at address + 1024. The
    // rest keeps the slab's address so that a later release can merge it back.
    if (block.size >= need + 512) {
        PoolBlock rest{block.size - need, true, block.slab};
        block.size = need;
        blocks.emplace(address + need, rest);
        free_by_size.emplace(rest.size, address + need);
    }
    PoolBlock& taken = blocks.at(address);
    taken.free = false;
    size = taken.size;
    cached_bytes -= size;
    live_bytes += size;
    peak_bytes = std::max(peak_bytes, live_bytes);
    return true;
}

// Lists the new slab as one free block. The driver's error text is dropped, because the caller
// goes on to a smaller slab or alloc writes its own message.
bool GpuContext::add_slab(uint64_t size) {
    uint64_t address = 0;
    std::string err;
    if (!backend->alloc(size, address, err)) return false;
    driver_allocs += 1;
    slabs[address] = size;
    blocks[address] = PoolBlock{size, true, address};
    free_by_size.emplace(size, address);
    cached_bytes += size;
    return true;
}

std::shared_ptr<GpuBuffer> GpuContext::take_or_grow(uint64_t need, uint64_t slab) {
    std::lock_guard<std::mutex> hold(mutex);
    uint64_t address = 0, size = 0;
    if (!take_block(need, address, size)) {
        // Tries 1 GiB, then 256 MiB, then the exact slab, skipping sizes that are too small: a
        // slab of 300 MiB tries 1 GiB and then 300 MiB.
        bool grown = pool_slab_large >= slab && add_slab(pool_slab_large);
        if (!grown) grown = pool_slab_medium >= slab && add_slab(pool_slab_medium);
        if (!grown) grown = add_slab(slab);
        if (!grown || !take_block(need, address, size)) return nullptr;
    }
    return std::make_shared<GpuBuffer>(address, size, this);
}

void GpuContext::unlist_free(uint64_t size, uint64_t address) {
    // Several free blocks can share a size, so the address decides which entry goes.
    auto [lo, hi] = free_by_size.equal_range(size);
    for (auto it = lo; it != hi; ++it)
        if (it->second == address) {
            free_by_size.erase(it);
            return;
        }
}

void GpuContext::release_block(uint64_t address) {
    auto it = blocks.find(address);
    // An unknown or already free address is ignored, which keeps its bytes from being counted
    // twice.
    if (it == blocks.end() || it->second.free) return;
    PoolBlock& block = it->second;
    block.free = true;
    live_bytes -= block.size;
    cached_bytes += block.size;
    auto next = std::next(it);
    // Two slabs may touch in address space; a block merged across them could never match a single
    // slab in trim.
    if (next != blocks.end() && next->second.free && next->second.slab == block.slab &&
        next->first == address + block.size) {
        // The index is keyed by size, so a neighbour leaves it before its size changes.
        unlist_free(next->second.size, next->first);
        block.size += next->second.size;
        blocks.erase(next);
    }
    if (it != blocks.begin()) {
        auto prev = std::prev(it);
        if (prev->second.free && prev->second.slab == block.slab && prev->first + prev->second.size == address) {
            unlist_free(prev->second.size, prev->first);
            prev->second.size += block.size;
            blocks.erase(it);
            it = prev;
        }
    }
    // Listed only now, with the merged size: 1024 bytes released between free blocks of 512 and
    // 2048 become one entry of 3584.
    free_by_size.emplace(it->second.size, it->first);
}

void GpuContext::trim() {
    std::string ignored;
    // Comes before the frees, so that work launched on blocks since released is finished when
    // their slab goes.
    if (backend) backend->synchronize(ignored);
    std::lock_guard<std::mutex> hold(mutex);
    for (auto s = slabs.begin(); s != slabs.end();) {
        auto b = blocks.find(s->first);
        // Merging on release means a wholly free slab is exactly one block of the slab's size at
        // its start.
        if (b != blocks.end() && b->second.free && b->second.size == s->second) {
            unlist_free(b->second.size, b->first);
            cached_bytes -= b->second.size;
            blocks.erase(b);
            backend->free(s->first);
            driver_frees += 1;
            s = slabs.erase(s);
        } else {
            ++s;
        }
    }
}

std::shared_ptr<GpuBuffer> GpuContext::alloc(uint64_t bytes, std::string& err) {
    if (!ensure(err)) return nullptr;
    // Rounds up to 512, and zero bytes still get a block: 0 gives 512, 513 gives 1024. The slab is
    // rounded to 2 MiB in the same way.
    uint64_t need = (std::max<uint64_t>(bytes, 4) + 511) / 512 * 512;
    uint64_t slab = (need + 2097151) / 2097152 * 2097152;
    if (auto b = take_or_grow(need, slab)) return b;
    trim();
    if (auto b = take_or_grow(need, slab)) return b;
    // Cached row lists hold blocks that neither the trim nor a collection can
    // free, so they go first (the cache's lock before ours).
    if (clear_rows_cache() > 0) {
        trim();
        if (auto b = take_or_grow(need, slab)) return b;
    }
    if (Vm* vm = current_vm()) {
        uint64_t before;
        {
            std::lock_guard<std::mutex> hold(mutex);
            before = live_bytes;
        }
        // Called without the lock, since each tensor it drops may run ~GpuBuffer, which takes it.
        vm->collect_garbage();
        bool dropped;
        {
            std::lock_guard<std::mutex> hold(mutex);
            reclaims += 1;
            dropped = live_bytes < before;
            if (dropped) reclaimed_bytes += before - live_bytes;
        }
        if (dropped) {
            trim();
            if (auto b = take_or_grow(need, slab)) return b;
        }
    }
    uint64_t card_free = 0, card_total = 0;
    bool card = backend->mem_info && backend->mem_info(card_free, card_total);
    std::lock_guard<std::mutex> hold(mutex);
    err = "the GPU is out of memory for " + mb_text(need) + " (" + std::to_string(need) +
          " bytes): tensors in use hold " + mb_text(live_bytes) + ", " + mb_text(cached_bytes) +
          " more is free between them (the largest free piece " + mb_text(largest_free()) + ")";
    if (card) err += ", the card has " + mb_text(card_free) + " of " + mb_text(card_total) + " free";
    err += "; the most in use at once " + mb_text(peak_bytes);
    return nullptr;
}

std::shared_ptr<GpuBuffer> GpuContext::upload(const void* host, uint64_t bytes, std::string& err) {
    auto buffer = alloc(bytes, err);
    if (!buffer) return nullptr;
    // If the copy fails, the buffer goes out of scope and its block returns to the pool.
    if (!backend->copy_to_device(buffer->address, host, bytes, err)) return nullptr;
    std::lock_guard<std::mutex> hold(mutex);
    uploads += 1;
    return buffer;
}

bool ensure_gpu(std::string& err) { return gpu_context().ensure(err); }
std::shared_ptr<GpuBuffer> gpu_alloc(uint64_t bytes, std::string& err) { return gpu_context().alloc(bytes, err); }
std::shared_ptr<GpuBuffer> gpu_upload(const void* host, uint64_t bytes, std::string& err) {
    return gpu_context().upload(host, bytes, err);
}
void gpu_trim() { gpu_context().trim(); }

// Reads the flag alone and starts no backend.
bool gpu_ready() { return gpu_context().gpu_default.load(std::memory_order_relaxed); }

void note_gpu_fallback(const char* name) {
    GpuContext& c = gpu_context();
    std::lock_guard<std::mutex> hold(c.mutex);
    c.fallbacks[name] += 1;
}

}  // namespace ovex::userland::velth
