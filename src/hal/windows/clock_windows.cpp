// Pauses through a high-resolution waitable timer (Sleep rounds up to the
// scheduler tick); local time through SystemTimeToTzSpecificLocalTime with
// the current zone's rules for the year in question (one zone record alone
// applies today's rule to every year), which covers the years 1601 to 30827.
#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>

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

namespace {

std::int64_t filetime_ticks(const FILETIME& ft) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// The zone's rules per year, kept while the current zone record stays the
// same: asking the system for them each time costs a registry read.
struct YearRules {
    std::mutex lock;
    TIME_ZONE_INFORMATION current{};
    bool known = false;
    bool dynamic = false;  // the zone has rules per year and follows them
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    std::map<WORD, std::optional<TIME_ZONE_INFORMATION>> years;
};

// Local time for `utc` under the zone's rules of `year`; the current zone
// record when the system has no rules for that year or is told not to
// follow daylight saving changes.
bool to_local(const SYSTEMTIME& utc, WORD year, SYSTEMTIME& local) {
    static YearRules rules;
    TIME_ZONE_INFORMATION now{};
    if (GetTimeZoneInformation(&now) == TIME_ZONE_ID_INVALID) return false;
    std::optional<TIME_ZONE_INFORMATION> of_year;
    {
        std::lock_guard<std::mutex> guard(rules.lock);
        if (!rules.known || std::memcmp(&now, &rules.current, sizeof now) != 0) {
            rules.current = now;
            rules.known = true;
            rules.years.clear();
            rules.dynamic = GetDynamicTimeZoneInformation(&rules.zone) != TIME_ZONE_ID_INVALID &&
                            !rules.zone.DynamicDaylightTimeDisabled;
        }
        if (rules.dynamic) {
            auto it = rules.years.find(year);
            if (it == rules.years.end()) {
                if (rules.years.size() >= 1024) rules.years.clear();
                TIME_ZONE_INFORMATION tzi{};
                std::optional<TIME_ZONE_INFORMATION> got;
                if (GetTimeZoneInformationForYear(year, &rules.zone, &tzi)) got = tzi;
                it = rules.years.emplace(year, got).first;
            }
            of_year = it->second;
        }
    }
    return SystemTimeToTzSpecificLocalTime(of_year ? &*of_year : &now, &utc, &local) != 0;
}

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
    if (!to_local(utc_st, utc_st.wYear, local_st)) return false;
    // Near New Year the local year can be the next or the last one, whose
    // rules are the ones that apply there.
    if (local_st.wYear != utc_st.wYear && !to_local(utc_st, local_st.wYear, local_st)) return false;
    FILETIME local_ft;
    if (!SystemTimeToFileTime(&local_st, &local_ft)) return false;
    offset = (filetime_ticks(local_ft) - ticks) / kTicksPerSecond;
    return true;
}

bool local_zone_name(std::string& name) {
    // The C runtime also takes TZ over the system's setting; a zone name
    // there carries the zone's whole history, which the system's rules,
    // kept only for recent years, do not.
    wchar_t buf[256];
    const DWORD n = GetEnvironmentVariableW(L"TZ", buf, 256);
    if (n == 0 || n >= 256) return false;
    name.clear();
    for (DWORD i = buf[0] == L':' ? 1 : 0; i < n; ++i) {
        if (buf[i] > 0x7E || buf[i] < 0x21) return false;  // zone names are ASCII without blanks
        name.push_back(static_cast<char>(buf[i]));
    }
    return !name.empty();
}

}  // namespace ovex::hal
