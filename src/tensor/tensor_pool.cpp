// One job at a time, each piece bound to one thread; the caller does piece
// 0. Threads spin before they sleep, since tensor loops come in quick
// succession.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tensor/tensor.h"

namespace ovex::userland::velth {

// Splits a loop into numbered pieces and runs them on a fixed set of worker threads plus the
// calling thread. A caller asks pool_pieces for a piece count, then passes it with a function to
// run, which publishes both under the mutex and raises generation to release the workers. Worker i
// takes piece i, and the last to finish wakes the caller. The threads start on the first call of
// tensor_pool and are joined at process exit.
struct TensorPool::State {
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable work_cv;
    std::condition_variable done_cv;
    // Borrowed from the caller of run, so it may be used until remaining reaches 0 and no longer.
    const std::function<void(unsigned)>* job = nullptr;
    uint32_t count = 0;
    std::mutex run_mutex;
    std::atomic<int32_t> remaining{0};
    std::atomic<uint64_t> generation{0};
    std::atomic<bool> stop{false};
};

namespace {

std::atomic<unsigned> g_lane_cap{0};
// Set while this thread runs a piece or owns a job: a std::mutex may not be
// try-locked again by its owner.
thread_local bool t_in_job = false;

struct InJob {
    bool was = t_in_job;
    InJob() { t_in_job = true; }
    ~InJob() { t_in_job = was; }
};

size_t hardware_workers() {
    unsigned h = std::thread::hardware_concurrency();
    if (h <= 1) return 0;
    // The calling thread is a lane too, so 8 hardware threads give 7 workers and 32 give 15.
    return (h < 16 ? h : 16) - 1;
}

void worker_loop(TensorPool::State* s, unsigned i) {
    uint64_t seen = 0;
    for (;;) {
        for (int k = 0; k < 200000 && s->generation.load(std::memory_order_acquire) == seen &&
                        !s->stop.load(std::memory_order_acquire);
             ++k)
            std::this_thread::yield();
        const std::function<void(unsigned)>* job = nullptr;
        {
            std::unique_lock<std::mutex> lock(s->mutex);
            s->work_cv.wait(lock, [&] {
                return s->generation.load(std::memory_order_acquire) != seen || s->stop.load();
            });
            if (s->stop.load()) return;
            // generation, count and job are read under one lock, so they belong to the same job. A
            // worker whose number is not below count just notes the generation and goes back to
            // waiting.
            seen = s->generation.load(std::memory_order_acquire);
            if (i < s->count) job = s->job;
        }
        if (!job) continue;
        {
            InJob in_job;
            (*job)(i);
        }
        if (s->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Taking the mutex keeps this wake-up from falling between the caller's check of
            // remaining and its sleep, where it would be lost.
            std::lock_guard<std::mutex> lock(s->mutex);
            s->done_cv.notify_all();
        }
    }
}

void shut_down() {
    TensorPool::State* s = tensor_pool().state;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->stop.store(true);
        s->generation.fetch_add(1);
    }
    s->work_cv.notify_all();
    for (auto& w : s->workers) w.join();
    s->workers.clear();
}

}  // namespace

TensorPool& tensor_pool() {
    static TensorPool pool;
    static std::once_flag started;
    std::call_once(started, [] {
        pool.state = new TensorPool::State;  // lives to process exit
        size_t n = hardware_workers();
        for (size_t i = 1; i <= n; ++i) pool.state->workers.emplace_back(worker_loop, pool.state, unsigned(i));
        if (n) std::atexit(shut_down);
    });
    return pool;
}

size_t TensorPool::worker_count() const { return state ? state->workers.size() : 0; }

void set_tensor_pool_lanes_for_test(unsigned lanes) { g_lane_cap.store(lanes); }

uint64_t pool_pieces(uint64_t items, uint64_t work, uint64_t threshold) {
    if (work < threshold) return 1;
    uint64_t pieces = tensor_pool().worker_count() + 1;
    if (unsigned cap = g_lane_cap.load(); cap && cap < pieces) pieces = cap;
    if (pieces > 16) pieces = 16;
    // 3 rows on 8 lanes make 3 pieces. 0 items still end as 1 piece, so callers can divide by the
    // result.
    if (items < pieces) pieces = items;
    return pieces ? pieces : 1;
}

void TensorPool::run(unsigned pieces, const std::function<void(unsigned)>& piece_fn) {
    if (pieces < 2) {
        piece_fn(0);
        return;
    }
    State* s = state;
    // Busy (another thread's job, or a kernel inside one of our pieces):
    // compute everything here rather than wait.
    if (!s || t_in_job || pieces > s->workers.size() + 1 || !s->run_mutex.try_lock()) {
        for (unsigned p = 0; p < pieces; ++p) piece_fn(p);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->job = &piece_fn;
        s->count = pieces;
        s->remaining.store(int32_t(pieces - 1));
        s->generation.fetch_add(1, std::memory_order_acq_rel);
    }
    s->work_cv.notify_all();
    {
        InJob in_job;
        piece_fn(0);
    }
    for (int k = 0; k < 20000 && s->remaining.load(std::memory_order_acquire) != 0; ++k) std::this_thread::yield();
    // run may not return while a worker still uses piece_fn, so once the spinning runs out it
    // sleeps until the last piece is done.
    if (s->remaining.load(std::memory_order_acquire) != 0) {
        std::unique_lock<std::mutex> lock(s->mutex);
        s->done_cv.wait(lock, [&] { return s->remaining.load(std::memory_order_acquire) == 0; });
    }
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->job = nullptr;
    }
    s->run_mutex.unlock();
}

}  // namespace ovex::userland::velth
