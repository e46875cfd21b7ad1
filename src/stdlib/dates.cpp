// Zone arguments, the proleptic Gregorian calendar, breaking instants into
// fields and back, and date_parts, date_make, date_range and day_add.
#include "stdlib/dates.h"

#include <cmath>
#include <limits>

#include "core/decimal/decimal.h"
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/clock.h"
#include "hal/startup_code.h"

namespace ovex::userland::velth {

namespace {

// Converts between instants, calendar dates and fields in a time zone. Days counted from
// 1970-01-01 link the parts: days_from_civil and civil_from_days undo each other, and day parsing,
// day ranges and zone conversion build on them. parse_zone_arg fills a ZoneSpec, which
// break_down_time uses to go from UTC to local fields and local_to_utc to go back. Dates before
// 1970 and years below 0 need division that rounds down, which this first function gives: -1 by
// 400 is -1, where plain division gives 0.
int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Years whose seconds stay well inside 64 bits in the calendar arithmetic;
// the exact bound is checked on the 128-bit second count.
constexpr int64_t kYearBound = 1000000000000LL;

// This is 2^63, which a double holds exactly. The largest int64_t is one less and has no exact
// double, so range tests compare with "less than" against this value.
constexpr double kTwo63 = 9223372036854775808.0;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

double number_of(const Value& v) { return v.tag == ValueTag::Decimal ? decimal_to_real(v) : v.to_real(); }

}  // namespace

bool is_leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Gives 0 for a month outside 1 to 12, so no day from 1 up passes a test against it.
int days_in_month(int64_t y, int64_t m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) return 0;
    return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// January and February count as months 10 and 11 of the year before, which puts the leap day last.
// For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468
// is 0. Month and day are not checked here.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    if (m <= 2) y -= 1;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    // The fraction yields the days before a month counted from March: 0, 31, 61, 92 and so on.
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, int32_t& m, int32_t& d) {
    // Moves day 0 from 1970-01-01 to 0000-03-01, where the 400-year eras start.
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: for doe 146096, (146096 - 100 + 4 - 1) / 365 is 399, and without the - 1 it would be
    // 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
    if (m <= 2) y += 1;
}

int64_t civil_year_of_day(int64_t z) {
    int64_t y;
    int32_t m, d;
    civil_from_days(z, y, m, d);
    return y;
}

// width counts digits and not the sign, and longer numbers are not cut. Width 0 gives the plain
// number, and zero still gets its one digit.
std::string pad_number(int64_t value, int width, char fill) {
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose signed negation
    // would overflow.
    uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char buf[24];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + mag % 10);
        mag /= 10;
    } while (mag);
    std::string out;
    if (value < 0) out.push_back('-');
    for (int i = n; i < width; ++i) out.push_back(fill);
    while (n) out.push_back(buf[--n]);
    return out;
}

// Takes exactly YYYY-MM-DD, so years run from 0000 to 9999. out is set on success alone.
bool parse_day(const std::string& s, int64_t& out) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!is_digit(s[static_cast<size_t>(i)])) return false;
    const int64_t y = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    const int64_t m = (s[5] - '0') * 10 + (s[6] - '0');
    const int64_t d = (s[8] - '0') * 10 + (s[9] - '0');
    if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return false;
    out = days_from_civil(y, m, d);
    return true;
}

std::string day_text(int64_t day) {
    int64_t y;
    int32_t m, d;
    civil_from_days(day, y, m, d);
    return pad_number(y, 4, '0') + "-" + pad_number(m, 2, '0') + "-" + pad_number(d, 2, '0');
}

std::string date_range_error(const char* name) {
    return std::string(name) + "(): the time is outside the range of dates";
}

// Takes a UTC instant and gives the seconds to add to it for local time, negative west of
// Greenwich.
int64_t ZoneSpec::offset_at(int64_t t) const {
    switch (kind) {
        case utc: return 0;
        case fixed: return offset;
        case named: return zone ? zone->offset_at(t) : 0;
        case local: {
            // A zone the environment names for local time (where the
            // system's conversion does not follow it) answers from the
            // zone table, which holds the zone's history.
            std::string name, err;
            if (hal::local_zone_name(name)) {
                // A name that does not load is no error here: the system's own conversion answers
                // next, and 0 stands in if that fails too.
                if (auto z = tz::Zone::load(name, err)) return z->offset_at(t);
            }
            int64_t off = 0;
            return hal::local_utc_offset(t, off) ? off : 0;
        }
    }
    return 0;
}

// An index past the end means that no zone was given, which selects the default and succeeds. A
// false result comes with err filled.
bool parse_zone_arg(const std::vector<Value>& args, size_t index, bool default_local, const char* name,
                    std::string& err, ZoneSpec& out) {
    out = ZoneSpec{};
    out.kind = default_local ? ZoneSpec::local : ZoneSpec::utc;
    out.name = default_local ? "local" : "utc";
    if (index >= args.size()) return true;
    if (!want_string_arg(args[index], err, name)) return false;
    const std::string& text = args[index].as_string();
    out.name = text;
    if (text == "utc" || text == "UTC" || text == "Z") {
        out.kind = ZoneSpec::utc;
        return true;
    }
    if (text == "local") {
        out.kind = ZoneSpec::local;
        return true;
    }
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        std::string digits;
        bool ok = true;
        for (size_t i = 1; i < text.size(); ++i) {
            if (text[i] == ':') continue;
            if (!is_digit(text[i])) ok = false;
            digits.push_back(text[i]);
        }
        // Must hold before the digits are indexed below. +05, +0530 and +05:30 pass, and +5 does
        // not.
        ok = ok && (digits.size() == 2 || digits.size() == 4);
        int64_t h = 0, m = 0;
        if (ok) {
            h = (digits[0] - '0') * 10 + (digits[1] - '0');
            if (digits.size() == 4) m = (digits[2] - '0') * 10 + (digits[3] - '0');
            ok = h <= 23 && m <= 59;
        }
        if (!ok) {
            err = std::string(name) + "(): \"" + text + "\" is not an offset (+HH:MM)";
            return false;
        }
        out.kind = ZoneSpec::fixed;
        // For -03:30 this is (3 * 60 + 30) * 60 * -1 = -12600.
        out.offset = (h * 60 + m) * 60 * (text[0] == '-' ? -1 : 1);
        return true;
    }
    std::string why;
    out.zone = tz::Zone::load(text, why);
    if (!out.zone) {
        err = std::string(name) + "(): " + why +
              " (a zone is \"utc\", \"local\", \"+HH:MM\" or a name like \"America/New_York\")";
        return false;
    }
    out.kind = ZoneSpec::named;
    return true;
}

// Gives NaN when the moment lies outside the range. Month and day have to be valid already, since
// days_from_civil does not check them.
double local_to_utc(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, double second,
                    const ZoneSpec& zone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (year > kYearBound || year < -kYearBound) return nan;
    // At the year bound the seconds reach about 3.2e19, past what 64 bits hold, so the sum is made
    // in 128 bits and narrowed after the test.
    const __int128 whole = static_cast<__int128>(days_from_civil(year, month, day)) * 86400 + hour * 3600 + minute * 60;
    // A margin of a few days keeps the zone steps below inside 64 bits.
    constexpr int64_t kMargin = 1000000;
    if (whole > std::numeric_limits<int64_t>::max() - kMargin || whole < std::numeric_limits<int64_t>::min() + kMargin)
        return nan;
    const double local = static_cast<double>(static_cast<int64_t>(whole)) + second;
    if (zone.kind == ZoneSpec::utc) return local;
    const double fl = std::floor(local);
    if (!(fl >= -kTwo63 + kMargin && fl < kTwo63 - kMargin)) return nan;
    const int64_t g = static_cast<int64_t>(fl);
    // Offsets are looked up by UTC, but the local time is all that is known, so the first lookup
    // is a guess and the second corrects it. Say a zone goes from -18000 to -14400 at UTC 1000000
    // and g is 986200: o1 is -18000, the second lookup at 1004200 finds -14400, and the result is
    // 1000600.
    const int64_t o1 = zone.offset_at(g);
    const int64_t o2 = zone.offset_at(g - o1);
    return local - static_cast<double>(o2);
}

// out is written after the last check, so a false result leaves it untouched.
bool break_down_time(double t, const ZoneSpec& zone, DateFields& out) {
    const double fl = std::floor(t);
    // The negated form also refuses NaN, and the cast below needs the range.
    if (!(fl >= -kTwo63 && fl < kTwo63)) return false;
    int64_t s = static_cast<int64_t>(fl);
    int64_t ms = static_cast<int64_t>(std::round((t - fl) * 1000.0));
    // Rounding can reach a full second: 1.9996 gives 1000 ms, which becomes second 2 and 0 ms.
    if (ms >= 1000) {
        ms -= 1000;
        if (__builtin_add_overflow(s, 1, &s)) return false;
    }
    // Looked up after the carry, so an instant rounded up onto a zone change gets the new offset.
    const int64_t offset = zone.offset_at(s);
    int64_t local;
    if (__builtin_add_overflow(s, offset, &local)) return false;
    const int64_t day = floor_div(local, 86400);
    const int64_t sod = local - day * 86400;
    civil_from_days(day, out.year, out.month, out.day);
    out.hour = static_cast<int32_t>(sod / 3600);
    out.minute = static_cast<int32_t>(sod % 3600 / 60);
    out.second = static_cast<int32_t>(sod % 60);
    out.millisecond = static_cast<int32_t>(ms);
    // Sunday is 0, and day 0 was a Thursday, hence the 4. The second remainder serves days before
    // 1970: -5 gives -1 and then 6, a Saturday.
    out.weekday = static_cast<int32_t>(((day + 4) % 7 + 7) % 7);
    out.yearday = static_cast<int32_t>(day - days_from_civil(out.year, 1, 1) + 1);
    out.offset = offset;
    return true;
}

namespace {

Value bi_date_parts(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_number_arg(args[0], err, "date_parts")) return make_nil();
    ZoneSpec zone;
    if (!parse_zone_arg(args, 1, true, "date_parts", err, zone)) return make_nil();
    DateFields f;
    if (!break_down_time(number_of(args[0]), zone, f)) {
        err = date_range_error("date_parts");
        return make_nil();
    }
    // Keys and values are paired by index, so both arrays have to keep the same order.
    static const char* const kKeys[10] = {"year",   "month",       "day",     "hour",    "minute",
                                          "second", "millisecond", "weekday", "yearday", "offset"};
    const int64_t values[10] = {f.year,   f.month,       f.day,     f.hour,    f.minute,
                                f.second, f.millisecond, f.weekday, f.yearday, f.offset};
    auto map = new_map();
    map->entries.reserve(10);
    for (size_t i = 0; i < 10; ++i) map->set(kKeys[i], make_int(values[i]));
    return make_object_value(ValueTag::Map, std::move(map));
}

Value bi_date_make(Vm&, std::vector<Value>& args, std::string& err) {
    size_t count = args.size();
    ZoneSpec zone;
    // A string in the last place is the zone, looked for from four arguments on because the date
    // itself takes three. Removing it from the count leaves 3 or 6 in a valid call.
    if (count >= 4 && args[count - 1].tag == ValueTag::String) {
        if (!parse_zone_arg(args, count - 1, true, "date_make", err, zone)) return make_nil();
        --count;
    } else {
        // The index is past the end, so this sets local time and cannot fail.
        parse_zone_arg(args, args.size(), true, "date_make", err, zone);
    }
    if (count != 3 && count != 6) {
        err = "date_make(): wants year, month, day [, hour, minute, second] [, zone]";
        return make_nil();
    }
    for (size_t i = 0; i < count; ++i)
        if (!want_number_arg(args[i], err, "date_make")) return make_nil();
    int64_t f[5] = {0, 0, 0, 0, 0};
    // Stops after the minute; the second is read apart as a double to keep its fraction.
    for (size_t i = 0; i < count && i < 5; ++i) f[i] = args[i].to_int();
    const double second = count == 6 ? number_of(args[5]) : 0.0;
    const int64_t y = f[0], mo = f[1], d = f[2], h = f[3], mi = f[4];
    // Seconds below 61 pass, so 60.5 is accepted and runs on into the next minute. NaN is refused
    // by the negated test.
    if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h < 0 || h > 23 || mi < 0 || mi > 59 ||
        !(second >= 0 && second < 61)) {
        err = "date_make(): " + pad_number(y, 0, '0') + "-" + pad_number(mo, 0, '0') + "-" + pad_number(d, 0, '0') +
              " " + pad_number(h, 0, '0') + ":" + pad_number(mi, 0, '0') + " is not a date and time";
        return make_nil();
    }
    const double t = local_to_utc(y, mo, d, h, mi, second, zone);
    if (std::isnan(t)) {
        err = date_range_error("date_make");
        return make_nil();
    }
    return make_real(t);
}

Value bi_date_range(Vm&, std::vector<Value>& args, std::string& err) {
    int64_t days[2];
    for (int i = 0; i < 2; ++i) {
        if (!want_string_arg(args[static_cast<size_t>(i)], err, "date_range")) return make_nil();
        const std::string& text = args[static_cast<size_t>(i)].as_string();
        if (!parse_day(text, days[i])) {
            err = "date_range(): \"" + text + "\" is not a day (YYYY-MM-DD)";
            return make_nil();
        }
    }
    // Both ends count, so 2024-02-28 to 2024-03-01 is three days. An end before the start passes
    // this test and gives an empty list.
    if (days[1] - days[0] + 1 > 100000) {
        err = "date_range(): more than 100000 days";
        return make_nil();
    }
    std::vector<Value> out;
    if (days[1] >= days[0]) out.reserve(static_cast<size_t>(days[1] - days[0] + 1));
    for (int64_t d = days[0]; d <= days[1]; ++d) out.push_back(make_string(day_text(d)));
    return make_list(std::move(out));
}

Value bi_day_add(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "day_add") || !want_number_arg(args[1], err, "day_add")) return make_nil();
    int64_t day = 0;
    if (!parse_day(args[0].as_string(), day)) {
        err = "day_add(): \"" + args[0].as_string() + "\" is not a day (YYYY-MM-DD)";
        return make_nil();
    }
    const double n = number_of(args[1]);
    // Comparing with the floor refuses fractions and NaN. Infinity equals its own floor and is
    // stopped by the size limit, before the cast below.
    if (!(n == std::floor(n)) || std::fabs(n) > 3650000) {
        err = "day_add(): a whole number of days, within 10000 years";
        return make_nil();
    }
    // Adding to the day count lets the calendar carry by itself: 2024-02-28 plus 2 is 2024-03-01.
    return make_string(day_text(day + static_cast<int64_t>(n)));
}

}  // namespace

VELTH_STARTUP_CODE void register_date_builtins(Vm& vm) {
    vm.register_native("date_parts", 1, 2, bi_date_parts);
    vm.register_native("date_format", 2, 3, bi_date_format);
    vm.register_native("date_parse", 1, 2, bi_date_parse);
    // Seven is six numbers and a zone. Four or five numbers pass this limit and are refused inside
    // bi_date_make.
    vm.register_native("date_make", 3, 7, bi_date_make);
    vm.register_native("date_range", 2, 2, bi_date_range);
    vm.register_native("day_add", 2, 2, bi_day_add);
}

}  // namespace ovex::userland::velth
