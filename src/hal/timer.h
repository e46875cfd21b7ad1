// A high-resolution one-shot timer for threads that wake at a fixed short
// interval (the sampling profiler).
#pragma once

namespace ovex::hal {

class HighResTimer {
public:
    HighResTimer();
    ~HighResTimer();
    HighResTimer(const HighResTimer&) = delete;
    HighResTimer& operator=(const HighResTimer&) = delete;

    // False when the system gave no such timer; wait_ms then fails at once.
    bool ok() const { return ok_; }
    // Arms the timer `ms` milliseconds from now and blocks until it fires.
    bool wait_ms(unsigned ms);

private:
    [[maybe_unused]] void* handle_ = nullptr;  // only the Windows timer holds one
    bool ok_ = false;
};

}  // namespace ovex::hal
