// The date builtins on their own terms: zone arguments, breaking instants
// down, making them, day arithmetic, date_format's directives, the ISO 8601
// reader and the bounds of the range of dates.
#include <gtest/gtest.h>

#include "hal/clock.h"
#include "stdlib/dates.h"
#include "stdlib/tz.h"
#include "time_test.h"

using namespace ovex::userland::velth;
using time_test::Case;
using time_test::expect_cases;

// A zone text that opens with a sign is read as an offset and refused with the offset message,
// while other unreadable text, the empty string included, gets the message about zone names. Hours
// take two digits, so "-03" is accepted and "+5" is not; hour 24 and minute 60 are refused.
TEST(Dates, ZoneArguments) {
    velth_test::ScriptVm s;
    // Offsets come back as seconds east of UTC: "+05:30" gives 5 * 3600 + 30 * 60 = 19800.
    // "+0:5:30" gives the same, since dropping its colons leaves 0530. At "-03" instant 0 falls at
    // 21:00 on the day before. Weekday 4 is Thursday, the day of 1970-01-01, and yearday counts
    // from 1.
    const Case cases[] = {
        {R"(date_parts(0, "utc"))",
         "{year: 1970, month: 1, day: 1, hour: 0, minute: 0, second: 0, millisecond: 0, weekday: 4, yearday: 1, "
         "offset: 0}"},
        {R"(date_parts(0, "UTC").offset + date_parts(0, "Z").offset)", "0"},
        {R"(date_parts(0, "+05:30"))",
         "{year: 1970, month: 1, day: 1, hour: 5, minute: 30, second: 0, millisecond: 0, weekday: 4, yearday: 1, "
         "offset: 19800}"},
        {R"(date_parts(0, "-0800").offset)", "-28800"},
        {R"(date_parts(0, "+0:5:30").offset)", "19800"},  // colons may stand anywhere
        {R"(date_parts(0, "-03").hour)", "21"},
        {R"(date_parts(0, "+5"))", R"(error: date_parts(): "+5" is not an offset (+HH:MM))"},
        {R"(date_parts(0, "+24:00"))", R"(error: date_parts(): "+24:00" is not an offset (+HH:MM))"},
        {R"(date_parts(0, "+05:60"))", R"(error: date_parts(): "+05:60" is not an offset (+HH:MM))"},
        {R"(date_parts(0, "+0a:00"))", R"(error: date_parts(): "+0a:00" is not an offset (+HH:MM))"},
        {R"(date_parts(0, 5))", "error: date_parts() wants a string, got a int"},
        {R"(date_parts("0"))", "error: date_parts() wants a number, got a string"},
        {R"(date_parts(0, ""))",
         R"(error: date_parts(): "" is not a time zone's name (a zone is "utc", "local", "+HH:MM" or a name like "America/New_York"))"},
        {R"(date_parts(0, "Utc x"))",
         R"(error: date_parts(): "Utc x" is not a time zone's name (a zone is "utc", "local", "+HH:MM" or a name like "America/New_York"))"},
    };
    // The comparison is of full text, so the order of a map's fields and the exact wording of an
    // error are part of what these tables fix.
    expect_cases(s, cases);
}

// Instants before 1970 are split by rounding down to a whole second, which keeps the millisecond
// from going negative: -0.25 is second -1 plus 750 ms.
TEST(Dates, BreakingDown) {
    velth_test::ScriptVm s;
    // 1.9996 s is 1999.6 ms, which rounds to 2000; cutting the fraction off would leave the sum at
    // 1999. Years are counted with a year 0, whose first second is -62167219200, so one second
    // earlier lies in year -1. The decimal case shows that decimals are taken as instants too.
    const Case cases[] = {
        {R"(date_parts(1.9996, "utc").second * 1000 + date_parts(1.9996, "utc").millisecond)", "2000"},
        {R"(date_parts(-1, "utc"))",
         "{year: 1969, month: 12, day: 31, hour: 23, minute: 59, second: 59, millisecond: 0, weekday: 3, yearday: "
         "365, offset: 0}"},
        {R"(date_parts(-0.25, "utc").millisecond)", "750"},
        {R"(date_parts(decimal("951782400.5"), "utc").day)", "29"},  // 2000-02-29
        {R"(date_parts(-62135596800, "utc").year)", "1"},
        {R"(date_parts(-62167219201, "utc").year)", "-1"},  // the second before year 0
        {R"(date_parts(253402300800, "utc").year)", "10000"},
        {R"(date_parts(1e15, "utc").year)", "31690708"},
    };
    expect_cases(s, cases);
}

// Instants and years whose seconds leave a signed 64-bit count are refused,
// not converted out of range.
TEST(Dates, OutsideTheRangeOfDates) {
    velth_test::ScriptVm s;
    // The largest double below 2^63 is 9223372036854774784, which leaves 1023 seconds of room. It
    // is accepted in UTC, but the 3600 seconds of "+01:00" would overflow the count, so the limit
    // holds for local seconds as well as for the instant. For years, 200000000000 comes to about
    // 6.3e18 seconds and fits, while 300000000000 comes to about 9.5e18 and does not.
    const Case cases[] = {
        {R"(date_parts(1e300))", "error: date_parts(): the time is outside the range of dates"},
        {R"(date_parts(-1e300, "utc"))", "error: date_parts(): the time is outside the range of dates"},
        {R"(date_parts(real("nan"), "utc"))", "error: date_parts(): the time is outside the range of dates"},
        {R"(date_parts(9.3e18, "+01:00"))", "error: date_parts(): the time is outside the range of dates"},
        {R"(date_format(1e300, "%Y"))", "error: date_format(): the time is outside the range of dates"},
        {R"(date_format(real("inf"), "%Y", "Europe/Berlin"))",
         "error: date_format(): the time is outside the range of dates"},
        {R"(date_make(1e300, 1, 1, "utc"))", "error: date_make(): the time is outside the range of dates"},
        {R"(date_make(300000000000, 1, 1))", "error: date_make(): the time is outside the range of dates"},
        {R"(date_make(-300000000000, 1, 1, "utc"))", "error: date_make(): the time is outside the range of dates"},
        {R"(date_make(200000000000, 1, 1, "utc") > 6e18)", "true"},
        {R"(date_parts(9223372036854774784, "+01:00"))", "error: date_parts(): the time is outside the range of dates"},
        {R"(date_parts(9223372036854774784, "utc").year)", "292277026596"},
        {R"(date_parts(9.2e18, "utc").year)", "291536396232"},
        {R"(date_parts(-9.2e18, "America/New_York").year < 0)", "true"},
    };
    expect_cases(s, cases);
}

// The numbers come as three (a date) or six (a date and time), with an optional zone text last.
// Four numbers, or five and a zone, are refused for their count before any value is judged.
TEST(Dates, MakingInstants) {
    velth_test::ScriptVm s;
    // Seconds run up to but not including 61, so 60.5 is accepted and counts on into the next
    // minute: 1704067200 + 60.5. The message for a bad date and time prints no seconds, which is
    // why the cases with 61 and nan show a time that looks valid.
    const Case cases[] = {
        {R"(date_make(2024, 1, 1, "utc"))", "1704067200.0"},
        {R"(date_make(2024, 1, 1, 0, 0, 60.5, "utc"))", "1704067260.5"},
        {R"(date_make(2024, 2, 29, "utc"))", "1709164800.0"},
        {R"(date_make(2024, 1, 1, 5, 30, 0, "+05:30"))", "1704067200.0"},
        {R"(date_make(2024.9, 1.7, 1, "utc"))", "1704067200.0"},  // truncated toward zero
        {R"(date_make(0, 1, 1, "utc"))", "-62167219200.0"},
        {R"(date_make(2023, 2, 29))", "error: date_make(): 2023-2-29 0:0 is not a date and time"},
        {R"(date_make(2024, 1, 1, -1, 0, 0, "utc"))", "error: date_make(): 2024-1-1 -1:0 is not a date and time"},
        {R"(date_make(2024, 1, 1, 0, 0, 61, "utc"))", "error: date_make(): 2024-1-1 0:0 is not a date and time"},
        {R"(date_make(2024, 1, 1, 0, 0, real("nan"), "utc"))",
         "error: date_make(): 2024-1-1 0:0 is not a date and time"},
        {R"(date_make(2024, 13, 1, "utc"))", "error: date_make(): 2024-13-1 0:0 is not a date and time"},
        {R"(date_make(2024, 1, 1, 0))", "error: date_make(): wants year, month, day [, hour, minute, second] [, zone]"},
        {R"(date_make(2024, 1, 1, 0, 0, "utc"))",
         "error: date_make(): wants year, month, day [, hour, minute, second] [, zone]"},
        {R"(date_make(2024, "1", 1))", "error: date_make() wants a number, got a string"},
        // A skipped local hour and a repeated one take the two-step rule.
        {R"(date_make(2024, 3, 31, 2, 30, 0, "Europe/Berlin"))", "1711848600.0"},
        {R"(date_make(2024, 10, 27, 2, 30, 0, "Europe/Berlin"))", "1729992600.0"},
    };
    // In the Berlin cases both answers use the winter offset of +1 hour. The skipped 02:30 of 31
    // March becomes 01:30 UTC, which a Berlin clock shows as 03:30. The repeated 02:30 of 27
    // October also becomes 01:30 UTC, the later of its two occurrences.
    expect_cases(s, cases);
}

// Local time under TZ in years whose rules differ from today's: on Windows,
// where the system's rules keep only recent years, TZ's zone answers from
// the zone table; elsewhere localtime reads it.
TEST(Dates, LocalTimeInPastYears) {
    std::string name;
    {
        // TZ is set before asking, because the question is whether a zone named by TZ can be
        // answered here. The inner block puts the old value back before the cases run.
        time_test::ScopedEnv probe("TZ", std::string("UTC"));
        // One source is enough: either the platform reports the local zone's name or a zone
        // directory is found.
        if (!ovex::hal::local_zone_name(name) && tz::zoneinfo_dir().empty())
            VELTH_PEER_MISSING("tzdata") << "localtime needs a zone database here";
    }
    // One interpreter serves both blocks below, so the Moscow cases also show that a change of TZ
    // is noticed after another local zone has been in use.
    velth_test::ScriptVm s;
    {
        time_test::ScopedEnv tz("TZ", std::string("America/New_York"));
        // The two 2005 dates are picked where the old and the 2007 rules disagree. On 20 March the
        // newer rule would already give -14400, and on 30 October it would still give it. The
        // date_make case is the inverse: 12:00 at -18000 is 1111320000 + 18000 = 1111338000.
        const Case cases[] = {
            {"date_parts(1111320000).offset", "-18000"},  // 2005-03-20 12:00Z, before the 2007 rule
            {"date_parts(1130673600).offset", "-18000"},  // 2005-10-30, after the old rule's end
            {"date_parts(127483200).offset", "-14400"},   // 1974-01-15, daylight time all winter
            {"date_parts(1719835200).offset", "-14400"},  // 2024 summer
            {"date_parts(1705320000).offset", "-18000"},  // 2024 winter
            {"date_make(2005, 3, 20, 12, 0, 0)", "1111338000.0"},
            {R"(date_format(1111320000, "%F %T %z"))", R"("2005-03-20 07:00:00 -0500")"},
        };
        expect_cases(s, cases);
    }
    {
        time_test::ScopedEnv tz("TZ", std::string("Europe/Moscow"));
        // Today's Moscow rule is +3 hours all year, the 10800 of both 2024 cases. Applied to 1985
        // or 2011 it would be an hour short, so the 14400 cases need the zone's history.
        const Case cases[] = {
            {"date_parts(1309521600).offset", "14400"},  // 2011-07-01: +4 all year then
            {"date_parts(489067200).offset", "14400"},   // 1985-07-01 summer time
            {"date_parts(1719835200).offset", "10800"},
            {"date_parts(1705320000).offset", "10800"},
        };
        expect_cases(s, cases);
    }
}

TEST(Dates, Days) {
    velth_test::ScriptVm s;
    // date_range includes both ends, and a range that runs backwards is empty, not an error. Its
    // cap of 100000 days is inclusive: 0274-10-16 is the last end day allowed from 0001-01-01.
    // day_add takes at most 3650000 days, which is 10000 years of 365 days; leap days make that
    // fall short of 10000 calendar years, hence 12017 and not 12024.
    const Case cases[] = {
        {R"(date_range("2024-02-27", "2024-03-01"))", R"(["2024-02-27", "2024-02-28", "2024-02-29", "2024-03-01"])"},
        {R"(date_range("2024-03-01", "2024-02-27"))", "[]"},
        {R"(date_range("2024-01-01", "2024-01-01"))", R"(["2024-01-01"])"},
        {R"(date_range("2024-1-01", "2024-01-02"))", R"(error: date_range(): "2024-1-01" is not a day (YYYY-MM-DD))"},
        {R"(date_range("2024-01-01", "2023-02-29"))", R"(error: date_range(): "2023-02-29" is not a day (YYYY-MM-DD))"},
        {R"(date_range("2024-01-01", 5))", "error: date_range() wants a string, got a int"},
        {R"(len(date_range("0001-01-01", "0274-10-16")))", "100000"},
        {R"(date_range("0001-01-01", "0274-10-17"))", "error: date_range(): more than 100000 days"},
        {R"(day_add("2024-01-31", 1))", R"("2024-02-01")"},
        {R"(day_add("2024-03-01", -1))", R"("2024-02-29")"},
        {R"(day_add("0001-01-01", -1))", R"("0000-12-31")"},
        {R"(day_add("0000-01-01", -1))", R"("-0001-12-31")"},
        {R"(day_add("2024-01-01", 2.0))", R"("2024-01-03")"},
        {R"(day_add("2024-01-01", 1.5))", "error: day_add(): a whole number of days, within 10000 years"},
        {R"(day_add("2024-01-01", real("nan")))", "error: day_add(): a whole number of days, within 10000 years"},
        {R"(day_add("2024-01-01", 3650001))", "error: day_add(): a whole number of days, within 10000 years"},
        {R"(day_add("2024-01-01", 3650000))", R"("12017-05-12")"},
        {R"(day_add("2024-02-30", 1))", R"(error: day_add(): "2024-02-30" is not a day (YYYY-MM-DD))"},
        {R"(day_add("2024-01-01", "1"))", "error: day_add() wants a number, got a string"},
    };
    expect_cases(s, cases);
}

// Padding is dropped with %- for the listed letters alone, and an unknown directive is an error. A
// lone % at the end of the format is copied as it stands, but "%-" at the end is refused.
TEST(Dates, FormatDirectives) {
    velth_test::ScriptVm s;
    // %s rounds down, so -0.5 prints -1, and %y stays within 00 to 99 for negative years, so year
    // -1 gives 99. A text in place of the instant is read as ISO 8601: without an offset of its
    // own it is local to the zone argument, so 12:00 stays 12:00 at "+01:00", while 12:00Z is
    // shown as 13:00.
    const Case cases[] = {
        {R"(date_format(0, "%Y-%m-%dT%H:%M:%S%z", "utc"))", R"("1970-01-01T00:00:00+0000")"},
        {R"(date_format(0, "%Y-%m-%dT%H:%M:%S%z", "+05:30"))", R"("1970-01-01T05:30:00+0530")"},
        {R"(date_format(0, "%z", "-08:00"))", R"("-0800")"},
        {R"(date_format(0, "%a %A %b %B %e %j %p %P %I", "utc"))", R"("Thu Thursday Jan January  1 001 AM am 12")"},
        {R"(date_format(0, "%-d/%-m %-H:%-M:%-S %-j %-I %-e", "utc"))", R"("1/1 0:0:0 1 12 1")"},
        {R"(date_format(1.5, "%s %L", "utc"))", R"("1 500")"},
        {R"(date_format(-0.5, "%s", "utc"))", R"("-1")"},
        {R"(date_format(-62167219201, "%Y %y|%F", "utc"))", R"("-0001 99|-0001-12-31")"},
        {R"(date_format(1e12, "%Y %y", "utc"))", R"("33658 58")"},
        {R"(date_format(13 * 3600, "%I %p %P %T", "utc"))", R"("01 PM pm 13:00:00")"},
        {R"(date_format(0, "100%", "utc"))", R"("100%")"},
        {R"(date_format(0, "%%d", "utc"))", R"("%d")"},
        {R"(date_format(0, "", "utc"))", R"("")"},
        {R"(date_format(0, "%Q", "utc"))", "error: date_format(): unknown directive %Q"},
        {R"(date_format(0, "%-Y", "utc"))", "error: date_format(): %-Y has no unpadded form (d e m H I M S j)"},
        {R"(date_format(0, "x%-", "utc"))", "error: date_format(): %- has no unpadded form (d e m H I M S j)"},
        {R"(date_format(0, 5))", "error: date_format() wants a string, got a int"},
        {R"(date_format(nil, "%F"))", "error: date_format() wants a number, got a nil"},
        {R"(date_format("2024-03-01T12:00:00Z", "%F %T"))", R"("2024-03-01 12:00:00")"},
        {R"(date_format("2024-03-01T12:00:00Z", "%T %z", "+01:00"))", R"("13:00:00 +0100")"},
        {R"(date_format("2024-03-01 12:00", "%T %z", "+01:00"))", R"("12:00:00 +0100")"},
        {R"(date_format("2024-13-01", "%F"))",
         R"(error: date_format(): "2024-13-01" is not an ISO 8601 date (YYYY-MM-DD[THH:MM[:SS[.fff]]][Z|+HH:MM]))"},
        {R"(date_format("2024-01-01", "%F", "+1"))", R"(error: date_format(): "+1" is not an offset (+HH:MM))"},
    };
    expect_cases(s, cases);
}

// An offset in the text wins over the zone argument, and with neither the text is read as UTC. For
// 1 July noon, Berlin's two hours make 1719828000, while the same text with Z gives 1719835200.
TEST(Dates, IsoParsing) {
    velth_test::ScriptVm s;
    // Starts with the quote that closes the refused text, so the expected message is the prefix,
    // the text and then this.
    const std::string bad = R"(" is not an ISO 8601 date (YYYY-MM-DD[THH:MM[:SS[.fff]]][Z|+HH:MM]))";
    // The "or" value replaces the error for unreadable text and for a value that is not a string,
    // but a bad zone is still reported. The zone is checked before the text, as "x" with "+1"
    // shows. Second 60 is accepted and equals the first second of the next minute.
    const std::pair<std::string, std::string> cases[] = {
        {R"(date_parse("2024-02-29"))", "1709164800.0"},
        {R"(date_parse("2024-01-01T10:00:00.250+02:00"))", "1704096000.25"},
        {R"(date_parse("2024-01-01 10:00"))", "1704103200.0"},
        {R"(date_parse("2024-01-01t10:00Z"))", "1704103200.0"},
        {R"(date_parse("2024-01-01T10:00:00,5z"))", "1704103200.5"},
        {R"(date_parse("2024-01-01T23:59:60Z") == date_parse("2024-01-02T00:00:00Z"))", "true"},
        {R"(date_parse("2024-01-01T00:00:00+0100"))", "1704063600.0"},
        {R"(date_parse("2024-01-01T00:00-23:59"))", "1704153540.0"},
        {R"(date_parse("2024-01-01", "+01:00"))", "1704063600.0"},
        {R"(date_parse("2024-07-01T12:00", "Europe/Berlin"))", "1719828000.0"},
        {R"(date_parse("2024-07-01T12:00Z", "Europe/Berlin"))", "1719835200.0"},
        {R"(date_parse("0000-01-01"))", "-62167219200.0"},
        {R"(date_parse("nonsense", {"or": 0}))", "0"},
        {R"(date_parse(5, {"or": "x"}))", R"("x")"},
        {R"(date_parse("2024-01-01", {"zone": "+01:00"}))", "1704063600.0"},
        {R"(date_parse("2024-01-01", {"zone": nil}))", "1704067200.0"},
        {R"(date_parse(5, {"zone": "utc"}))", "error: date_parse() wants a string, got a int"},
        {R"(date_parse("2024-01-01", {"zone": "Mars/Base", "or": 0}))",
         R"(error: date_parse(): no time zone called "Mars/Base" (a zone is "utc", "local", "+HH:MM" or a name like "America/New_York"))"},
        {R"(date_parse("x", "+1"))", R"(error: date_parse(): "+1" is not an offset (+HH:MM))"},
        {R"(date_parse(5))", "error: date_parse() wants a string, got a int"},
    };
    for (const auto& [src, want] : cases) EXPECT_EQ(time_test::outcome(s, src), want) << src;
    // Near misses of accepted forms: a fraction needs seconds before it, an offset or Z needs a
    // time, and an offset needs its minutes here although a zone argument of "-03" does not. Hour
    // 24, second 61 and trailing spaces are refused too.
    const char* refused[] = {"2023-02-29",          "2024-02",           "2024-01-01T10",
                             "2024-01-01T10:00:00.", "2024-01-01T24:00",  "2024-01-01T10:60",
                             "2024-01-01T10:00:61", "2024-01-01T10:00+01", "2024-01-01T10:00+24:00",
                             "2024-01-01Z",         "2024-01-01T10:00Zx", "2024-01-01X10:00",
                             "24-01-01",            "2024-01-01T1:00",   "2024-01-01T10:00.5",
                             "2024-01-01T10:00:00+01:0", "+2024-01-01",  "2024-00-10",
                             "2024-01-01 ",         "2024-01-01T10:00:00.5 "};
    // The texts are pasted between quotes unescaped, so an entry added to the list must hold no
    // quote or backslash.
    for (const char* text : refused)
        EXPECT_EQ(time_test::outcome(s, std::string("date_parse(\"") + text + "\")"),
                  std::string("error: date_parse(): \"") + text + bad)
            << text;
}

TEST(Dates, CalendarHelpers) {
    // The width counts digits and not the sign, so -1 at width 4 takes five characters.
    EXPECT_EQ(pad_number(-1, 4, '0'), "-0001");
    // The magnitude of INT64_MIN does not fit in int64_t, so plain negation would overflow.
    EXPECT_EQ(pad_number(INT64_MIN, 0, '0'), "-9223372036854775808");
    EXPECT_EQ(pad_number(7, 2, ' '), " 7");
    // Day numbers round-trip across era boundaries and negative years.
    for (int64_t d : {-1000000000LL, -719468LL, -719469LL, -1LL, 0LL, 59LL, 60LL, 11016LL, 2932896LL, 1000000000LL}) {
        int64_t y;
        int32_t m, day;
        civil_from_days(d, y, m, day);
        // -719468 is 0000-03-01 and -719469 the leap day before it, the seam between 400-year
        // cycles counted from March. 11016 is 2000-02-29 and 2932896 is 9999-12-31.
        EXPECT_EQ(days_from_civil(y, m, day), d) << d;
    }
    EXPECT_TRUE(is_leap_year(2000));
    // Divisible by 100 but not by 400, unlike 2000 and 0.
    EXPECT_FALSE(is_leap_year(1900));
    EXPECT_TRUE(is_leap_year(-4));
    EXPECT_TRUE(is_leap_year(0));
}
