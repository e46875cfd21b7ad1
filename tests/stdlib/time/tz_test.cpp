// The zone reader: TZ footer rules, TZif files built by hand (damaged ones
// among them), loading through TZDIR, and zones compiled by zic against
// python's zoneinfo, and the zones built into the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "stdlib/dates.h"
#include "stdlib/tz.h"
#include "time_test.h"
#include "oracle.h"

using namespace ovex::userland::velth;
using namespace ovex::userland::velth::tz;

namespace {

// Appends v most significant byte first, the order TZif uses for its numbers. 3600 is 0x00000E10
// and goes out as 00 00 0E 10. Signed callers cast to unsigned first, so a negative time or offset
// is written in two's complement.
void put32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void put64(std::string& s, uint64_t v) {
    for (int i = 7; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// Builds the bytes of a TZif file from its parts without checking that they fit together, so a
// test can also ask for a file that breaks the format, such as an index to a type that does not
// exist. The version decides how much bytes() writes.
struct Fixture {
    char version = '2';
    std::vector<int64_t> times;
    std::vector<uint8_t> indices;  // defaults to 0, 1, 2, ... modulo the types
    std::vector<int32_t> offsets{0};
    std::string footer;  // without the newlines; empty: none

    // One data block: the transition times, one type index per transition, six bytes per type,
    // then the designation byte. With 2 transitions and 2 types that is 2*4 + 2 + 2*6 + 1 = 23
    // bytes for 4-byte times and 31 for 8-byte times.
    std::string block(size_t time_size) const {
        std::string s;
        // With 4-byte times only the low 32 bits are kept, so a time outside the 32-bit range
        // comes out right in the 8-byte block alone.
        for (int64_t t : times) time_size == 8 ? put64(s, static_cast<uint64_t>(t)) : put32(s, static_cast<uint32_t>(t));
        for (size_t i = 0; i < times.size(); ++i)
            s.push_back(static_cast<char>(i < indices.size() ? indices[i] : i % offsets.size()));
        // A type record is the 4-byte offset, then a daylight flag and a designation index. Both
        // of the last two are written as zero, so the tests here rest on the offsets only.
        for (int32_t o : offsets) {
            put32(s, static_cast<uint32_t>(o));
            s.push_back(0);
            s.push_back(0);
        }
        s.push_back('\0');  // one designation byte
        return s;
    }
    // The header is 4 magic bytes, the version, 15 reserved bytes and six 4-byte counts: 44 bytes
    // in all. The counts start at byte 20, in the order the format sets, and the number of
    // transitions is the fourth of them. The last count, 1, must match the single designation byte
    // block() writes.
    std::string header() const {
        std::string s = "TZif";
        s.push_back(version);
        s.append(15, '\0');
        for (uint32_t c : {0u, 0u, 0u, static_cast<uint32_t>(times.size()), static_cast<uint32_t>(offsets.size()), 1u})
            put32(s, c);
        return s;
    }
    // The 4-byte block comes first in each version. From '2' on, a second header and the 8-byte
    // block follow, then the footer between two newlines. Version '\0' compares below '2', so such
    // a file ends after the first block and its footer field has no effect.
    std::string bytes() const {
        std::string s = header() + block(4);
        if (version >= '2') {
            s += header() + block(8);
            if (!footer.empty()) s += "\n" + footer + "\n";
        }
        return s;
    }
};

// Folds success and failure into one string, so a test compares either outcome with a single
// EXPECT_EQ.
std::string parse_error(const std::string& bytes) {
    Zone z;
    std::string err;
    return Zone::parse_tzif(bytes, z, err) ? "ok" : err;
}

// A fresh folder used as TZDIR for one test.
struct TzDir {
    // The random number keeps test processes that run at the same time out of each other's
    // folders.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("velth-tzdir-" + std::to_string(std::random_device{}()));
    TzDir() { std::filesystem::create_directories(path); }
    ~TzDir() {
        // The overload that takes an error code reports a failed removal without throwing, which
        // matters because an exception leaving a destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // A zone name such as "Test/Load/Plain" has slashes, so the folders above the file are made
    // first. The temporary stream closes at the end of its statement, so the file is complete when
    // this returns. Binary mode keeps the bytes from being translated.
    void write(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories((path / name).parent_path());
        std::ofstream(path / name, std::ios::binary) << bytes;
    }
};

}  // namespace

TEST(TzRules, Parsing) {
    TzRule r;
    // Offsets in these strings count westwards, so 5 hours become -18000. With no daylight offset
    // given, daylight time is one hour ahead: -18000 + 3600 = -14400. With no dates given, the
    // rule must fill in the second Sunday of March and the first of November, at 02:00.
    ASSERT_TRUE(TzRule::parse("EST5EDT", r));
    EXPECT_EQ(r.std_offset, -18000);
    EXPECT_TRUE(r.has_dst);
    EXPECT_EQ(r.dst_offset, -14400);
    EXPECT_EQ(r.start.month, 3);
    EXPECT_EQ(r.start.week, 2);
    EXPECT_EQ(r.end.month, 11);
    EXPECT_EQ(r.end.week, 1);
    EXPECT_EQ(r.end.time, 7200);

    // A name in angle brackets may hold digits and signs. The minus sign means east of Greenwich:
    // 3 * 3600 + 30 * 60 = 12600.
    ASSERT_TRUE(TzRule::parse("<+0330>-3:30", r));
    EXPECT_EQ(r.std_offset, 12600);
    EXPECT_FALSE(r.has_dst);

    ASSERT_TRUE(TzRule::parse("AEST-10AEDT,M10.1.0,M4.1.0/3", r));
    EXPECT_EQ(r.std_offset, 36000);
    EXPECT_EQ(r.dst_offset, 39600);
    EXPECT_EQ(r.end.time, 10800);

    ASSERT_TRUE(TzRule::parse("<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", r));  // negative rule times
    EXPECT_EQ(r.start.time, -7200);
    ASSERT_TRUE(TzRule::parse("IST-2IDT,M3.4.4/26,M10.5.0", r));  // past midnight
    EXPECT_EQ(r.start.time, 26 * 3600);
    // A daylight offset of its own replaces the one-hour default: 2:30 west is -9000. The two
    // dates use the two day-number forms, and 167 hours is the largest rule time taken, as 168 is
    // refused in the list below.
    ASSERT_TRUE(TzRule::parse("XXX3YYY2:30,J60/167,300/0:0:1", r));
    EXPECT_EQ(r.dst_offset, -9000);
    EXPECT_EQ(r.start.form, 'J');
    EXPECT_EQ(r.start.time, 167 * 3600);
    EXPECT_EQ(r.end.form, 'D');
    EXPECT_EQ(r.end.time, 1);

    // Each string breaks one rule: a name or offset that is missing or too short, a single date
    // without its partner, a month, week, weekday or day number just out of range, hours or
    // minutes too large, or a character left over at the end.
    for (const char* bad : {"ES5", "", "EST", "<+03", "EST5EDT,M3.2.0", "EST5EDT,M13.1.0,M11.1.0",
                            "EST5EDT,M3.6.0,M11.1.0", "EST5EDT,M3.2.7,M11.1.0", "EST5EDT,J0,J100", "EST5EDT,366,1",
                            "EST168", "EST5:60", "EST5EDT,M3.2.0,M11.1.0x", "EST5EDT,M3.2.0/168,M11.1.0"})
        EXPECT_FALSE(TzRule::parse(bad, r)) << bad;
}

TEST(TzRules, RuleDatesAndOffsets) {
    // seconds_in_year() includes the rule's time of day, so it is taken off again before dividing
    // into days. What remains names the date alone.
    auto day_of = [](const RuleDate& d, int64_t year) {
        return day_text((d.seconds_in_year(year) - d.time) / 86400);
    };
    EXPECT_EQ(day_of(RuleDate{'M', 3, 5, 0, 0, 7200}, 2024), "2024-03-31");  // the last Sunday
    EXPECT_EQ(day_of(RuleDate{'M', 3, 5, 0, 0, 7200}, 2026), "2026-03-29");
    // Week 5 means the last such weekday of the month, whether it is the fourth or the fifth.
    // February 2024 has five Thursdays, and the fifth is the leap day.
    EXPECT_EQ(day_of(RuleDate{'M', 2, 5, 4, 0, 0}, 2024), "2024-02-29");
    EXPECT_EQ(day_of(RuleDate{'M', 12, 5, 3, 0, 0}, 2025), "2025-12-31");
    // The J form does not count 29 February, so day 60 is 1 March in leap years and in others. The
    // plain form counts from zero and includes the leap day, so day 59 is 29 February in 2024 and
    // 1 March in 2023.
    EXPECT_EQ(day_of(RuleDate{'J', 0, 0, 0, 60, 0}, 2024), "2024-03-01");
    EXPECT_EQ(day_of(RuleDate{'J', 0, 0, 0, 60, 0}, 2023), "2023-03-01");
    EXPECT_EQ(day_of(RuleDate{'D', 0, 0, 0, 59, 0}, 2024), "2024-02-29");
    EXPECT_EQ(day_of(RuleDate{'D', 0, 0, 0, 59, 0}, 2023), "2023-03-01");

    // Daylight time starts in October and ends in April here, so it runs across the new year. A
    // test for "between start and end" within one year would get January wrong.
    TzRule south;
    ASSERT_TRUE(TzRule::parse("AEST-10AEDT,M10.1.0,M4.1.0/3", south));
    EXPECT_EQ(south.offset_at(1704067200), 39600);  // January: summer
    EXPECT_EQ(south.offset_at(1719792000), 36000);  // July: winter
    // 2024-04-07 03:00 daylight time is 16:00 UTC the day before.
    EXPECT_EQ(south.offset_at(1712419200 - 1), 39600);
    EXPECT_EQ(south.offset_at(1712419200), 36000);
    // Far ends of the 64-bit range stay defined.
    south.offset_at(INT64_MAX);
    // The results are dropped on purpose: these two calls only have to come back without
    // overflowing on the way to a year.
    south.offset_at(INT64_MIN);
}

TEST(TzFiles, DamagedFiles) {
    Fixture good;
    good.times = {0, 1000};
    good.offsets = {0, 3600};
    EXPECT_EQ(parse_error(good.bytes()), "ok");

    std::string not_tzif = good.bytes();
    not_tzif[2] = 'X';
    EXPECT_EQ(parse_error(not_tzif), "not a TZif file");
    // The magic bytes are right, but five bytes cannot hold the 44-byte header.
    EXPECT_EQ(parse_error("TZif2"), "not a TZif file");

    const std::string full = good.bytes();
    // The first part is 44 + 23 = 67 bytes. Cutting exactly there leaves it whole, while its
    // version byte still promises a second header.
    const size_t v1_end = good.header().size() + good.block(4).size();
    EXPECT_EQ(parse_error(full.substr(0, v1_end)), "a TZif file whose second header is missing");
    // The whole file is 67 + 44 + 31 = 142 bytes with no footer, so losing three bytes cuts into
    // the types of the 8-byte block.
    EXPECT_EQ(parse_error(full.substr(0, full.size() - 3)), "a TZif file cut short");

    Fixture v1 = good;
    v1.version = '\0';
    EXPECT_EQ(parse_error(v1.bytes().substr(0, v1.bytes().size() - 1)), "a TZif file cut short");

    // With two types the valid indices are 0 and 1, so 2 is the first one out of range.
    Fixture bad_index = good;
    bad_index.indices = {0, 2};
    EXPECT_EQ(parse_error(bad_index.bytes()), "a TZif transition to a type that is not there");

    // Every byte the header counts is present here, yet a file without a single type is refused,
    // with the same message as a short one.
    Fixture no_types = good;
    no_types.times.clear();
    no_types.offsets.clear();
    EXPECT_EQ(parse_error(no_types.bytes()), "a TZif file cut short");

    std::string huge = good.bytes();
    // The fourth count starts at byte 32, and this sets its top byte, which turns 2 transitions
    // into 0x7f000002, over two thousand million.
    huge[20 + 12] = 0x7f;  // timecnt far above 100000
    EXPECT_EQ(parse_error(huge), "not a TZif file");
}

TEST(TzFiles, OffsetsFromTransitionsAndFooter) {
    Fixture v1;
    v1.version = '\0';
    v1.times = {-100, 100};
    // Three types for two transitions: the indices name types 1 and 2, so type 0 can only show up
    // before the first transition.
    v1.offsets = {600, 3600, 7200};
    v1.indices = {1, 2};
    Zone z;
    std::string err;
    ASSERT_TRUE(Zone::parse_tzif(v1.bytes(), z, err)) << err;
    EXPECT_EQ(z.offset_at(-101), 600);  // type 0 before the first transition
    EXPECT_EQ(z.offset_at(-100), 3600);
    EXPECT_EQ(z.offset_at(99), 3600);
    EXPECT_EQ(z.offset_at(100), 7200);
    EXPECT_EQ(z.offset_at(int64_t{1} << 40), 7200);  // a version 1 file keeps its last type

    // The copy now has a second block and a footer. At 100 the transition itself says 7200 and the
    // rule says 3600, so the check there shows which of them wins. At 99 type 1 applies, whose
    // offset equals the rule's.
    Fixture v2 = v1;
    v2.version = '3';
    v2.footer = "<+01>-1";
    ASSERT_TRUE(Zone::parse_tzif(v2.bytes(), z, err)) << err;
    EXPECT_TRUE(z.has_rule);
    EXPECT_EQ(z.offset_at(100), 3600);  // the rule holds from the last transition on
    EXPECT_EQ(z.offset_at(99), 3600);

    // z still holds the rule from the parse before, so has_rule being false also shows that
    // parse_tzif clears what an earlier file left.
    v2.footer = "ES5";  // a footer that does not parse leaves the last type in force
    ASSERT_TRUE(Zone::parse_tzif(v2.bytes(), z, err)) << err;
    EXPECT_FALSE(z.has_rule);
    EXPECT_EQ(z.offset_at(1000000), 7200);

    // With no transitions at all, the rule has to cover all times, and the single type with offset
    // 0 must not show through.
    Fixture rule_only;
    rule_only.footer = "EST5EDT";
    ASSERT_TRUE(Zone::parse_tzif(rule_only.bytes(), z, err)) << err;
    EXPECT_EQ(z.offset_at(1719792000), -14400);
    EXPECT_EQ(z.offset_at(1704067200), -18000);
}

TEST(TzFiles, LoadingThroughTzdir) {
    TzDir dir;
    // Declared after dir, so it is destroyed first, while the folder is still there.
    time_test::ScopedEnv tzdir("TZDIR", dir.path.generic_string());
    Fixture plain;
    plain.times = {0};
    plain.offsets = {0, 7200};
    plain.indices = {1};
    dir.write("Test/Load/Plain", plain.bytes());
    dir.write("Test/Load/Junk", "not a zone file at all, but long enough to hold a header........");

    std::string err;
    auto a = Zone::load("Test/Load/Plain", err);
    ASSERT_TRUE(a) << err;
    // Compares the pointers, not the contents: the second load must hand back the very same zone.
    EXPECT_EQ(Zone::load("Test/Load/Plain", err), a);  // cached

    velth_test::ScriptVm s;
    const std::string hint =
        R"( (a zone is "utc", "local", "+HH:MM" or a name like "America/New_York"))";
    // Pairs of script source and expected outcome. A folder such as "Test/Load" counts as no zone,
    // while names with a space, "..", a leading slash or dot, or 256 characters get a different
    // message, which says that the name itself is not acceptable.
    const std::pair<std::string, std::string> cases[] = {
        {R"(date_parts(10, "Test/Load/Plain").offset)", "7200"},
        {R"(date_parts(0, "Test/Load/Junk"))",
         R"(error: date_parts(): time zone "Test/Load/Junk": not a TZif file)" + hint},
        {R"(date_parts(0, "Test/Load/None"))", R"(error: date_parts(): no time zone called "Test/Load/None")" + hint},
        {R"(date_parts(0, "Test/Load"))", R"(error: date_parts(): no time zone called "Test/Load")" + hint},
        {R"(date_parts(0, "a b"))", R"(error: date_parts(): "a b" is not a time zone's name)" + hint},
        {R"(date_parts(0, "Test/../x"))", R"(error: date_parts(): "Test/../x" is not a time zone's name)" + hint},
        {R"(date_parts(0, "/etc/passwd"))", R"(error: date_parts(): "/etc/passwd" is not a time zone's name)" + hint},
        {R"(date_parts(0, ".hidden"))", R"(error: date_parts(): ".hidden" is not a time zone's name)" + hint},
        {"date_parts(0, \"" + std::string(256, 'a') + "\")",
         "error: date_parts(): \"" + std::string(256, 'a') + "\" is not a time zone's name" + hint},
    };
    for (const auto& [src, want] : cases) EXPECT_EQ(time_test::outcome(s, src), want) << src;

    // A name that failed is tried again, and may load now.
    EXPECT_FALSE(Zone::load("Test/Load/Later", err));
    dir.write("Test/Load/Later", plain.bytes());
    EXPECT_TRUE(Zone::load("Test/Load/Later", err)) << err;
}

TEST(TzFiles, SystemZonesFollowTheirFooter) {
    if (zoneinfo_dir().empty()) VELTH_PEER_MISSING("tzdata") << "no zone database here";
    velth_test::ScriptVm s;
    EXPECT_EQ(time_test::outcome(s, R"(date_parts(1719792000, "Europe/Berlin").offset)"), "7200");
    EXPECT_EQ(time_test::outcome(s, R"(date_parts(1704067200, "Europe/Berlin").offset)"), "3600");
    // Year 2400, far past any transition in the file.
    EXPECT_EQ(time_test::outcome(s, R"(date_parts(date_make(2400, 7, 1, "utc"), "Europe/Berlin").offset)"), "7200");
    EXPECT_EQ(time_test::outcome(s, R"(date_parts(date_make(2400, 1, 1, "utc"), "Europe/Berlin").offset)"), "3600");
    EXPECT_EQ(time_test::outcome(s, R"(date_parts(0, "Europe/Nowhere"))"),
              R"(error: date_parts(): no time zone called "Europe/Nowhere" (a zone is "utc", "local", "+HH:MM" or a name like "America/New_York"))");
}

// Zones compiled by zic (slim files, so the footer carries the future)
// against python's reading of the same files.
TEST(TzFiles, ZicZonesOracle) {
    REQUIRE_PYTHON_ZONEINFO();
    if (!velth_test::have_oracle("zic --version")) VELTH_PEER_MISSING("libc-bin") << "needs zic";
    TzDir dir;
    const std::string source = (dir.path / "zones.txt").string();
    // The South rules have no end, so its footer must carry both dates. North passes through local
    // mean time, then half-hour offsets whose changes are given in UTC, and ends on a fixed +5:45
    // in 2011, so its footer has no daylight time.
    std::ofstream(source) << "Rule South 1990 max - Oct Sun>=1 2:00 1:00 -\n"
                             "Rule South 1991 max - Apr Sun>=1 3:00 0 -\n"
                             "Zone Test/South 10:00 South +10/+11\n"
                             "Rule North 1980 2010 - Mar lastSun 1:00u 1:00 -\n"
                             "Rule North 1980 2010 - Oct lastSun 1:00u 0 -\n"
                             "Zone Test/North 0:25 - LMT 1911\n"
                             "\t-3:30 North -0330/-0230 2011\n"
                             "\t5:45 - +0545\n";
    ASSERT_TRUE(velth_test::run_oracle("zic -b slim -d '" + dir.path.string() + "' '" + source + "'"));
    time_test::ScopedEnv tzdir("TZDIR", dir.path.generic_string());
    std::string err;
    std::mt19937_64 rng(21);
    // From about 1900 to about 2477, so the times fall before the first change of North in 1911
    // and centuries after the last stored transition. The fixed seed repeats the same times on
    // each run.
    std::uniform_int_distribution<int64_t> when(-2200000000LL, 16000000000LL);
    std::ostringstream input;
    std::vector<std::pair<std::string, int64_t>> rows;
    for (const char* name : {"Test/South", "Test/North"})
        for (int i = 0; i < 1500; ++i) rows.push_back({name, when(rng)});
    for (auto& [name, t] : rows) input << name << ' ' << t << '\n';
    // The script opens the files under TZDIR by path, so python reads the bytes zic just wrote and
    // not a zone database of its own. It prints one offset per input line, in the order of rows.
    auto out = time_test::python(R"(
import sys, os, datetime, zoneinfo
root = os.environ["TZDIR"]
zones = {}
for line in sys.stdin:
    name, t = line.split()
    if name not in zones:
        with open(os.path.join(root, name), "rb") as f:
            zones[name] = zoneinfo.ZoneInfo.from_file(f)
    dt = datetime.datetime.fromtimestamp(int(t), zones[name])
    print(int(dt.utcoffset().total_seconds()))
)",
                                 input.str());
    ASSERT_TRUE(out);
    std::istringstream want(*out);
    for (auto& [name, t] : rows) {
        int64_t expected = 0;
        want >> expected;
        auto zone = Zone::load(name, err);
        ASSERT_TRUE(zone) << err;
        EXPECT_EQ(zone->offset_at(t), expected) << name << " at " << t;
    }
    auto south = Zone::load("Test/South", err);
    ASSERT_TRUE(south);
    EXPECT_TRUE(south->has_rule);
    EXPECT_EQ(south->rule.start.month, 10);
    EXPECT_EQ(south->rule.end.time, 10800);
}

// The zones built into the program hold what the database they were made
// from says, zone for zone (when this machine has that same release).
TEST(TzBuiltin, SameAsTheDatabaseTheyCameFrom) {
    const std::filesystem::path root = "/usr/share/zoneinfo";
    std::ifstream zi(root / "tzdata.zi");
    std::string first;
    std::getline(zi, first);
    // A missing file leaves the first line empty, which also differs from the version line and
    // skips the test.
    if (first != std::string("# version ") + builtin_zone_version())
        GTEST_SKIP() << "the built-in zones are tzdata " << builtin_zone_version() << ", this machine has \""
                     << first << "\"";
    const auto names = builtin_zone_names();
    // Without this check an empty list would pass, as the loop below would have nothing to
    // compare.
    ASSERT_GT(names.size(), 500u);
    ASSERT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (std::string_view name : names) {
        std::ifstream in(root / std::string(name), std::ios::binary);
        // The extra parentheses around the first argument keep this from being read as the
        // declaration of a function.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Zone want, got;
        std::string err;
        ASSERT_TRUE(Zone::parse_tzif(bytes, want, err)) << name << ": " << err;
        ASSERT_TRUE(load_builtin_zone(name, got)) << name;
        EXPECT_EQ(got.transitions, want.transitions) << name;
        EXPECT_EQ(got.transition_types, want.transition_types) << name;
        EXPECT_EQ(got.type_offsets, want.type_offsets) << name;
        EXPECT_EQ(got.has_rule, want.has_rule) << name;
        // A step of 61 days gives about six samples a year, so both halves of the year are met.
        // The rules themselves are not compared field by field, so the samples past the last
        // transition are what checks them. ASSERT stops at the first difference instead of
        // printing thousands.
        for (int64_t t = -4102444800; t < 7258118400; t += 86400 * 61)  // 1840 to 2200
            ASSERT_EQ(got.offset_at(t), want.offset_at(t)) << name << " at " << t;
    }
}

TEST(TzBuiltin, NamesAndOffsets) {
    Zone z;
    ASSERT_TRUE(load_builtin_zone("Europe/Berlin", z));
    EXPECT_EQ(z.offset_at(1719792000), 7200);
    EXPECT_EQ(z.offset_at(1704067200), 3600);
    ASSERT_TRUE(load_builtin_zone("Asia/Kolkata", z));
    EXPECT_EQ(z.offset_at(1719792000), 19800);
    ASSERT_TRUE(load_builtin_zone("America/New_York", z));
    EXPECT_EQ(z.offset_at(1719792000), -14400);
    EXPECT_EQ(z.offset_at(16725225600), -18000);  // 2500-01-01, by the footer rule
    ASSERT_TRUE(load_builtin_zone("UTC", z));
    EXPECT_EQ(z.offset_at(0), 0);
    // Names must match exactly, in case too, and a folder such as "Europe" is not a zone.
    for (const char* missing : {"", "Europe", "europe/berlin", "Europe/Nowhere", "localtime", "posix/UTC", "zzz"})
        EXPECT_FALSE(load_builtin_zone(missing, z)) << missing;
}
