// log_debug, log_info, log_warn, log_error and their settings. Lines take
// the same road as print.
#include <cstdio>

#include "core/vm/vm.h"
#include "hal/platform_host.h"
#include "hal/startup_code.h"
#include "stdlib/json.h"
#include "stdlib/logging.h"
#include "stdlib/stdlib_builtins.h"

namespace ovex::userland::velth {

namespace {

// The index is the numeric level, 0 to 3, and the same index picks from kWords. parse_log_level
// hands out the numbers in this order, so a new level has to go into all three places. log_line
// indexes this array without a range check, so its callers must pass 0 to 3.
const char* const kLabels[] = {"DEBUG", "INFO", "WARN", "ERROR"};
const char* const kWords[] = {"debug", "info", "warn", "error"};

// Changes ASCII letters alone and ignores the locale; bytes of multi-byte characters pass through
// as they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string utc_stamp() {
    std::int64_t seconds = static_cast<std::int64_t>(hal::platform_host().wall_clock_ns() / 1000000000);
    // Civil date from days since 1970 (no locale, no time-zone database).
    std::int64_t days = seconds / 86400, rem = seconds % 86400;
    // C++ division rounds toward zero, so a time before 1970 leaves a negative remainder. For -1
    // second, days 0 and rem -1 become days -1 and rem 86399, which is 23:59:59 of the day before.
    if (rem < 0) {
        rem += 86400;
        days--;
    }
    // Days are counted from 1 March of year 0, so a leap day falls at the end of its year. An era
    // is 400 years, or 146097 days, and the subtraction for negative z makes the division round
    // down. Day 0 gives z 719468, era 4, doe 135080 and yoe 369.
    std::int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Months count from March as 0. Continuing with day 0, doy is 306 and mp is 10, which the next
    // line turns into day 1, month 1. January and February belong to the following civil year, so
    // y is 369 + 1600 + 1 = 1970.
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9, y = yoe + era * 400 + (m <= 2);
    char buf[96];  // room for any 64-bit fields, so nothing is cut
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rem / 3600),
                  static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
    return buf;
}

// Level selects both the name used in error texts and the level passed on, so one body serves the
// four log functions.
template <int Level>
Value bi_log(Vm& vm, std::vector<Value>& args, std::string& err) {
    static const char* const names[] = {"log_debug", "log_info", "log_warn", "log_error"};
    if (!want_string_arg(args[0], err, names[Level])) return make_nil();
    log_line(vm, Level, args[0].as_string(), args.size() > 1 ? &args[1] : nullptr);
    return make_nil();
}

Value bi_log_set_level(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "log_set_level")) return make_nil();
    int level;
    if (!parse_log_level(args[0].as_string(), level)) {
        err = "log_set_level(): unknown log level '" + args[0].as_string() +
              "' (expected 'debug', 'info', 'warn', 'error')";
        return make_nil();
    }
    vm.log_level = level;
    return make_nil();
}

Value bi_log_get_level(Vm& vm, std::vector<Value>&, std::string&) {
    // Clamped so that a log_level stored outside 0 to 3 cannot index past kWords; 7 reads back as
    // "error".
    int level = vm.log_level < 0 ? 0 : vm.log_level > 3 ? 3 : vm.log_level;
    return make_string(kWords[level]);
}

Value bi_log_set_format(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "log_set_format")) return make_nil();
    std::string word = lower(args[0].as_string());
    if (word == "text") {
        vm.log_format = 0;
    } else if (word == "json") {
        vm.log_format = 1;
    } else {
        err = "log_set_format(): unknown log format '" + args[0].as_string() + "' (expected 'text' or 'json')";
    }
    return make_nil();
}

Value bi_log_get_format(Vm& vm, std::vector<Value>&, std::string&) {
    return make_string(vm.log_format == 1 ? "json" : "text");
}

}  // namespace

bool parse_log_level(const std::string& word, int& level) {
    // "warning" is an alias and reads back as "warn". On an unknown word level stays unassigned,
    // so callers must test the result first.
    std::string w = lower(word);
    if (w == "debug") level = 0;
    else if (w == "info") level = 1;
    else if (w == "warn" || w == "warning") level = 2;
    else if (w == "error") level = 3;
    else return false;
    return true;
}

void log_line(Vm& vm, int level, const std::string& message, const Value* fields) {
    // Tested before the clock is read or text is built, so a suppressed line costs little. With
    // threshold 2, level 1 returns here and level 2 is written.
    if (level < vm.log_level) return;
    MapObj* map = fields ? fields->map_obj() : nullptr;
    const std::string stamp = utc_stamp();
    std::string line;
    if (vm.log_format == 1) {
        line = "{\"time\":";
        write_json_string(stamp, line, {});
        line += ",\"level\":";
        write_json_string(kLabels[level], line, {});
        line += ",\"msg\":";
        write_json_string(message, line, {});
        if (map)
            for (size_t i = 0; i < map->entries.size(); i++) {
                // The comma is unconditional because "msg" always comes before the first field;
                // the text form below has to skip it for entry 0.
                line += ',';
                write_json_string(map->entries[i].key, line, {});
                line += ':';
                write_json(*map->find(map->entries[i].key), line, 1, 0, {});
            }
        line += '}';
    } else {
        // A line break in the message must not forge a second log line.
        std::string safe;
        for (char c : message) {
            if (c == '\n') safe += "\\n";
            else if (c == '\r') safe += "\\r";
            else safe += c;
        }
        line = "[" + stamp + "] [" + kLabels[level] + "] " + safe;
        // An empty map adds no braces. A map with free = 3 puts {"free":3} after the message.
        if (map && map->size() > 0) {
            line += " {";
            for (size_t i = 0; i < map->entries.size(); i++) {
                if (i) line += ", ";
                write_json_string(map->entries[i].key, line, {});
                line += ':';
                write_json(*map->find(map->entries[i].key), line, 1, 0, {});
            }
            line += '}';
        }
    }
    vm.print_line(line);
}

VELTH_STARTUP_CODE void register_logging_builtins(Vm& vm) {
    vm.register_native("log_set_level", 1, 1, bi_log_set_level);
    vm.register_native("log_get_level", 0, 0, bi_log_get_level);
    vm.register_native("log_set_format", 1, 1, bi_log_set_format);
    vm.register_native("log_get_format", 0, 0, bi_log_get_format);
    // The handlers read args[0] without checking the count, so they depend on the minimum of 1
    // given here; the optional second argument holds the fields.
    vm.register_native("log_debug", 1, 2, bi_log<0>);
    vm.register_native("log_info", 1, 2, bi_log<1>);
    vm.register_native("log_warn", 1, 2, bi_log<2>);
    vm.register_native("log_error", 1, 2, bi_log<3>);
}

}  // namespace ovex::userland::velth
