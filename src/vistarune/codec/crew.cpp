/*
 * Shares the indices of one job among several threads through an atomic counter, with the calling
 * thread taking indices too. A run publishes the job and raises the generation under the lock,
 * wakes the workers, then waits until each has checked out, so the borrowed task pointer is not
 * used after the call. There is one set of job fields, so runs on a Crew must neither overlap nor
 * nest.
 */
#include "vistarune/codec/crew.h"

#include <algorithm>
#include <numeric>

namespace ovex::vistarune {

std::vector<int> busiest_first(const std::vector<int>& weight) {
    std::vector<int> order(weight.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&weight](int a, int b) { return weight[size_t(a)] > weight[size_t(b)]; });
    return order;
}

unsigned Crew::default_size(uint32_t processors) {
    unsigned half = processors / 2;
    if (half < 1) half = 1;
    return half > 8 ? 8 : half;
}

Crew::Crew(unsigned n) : Crew(n, [](std::function<void()> body) { return hal::Thread(std::move(body)); }) {}

Crew::Crew(unsigned n, Starter start) {
    if (n == 0) n = default_size(hal::processor_count());
    for (unsigned i = 1; i < n; ++i) {
        hal::Thread t = start([this] { work(); });
        // A thread the system refused never decrements pending, so only
        // threads that run are counted in by run().
        if (t.joinable()) threads_.push_back(std::move(t));
    }
}

Crew::~Crew() {
    lock_.lock();
    stop_ = true;
    lock_.unlock();
    work_signal_.notify_all();
    for (auto& t : threads_) t.join();
}

void Crew::run(int count, const std::function<void(int)>& task) {
    if (threads_.empty() || count < 2) {
        for (int i = 0; i < count; ++i) task(i);
        return;
    }
    lock_.lock();
    job_ = &task;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    // Counts workers, not indices. Even a worker that wakes too late to get an index must check
    // out, or a later reset of next_ could hand it indices for the old job.
    pending_ = int(threads_.size());
    ++generation_;
    lock_.unlock();
    work_signal_.notify_all();

    // Each participant overshoots by one fetch: with count 3, fetches give 0, 1, 2, and later ones
    // 3 or more, which end the loops.
    for (int i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) task(i);

    lock_.lock();
    while (pending_ != 0) done_signal_.wait(lock_);
    job_ = nullptr;
    lock_.unlock();
}

void Crew::work() {
    uint64_t seen = 0;
    for (;;) {
        lock_.lock();
        while (!stop_ && generation_ == seen) work_signal_.wait(lock_);
        if (stop_) {
            lock_.unlock();
            return;
        }
        const std::function<void(int)>* job = job_;
        int count = count_;
        seen = generation_;
        lock_.unlock();

        for (int i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) (*job)(i);

        lock_.lock();
        if (--pending_ == 0) done_signal_.notify_one();
        lock_.unlock();
    }
}

}  // namespace ovex::vistarune
