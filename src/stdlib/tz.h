// Named time zones read from a TZif database (RFC 8536), one file per zone
// under TZDIR or the system's zoneinfo folders, cached for the process. A
// machine with neither (Windows) uses the zones built into the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::userland::velth::tz {

// One transition date of a footer rule.
struct RuleDate {
    char form = 'M';  // 'M' month.week.weekday, 'J' day 1..365 without Feb 29, 'D' day 0..365
    int32_t month = 0, week = 0, weekday = 0;
    int32_t day = 0;
    int64_t time = 7200;  // seconds after local midnight; may be negative or past a day

    // The moment in `year` as seconds since 1970 of local wall-clock time.
    int64_t seconds_in_year(int64_t year) const;
};

// The rule of a TZ string, which carries a zone past its last transition.
struct TzRule {
    int64_t std_offset = 0;  // seconds east of UTC
    bool has_dst = false;
    int64_t dst_offset = 0;
    RuleDate start, end;  // start in standard time, end in daylight time

    static bool parse(std::string_view text, TzRule& out);
    int64_t offset_at(int64_t t) const;
};

struct Zone {
    std::vector<int64_t> transitions;
    std::vector<uint8_t> transition_types;
    std::vector<int64_t> type_offsets;
    bool has_rule = false;
    TzRule rule;

    // The cached zone of a name, read on first use; null with `err` filled.
    static std::shared_ptr<const Zone> load(const std::string& name, std::string& err);
    static bool parse_tzif(std::string_view bytes, Zone& out, std::string& err);
    int64_t offset_at(int64_t t) const;
};

// The six counts of a TZif header, in file order.
struct TzifCounts {
    uint32_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;
};
bool read_tzif_header(std::string_view bytes, size_t pos, TzifCounts& counts);

// The database folder, or empty when this machine has none.
std::string zoneinfo_dir();

// The zones built into the program (tools/gen-tz-zones), for machines
// without a database: false when `name` is not among them.
bool load_builtin_zone(std::string_view name, Zone& out);
// Their names, sorted, and the tzdata release they come from.
std::vector<std::string_view> builtin_zone_names();
const char* builtin_zone_version();

}  // namespace ovex::userland::velth::tz
