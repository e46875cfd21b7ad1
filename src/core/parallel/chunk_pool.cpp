// The process-wide chunk pool and its workers.
#include "core/parallel/chunk_pool.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

namespace ovex::userland::velth {

namespace {
thread_local bool t_in_chunk_worker = false;
thread_local uint64_t t_worker_index = 0;

// Sets the flag for the caller's part of a loop and clears it on every way
// out, exceptions included.
struct ChunkCaller {
    ChunkCaller() { t_in_chunk_worker = true; }
    ~ChunkCaller() { leave_chunk_worker(); }
};

// Claims and runs chunks until the counter is spent. An exception stops
// the whole loop: the counter is moved past the end so nobody claims more.
void claim_chunks(ChunkJob& job, uint64_t index, std::exception_ptr& failure) {
    try {
        for (;;) {
            uint64_t b = job.next.fetch_add(job.chunk);
            if (b >= job.total) return;
            uint64_t e = job.total - b < job.chunk ? job.total : b + job.chunk;
            job.invoke(job.callable, b, e, index);
        }
    } catch (...) {
        failure = std::current_exception();
        job.next.store(job.total);
    }
}

void remove_job(std::vector<ChunkJob*>& jobs, ChunkJob* job) {
    auto it = std::find(jobs.begin(), jobs.end(), job);
    if (it != jobs.end()) jobs.erase(it);
}
}  // namespace

bool in_chunk_worker() { return t_in_chunk_worker; }
void leave_chunk_worker() { t_in_chunk_worker = false; }
uint64_t chunk_worker_index() { return t_worker_index; }

uint64_t chunk_worker_count_for(uint64_t n, const char* env) {
    if (env) {
        const char* p = env;
        while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        int64_t v = 0;
        while (*p >= '0' && *p <= '9') {
            if (v < 1000000000) v = v * 10 + (*p - '0');
            ++p;
        }
        if (negative) v = -v;
        if (v >= 1) {
            uint64_t u = static_cast<uint64_t>(v);
            if (u < n || n == 0) n = u;
        }
    }
    if (n <= 1) return 0;
    return std::min<uint64_t>(n, 16) - 1;
}

uint64_t chunk_worker_count() {
    static const uint64_t count =
        chunk_worker_count_for(std::thread::hardware_concurrency(), std::getenv("VELTH_THREADS"));
    return count;
}

ChunkPool& ChunkPool::instance() {
    static ChunkPool* pool = new ChunkPool(chunk_worker_count());
    return *pool;
}

bool ChunkPool::started() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return started_;
}

void ChunkPool::start(uint64_t count) {
    jobs_.reserve(16);
    idle_.reserve(count);  // a worker going to sleep never allocates
    // Workers already running from an earlier, partly failed start keep
    // their numbers; only the missing ones are started.
    for (uint64_t i = worker_count_ + 1; i <= count; ++i) {
        if (sleepers_.size() < i) sleepers_.push_back(new Sleeper);  // lives as long as its worker: always
        std::thread([this, i] { worker_loop(i); }).detach();
        worker_count_ = i;
    }
    started_ = true;
}

void ChunkPool::worker_loop(uint64_t index) {
    t_in_chunk_worker = true;
    t_worker_index = index;
    std::unique_lock<std::mutex> lock(mutex_);
    Sleeper& me = *sleepers_[index - 1];
    for (;;) {
        while (jobs_.empty()) {
            me.woken = false;
            idle_.push_back(index);
            while (!me.woken) me.wake.wait(lock);
        }
        ChunkJob* job = jobs_.front();
        job->active += 1;
        lock.unlock();
        std::exception_ptr failure;
        claim_chunks(*job, index, failure);
        lock.lock();
        if (failure && !job->failure) job->failure = failure;
        remove_job(jobs_, job);
        job->active -= 1;
        if (job->active == 0) job_idle_.notify_all();
    }
}

void ChunkPool::run(ChunkJob& job) {
    ChunkCaller caller;
    // Made before the job is posted, so that nothing can throw between.
    std::vector<Sleeper*> to_wake;
    to_wake.reserve(configured_);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!started_) start(configured_);
        jobs_.push_back(&job);
        // The workers that slept last first: their cores are the likeliest
        // still awake, with the loop's data in reach. The rest sleep on.
        while (to_wake.size() < job.helpers && !idle_.empty()) {
            Sleeper* s = sleepers_[idle_.back() - 1];
            idle_.pop_back();
            s->woken = true;
            to_wake.push_back(s);
        }
    }
    // Woken outside the lock, which each of them takes first thing.
    for (Sleeper* s : to_wake) s->wake.notify_one();
    std::exception_ptr failure;
    claim_chunks(job, 0, failure);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        remove_job(jobs_, &job);
        while (job.active != 0) job_idle_.wait(lock);
        if (failure && !job.failure) job.failure = failure;
    }
    if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace ovex::userland::velth
