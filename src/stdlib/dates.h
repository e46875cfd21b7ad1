// Zone arguments, calendar arithmetic and the breaking down of instants,
// shared by the date builtins and the zone reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/value/value.h"
#include "stdlib/tz.h"

namespace ovex::userland::velth {

class Vm;

// What a zone argument resolved to.
struct ZoneSpec {
    enum Kind : uint8_t { utc = 0, local = 1, fixed = 2, named = 3 };
    Kind kind = utc;
    int64_t offset = 0;  // seconds east of UTC, for fixed
    std::shared_ptr<const tz::Zone> zone;
    std::string name;

    int64_t offset_at(int64_t t) const;
};

struct DateFields {
    int64_t year = 1970;
    int32_t month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
    int32_t weekday = 4, yearday = 1;
    int64_t offset = 0;
};

// args[index] as a zone, or the default (local or UTC) when absent.
bool parse_zone_arg(const std::vector<Value>& args, size_t index, bool default_local, const char* name,
                    std::string& err, ZoneSpec& out);

// The instant of a local date and time in the zone; NaN when it falls
// outside a signed 64-bit second count.
double local_to_utc(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, double second,
                    const ZoneSpec& zone);

// False when t (or t in the zone) is outside a signed 64-bit second count.
bool break_down_time(double t, const ZoneSpec& zone, DateFields& out);

int64_t days_from_civil(int64_t y, int64_t m, int64_t d);
void civil_from_days(int64_t z, int64_t& y, int32_t& m, int32_t& d);
int64_t civil_year_of_day(int64_t z);
bool is_leap_year(int64_t y);
int days_in_month(int64_t y, int64_t m);

// A valid "YYYY-MM-DD" as its day number since 1970-01-01.
bool parse_day(const std::string& text, int64_t& out);
std::string day_text(int64_t day);
std::string pad_number(int64_t value, int width, char fill);

// "<name>(): the time is outside the range of dates".
std::string date_range_error(const char* name);

// date_parts, date_format, date_parse, date_make, date_range, day_add.
void register_date_builtins(Vm& vm);

// The reader behind date_parse; date_format of a string uses it too.
Value parse_iso_date(const std::vector<Value>& args, std::string& err);

Value bi_date_format(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_date_parse(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
