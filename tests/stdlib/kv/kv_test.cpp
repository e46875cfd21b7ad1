// The kv journal (its exact bytes, replay, cuts, compaction) and the kv
// builtins as scripts use them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/compiler/compile.h"
#include "core/vm/vm.h"
#include "hal/platform_host.h"
#include "stdlib/stdlib_builtins.h"
#include "stdlib/kv_store.h"
#include "support/forwarding_host.h"
#include "support/run_process.h"

using namespace ovex;
using namespace ovex::userland::velth;

namespace {

class KvTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir = (std::filesystem::temp_directory_path() / ("velth-kv-" + std::to_string(rd()))).generic_string();
        std::filesystem::create_directories(dir);
        journal = dir + "/kv.journal";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string slurp() const {
        std::ifstream f(journal, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    void put(const std::string& bytes) const { std::ofstream(journal, std::ios::binary) << bytes; }
    // The copies kept aside beside the journal.
    std::vector<std::string> asides() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind("kv.journal.damaged-", 0) == 0) out.push_back(e.path().string());
        return out;
    }
    static std::string slurp_file(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // Runs a script in a Vm with the core builtins on the journal's store.
    std::string run(const std::string& source, std::shared_ptr<KvStore> store = nullptr) {
        Vm vm;
        register_core_builtins(vm);
        std::vector<std::string> lines;
        vm.capture_list = &lines;
        vm.set_global("blob", make_bytes({1, 2}));
        vm.kv_store = store ? store : kv_open(host, journal);
        auto compiled = compile(source, "kv", false);
        if (!compiled.fn) return "compile: " + compiled.errors.at(0).message;
        auto r = vm.run(compiled);
        std::string out;
        for (auto& l : lines) out += l + "\n";
        if (!r.ok) out += "error: " + r.error + "\n";
        return out;
    }

    hal::PlatformHost& host = hal::platform_host();
    std::string dir, journal;
};

std::string record(char op, const std::string& key, const std::string& value, std::int64_t expiry) {
    return KvStore::format_record(op, key, value, expiry);
}

// numbered("k", i) trips a false -Wrestrict in GCC 12 at -O3.
std::string numbered(const char* stem, int i) {
    std::string s(stem);
    s += std::to_string(i);
    return s;
}

}  // namespace

TEST_F(KvTest, OneSetWritesExactlyOneRecord) {
    EXPECT_EQ(run("kv_set(\"visits\", 42)\nprint(kv_get(\"visits\"))"), "42\n");
    EXPECT_EQ(slurp(), "S 6 2 0\nvisits42\n");
    EXPECT_EQ(record('D', "visits", "", 0), "D 6 0 0\nvisits\n");
    EXPECT_EQ(record('S', "k", "1", -5), "S 1 1 -5\nk1\n");
}

TEST_F(KvTest, ReplayFollowsTheRecords) {
    const std::string nl_key = "line\nfeed";
    const std::string bytes = record('S', "abc", "7", 0) + record('D', "abc", "", 0) + record('S', "gone", "1", 1) +
                              record('S', nl_key, "\"v\"", 0) + "S  3   1\t0\nkey9\n";
    put(bytes);
    auto s = kv_open(host, journal);
    EXPECT_EQ(s->records, 5u);
    EXPECT_EQ(s->entries.size(), 2u);
    EXPECT_EQ(s->entries.at(nl_key).json, "\"v\"");
    EXPECT_EQ(s->entries.at("key").json, "9");
    EXPECT_TRUE(s->error.empty());
    EXPECT_TRUE(s->damage.empty());
    EXPECT_TRUE(asides().empty());
    EXPECT_EQ(slurp(), bytes);
    // While it lives, opening again gives the same store without reading.
    put("");
    EXPECT_EQ(kv_open(host, journal).get(), s.get());
}

// An op byte no writer writes changes nothing and counts as a record.
TEST_F(KvTest, AnUnknownOpCountsAndChangesNothing) {
    KvStore s;
    const std::string text = record('S', "a", "1", 0) + record('X', "a", "2", 0) + record('S', "b", "3", 0);
    EXPECT_EQ(s.replay(text, 1000), text.size());
    EXPECT_EQ(s.records, 3u);
    EXPECT_EQ(s.entries.at("a").json, "1");
    EXPECT_EQ(s.damaged_record, 2u);
}

// A kill during an append leaves a prefix of the file: every cut point
// must load every record before it, and later appends must not hide
// behind the torn bytes.
TEST_F(KvTest, EveryCutKeepsTheCompleteRecords) {
    std::string whole;
    std::vector<std::size_t> ends;
    for (int i = 0; i < 6; ++i) {
        whole += record('S', numbered("k", i), std::to_string(i * 11), 0);
        ends.push_back(whole.size());
    }
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        put(whole.substr(0, cut));
        std::size_t complete = 0;
        while (complete < ends.size() && ends[complete] <= cut) ++complete;
        {
            auto s = kv_open(host, journal);
            ASSERT_EQ(s->entries.size(), complete) << "cut at " << cut;
            ASSERT_TRUE(s->error.empty());
            ASSERT_TRUE(s->damage.empty()) << "cut at " << cut << ": " << s->damage;
            std::string err;
            std::lock_guard<std::mutex> hold(s->lock);
            ASSERT_TRUE(s->put("after", "1", 0, err));
        }
        auto again = kv_open(host, journal);
        ASSERT_EQ(again->entries.size(), complete + 1) << "cut at " << cut;
        ASSERT_EQ(again->entries.at("after").json, "1");
    }
    EXPECT_TRUE(asides().empty());
}

TEST_F(KvTest, OpenCompactsOnlyPastThreeTimesTheKeysAndSixtyFour) {
    for (int total : {100, 101}) {
        std::string bytes;
        for (int i = 0; i < total; ++i) bytes += record('S', numbered("key", i % 12), std::to_string(i), 0);
        put(bytes);
        auto s = kv_open(host, journal);
        EXPECT_EQ(s->entries.size(), 12u);
        EXPECT_EQ(s->records, total == 100 ? 100u : 12u) << total;
        EXPECT_EQ(slurp().size() < bytes.size(), total == 101) << total;
    }
}

TEST_F(KvTest, AppendsCompactPastAThousandRecords) {
    auto s = kv_open(host, journal);
    std::lock_guard<std::mutex> hold(s->lock);
    std::string err;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(s->put(numbered("k", i % 300), "1", 0, err));
    EXPECT_EQ(s->records, 1000u);
    ASSERT_TRUE(s->put("k0", "2", 0, err));
    EXPECT_EQ(s->records, 300u);
    s->entries["old"] = KvEntry{"1", 1};
    s->compact();
    EXPECT_EQ(s->records, 300u);  // the expired entry is left out
}

namespace {

// Appends without the flush to disk, so a thousand records take no time.
class QuickHost : public velth_test::ForwardingHost {
public:
    Result<void> append_file(const std::string& p, ovex::hal::ByteSpan b) override {
        std::ofstream(p, std::ios::binary | std::ios::app).write(reinterpret_cast<const char*>(b.data), b.size);
        return Result<void>();
    }
};

// A disk that fills: while full, an append writes part of its bytes and
// fails as the system does, and nothing new can be made.
class FillingHost : public QuickHost {
public:
    bool full = false;
    bool torn = true;       // a failing append leaves half its bytes
    bool no_files = false;  // no new file can be made (no free inodes), appends still go
    int appends = 0, rewrites = 0;
    Result<void> append_file(const std::string& p, ovex::hal::ByteSpan b) override {
        ++appends;
        if (!full) return QuickHost::append_file(p, b);
        if (torn) (void)QuickHost::append_file(p, ovex::hal::ByteSpan(b.data, b.size / 2));
        return Result<void>(ovex::error_kind::io_error, "No space left on device");
    }
    Result<void> write_file_atomic(const std::string& p, ovex::hal::ByteSpan b) override {
        ++rewrites;
        if (full || no_files) return Result<void>(ovex::error_kind::io_error, p + ".tmp.1.0: No space left on device");
        return real.write_file_atomic(p, b);
    }
    Result<void> create_file_exclusive(const std::string& p, ovex::hal::ByteSpan b) override {
        if (full) return Result<void>(ovex::error_kind::io_error, p + ": No space left on device");
        return real.create_file_exclusive(p, b);
    }
};

}  // namespace

// The write that passes the compaction's threshold is in the rewritten
// journal, and a delete that passes it stays a delete.
TEST_F(KvTest, TheChangeThatTriggersCompactionIsKept) {
    for (bool del : {false, true}) {
        std::filesystem::remove(journal);
        QuickHost quick;
        {
            auto s = kv_open(quick, journal);
            std::lock_guard<std::mutex> hold(s->lock);
            std::string err;
            if (del) {
                ASSERT_TRUE(s->put("b", "\"old\"", 0, err));
            }
            while (s->records < 1000) ASSERT_TRUE(s->put("a", std::to_string(s->records), 0, err));
            const bool done = del ? s->remove("b", err) : s->put("b", "\"new\"", 0, err);
            ASSERT_TRUE(done) << err;
            ASSERT_EQ(s->records, del ? 1u : 2u) << "compacted";
        }
        auto again = kv_open(host, journal);
        EXPECT_EQ(again->entries.count("b"), del ? 0u : 1u) << del;
        if (!del) {
            EXPECT_EQ(again->entries.at("b").json, "\"new\"");
        }
        EXPECT_EQ(again->entries.at("a").json, "999");
    }
}

// A journal that cannot be read is never written, and the words name it once.
TEST_F(KvTest, UnreadableJournalRefusesChangesInPlainWords) {
    std::filesystem::create_directories(journal);  // read_file of a folder fails on every system
    std::string warning;
    auto s = kv_open(host, journal, &warning);
    ASSERT_FALSE(warning.empty());
    EXPECT_EQ(warning.rfind("kv journal " + journal + ": ", 0), 0u) << warning;
    EXPECT_EQ(warning.find(journal, 11 + journal.size()), std::string::npos) << warning;
    const std::string out = run("kv_set(\"a\", 1)", s);
    EXPECT_EQ(out, "error: kv_set(): " + warning + "\n");
    EXPECT_EQ(run("print(kv_get(\"a\", \"none\"))\nkv_incr(\"n\")", s), "none\nerror: kv_incr(): " + warning + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(journal));
}

// A failed append leaves part of its record: the next write cuts it off and
// the store goes on once there is room, without being opened again.
TEST_F(KvTest, AFullDiskCostsOnlyTheWritesMadeWhileFull) {
    FillingHost disk;
    {
        auto s = kv_open(disk, journal);
        EXPECT_EQ(run("kv_set(\"a\", 1)", s), "");
        disk.full = true;
        EXPECT_EQ(run("kv_set(\"b\", 2)", s), "error: kv_set(): kv journal " + journal + ": No space left on device\n");
        // Still full: the torn part cannot be cut off yet.
        EXPECT_EQ(run("kv_del(\"a\")", s),
                  "error: kv_del(): kv journal " + journal + ": No space left on device\n");
        disk.full = false;
        EXPECT_EQ(run("kv_set(\"c\", 3)\nprint(kv_get(\"a\"), kv_get(\"b\"), kv_get(\"c\"))", s), "1 nil 3\n");
        EXPECT_TRUE(s->error.empty());
    }
    {
        const std::string text = slurp();
        auto again = kv_open(host, journal);
        EXPECT_EQ(again->bytes, text.size()) << "no torn bytes left";
        EXPECT_EQ(again->entries.size(), 2u);
        EXPECT_EQ(again->entries.at("c").json, "3");
    }
    // A failure that wrote nothing is tried again as it is, with no rewrite.
    std::filesystem::remove(journal);
    FillingHost refusing;
    refusing.torn = false;
    {
        auto s = kv_open(refusing, journal);
        EXPECT_EQ(run("kv_set(\"w\", 1)", s), "");
        refusing.full = true;
        EXPECT_NE(run("kv_set(\"x\", 1)", s), "");
        refusing.full = false;
        EXPECT_EQ(run("kv_set(\"y\", 2)", s), "");
    }
    EXPECT_EQ(refusing.rewrites, 0);
    EXPECT_EQ(slurp(), record('S', "w", "1", 0) + record('S', "y", "2", 0));
}

// A compaction that cannot make its file costs room, not writes: each one is
// answered and kept, and the compaction is tried again later.
TEST_F(KvTest, ACompactionThatFailsLosesNothing) {
    FillingHost disk;
    disk.no_files = true;
    {
        auto s = kv_open(disk, journal);
        std::lock_guard<std::mutex> hold(s->lock);
        std::string err;
        for (int i = 0; i < 1500; ++i) ASSERT_TRUE(s->put(numbered("k", i % 3), std::to_string(i), 0, err)) << err;
        EXPECT_EQ(disk.rewrites, 1) << "tried once, then not before a thousand more records";
        EXPECT_EQ(s->records, 1500u);
        disk.no_files = false;
        for (int i = 1500; i < 2001; ++i) ASSERT_TRUE(s->put(numbered("k", i % 3), std::to_string(i), 0, err)) << err;
        EXPECT_EQ(disk.rewrites, 2);
        EXPECT_LT(s->records, 10u);
    }
    auto again = kv_open(host, journal);
    EXPECT_EQ(again->entries.at("k0").json, "1998");
    EXPECT_EQ(again->entries.at("k1").json, "1999");
    EXPECT_EQ(again->entries.at("k2").json, "2000");
}

// Damage a crash does not leave is kept aside, as it was, before anything is
// written; the host is told where it is and at which record, and the store
// serves what came before it.
TEST_F(KvTest, DamageIsKeptAsideBeforeAnythingIsWritten) {
    std::string whole;
    std::vector<std::size_t> starts;
    for (int i = 0; i < 200; ++i) {
        starts.push_back(whole.size());
        whole += record('S', numbered("k", 100 + i), std::to_string(i * 7 + 10), 0);
    }
    std::string random_bytes(4000, '\0');
    std::mt19937 rng(7);
    for (char& c : random_bytes) c = static_cast<char>(rng());
    struct Row {
        const char* name;
        std::string bytes;
        std::size_t keys;       // served after the load
        std::uint64_t at;       // the record named, 0 for no damage
    };
    std::string header_byte = whole, op_byte = whole, end_byte = whole;
    header_byte[starts[49] + 4] = 'X';  // S 4 3 0 -> S 4 X 0
    op_byte[starts[49]] = 'T';
    end_byte[starts[50] - 1] = ' ';
    const Row rows[] = {
        {"a header byte in record 50", header_byte, 49, 50},
        {"the op byte of record 50", op_byte, 199, 50},
        {"the end byte of record 50", end_byte, 200, 50},
        {"the op byte of record 50, cut inside record 151", op_byte.substr(0, starts[150] + 9), 149, 50},
        {"random bytes", random_bytes, 0, 1},
        {"cut inside record 106", whole.substr(0, starts[105] + 9), 105, 0},
        {"empty", "", 0, 0},
    };
    for (const Row& r : rows) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        put(r.bytes);
        std::string warning, damage;
        {
            auto s = kv_open(host, journal, &warning, &damage);
            EXPECT_EQ(warning, "") << r.name;
            EXPECT_EQ(s->entries.size(), r.keys) << r.name;
            const auto kept = asides();
            if (r.at == 0) {
                EXPECT_EQ(damage, "") << r.name;
                EXPECT_TRUE(kept.empty()) << r.name;
            } else {
                ASSERT_EQ(kept.size(), 1u) << r.name;
                EXPECT_EQ(slurp_file(kept[0]), r.bytes) << r.name;
                EXPECT_NE(damage.find("kv journal " + journal + " is damaged at record " + std::to_string(r.at) + " "),
                          std::string::npos)
                    << r.name << ": " << damage;
                EXPECT_NE(damage.find("kept beside it as " + std::filesystem::path(kept[0]).filename().string()),
                          std::string::npos) << r.name << ": " << damage;
            }
            if (r.at == 50 && r.keys == 49) {
                EXPECT_NE(damage.find("the 49 records before it"), std::string::npos) << damage;
            }
            std::lock_guard<std::mutex> hold(s->lock);
            std::string err;
            ASSERT_TRUE(s->put("after", "1", 0, err)) << r.name << ": " << err;
        }
        // Mended: the next start reads it whole, silently, with no new copy.
        auto again = kv_open(host, journal, &warning, &damage);
        EXPECT_EQ(again->entries.size(), r.keys + 1) << r.name;
        EXPECT_EQ(damage, "") << r.name;
        EXPECT_EQ(asides().size(), r.at ? 1u : 0u) << r.name;
    }
    // No room for the copy: the journal is left as it is and nothing is written.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    put(header_byte);
    FillingHost disk;
    disk.full = true;
    std::string warning, damage;
    auto s = kv_open(disk, journal, &warning, &damage);
    EXPECT_EQ(warning.rfind("kv journal " + journal + " is damaged at record 50 ", 0), 0u) << warning;
    EXPECT_NE(warning.find("could not be kept aside"), std::string::npos) << warning;
    EXPECT_NE(warning.find("No space left on device"), std::string::npos) << warning;
    disk.full = false;
    EXPECT_EQ(run("kv_set(\"a\", 1)", s), "error: kv_set(): " + warning + "\n");
    EXPECT_EQ(disk.appends, 0);
    EXPECT_EQ(slurp(), header_byte);
}

// The store's one lock keeps every increment; a memory-only store keeps the
// test to the lock alone (80,000 disk flushes would take seconds).
TEST_F(KvTest, EightTasksOfIncrementsLoseNone) {
    auto memory = std::make_shared<KvStore>();
    EXPECT_EQ(run(R"(
fn bump() {
    for i in range(10000) { kv_incr("hits") }
    return 0
}
let tasks = []
for t in range(8) { push(tasks, spawn(bump)) }
for t in tasks { await(t) }
print(kv_get("hits"))
)", memory),
              "80000\n");
    EXPECT_EQ(memory->entries.at("hits").json, "80000");
}

TEST_F(KvTest, BuiltinEdgeRows) {
    struct Row {
        const char* script;
        const char* out;
    } rows[] = {
        {"print(kv_get(\"missing\", nil), kv_get(\"missing\", 0), kv_get(\"missing\"))", "nil 0 nil"},
        {"kv_set(\"a\", [nil, decimal(\"1.5\")])\nprint(kv_get(\"a\"))", "[nil, 1.5]"},
        {"kv_set(\"b\", {\"x\": blob})",
         "error: kv_set(): a value is a string, number, bool, list or map (bytes: base64_encode them)"},
        {"let l = [1]\npush(l, l)\nkv_set(\"c\", l)",
         "error: kv_set(): the value is nested deeper than 512 levels (or holds itself)"},
        {"print(kv_incr(\"n\", 5), kv_incr(\"n\", -2))", "5 3"},
        {"kv_incr(\"n\", 2.5)", "error: kv_incr(): by is a whole number"},
        {"kv_set(\"s\", \"abc\")\nkv_incr(\"s\")", "error: kv_incr(): s holds \"abc\", not a whole number"},
        {"kv_set(\"t\", 1)\nprint(kv_ttl(\"t\"), kv_ttl(\"none\"))", "-1 nil"},
        {"kv_set(\"t\", 1, 10)\nlet t = kv_ttl(\"t\")\nprint(type(t), t > 9.5 and t <= 10)", "real true"},
        {"kv_set(\"t\", 1, 0.0004)\nprint(kv_get(\"t\"))", "nil"},
        {"kv_set(\"t\", 1, 0)", "error: kv_set(): ttl is a positive number of seconds"},
        {"let inf = 1e308 * 10.0\nkv_set(\"t\", 1, inf - inf)", "error: kv_set(): ttl is a positive number of seconds"},
        {"kv_set(\"t\", 1, 1e300)", "error: kv_set(): ttl is a positive number of seconds"},
        {"kv_set(\"t\", 1, \"9\")", "error: kv_set() wants a number, got a string"},
        {"kv_set(\"x\", 1)\nprint(kv_expire(\"x\", 5), kv_expire(\"none\", 5))", "true false"},
        {"kv_expire(\"x\", nil)", "error: kv_expire(): give a ttl in seconds"},
        {"kv_set(\"e\", 1)\nkv_incr(\"e\", 1, 60)\nprint(kv_ttl(\"e\"))", "-1"},
        {"kv_incr(\"f\", 1, 60)\nprint(kv_ttl(\"f\") > 59)", "true"},
        {"for k in [\"user:1\", \"user:2\", \"user:10\", \"other\"] { kv_set(k, 1) }\nprint(kv_keys(\"user:\"))",
         "[\"user:1\", \"user:10\", \"user:2\"]"},
        {"kv_set(\"a\", 1)\nprint(kv_mget([\"a\", \"zz\", \"a\"]), kv_mget([]))", "[1, nil, 1] []"},
        {"kv_mget(\"a\")", "error: kv_mget() wants a list of keys"},
        {"kv_mget([\"a\", \"\"])", "error: kv_mget(): a key is 1 to 1024 bytes"},
        {"kv_set(\"\", 1)", "error: kv_set(): a key is 1 to 1024 bytes"},
        {"kv_set(repeat(\"k\", 1025), 1)", "error: kv_set(): a key is 1 to 1024 bytes"},
        {"kv_set(repeat(\"k\", 1024), 1)\nprint(kv_get(repeat(\"k\", 1024)))", "1"},
        {"kv_set(5, 1)", "error: kv_set() wants a string, got a int"},
        {"kv_set(\"d\", 1)\nprint(kv_del(\"d\"), kv_del(\"d\"))", "true false"},
        {"kv_set(\"big\", repeat(\"x\", 1048574))\nprint(len(kv_get(\"big\")))", "1048574"},
        {"kv_set(\"big\", repeat(\"x\", 1048575))", "error: kv_set(): a value is at most 1 MB as JSON"},
    };
    for (const auto& r : rows) {
        std::filesystem::remove(journal);
        std::shared_ptr<KvStore> fresh = kv_open(host, journal);
        EXPECT_EQ(run(r.script, fresh), std::string(r.out) + "\n") << r.script;
    }
}

TEST_F(KvTest, SetNilAndExpireWriteTheirRecords) {
    run("kv_set(\"none\", nil)");
    EXPECT_FALSE(std::filesystem::exists(journal));
    auto s = kv_open(host, journal);
    run("kv_set(\"a\", 1)\nkv_expire(\"a\", 100)\nkv_set(\"a\", nil)\nkv_expire(\"a\", 5)", s);
    const std::string text = slurp();
    EXPECT_EQ(text.substr(0, 11), "S 1 1 0\na1\n");
    EXPECT_EQ(text.substr(text.size() - 10), "D 1 0 0\na\n");
    EXPECT_EQ(s->records, 3u);
}

// A writer killed with SIGKILL in the middle of its appends: the reload
// holds a gapless run of its sets, and new sets land where a later load
// finds them. The writer is this test binary again, in writer mode.
TEST(KvCrashProcess, KillNineKeepsEveryCompleteRecord) {
    if (const char* path = std::getenv("VELTH_KV_WRITER")) {
        auto store = kv_open(hal::platform_host(), path);
        std::string err;
        // Bounded, so a parent that never kills it cannot fill the disk.
        for (int i = 0; i < 200000; ++i) {
            std::lock_guard<std::mutex> hold(store->lock);
            // Distinct keys: no compaction, so the file only ever grows.
            if (!store->put(numbered("k", i), std::to_string(i), 0, err)) return;
        }
        return;
    }
    std::random_device rd;
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("velth-kv-kill-" + std::to_string(rd()))).generic_string();
    std::filesystem::create_directories(dir);
    const std::string journal = dir + "/kv.journal";
    const std::string self = ::testing::internal::GetArgvs()[0];
    using velth_test::sh_quote;
    // Waits for the journal to hold some records (at most about 60 s), then
    // kills the writer mid-stream.
    const std::string script = "VELTH_KV_WRITER=" + sh_quote(journal) + " " + sh_quote(self) +
                               " --gtest_filter=KvCrashProcess.* >/dev/null 2>&1 & pid=$!; n=0; "
                               "while [ $n -lt 3000 ] && [ \"$(wc -c < " + sh_quote(journal) +
                               " 2>/dev/null || echo 0)\" -lt 20000 ]; do sleep 0.02; n=$((n+1)); done; "
                               "kill -9 $pid; wait $pid";
    velth_test::run_shell(script);
    std::size_t loaded = 0;
    {
        auto s = kv_open(hal::platform_host(), journal);
        loaded = s->entries.size();
        ASSERT_GT(loaded, 100u);
        for (std::size_t i = 0; i < loaded; ++i) ASSERT_EQ(s->entries.at(numbered("k", static_cast<int>(i))).json, std::to_string(i));
        std::string err;
        std::lock_guard<std::mutex> hold(s->lock);
        ASSERT_TRUE(s->put("after", "1", 0, err)) << err;
    }
    auto again = kv_open(hal::platform_host(), journal);
    EXPECT_EQ(again->entries.size(), loaded + 1);
    EXPECT_EQ(again->entries.count("after"), 1u);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
