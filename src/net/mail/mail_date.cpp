// Dates in mail headers: the forgiving reading of the Date: header into
// seconds since 1970 (UTC), with its zone names and offsets.
#include <cstdio>

#include "net/mail/mail_message.h"
#include "net/mail/mail_text.h"

namespace ovex::net {

using mail_text::equal_nocase;

namespace {

// Order matters in both tables: month_number() returns the index plus one, format_mail_date()
// indexes with the month less one, and weekdays count from Sunday as 0.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Whole hours to add to UTC to get local time, so zones west of Greenwich are negative: EST is -5,
// or -300 minutes.
struct Zone {
    const char* name;
    int hours;
};
const Zone kZones[] = {{"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4},
                       {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};

// A year with more digits than this is refused, so no sum below overflows.
constexpr std::size_t kMaxYearDigits = 11;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// The leading digits' value; a run long enough to overflow is capped, which
// every range check below then refuses.
std::int64_t leading_number(std::string_view s) {
    std::int64_t n = 0;
    for (char c : s) {
        if (!is_digit(c)) break;
        // Tested before the multiplication, so n stays near 10^15 at most, far below the 64-bit
        // limit.
        if (n > 100000000000000LL) return n;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Days from 1970-01-01 to the date, proleptic Gregorian.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969:
    // era 4, year of era 369, day of year 306, day of era 135080; 4 * 146097 + 135080 - 719468 =
    // 0.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years, so the year of era stays
    // within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil(). Day 0 gives era 4, year of era 369, day of year 306 and month
// index 10 counted from March, hence 1 January; the final addition moves January and February into
// the next year, 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

}  // namespace

// Text in parentheses is dropped, nested or not, and an unclosed one swallows the rest. "Tue, 1
// Jul 2003 10:52:37 +0200 (CEST)" gives six tokens, the last being "+0200". No token is ever
// empty.
std::vector<std::string> split_date_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    int depth = 0;
    for (char c : text) {
        if (c == '(') {
            ++depth;
            continue;
        }
        if (c == ')') {
            if (depth > 0) --depth;
            continue;
        }
        if (depth > 0) continue;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
            if (!current.empty()) tokens.push_back(std::move(current));
            current.clear();
            continue;
        }
        current.push_back(c);
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

// Compares three letters only, so "Sep", "Sept" and "September" all give 9; 0 means not a month.
int month_number(std::string_view token) {
    if (token.size() <= 2) return 0;
    for (int i = 0; i < 12; ++i)
        if (equal_nocase(token.substr(0, 3), kMonths[i])) return i + 1;
    return 0;
}

bool zone_offset_minutes(std::string_view token, std::int32_t& minutes) {
    // Characters after the fourth digit are ignored. "-0330" gives -(3 * 60 + 30) = -210.
    if (token.size() >= 5 && (token[0] == '+' || token[0] == '-') && all_digits(token.substr(1, 4))) {
        const int hours = (token[1] - '0') * 10 + (token[2] - '0');
        const int mins = (token[3] - '0') * 10 + (token[4] - '0');
        minutes = (hours * 60 + mins) * (token[0] == '-' ? -1 : 1);
        return true;
    }
    for (const Zone& z : kZones) {
        if (equal_nocase(token, z.name)) {
            minutes = z.hours * 60;
            return true;
        }
    }
    return false;
}

bool parse_mail_date(std::string_view text, std::int64_t& seconds) {
    const std::vector<std::string> tokens = split_date_tokens(text);
    std::size_t t = 0;
    // Skips a leading weekday, whatever its spelling. Reading the first character is sound because
    // the splitter yields no empty tokens.
    if (!tokens.empty() && !is_digit(tokens[0][0]) && month_number(tokens[0]) == 0) t = 1;
    if (tokens.size() < t + 3) return false;
    const std::string& day_token = tokens[t];
    const int month = month_number(tokens[t + 1]);
    const std::string& year_token = tokens[t + 2];
    if (!all_digits(day_token) || month == 0 || !all_digits(year_token)) return false;
    if (year_token.size() > kMaxYearDigits) return false;
    std::int64_t year = leading_number(year_token);
    // Short years are widened: 69 becomes 2069, 70 becomes 1970, and a three-digit 103 becomes
    // 2003.
    if (year_token.size() <= 2) {
        year += year < 70 ? 2000 : 1900;
    } else if (year_token.size() == 3) {
        year += 1900;
    }
    std::int64_t hour = 0, minute = 0, second = 0;
    const std::string* zone = nullptr;
    if (tokens.size() > t + 3) {
        const std::string& fourth = tokens[t + 3];
        const std::size_t c1 = fourth.find(':');
        if (c1 != std::string::npos) {
            hour = leading_number(std::string_view(fourth).substr(0, c1));
            const std::size_t c2 = fourth.find(':', c1 + 1);
            // No end is needed for the minutes, since leading_number() stops at the second colon.
            minute = leading_number(std::string_view(fourth).substr(c1 + 1));
            if (c2 != std::string::npos) second = leading_number(std::string_view(fourth).substr(c2 + 1));
            if (tokens.size() > t + 4) zone = &tokens[t + 4];
        } else {
            zone = &fourth;
        }
    }
    std::int32_t offset = 0;
    // An unknown zone name is read as UTC rather than failing the date.
    if (zone && !zone_offset_minutes(*zone, offset)) offset = 0;
    const std::int64_t day = leading_number(day_token);
    // Hour 24 and second 60 are let through and carry into the next day or minute. Day 31 is
    // accepted for any month, so 31 Apr comes out as 1 May.
    if (day < 1 || day > 31 || hour > 24 || minute > 59 || second > 60 || year < 1) return false;
    // The zone is subtracted to reach UTC: 10:52:37 +0200 is stored as 08:52:37. The output is
    // written only on success.
    seconds = days_from_civil(year, month, 1) * 86400 + (day - 1) * 86400 + hour * 3600 + minute * 60 + second -
              static_cast<std::int64_t>(offset) * 60;
    return true;
}

std::string format_mail_date(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rem = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes day -1 with
    // 86399 seconds, printed as Wed, 31 Dec 1969 23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    std::int64_t year;
    int month, day;
    civil_from_days(days, year, month, day);
    // Day 0 was a Thursday, index 4; adding 7 first keeps the remainder from going negative for
    // earlier days.
    const int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %lld %02d:%02d:%02d +0000", kDays[weekday], day, kMonths[month - 1],
                  static_cast<long long>(year), static_cast<int>(rem / 3600), static_cast<int>(rem % 3600 / 60),
                  static_cast<int>(rem % 60));
    return buf;
}

}  // namespace ovex::net
