// date_format's directives and the ISO 8601 reader behind date_parse.
#include <cmath>
#include <cstring>

#include "core/decimal/decimal.h"
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "stdlib/dates.h"

namespace ovex::userland::velth {

namespace {

// Writes an instant as text by % directives and reads ISO 8601 text back. Both directions meet in
// a double of UTC seconds since 1970: parse_iso_date produces it, and format_instant breaks it
// into fields in a zone and writes them. bi_date_format takes such a number or a date string,
// which it first runs through parse_iso_date. Failures travel in err beside a nil result, and both
// builtins test err after parsing, so it has to be empty when they are called.
const char* const kWeekdays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// Indexed by month - 1. The short names are the first three letters, so May is the same in both
// forms.
const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The quick path covers 0 to 99; other values go to pad_number, which keeps the sign and cuts
// nothing, so 123 stays 123.
void put2(std::string& out, int64_t v) {
    if (v >= 0 && v < 100) {
        out.push_back(static_cast<char>('0' + v / 10));
        out.push_back(static_cast<char>('0' + v % 10));
    } else {
        out += pad_number(v, 2, '0');
    }
}

void put3(std::string& out, int64_t v) {
    if (v >= 0 && v < 1000) {
        out.push_back(static_cast<char>('0' + v / 100));
        out.push_back(static_cast<char>('0' + v / 10 % 10));
        out.push_back(static_cast<char>('0' + v % 10));
    } else {
        out += pad_number(v, 3, '0');
    }
}

// Year 987 becomes 0987, 12024 keeps its five digits and -5 becomes -0005, since the padding
// counts digits and not the sign.
void put_year(std::string& out, int64_t y) {
    if (y >= 0 && y < 10000) {
        put2(out, y / 100);
        put2(out, y % 100);
    } else {
        out += pad_number(y, 4, '0');
    }
}

// Hours 0 and 12 both give 12, and 13 gives 1.
int hour12(int hour) { return hour % 12 == 0 ? 12 : hour % 12; }

// Writes t in the zone with the format; false with err filled on a bad
// directive or an instant outside the range of dates.
bool format_instant(double t, const std::string& fmt, const ZoneSpec& zone, std::string& out, std::string& err) {
    DateFields f;
    if (!break_down_time(t, zone, f)) {
        err = date_range_error("date_format");
        return false;
    }
    out.reserve(fmt.size() * 2);
    for (size_t i = 0; i < fmt.size(); ++i) {
        const char c = fmt[i];
        // A lone % at the very end of the format is copied as it is, without an error.
        if (c != '%' || i + 1 == fmt.size()) {
            out.push_back(c);
            continue;
        }
        const char d = fmt[++i];
        switch (d) {
            case 'Y': put_year(out, f.year); break;
            // The remainder takes the sign of the year, so -1 leaves -1 and the shift makes it 99.
            case 'y': put2(out, ((f.year % 100) + 100) % 100); break;
            case 'm': put2(out, f.month); break;
            case 'd': put2(out, f.day); break;
            case 'e':
                if (f.day < 10) out.push_back(' ');
                out += std::to_string(f.day);
                break;
            case 'H': put2(out, f.hour); break;
            case 'I': put2(out, hour12(f.hour)); break;
            case 'M': put2(out, f.minute); break;
            case 'S': put2(out, f.second); break;
            case 'L': put3(out, f.millisecond); break;
            case 'j': put3(out, f.yearday); break;
            case 'A': out += kWeekdays[f.weekday]; break;
            case 'a': out.append(kWeekdays[f.weekday], 3); break;
            case 'B': out += kMonths[f.month - 1]; break;
            case 'b': out.append(kMonths[f.month - 1], 3); break;
            case 'p': out += f.hour < 12 ? "AM" : "PM"; break;
            case 'P': out += f.hour < 12 ? "am" : "pm"; break;
            case 'F':
                put_year(out, f.year);
                out.push_back('-');
                put2(out, f.month);
                out.push_back('-');
                put2(out, f.day);
                break;
            case 'T':
                put2(out, f.hour);
                out.push_back(':');
                put2(out, f.minute);
                out.push_back(':');
                put2(out, f.second);
                break;
            case 'z': {
                // The sign is split off so that the divisions work on a positive count: -12600
                // seconds give -0330.
                const int64_t mag = f.offset < 0 ? -f.offset : f.offset;
                out.push_back(f.offset < 0 ? '-' : '+');
                put2(out, mag / 3600);
                put2(out, mag % 3600 / 60);
                break;
            }
            // Rounds down, so -0.5 gives -1. The cast fits because break_down_time has already
            // refused instants beyond 64 bits.
            case 's': out += std::to_string(static_cast<int64_t>(std::floor(t))); break;
            case '%': out.push_back('%'); break;
            // Looks one byte ahead for the unpadded form: %-d gives 5 where %d gives 05. The null
            // byte stands for a format that ends here and lands in the error case.
            case '-': {
                const char u = i + 1 < fmt.size() ? fmt[i + 1] : '\0';
                int64_t v = 0;
                switch (u) {
                    case 'd': case 'e': v = f.day; break;
                    case 'm': v = f.month; break;
                    case 'H': v = f.hour; break;
                    case 'I': v = hour12(f.hour); break;
                    case 'M': v = f.minute; break;
                    case 'S': v = f.second; break;
                    case 'j': v = f.yearday; break;
                    default:
                        err = std::string("date_format(): %-") + (u ? std::string(1, u) : std::string()) +
                              " has no unpadded form (d e m H I M S j)";
                        return false;
                }
                // Steps over the letter that was only peeked at; without this it would be copied
                // out as plain text.
                ++i;
                out += std::to_string(v);
                break;
            }
            // out may already hold part of the text at this point; both calls in bi_date_format
            // drop it on false.
            default: err = std::string("date_format(): unknown directive %") + d; return false;
        }
    }
    return true;
}

// Two digits at p; -1 when either byte is not a digit.
int two(const std::string& s, size_t p) {
    if (p + 2 > s.size()) return -1;
    if (!is_digit(s[p]) || !is_digit(s[p + 1])) return -1;
    return (s[p] - '0') * 10 + (s[p + 1] - '0');
}

}  // namespace

// Text without Z or an offset is a local time in the zone argument, which defaults to UTC. With a
// designator the zone argument is still checked but has no effect on the result.
Value parse_iso_date(const std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "date_parse")) return make_nil();
    ZoneSpec zone;
    if (!parse_zone_arg(args, 1, false, "date_parse", err, zone)) return make_nil();
    const std::string& s = args[0].as_string();
    auto fail = [&]() {
        err = "date_parse(): \"" + s + "\" is not an ISO 8601 date (YYYY-MM-DD[THH:MM[:SS[.fff]]][Z|+HH:MM])";
        return make_nil();
    };
    if (s.size() < 10) return fail();
    int64_t day = 0;
    // parse_day also checks the calendar, so 2023-02-29 fails here.
    if (!parse_day(s.substr(0, 10), day)) return fail();
    int hour = 0, minute = 0, second = 0;
    int64_t frac_digits = 0, frac_count = 0;
    bool designator = false;
    int64_t designator_offset = 0;
    if (s.size() > 10) {
        size_t p = 10;
        if (s[p] != 'T' && s[p] != 't' && s[p] != ' ') return fail();
        ++p;
        // Once there is a separator, the five bytes of HH:MM are required; this also keeps s[p +
        // 2] inside the string.
        if (p + 5 > s.size()) return fail();
        hour = two(s, p);
        if (hour < 0 || s[p + 2] != ':') return fail();
        minute = two(s, p + 3);
        if (minute < 0) return fail();
        p += 5;
        if (p < s.size() && s[p] == ':') {
            if (p + 3 > s.size()) return fail();
            second = two(s, p + 1);
            if (second < 0) return fail();
            p += 3;
            if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
                ++p;
                const size_t start = p;
                while (p < s.size() && is_digit(s[p])) {
                    // Digits past the 18th are below a double's reach.
                    if (frac_count < 18) {
                        // Eighteen digits stay below 10^18, which int64_t holds. Later digits are
                        // stepped over without being counted, so the power of ten still matches.
                        frac_digits = frac_digits * 10 + (s[p] - '0');
                        ++frac_count;
                    }
                    ++p;
                }
                // Refuses a point or comma with no digit after it, as in 12:00:00.
                if (p == start) return fail();
            }
        }
        if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
            designator = true;
            ++p;
        } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
            const int sign = s[p] == '-' ? -1 : 1;
            ++p;
            if (p + 2 > s.size()) return fail();
            const int oh = two(s, p);
            p += 2;
            // The colon is optional, so +0530 and +05:30 are the same, but the minutes are not:
            // +05 fails at the length test below.
            if (p < s.size() && s[p] == ':') ++p;
            if (oh < 0 || p + 2 > s.size()) return fail();
            const int om = two(s, p);
            p += 2;
            if (om < 0 || oh > 23 || om > 59) return fail();
            designator = true;
            designator_offset = sign * (oh * 3600 + om * 60);
        }
        // Text left over after the time fails here. Second 60 is let through for leap seconds and
        // rolls over, so 23:59:60 is the following midnight.
        if (p != s.size() || hour > 23 || minute > 59 || second > 60) return fail();
    }
    double fraction = 0;
    if (frac_count) {
        static const double kPow10[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                          1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
        // For .25 this is 25 / 10^2. frac_count stops at 18, the last index of the table.
        fraction = static_cast<double>(frac_digits) / kPow10[frac_count];
    }
    if (designator) {
        // The offset is subtracted because local time is UTC plus offset. For
        // 2024-01-01T00:30+01:00 that is 19723 * 86400 + 1800 - 3600 = 1704065400.
        const int64_t whole = day * 86400 + hour * 3600 + minute * 60 + second - designator_offset;
        return make_real(static_cast<double>(whole) + fraction);
    }
    int64_t y;
    int32_t mo, d;
    // The day count is split again because local_to_utc takes year, month and day and finds the
    // zone's offset itself.
    civil_from_days(day, y, mo, d);
    return make_real(local_to_utc(y, mo, d, hour, minute, second + fraction, zone));
}

// The defaults differ by form: a date string is read and written in UTC, a number is written in
// local time. A zone given with a string serves both to read it and to write it.
Value bi_date_format(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag == ValueTag::String) {
        if (!want_string_arg(args[1], err, "date_format")) return make_nil();
        ZoneSpec zone;
        if (!parse_zone_arg(args, 2, false, "date_format", err, zone)) return make_nil();
        // The zone is the third argument here, but parse_iso_date looks for it second, so the list
        // is built anew.
        std::vector<Value> parse_args{args[0]};
        if (args.size() > 2) parse_args.push_back(args[2]);
        Value t = parse_iso_date(parse_args, err);
        if (!err.empty()) {
            static const char kPrefix[] = "date_parse(): ";
            // Swaps the name in front of the message, so a script sees the function it called. The
            // - 1 leaves out the terminating null.
            if (err.compare(0, sizeof kPrefix - 1, kPrefix) == 0) err.erase(0, sizeof kPrefix - 1);
            err = "date_format(): " + err;
            return make_nil();
        }
        std::string out;
        if (!format_instant(t.as_real(), args[1].as_string(), zone, out, err)) return make_nil();
        return make_string(std::move(out));
    }
    if (!want_number_arg(args[0], err, "date_format") || !want_string_arg(args[1], err, "date_format"))
        return make_nil();
    ZoneSpec zone;
    if (!parse_zone_arg(args, 2, true, "date_format", err, zone)) return make_nil();
    const double t = args[0].tag == ValueTag::Decimal ? decimal_to_real(args[0]) : args[0].to_real();
    std::string out;
    if (!format_instant(t, args[1].as_string(), zone, out, err)) return make_nil();
    return make_string(std::move(out));
}

Value bi_date_parse(Vm&, std::vector<Value>& args, std::string& err) {
    if (args.size() >= 2 && args[1].tag == ValueTag::Map) {
        MapObj* opts = args[1].map_obj();
        std::vector<Value> parse_args{args[0]};
        if (const Value* z = opts->find("zone"); z && !z->is_nil()) parse_args.push_back(*z);
        const Value* fallback = opts->find("or");
        // A value that is not a string takes the fallback before anything is parsed, so a bad zone
        // goes unreported in that case.
        if (fallback && args[0].tag != ValueTag::String) return *fallback;
        Value v = parse_iso_date(parse_args, err);
        // The fallback replaces a bad date alone; a bad zone is still reported. The test looks for
        // words from the message built in parse_iso_date, so the two texts have to change
        // together.
        if (!err.empty() && fallback && err.find("is not an ISO 8601 date") != std::string::npos) {
            err.clear();
            return *fallback;
        }
        return v;
    }
    return parse_iso_date(args, err);
}

}  // namespace ovex::userland::velth
