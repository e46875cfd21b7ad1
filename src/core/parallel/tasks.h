// The task pool and the parallel builtins: parallel_map, spawn, await,
// task_done, team, team_map, team_spawn and parallel_lanes.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "hal/thread.h"

namespace ovex::userland::velth {

class Vm;

// One unit of pool work. Whoever runs or drops a queued job first claims it
// (state 0 -> 1), so no thread ever waits for a job nobody will start.
struct Job {
    std::function<void()> body;
    std::atomic<int32_t> state{0};  // 0 queued, 1 claimed, 2 done
    hal::Mutex mutex;
    hal::CondVar done;

    bool claim();
    // Runs a job this thread has claimed, then marks it done.
    void run_here();
    // Drops a claimed job without running it.
    void cancel();
    void wait();

private:
    void finish();
};

// The process's pool of threads, made on first use and never destroyed.
struct Pool {
    hal::Mutex mutex;
    hal::CondVar work;
    std::deque<std::shared_ptr<Job>> queue;
    std::vector<hal::Thread> threads;

    void submit(std::shared_ptr<Job> job);
    size_t thread_count() const { return threads.size(); }
};
Pool& task_pool();

// The jobs of the tasks one Vm has started, in the order of starting.
struct TaskSet {
    hal::Mutex mutex;
    std::vector<std::shared_ptr<Job>> jobs;

    void add(std::shared_ptr<Job> job);
    // Runs every still-queued job here and waits for the others: a Vm is
    // gone only after every task it started has finished.
    void finish_all();
};

void register_parallel_builtins(Vm& vm);

}  // namespace ovex::userland::velth
