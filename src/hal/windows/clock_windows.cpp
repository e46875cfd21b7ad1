// Pauses through a high-resolution waitable timer (Sleep rounds up to the
// scheduler tick); local time through SystemTimeToTzSpecificLocalTime with
// the current zone, which covers the years 1601 to 30827.
#include <windows.h>

#include "hal/clock.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace ovex::hal {

void sleep_us(std::uint64_t us) {
    HANDLE h = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (!h) h = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    if (h) {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(us * 10);  // relative, in 100 ns units
        if (SetWaitableTimer(h, &due, 0, nullptr, nullptr, FALSE)) {
            WaitForSingleObject(h, INFINITE);
            CloseHandle(h);
            return;
        }
        CloseHandle(h);
    }
    Sleep(static_cast<DWORD>((us + 999) / 1000));
}

namespace {

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochTicks = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

}  // namespace

bool local_utc_offset(std::int64_t seconds, std::int64_t& offset) {
    // FILETIME runs from 1601; SYSTEMTIME ends with the year 30827.
    if (seconds < -kEpochTicks / kTicksPerSecond || seconds > 910692730085LL) return false;
    const std::int64_t ticks = seconds * kTicksPerSecond + kEpochTicks;
    FILETIME utc_ft;
    utc_ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    utc_ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    SYSTEMTIME utc_st, local_st;
    if (!FileTimeToSystemTime(&utc_ft, &utc_st)) return false;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc_st, &local_st)) return false;
    FILETIME local_ft;
    if (!SystemTimeToFileTime(&local_st, &local_ft)) return false;
    const std::int64_t local_ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(local_ft.dwHighDateTime) << 32) | local_ft.dwLowDateTime);
    offset = (local_ticks - ticks) / kTicksPerSecond;
    return true;
}

}  // namespace ovex::hal
