// The TZif reader, TZ footer rules and the process-wide zone cache.
#include "stdlib/tz.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "hal/platform_host.h"
#include "hal/system_data.h"
#include "hal/thread_exit.h"
#include "stdlib/dates.h"

namespace ovex::userland::velth::tz {

namespace {

// Turns a zone name into offsets from UTC. Zone::load finds the zone in a cache or fills it from a
// TZif file or the built-in zones; parse_tzif turns the file's bytes into sorted transitions,
// their types and an optional footer rule. Zone::offset_at answers from the transitions and hands
// times from the last one onward to TzRule, which places its two yearly dates through RuleDate.
// The small text parsers share one position that they move forward, and on false it may have moved
// already, so callers give up instead of trying another form. Loaded zones are shared between
// threads and must not be changed.
constexpr uint32_t kMaxCount = 100000;

uint32_t be32(std::string_view b, size_t p) {
    // Bytes go through uint8_t first, since a plain char may be signed and would smear its sign
    // over the higher bits. The caller must have checked that four bytes exist at p.
    return static_cast<uint32_t>(static_cast<uint8_t>(b[p])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[p + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[p + 2])) << 8 | static_cast<uint8_t>(b[p + 3]);
}

uint64_t be64(std::string_view b, size_t p) { return static_cast<uint64_t>(be32(b, p)) << 32 | be32(b, p + 4); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A number of 1..max_digits digits at pos.
bool read_digits(std::string_view s, size_t& pos, int max_digits, int64_t& out) {
    size_t start = pos;
    out = 0;
    // Digits past the limit stay unread for the caller: "1234" with a limit of 3 gives 123 and
    // leaves the 4.
    while (pos < s.size() && is_digit(s[pos]) && static_cast<int>(pos - start) < max_digits)
        out = out * 10 + (s[pos++] - '0');
    return pos > start;
}

// Unbounded digit run (kept below overflow), at least one digit.
bool read_number(std::string_view s, size_t& pos, int64_t& out) {
    size_t start = pos;
    out = 0;
    while (pos < s.size() && is_digit(s[pos])) {
        // Further digits are consumed but no longer counted, so the value stays below 1000000000
        // and an overlong number fails the caller's range check instead of wrapping.
        if (out < 100000000) out = out * 10 + (s[pos] - '0');
        ++pos;
    }
    return pos > start;
}

// Steps over a zone abbreviation without keeping it, as only offsets are used. Angle brackets
// allow digits and signs, as in "<+03>"; a bare name needs three letters or more.
bool parse_name(std::string_view s, size_t& pos) {
    if (pos < s.size() && s[pos] == '<') {
        size_t close = s.find('>', pos + 1);
        if (close == std::string_view::npos) return false;
        pos = close + 1;
        return true;
    }
    size_t start = pos;
    while (pos < s.size() && is_alpha(s[pos])) ++pos;
    return pos - start >= 3;
}

// [+-]hh[:mm[:ss]], hours at most 167.
bool parse_time(std::string_view s, size_t& pos, int64_t& out) {
    int64_t sign = 1;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) sign = s[pos++] == '-' ? -1 : 1;
    int64_t h = 0, m = 0, sec = 0;
    if (!read_digits(s, pos, 3, h) || h > 167) return false;
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!read_digits(s, pos, 2, m) || m >= 60) return false;
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!read_digits(s, pos, 2, sec) || sec >= 60) return false;
        }
    }
    // The sign covers the whole time, so "-1:30" is -5400 and not -3600 plus 1800.
    out = sign * (h * 3600 + m * 60 + sec);
    return true;
}

// Reads "Mm.w.d", "Jn" or a bare day number, then an optional "/time". Weekday 0 is Sunday, and
// week 5 means the last such weekday of the month.
bool parse_rule_date(std::string_view s, size_t& pos, RuleDate& d) {
    int64_t a = 0, b = 0, c = 0;
    if (pos < s.size() && s[pos] == 'M') {
        ++pos;
        if (!read_number(s, pos, a) || a < 1 || a > 12) return false;
        if (pos >= s.size() || s[pos++] != '.') return false;
        if (!read_number(s, pos, b) || b < 1 || b > 5) return false;
        if (pos >= s.size() || s[pos++] != '.') return false;
        if (!read_number(s, pos, c) || c > 6) return false;
        d.form = 'M';
        d.month = static_cast<int32_t>(a);
        d.week = static_cast<int32_t>(b);
        d.weekday = static_cast<int32_t>(c);
    } else if (pos < s.size() && s[pos] == 'J') {
        ++pos;
        if (!read_number(s, pos, a) || a < 1 || a > 365) return false;
        d.form = 'J';
        d.day = static_cast<int32_t>(a);
    } else {
        if (!read_number(s, pos, a) || a > 365) return false;
        d.form = 'D';
        d.day = static_cast<int32_t>(a);
    }
    // Without "/time" the change happens at 02:00 local time.
    d.time = 7200;
    if (pos < s.size() && s[pos] == '/') {
        ++pos;
        if (!parse_time(s, pos, d.time)) return false;
    }
    return true;
}

}  // namespace

int64_t RuleDate::seconds_in_year(int64_t year) const {
    const int64_t jan1 = days_from_civil(year, 1, 1);
    int64_t d = 0;
    if (form == 'J') {
        // J days never count February 29, so from day 60 on a leap year needs one more. J60 is
        // March 1 in both cases: offset 59 in 2023, 60 in 2024.
        d = jan1 + day - 1 + (is_leap_year(year) && day >= 60 ? 1 : 0);
    } else if (form == 'D') {
        d = jan1 + day;
    } else {
        const int64_t first = days_from_civil(year, month, 1);
        const int64_t next = month == 12 ? days_from_civil(year + 1, 1, 1) : days_from_civil(year, month + 1, 1);
        // Day 0, 1970-01-01, was a Thursday, hence the 4. The second modulo keeps days before 1970
        // from giving a negative weekday.
        const int64_t wd_first = ((first + 4) % 7 + 7) % 7;
        // For M10.5.0 in 2024, October 1 is a Tuesday (2), so the first Sunday is the 6th; four
        // weeks on is November 3, which the loop below takes back to October 27.
        d = first + ((weekday - wd_first + 7) % 7) + int64_t{week - 1} * 7;
        while (d >= next) d -= 7;
    }
    return d * 86400 + time;
}

bool TzRule::parse(std::string_view s, TzRule& out) {
    // Built in a local and copied out only on success, so a rejected text leaves out untouched.
    TzRule r;
    size_t pos = 0;
    int64_t v = 0;
    if (!parse_name(s, pos) || !parse_time(s, pos, v)) return false;
    // TZ strings count hours west of UTC as positive, while offsets here count east: "EST5" gives
    // -18000.
    r.std_offset = -v;
    if (pos == s.size()) {
        out = r;
        return true;
    }
    if (!parse_name(s, pos)) return false;
    r.has_dst = true;
    // Daylight time is one hour ahead of standard time unless the text gives its own offset.
    r.dst_offset = r.std_offset + 3600;
    if (pos < s.size() && s[pos] != ',') {
        if (!parse_time(s, pos, v)) return false;
        r.dst_offset = -v;
    }
    if (pos == s.size()) {
        // A daylight name without dates gets second Sunday of March to first Sunday of November,
        // both at 02:00.
        r.start = RuleDate{'M', 3, 2, 0, 0, 7200};
        r.end = RuleDate{'M', 11, 1, 0, 0, 7200};
        out = r;
        return true;
    }
    if (s[pos++] != ',' || !parse_rule_date(s, pos, r.start)) return false;
    if (pos >= s.size() || s[pos++] != ',' || !parse_rule_date(s, pos, r.end)) return false;
    // Leftover text makes the whole rule invalid.
    if (pos != s.size()) return false;
    out = r;
    return true;
}

int64_t TzRule::offset_at(int64_t t) const {
    if (!has_dst) return std_offset;
    // t may sit at either end of the 64-bit range; beyond any year such a
    // count reaches in the calendar below, standard time holds.
    int64_t local;
    if (__builtin_add_overflow(t, std_offset, &local)) return std_offset;
    int64_t day = local / 86400;
    // Division rounds toward zero, so times before 1970 need a step down: -1 gives day 0,
    // corrected to -1, which is 1969-12-31.
    if (local % 86400 < 0) --day;
    constexpr int64_t kDayBound = int64_t{1} << 40;
    if (day > kDayBound || day < -kDayBound) return std_offset;
    const int64_t year = civil_year_of_day(day);
    // Within the bound these moments stay far inside 64 bits.
    const int64_t start_utc = start.seconds_in_year(year) - std_offset;
    // The end date is written in daylight time, so that offset is taken off: 02:00 at -14400 is
    // 06:00 UTC.
    const int64_t end_utc = end.seconds_in_year(year) - dst_offset;
    // South of the equator daylight time runs over New Year, so start falls after end within a
    // year. With start in October and end in April, a January time is before end and counts as
    // daylight time.
    bool dst = start_utc < end_utc ? (t >= start_utc && t < end_utc) : (t < end_utc || t >= start_utc);
    return dst ? dst_offset : std_offset;
}

bool read_tzif_header(std::string_view b, size_t pos, TzifCounts& c) {
    // The position is compared first, since the unsigned subtraction would wrap if pos lay past
    // the end.
    if (pos > b.size() || b.size() - pos < 44) return false;
    if (b.substr(pos, 4) != "TZif") return false;
    uint32_t v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = be32(b, pos + 20 + 4 * static_cast<size_t>(i));
        if (v[i] > kMaxCount) return false;
    }
    c = TzifCounts{v[0], v[1], v[2], v[3], v[4], v[5]};
    return true;
}

bool Zone::parse_tzif(std::string_view b, Zone& z, std::string& err) {
    TzifCounts c;
    if (!read_tzif_header(b, 0, c)) {
        err = "not a TZif file";
        return false;
    }
    // The version is an ASCII digit. From '2' on, a second header and block with 64-bit times
    // follow the first block, which is then skipped.
    const bool v2 = static_cast<uint8_t>(b[4]) >= '2';
    size_t start = 44;
    size_t time_size = 4;
    if (v2) {
        // Counts are at most 100000 each, so these sums cannot overflow.
        const size_t skip = size_t{c.timecnt} * 5 + size_t{c.typecnt} * 6 + size_t{c.leapcnt} * 8 + c.isutcnt +
                            c.isstdcnt + c.charcnt;
        // This overwrites c, so everything below uses the second block's counts.
        if (!read_tzif_header(b, 44 + skip, c)) {
            err = "a TZif file whose second header is missing";
            return false;
        }
        start = 44 + skip + 44;
        time_size = 8;
    }
    const size_t end = start + size_t{c.timecnt} * (time_size + 1) + size_t{c.typecnt} * 6 + c.charcnt +
                       size_t{c.leapcnt} * (time_size + 4) + c.isstdcnt + c.isutcnt;
    // This one size check covers the reads of the block below, which do not check bounds
    // themselves. For 1 transition, 1 type and 4 name bytes in version 1, end is 44 + 5 + 6 + 4 =
    // 59. At least one type is required, as offset_at falls back on type 0.
    if (c.typecnt == 0 || b.size() < end) {
        err = "a TZif file cut short";
        return false;
    }
    z.transitions.clear();
    z.transition_types.clear();
    z.type_offsets.clear();
    z.has_rule = false;
    z.rule = TzRule{};
    size_t p = start;
    z.transitions.reserve(c.timecnt);
    for (uint32_t i = 0; i < c.timecnt; ++i, p += time_size)
        z.transitions.push_back(time_size == 8 ? static_cast<int64_t>(be64(b, p))
                                               : static_cast<int64_t>(static_cast<int32_t>(be32(b, p))));
    z.transition_types.reserve(c.timecnt);
    for (uint32_t i = 0; i < c.timecnt; ++i, ++p) {
        const uint8_t type = static_cast<uint8_t>(b[p]);
        // offset_at uses the stored type as an index without checking, so a bad one must be
        // refused here.
        if (type >= c.typecnt) {
            err = "a TZif transition to a type that is not there";
            return false;
        }
        z.transition_types.push_back(type);
    }
    z.type_offsets.reserve(c.typecnt);
    // Each record is six bytes, of which only the leading four, the signed offset, are kept.
    for (uint32_t i = 0; i < c.typecnt; ++i, p += 6)
        z.type_offsets.push_back(static_cast<int32_t>(be32(b, p)));
    // The footer sits between two newlines. When it is empty or does not parse, the zone is still
    // accepted, and its last transition's offset holds from then on.
    if (v2 && end < b.size() && b[end] == '\n') {
        const size_t close = b.find('\n', end + 1);
        if (close != std::string_view::npos && close > end + 1)
            z.has_rule = TzRule::parse(b.substr(end + 1, close - end - 1), z.rule);
    }
    return true;
}

// A time equal to the last transition already belongs to the rule. Times before the first
// transition use type 0.
int64_t Zone::offset_at(int64_t t) const {
    if (has_rule && (transitions.empty() || t >= transitions.back())) return rule.offset_at(t);
    if (transitions.empty() || t < transitions.front()) return type_offsets.empty() ? 0 : type_offsets[0];
    // Finds the first transition after t, so the one before it is in force. With transitions at
    // 100 and 200, t = 100 gives index 1 and picks entry 0. The check above rules out index 0.
    auto after = std::upper_bound(transitions.begin(), transitions.end(), t);
    return type_offsets[transition_types[static_cast<size_t>(after - transitions.begin()) - 1]];
}

std::string zoneinfo_dir() {
    hal::PlatformHost& host = hal::platform_host();
    // A folder from TZDIR is taken as it is, without the probing done below.
    std::string env = host.get_env("TZDIR");
    if (!env.empty()) return env;
    for (const std::string& d : hal::system_zoneinfo_folders()) {
        // Looks for a UTC zone and not just the folder, since a folder may exist without a
        // database in it.
        if (host.exists(d + "/UTC") || host.exists(d + "/Etc/UTC")) return d;
    }
    return {};
}

namespace {

// The name is appended to the database folder to make a path, so absolute names, a leading dot and
// ".." are refused, along with characters outside a small set.
bool valid_zone_name(const std::string& name) {
    if (name.empty() || name.size() > 255 || name[0] == '/' || name[0] == '.') return false;
    if (name.find("..") != std::string::npos) return false;
    for (char ch : name)
        if (!(is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.' || ch == '/' || ch == '_'))
            return false;
    return true;
}

}  // namespace

std::shared_ptr<const Zone> Zone::load(const std::string& name, std::string& err) {
    // A loaded zone never changes or leaves the cache, so each thread may
    // keep the last one it was given without asking the lock again.
    struct Last {
        std::string name;
        std::shared_ptr<const Zone> zone;
    };
    Last& last = hal::thread_owned<Last>();
    std::string& last_name = last.name;
    std::shared_ptr<const Zone>& last_zone = last.zone;
    if (last_zone && last_name == name) return last_zone;
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<const Zone>, std::less<>> cache;
    // Held while the file is read too, so two threads asking for the same new zone do not both
    // load it; other threads that need the cache wait meanwhile.
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = cache.find(name); it != cache.end()) {
        last_name = name;
        last_zone = it->second;
        return last_zone;
    }
    if (!valid_zone_name(name)) {
        err = "\"" + name + "\" is not a time zone's name";
        return nullptr;
    }
    // Filled privately and put in the cache only once complete. Failures are not cached, so a
    // missing zone is looked for again at the next call.
    auto zone = std::make_shared<Zone>();
    const std::string dir = zoneinfo_dir();
    if (dir.empty()) {
        // No database here (Windows has none): the zones the program carries.
        if (!load_builtin_zone(name, *zone)) {
            err = "no time zone called \"" + name + "\"";
            return nullptr;
        }
    } else {
        auto bytes = hal::platform_host().read_file(dir + "/" + name);
        if (!bytes.ok) {
            err = "no time zone called \"" + name + "\"";
            return nullptr;
        }
        const std::vector<uint8_t>& data = bytes.value();
        std::string why;
        if (!parse_tzif(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), *zone, why)) {
            err = "time zone \"" + name + "\": " + why;
            return nullptr;
        }
    }
    cache.emplace(name, zone);
    last_name = name;
    last_zone = zone;
    return zone;
}

}  // namespace ovex::userland::velth::tz
