// The one-shot timer as a relative sleep on the monotonic clock.
#include <time.h>

#include <cerrno>

#include "hal/timer.h"

namespace ovex::hal {

HighResTimer::HighResTimer() : ok_(true) {}
HighResTimer::~HighResTimer() = default;

bool HighResTimer::wait_ms(unsigned ms) {
    if (!ok_) return false;
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec left{};
    for (;;) {
        int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &left);
        if (rc == 0) return true;
        if (rc != EINTR) return false;
        t = left;
    }
}

}  // namespace ovex::hal
