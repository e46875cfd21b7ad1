// The best time of a few runs of f, in seconds: at least three runs and at
// least `seconds` in all, but never more than `most` runs, so a slow case
// still ends.
#pragma once

#include <algorithm>
#include <chrono>

namespace bench {

template <class F>
double best_seconds(F&& f, double seconds, int most) {
    using Clock = std::chrono::steady_clock;
    double best = 1e30, total = 0;
    int runs = 0;
    while (runs < 3 || total < seconds) {
        const auto t0 = Clock::now();
        f();
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, t);
        total += t;
        if (++runs >= most) break;
    }
    return best;
}

}  // namespace bench
