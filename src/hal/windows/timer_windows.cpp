// The one-shot timer as a high-resolution waitable timer.
#include <windows.h>

#include "hal/timer.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace ovex::hal {

// A system without high-resolution timers refuses the flag; ok_ is then not set here, and wait_ms
// returns false at once without it.
HighResTimer::HighResTimer() {
    HANDLE h = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                      TIMER_ALL_ACCESS);
    if (h) {
        handle_ = h;
        ok_ = true;
    }
}

HighResTimer::~HighResTimer() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

bool HighResTimer::wait_ms(unsigned ms) {
    if (!ok_) return false;
    LARGE_INTEGER due;
    // 5 ms gives -50000. The cast to 64 bits comes before the product, so a large ms does not
    // wrap.
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;  // relative, in 100 ns units
    HANDLE h = static_cast<HANDLE>(handle_);
    if (!SetWaitableTimer(h, &due, 0, nullptr, nullptr, FALSE)) return false;
    return WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0;
}

}  // namespace ovex::hal
