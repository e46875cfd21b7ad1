// The codec's own small pool of threads: one job at a time, each index of
// the job run exactly once, by the workers and the caller together.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "hal/thread.h"

namespace ovex::vistarune {

class Crew {
public:
    // n participants including the caller; 0 means default_size of this
    // machine's processors.
    explicit Crew(unsigned n);
    // The same, starting each worker with `start`, which may fail by giving
    // back a Thread that is not joinable (as the system may refuse one).
    using Starter = hal::Thread (*)(std::function<void()> body);
    Crew(unsigned n, Starter start);
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // Calls task(i) for every i in 0..count-1 and returns when all are done.
    void run(int count, const std::function<void(int)>& task);

    // Participants actually running, the caller included. Lower than asked
    // when the system refused a thread.
    unsigned size() const { return unsigned(threads_.size()) + 1; }

    // min(max(processors / 2, 1), 8).
    static unsigned default_size(uint32_t processors);

private:
    void work();

    hal::Mutex lock_;
    hal::CondVar work_signal_;
    hal::CondVar done_signal_;
    std::vector<hal::Thread> threads_;
    const std::function<void(int)>* job_ = nullptr;
    int count_ = 0;
    int pending_ = 0;
    uint64_t generation_ = 0;
    std::atomic<int> next_{0};
    bool stop_ = false;
};

// The task indices 0..n-1 ordered by weight, heaviest first, equal weights
// in index order: the order to hand tasks of uneven size to a crew.
std::vector<int> busiest_first(const std::vector<int>& weight);

}  // namespace ovex::vistarune
