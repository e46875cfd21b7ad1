// Small threading primitives over the OS's own threads, locks and condition
// variables.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace ovex::hal {

class Thread {
public:
    Thread() noexcept = default;
    // Starts fn on a new thread at once. When the OS refuses the thread the
    // callable is dropped unrun and the Thread is empty.
    explicit Thread(std::function<void()> fn);
    Thread(Thread&& other) noexcept;
    // Joins a thread this object still owns before taking the other's.
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Joins when still joinable.
    ~Thread();

    void join();
    void detach();
    bool joinable() const noexcept { return joinable_; }

    // Shared by the Thread object and the running thread; whichever lets
    // go last frees it.
    struct StartRecord {
        std::uintptr_t handle = 0;  // the OS thread handle
        std::function<void()> fn;
        std::atomic<std::uint32_t> refs{2};
    };

private:
    StartRecord* record_ = nullptr;
    bool joinable_ = false;
};

namespace detail {
// The OS half of Thread, one implementation per platform. start_os_thread
// returns false when the OS refuses the thread; the running thread calls
// thread_entry.
bool start_os_thread(Thread::StartRecord* rec);
// Waits for the thread to end, then closes its handle.
void join_os_thread(Thread::StartRecord* rec);
// Closes the handle without waiting; the thread runs on.
void detach_os_thread(Thread::StartRecord* rec);
void thread_entry(Thread::StartRecord* rec);
void release_start_record(Thread::StartRecord* rec) noexcept;
}  // namespace detail

// A re-entrant lock, embedded by value. Not movable, not copyable.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();

    // The OS lock object, for CondVar.
    void* native() noexcept { return storage_; }

private:
    alignas(16) unsigned char storage_[64];
};

// A condition variable used with a Mutex held once by the caller. Wake-ups
// may be spurious: wait in a loop on your own condition.
class CondVar {
public:
    CondVar();
    ~CondVar();
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void notify_one();
    void notify_all();
    void wait(Mutex& mutex);
    // True when woken before ms milliseconds ran out; false on time-out (or
    // a failed wait). The mutex is held again on return either way.
    bool wait_for(Mutex& mutex, int ms);

private:
    void* cv_ = nullptr;
};

// Logical processors the system reports; never 0.
std::uint32_t processor_count();

void sleep_ms(int ms);

}  // namespace ovex::hal
