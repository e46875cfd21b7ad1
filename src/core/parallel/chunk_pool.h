// The chunk pool: data-parallel loops over an index range, cut into chunks
// that the calling thread and a set of long-lived workers claim from one
// shared counter.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <type_traits>
#include <vector>

namespace ovex::userland::velth {

// Loops whose estimated work is below this run inline.
inline constexpr uint64_t min_parallel_work = 16384;

// One parallel loop; lives on the caller's stack while the loop runs.
struct ChunkJob {
    void (*invoke)(void* callable, uint64_t begin, uint64_t end, uint64_t worker) = nullptr;
    void* callable = nullptr;
    uint64_t total = 0;
    uint64_t chunk = 1;
    uint64_t helpers = 0;          // pool workers worth waking for it
    std::atomic<uint64_t> next{0};
    uint64_t active = 0;           // pool workers inside this job (pool mutex)
    std::exception_ptr failure;    // the first exception a chunk raised (pool mutex)
};

class ChunkPool {
public:
    // A pool that starts `workers` threads on its first parallel loop. The
    // threads never end, so a pool is never destroyed.
    explicit ChunkPool(uint64_t workers) : configured_(workers) {}
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;

    // The process-wide pool, sized by chunk_worker_count().
    static ChunkPool& instance();

    uint64_t configured_workers() const { return configured_; }
    bool started() const;

    // The caller's part of a parallel loop: hands the job to the workers,
    // claims chunks itself as worker 0, and returns when no worker touches
    // the job any more. An exception raised by any chunk is rethrown here
    // once the job has left the pool.
    void run(ChunkJob& job);

private:
    void start(uint64_t count);
    void worker_loop(uint64_t index);

    // A sleeping worker's own wake-up, so that a loop can wake the ones it
    // wants rather than all.
    struct Sleeper {
        std::condition_variable wake;
        bool woken = false;
    };

    mutable std::mutex mutex_;
    std::condition_variable job_idle_;
    std::vector<ChunkJob*> jobs_;
    std::vector<Sleeper*> sleepers_;  // by worker index - 1
    std::vector<uint64_t> idle_;      // sleeping workers, the latest to sleep last
    uint64_t worker_count_ = 0;
    bool started_ = false;
    const uint64_t configured_;
};

// Workers beside the caller: from the hardware thread count and
// VELTH_THREADS, read once per process.
uint64_t chunk_worker_count();
// The same rule for a given hardware thread count and VELTH_THREADS text
// (null when unset).
uint64_t chunk_worker_count_for(uint64_t hardware_threads, const char* threads_env);

// This thread takes part in a parallel loop (a pool worker, or a caller
// inside its own loop): loops it starts run inline.
bool in_chunk_worker();
void leave_chunk_worker();
// The worker index of this thread: i on pool worker i, else 0. Inline
// loops nested inside a chunk keep it, so per-worker scratch stays apart.
uint64_t chunk_worker_index();

template <class F>
void velth_for_chunks_on(ChunkPool* pool, uint64_t total, uint64_t chunk, uint64_t work,
                         F&& callable) {
    if (total == 0) return;
    const uint64_t c = chunk == 0 ? 1 : chunk;
    const uint64_t chunks = total / c + (total % c != 0 ? 1 : 0);
    const uint64_t w = pool ? pool->configured_workers() : chunk_worker_count();
    const uint64_t helpers = chunks - 1 < w ? chunks - 1 : w;
    if (work < min_parallel_work || helpers == 0 || in_chunk_worker()) {
        const uint64_t index = chunk_worker_index();
        if (chunk > 1) {
            for (uint64_t b = 0; b < total; b += chunk)
                callable(b, b + chunk < total ? b + chunk : total, index);
        } else {
            callable(uint64_t{0}, total, index);
        }
        return;
    }
    using Fn = std::remove_reference_t<F>;
    ChunkJob job;
    job.invoke = [](void* f, uint64_t b, uint64_t e, uint64_t i) { (*static_cast<Fn*>(f))(b, e, i); };
    job.callable = const_cast<void*>(static_cast<const void*>(&callable));
    job.total = total;
    job.chunk = c;
    job.helpers = helpers;
    (pool ? *pool : ChunkPool::instance()).run(job);
}

// Runs callable(begin, end, worker) over every index of [0, total) exactly
// once, in chunks of `chunk`, on the process's chunk pool when `work` is
// large enough.
template <class F>
void velth_for_chunks(uint64_t total, uint64_t chunk, uint64_t work, F&& callable) {
    velth_for_chunks_on(nullptr, total, chunk, work, std::forward<F>(callable));
}

}  // namespace ovex::userland::velth
