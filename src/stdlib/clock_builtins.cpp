// Clocks, pauses and UTC timestamps: the wall clock in seconds,
// milliseconds and microseconds, the monotonic clock, sleep (which a Vm's
// stop flag cuts short) and the ISO 8601 text of a moment.
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "hal/platform_host.h"
#include "hal/startup_code.h"
#include "hal/thread.h"
#include "stdlib/stdlib_builtins.h"
#include "stdlib/system_builtins.h"
#include "core/decimal/decimal.h"

namespace ovex::userland::velth {

namespace {

// The wall clock in 100-nanosecond ticks since 1970.
int64_t wall_ticks() { return hal::platform_host().wall_clock_ns() / 100; }

// Ticks are cut to whole microseconds before the division, so 15 ticks become 1 microsecond and
// the result is 0.000001 seconds.
Value bi_time(Vm&, std::vector<Value>&, std::string&) {
    return make_real(static_cast<double>(wall_ticks() / 10) / 1000000.0);
}

Value bi_time_ms(Vm&, std::vector<Value>&, std::string&) { return make_int(wall_ticks() / 10000); }

Value bi_time_us(Vm&, std::vector<Value>&, std::string&) { return make_int(wall_ticks() / 10); }

// Gives milliseconds as a real, where time gives seconds: 2500000 ns become 2500 us and then 2.5.
Value bi_clock(Vm&, std::vector<Value>&, std::string&) {
    const uint64_t us = hal::platform_host().monotonic_ns() / 1000;
    return make_real(static_cast<double>(us) / 1000.0);
}

// Zero or a negative pause returns at once. A stop request ends the pause without an error, so the
// result is nil either way.
Value bi_sleep(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_number_arg(args[0], err, "sleep")) return make_nil();
    int64_t ms = args[0].tag == ValueTag::Decimal ? decimal_to_int(args[0]) : args[0].to_int();
    if (ms <= 0) return make_nil();
    // The local shared pointer keeps the flag byte alive for the whole pause, which the atomic_ref
    // below needs.
    if (std::shared_ptr<uint8_t> flag = vm.stop_flag) {
        // Short slices, so a stop request ends the pause quickly. The owner
        // sets the flag from another thread.
        std::atomic_ref<uint8_t> stop(*flag);
        while (ms > 0 && !stop.load(std::memory_order_relaxed)) {
            // A pause of 120 ms is slept as 50, 50 and 20, with the flag read before each slice.
            int slice = static_cast<int>(ms < 50 ? ms : 50);
            hal::sleep_ms(slice);
            ms -= slice;
        }
        return make_nil();
    }
    // With no flag to watch, a slice is limited by the range of int alone: 3000000000 ms are slept
    // as 2147483647 and then 852516353.
    while (ms > 0) {
        int part = static_cast<int>(ms < INT_MAX ? ms : INT_MAX);
        hal::sleep_ms(part);
        ms -= part;
    }
    return make_nil();
}

// Seconds of the years 0000 and 9999 at their ends.
constexpr int64_t kFirstUtcSecond = -62167219200LL;
// Both bounds keep the year within 0 to 9999, which the two-digit writes in utc_text depend on.
constexpr int64_t kLastUtcSecond = 253402300799LL;

Value bi_iso8601(Vm&, std::vector<Value>& args, std::string& err) {
    double t;
    if (args.empty()) {
        t = static_cast<double>(wall_ticks() / 10000) / 1000.0;
    } else {
        if (!want_number_arg(args[0], err, "iso8601")) return make_nil();
        t = args[0].tag == ValueTag::Decimal ? decimal_to_real(args[0]) : args[0].to_real();
        // Counts this large are milliseconds.
        if (t > 100000000000.0) t /= 1000.0;
    }
    std::string out;
    const double whole = std::trunc(t);
    // The negated range test makes NaN fail too. It has to come before the cast, because
    // converting a double that does not fit int64_t is undefined.
    if (!(whole >= static_cast<double>(kFirstUtcSecond) && whole <= static_cast<double>(kLastUtcSecond)) ||
        !utc_text(static_cast<int64_t>(whole), out)) {
        err = "iso8601(): the time is outside the years 0000 to 9999";
        return make_nil();
    }
    return make_string(std::move(out));
}

// v must be 0 to 99; 100 would put a ':' in the first place.
void two_digits(std::string& out, int64_t v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

// Replaces what out held on success and leaves it alone when the result is false.
bool utc_text(int64_t seconds, std::string& out) {
    if (seconds < kFirstUtcSecond || seconds > kLastUtcSecond) return false;
    // Division rounds toward zero, so moments before 1970 need the correction: -1 gives day 0 and
    // rest -1, then day -1 and rest 86399, which is 1969-12-31T23:59:59Z.
    int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date of a day count (proleptic Gregorian calendar).
    const int64_t z = days + 719468;
    // An era is 400 years or 146097 days, counted from 1 March 0000 so that a leap day ends its
    // year. The subtraction rounds the division down for January and February of year 0000, where
    // z is negative.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // For day 11016, 2000-02-29, doe is 146096, yoe 399, doy 365 and mp 11. That gives day 29,
    // month 2 and year 399 + 1600 + 1, the last 1 because January and February belong to the
    // March-based year before.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    out.clear();
    two_digits(out, year / 100);
    two_digits(out, year % 100);
    out.push_back('-');
    two_digits(out, month);
    out.push_back('-');
    two_digits(out, day);
    out.push_back('T');
    two_digits(out, rest / 3600);
    out.push_back(':');
    two_digits(out, rest / 60 % 60);
    out.push_back(':');
    two_digits(out, rest % 60);
    out.push_back('Z');
    return true;
}

// The numbers are the fewest and the most arguments; bi_sleep reads args[0] without a size test
// and relies on its minimum of 1.
VELTH_STARTUP_CODE void register_clock_builtins(Vm& vm) {
    vm.register_native("time", 0, 0, bi_time);
    vm.register_native("time_ms", 0, 0, bi_time_ms);
    vm.register_native("time_us", 0, 0, bi_time_us);
    vm.register_native("sleep", 1, 1, bi_sleep);
    vm.register_native("iso8601", 0, 1, bi_iso8601);
    vm.register_native("clock", 0, 0, bi_clock);
}

}  // namespace ovex::userland::velth
