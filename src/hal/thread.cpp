// The portable half of Thread: ownership of the start record. The OS half
// (creating, waiting for and closing the thread) is in posix/ and windows/.
#include "hal/thread.h"

namespace ovex::hal {

namespace detail {
void release_start_record(Thread::StartRecord* rec) noexcept {
    if (rec->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rec;
}

void thread_entry(Thread::StartRecord* rec) {
    rec->fn();
    release_start_record(rec);
}
}  // namespace detail

using namespace detail;

Thread::Thread(std::function<void()> fn) {
    auto* rec = new StartRecord;
    rec->fn = std::move(fn);
    if (!start_os_thread(rec)) {
        // The OS refused: nobody runs the callable, so drop it now.
        delete rec;
        return;
    }
    record_ = rec;
    joinable_ = true;
}

Thread::Thread(Thread&& other) noexcept : record_(other.record_), joinable_(other.joinable_) {
    other.record_ = nullptr;
    other.joinable_ = false;
}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this == &other) return *this;
    join();
    record_ = other.record_;
    joinable_ = other.joinable_;
    other.record_ = nullptr;
    other.joinable_ = false;
    return *this;
}

Thread::~Thread() { join(); }

void Thread::join() {
    if (!joinable_) return;
    join_os_thread(record_);
    joinable_ = false;
    StartRecord* rec = record_;
    record_ = nullptr;
    release_start_record(rec);
}

void Thread::detach() {
    if (!joinable_) return;
    detach_os_thread(record_);
    joinable_ = false;
    StartRecord* rec = record_;
    record_ = nullptr;
    release_start_record(rec);
}

}  // namespace ovex::hal
