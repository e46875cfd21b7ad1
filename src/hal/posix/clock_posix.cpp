// Pauses through clock_nanosleep; local time through localtime_r, which
// follows TZ and /etc/localtime.
#include <time.h>

#include <cerrno>
#include <mutex>

#include "hal/clock.h"
#include "hal/env.h"

namespace ovex::hal {

void sleep_us(std::uint64_t us) {
    timespec t{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000L};
    timespec left{};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &left) == EINTR) t = left;
}

namespace {

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

bool local_utc_offset(std::int64_t seconds, std::int64_t& offset) {
    const time_t t = static_cast<time_t>(seconds);
    if (static_cast<std::int64_t>(t) != seconds) return false;
    tm fields{};
    {
        // localtime_r reads TZ only once unless tzset runs; the lock keeps
        // that read apart from changes to the environment.
        std::lock_guard<std::recursive_mutex> lock(environment_mutex());
        tzset();
        if (!localtime_r(&t, &fields)) return false;
    }
    const int64_t local = days_from_civil(int64_t{fields.tm_year} + 1900, fields.tm_mon + 1, fields.tm_mday) * 86400 +
                          fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
    offset = local - seconds;
    return true;
}

bool local_zone_name(std::string&) { return false; }

}  // namespace ovex::hal
