// The date builtins beside python3's datetime and zoneinfo: breaking down
// and formatting thousands of instants in zones with half-hour, southern and
// footer rules, the local zone under TZ, fixed offsets, ISO texts and
// calendar arithmetic over the years 1 to 9999.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "core/vm/vm.h"
#include "stdlib/dates.h"
#include "time_test.h"
#include "oracle.h"

using namespace ovex::userland::velth;

namespace {

// The python script tells three shapes apart: "utc", a signed offset and a zone database name. It
// reads offsets at fixed positions, so they have to be written as sign, two digits, colon, two
// digits.
const char* const kZones[] = {"Australia/Lord_Howe", "Pacific/Chatham",    "America/Santiago", "Asia/Kathmandu",
                              "Europe/Berlin",       "America/New_York",   "America/St_Johns", "Asia/Kolkata",
                              "Australia/Adelaide",  "Pacific/Auckland",   "America/Sao_Paulo", "Africa/Casablanca",
                              "Europe/Dublin",       "Asia/Tehran",        "Europe/London",    "Asia/Tokyo",
                              "America/Havana",      "Pacific/Apia",       "Antarctica/Troll", "Europe/Moscow",
                              "+05:30",              "-09:45",             "utc"};

// Every directive, padded and unpadded, in one format; %z and %s are the
// only ones python is not asked for (its %z shows offset seconds, its %s
// reads local time).
const char kFormat[] = "%Y|%y|%m|%d|%e|%H|%I|%M|%S|%L|%j|%A|%a|%B|%b|%p|%P|%F|%T|%-d|%-e|%-m|%-H|%-I|%-M|%-S|%-j|%%";

// The result of get_global is dereferenced directly, so name has to be a registered builtin. err
// is cleared first, which lets callers share one string and test it after each call.
Value call(Vm& vm, const char* name, std::vector<Value> args, std::string& err) {
    err.clear();
    return vm.call(*vm.get_global(name), args, err);
}

// Joins the parts in the order of the script's fields list; the two orders must change together.
// Instant 0 in utc should read "1970 1 1 0 0 0 0 4 1 0", with Thursday as 4 because Sunday counts
// as 0. A missing key becomes "?" and shows up as a mismatch. The offset has to stay last, as the
// %z check picks it by position.
std::string fields_text(const Value& map) {
    std::string out;
    for (const char* key : {"year", "month", "day", "hour", "minute", "second", "millisecond", "weekday", "yearday",
                            "offset"}) {
        if (!out.empty()) out += ' ';
        const Value* v = map.map_obj()->find(key);
        out += v ? v->to_text() : "?";
    }
    return out;
}

}  // namespace

// Python answers for all rows in one run, then each row is compared with two builtins: the parts
// before the tab with date_parts, the text after it with date_format.
TEST(DatesOracle, PartsAndFormatInZones) {
    REQUIRE_PYTHON_ZONEINFO();
    velth_test::ScriptVm s;
    // The seed repeats the rows within one standard library, but the distributions are
    // implementation-defined, so another library may draw different ones.
    std::mt19937_64 rng(2112);
    // 1902-01-01 to 2514-12-31, in whole milliseconds.
    std::uniform_int_distribution<int64_t> when(-2145916800000LL, 17198323199000LL);
    std::uniform_int_distribution<size_t> pick(0, std::size(kZones) - 1);
    struct Row {
        std::string zone;
        double t;
    };
    std::vector<Row> rows;
    // Instants are whole milliseconds, which gives both sides the same unambiguous millisecond
    // field. The range runs centuries past the finite list of changes in a zone file, into the
    // years covered by its footer rule.
    for (int i = 0; i < 4000; ++i) rows.push_back({kZones[pick(rng)], static_cast<double>(when(rng)) / 1000.0});
    // Seconds around the 2024 changes of the southern and half-hour zones.
    for (int64_t t : {1712419199LL, 1712419200LL, 1712417399LL, 1712417400LL, 1727539199LL, 1727539200LL})
        for (const char* z : {"Australia/Lord_Howe", "Pacific/Chatham", "America/Santiago"})
            rows.push_back({z, static_cast<double>(t)});
    std::ostringstream input;
    // Seventeen digits carry a double through text unchanged. The default of six would turn
    // 1712419199 into 1.71242e+09 and move the instant.
    input.precision(17);
    for (const Row& r : rows) input << r.zone << ' ' << r.t << '\n';
    // kFormat is pasted into a python string literal and its output follows a tab on a single
    // line, so it must not contain quotes, backslashes, tabs or newlines. The script fills in %L
    // itself before calling strftime, which has no such directive.
    auto out = time_test::python(std::string(R"(
import sys, datetime, zoneinfo
FMT = ")") + kFormat + R"("
def zone(z):
    if z == "utc":
        return datetime.timezone.utc
    if z[0] in "+-":
        sign = -1 if z[0] == "-" else 1
        return datetime.timezone(sign * datetime.timedelta(hours=int(z[1:3]), minutes=int(z[4:6])))
    return zoneinfo.ZoneInfo(z)
for line in sys.stdin:
    name, t = line.split()
    t = float(t)
    dt = datetime.datetime.fromtimestamp(t, zone(name))
    off = int(dt.utcoffset().total_seconds())
    ms = round(dt.microsecond / 1000)
    fields = [dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, ms, dt.isoweekday() % 7,
              dt.timetuple().tm_yday, off]
    text = dt.strftime(FMT.replace("%L", "%03d" % ms))
    print(" ".join(map(str, fields)) + "\t" + text)
)",
                                 input.str());
    ASSERT_TRUE(out);
    std::istringstream want(*out);
    std::string err;
    int mismatches = 0;
    for (const Row& r : rows) {
        std::string line;
        std::getline(want, line);
        const size_t tab = line.find('\t');
        // line is new in each round, so if python printed too little it stays empty and this check
        // stops the test.
        ASSERT_NE(tab, std::string::npos) << line;
        Value parts = call(*s.vm, "date_parts", {make_real(r.t), make_string(r.zone)}, err);
        ASSERT_TRUE(err.empty()) << err;
        Value text = call(*s.vm, "date_format", {make_real(r.t), make_string(kFormat), make_string(r.zone)}, err);
        ASSERT_TRUE(err.empty()) << err;
        const bool same = fields_text(parts) == line.substr(0, tab) && text.as_string() == line.substr(tab + 1);
        // The count rises for each mismatch, but only the first five are printed; one wrong rule
        // could otherwise flood the log with thousands. The check after the loop reports the
        // total.
        if (!same && ++mismatches <= 5) {
            ADD_FAILURE() << r.zone << " at " << r.t << "\n ours: " << fields_text(parts) << "\t" << text.as_string()
                          << "\n python: " << line;
        }
        // %z and %s by their own rule, from the offset python gave.
        std::istringstream f(line.substr(0, tab));
        int64_t v = 0, off = 0;
        // The first nine fields are read into v and discarded; the tenth is the offset.
        for (int k = 0; k < 10; ++k) f >> (k == 9 ? off : v);
        // The sign is split off first because division and remainder of a negative number would
        // both be negative. -35100 becomes 35100, then 9 hours and 45 minutes, so "-0945".
        // Leftover seconds are dropped: an offset of 20476, which is 5:41:16, gives "+0541".
        const int64_t mag = off < 0 ? -off : off;
        char z[48];
        std::snprintf(z, sizeof z, "%c%02lld%02lld", off < 0 ? '-' : '+', static_cast<long long>(mag / 3600),
                      static_cast<long long>(mag % 3600 / 60));
        Value zs = call(*s.vm, "date_format", {make_real(r.t), make_string("%z %s"), make_string(r.zone)}, err);
        // Floor matters before 1970: -1.5 belongs to second -2, while a plain cast would give -1.
        EXPECT_EQ(zs.as_string(), std::string(z) + " " + std::to_string(static_cast<int64_t>(std::floor(r.t))));
    }
    EXPECT_EQ(mismatches, 0);
}

// Compares calls without a zone to calls naming the zone that TZ holds, so python is not needed;
// the named path is checked against python in the test above. One Vm lives through all the
// settings, so a local zone remembered from an earlier TZ would show up as a difference.
TEST(DatesOracle, LocalZoneFollowsTz) {
    if (tz::zoneinfo_dir().empty()) VELTH_PEER_MISSING("tzdata") << "no zone database here";
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int64_t> when(-2145916800LL, 17198323199LL);
    velth_test::ScriptVm s;
    std::string err;
    for (const char* zone : {"Australia/Lord_Howe", "America/Santiago", "Asia/Kathmandu", "Europe/Dublin"}) {
        time_test::ScopedEnv tz("TZ", std::string(zone));
        for (int i = 0; i < 300; ++i) {
            const double t = static_cast<double>(when(rng));
            Value local = call(*s.vm, "date_parts", {make_real(t)}, err);
            ASSERT_TRUE(err.empty()) << err;
            Value named = call(*s.vm, "date_parts", {make_real(t), make_string(zone)}, err);
            ASSERT_TRUE(err.empty()) << err;
            ASSERT_EQ(fields_text(local), fields_text(named)) << zone << " at " << t;
        }
        // Local time read back through the same setting.
        Value made = call(*s.vm, "date_make", {make_int(2024), make_int(7), make_int(1), make_int(12), make_int(0),
                                               make_int(0)},
                          err);
        // The same wall time with the zone named. Exact equality is right here, since both calls
        // should arrive at the same instant.
        Value named = call(*s.vm, "date_make", {make_int(2024), make_int(7), make_int(1), make_int(12), make_int(0),
                                                make_int(0), make_string(zone)},
                           err);
        EXPECT_EQ(made.as_real(), named.as_real()) << zone;
    }
    // POSIX writes these offsets with the sign reversed: -3:30 means east of Greenwich, and the
    // part in angle brackets is just the abbreviation. The expected offset is therefore 3 * 3600 +
    // 30 * 60 = 12600.
    time_test::ScopedEnv fixed("TZ", std::string("<+0330>-3:30"));
    EXPECT_EQ(time_test::outcome(s, "date_parts(0).offset"), "12600");
}

TEST(DatesOracle, IsoTexts) {
    REQUIRE_PYTHON_ZONEINFO();
    std::mt19937_64 rng(8601);
    // Both bounds are included, as uniform_int_distribution defines them.
    auto n = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        char buf[64];
        const int y = n(1, 9999), m = n(1, 12);
        // Days in the month by the Gregorian rule: February has 29 in 2000 and 28 in 1900. Python
        // would raise on an invalid date and end its output early.
        const int dim = m == 2 ? ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 29 : 28)
                               : (m == 4 || m == 6 || m == 9 || m == 11 ? 30 : 31);
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, n(1, dim));
        std::string t = buf;
        // Each form adds to the one before: 0 is a bare date, 1 adds hours and minutes, 2 seconds,
        // 3 and 4 a fraction. Fractions stop at six digits, the microseconds python's datetime can
        // hold.
        const int form = n(0, 4);
        if (form > 0) {
            std::snprintf(buf, sizeof buf, "%c%02d:%02d", n(0, 1) ? 'T' : ' ', n(0, 23), n(0, 59));
            t += buf;
        }
        if (form > 1) {
            std::snprintf(buf, sizeof buf, ":%02d", n(0, 59));
            t += buf;
        }
        if (form > 2) {
            t += '.';
            for (int k = n(1, 6); k > 0; --k) t += static_cast<char>('0' + n(0, 9));
        }
        if (form > 0) {
            // 0 leaves the zone out, 1 writes Z, 2 an offset with a colon and 3 one without. A
            // bare date never gets a zone.
            const int z = n(0, 3);
            if (z == 1) t += 'Z';
            if (z >= 2) {
                std::snprintf(buf, sizeof buf, "%c%02d%s%02d", n(0, 1) ? '+' : '-', n(0, 23), z == 2 ? ":" : "",
                              n(0, 59));
                t += buf;
            }
        }
        // Offsets that would move the instant outside python's years.
        if (y == 1 || y == 9999) continue;
        texts.push_back(t);
    }
    std::string input;
    for (const auto& t : texts) input += t + "\n";
    // A text without a zone is taken as UTC, so date_parse has to do the same. The script prints
    // whole microseconds since 1970, negative for earlier dates, which avoids any rounding on
    // python's side.
    auto out = time_test::python(R"(
import sys, datetime
epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
for line in sys.stdin:
    text = line.rstrip("\n")
    if len(text) > 16 and text[-5] in "+-" and text[-3] != ":":
        text = text[:-2] + ":" + text[-2:]
    dt = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    if dt.tzinfo is None:
        dt = dt.replace(tzinfo=datetime.timezone.utc)
    print((dt - epoch) // datetime.timedelta(microseconds=1))
)",
                                 input);
    ASSERT_TRUE(out);
    std::istringstream want(*out);
    velth_test::ScriptVm s;
    std::string err;
    for (const auto& t : texts) {
        long long us = 0;
        want >> us;
        Value v = call(*s.vm, "date_parse", {make_string(t)}, err);
        ASSERT_TRUE(err.empty()) << t << ": " << err;
        // A double holds these instants to a few microseconds.
        EXPECT_NEAR(v.as_real() * 1e6, static_cast<double>(us), 64.0) << t;
    }
}

// Three kinds of request share one python run and one output stream. The loops that read the
// answers must therefore follow the order in which the requests were written: make, add, range.
TEST(DatesOracle, CalendarArithmetic) {
    REQUIRE_PYTHON_ZONEINFO();
    std::mt19937_64 rng(1);
    auto n = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    velth_test::ScriptVm s;
    std::string err;
    std::string input;
    struct Make {
        int64_t y, m, d, h, mi, sec;
    };
    std::vector<Make> makes;
    for (int i = 0; i < 2000; ++i) {
        // Days stop at 28 so that each one exists in every month.
        Make k{n(1, 9999), n(1, 12), n(1, 28), n(0, 23), n(0, 59), n(0, 59)};
        makes.push_back(k);
        input += "make " + std::to_string(k.y) + " " + std::to_string(k.m) + " " + std::to_string(k.d) + " " +
                 std::to_string(k.h) + " " + std::to_string(k.mi) + " " + std::to_string(k.sec) + "\n";
    }
    struct Add {
        std::string day;
        int64_t n;
    };
    std::vector<Add> adds;
    for (int i = 0; i < 2000; ++i) {
        const int64_t d = n(-719162, 2932896);  // 0001-01-01 to 9999-12-31
        // The bounds shift by d, so d + k stays within the years 1 to 9999, outside which python's
        // date raises an error. Starting at day 0, k runs from -719162 to 2932896.
        const int64_t k = n(-719162 - d, 2932896 - d);
        adds.push_back({day_text(d), k});
        input += "add " + adds.back().day + " " + std::to_string(k) + "\n";
    }
    std::vector<std::pair<std::string, std::string>> ranges;
    for (int i = 0; i < 50; ++i) {
        const int64_t d = n(-719162, 2932000);
        // An end one or two days before the start asks for an empty range: python prints a blank
        // line and date_range has to return an empty list. Equal days give a single entry, as both
        // ends count. The start stops at 2932000 so that 400 more days stay below the last day of
        // 9999.
        ranges.push_back({day_text(d), day_text(d + n(-2, 400))});
        input += "range " + ranges.back().first + " " + ranges.back().second + "\n";
    }
    auto out = time_test::python(R"(
import sys, datetime
utc = datetime.timezone.utc
epoch = datetime.datetime(1970, 1, 1, tzinfo=utc)
for line in sys.stdin:
    w = line.split()
    if w[0] == "make":
        y, m, d, h, mi, s = map(int, w[1:])
        print((datetime.datetime(y, m, d, h, mi, s, tzinfo=utc) - epoch) // datetime.timedelta(seconds=1))
    elif w[0] == "add":
        print((datetime.date.fromisoformat(w[1]) + datetime.timedelta(days=int(w[2]))).isoformat())
    else:
        a, b = datetime.date.fromisoformat(w[1]), datetime.date.fromisoformat(w[2])
        print(",".join((a + datetime.timedelta(days=k)).isoformat() for k in range((b - a).days + 1)))
)",
                                 input);
    ASSERT_TRUE(out);
    std::istringstream want(*out);
    std::string line;
    for (const Make& k : makes) {
        std::getline(want, line);
        Value v = call(*s.vm, "date_make",
                       {make_int(k.y), make_int(k.m), make_int(k.d), make_int(k.h), make_int(k.mi), make_int(k.sec),
                        make_string("utc")},
                       err);
        ASSERT_TRUE(err.empty()) << err;
        // Whole seconds in these years are far below 2^53, so the double holds them exactly and
        // the cast loses nothing.
        EXPECT_EQ(std::to_string(static_cast<int64_t>(v.as_real())), line) << k.y << "-" << k.m << "-" << k.d;
    }
    for (const Add& a : adds) {
        std::getline(want, line);
        Value v = call(*s.vm, "day_add", {make_string(a.day), make_int(a.n)}, err);
        ASSERT_TRUE(err.empty()) << err;
        EXPECT_EQ(v.as_string(), line) << a.day << " + " << a.n;
    }
    for (const auto& [from, to] : ranges) {
        std::getline(want, line);
        Value v = call(*s.vm, "date_range", {make_string(from), make_string(to)}, err);
        ASSERT_TRUE(err.empty()) << err;
        std::string joined;
        // Builds the comma-separated form the script prints; an empty list gives an empty string,
        // which matches the blank line.
        for (const Value& d : v.as_list()) joined += (joined.empty() ? "" : ",") + d.as_string();
        EXPECT_EQ(joined, line) << from << " .. " << to;
    }
}
