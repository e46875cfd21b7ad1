// The callback list builtins over 10,000 keyed items against python3's
// sorted, min, max and dicts; uuid's values and where their bytes come from.
#include <filesystem>
#include <random>
#include <set>

#include "support/oracle.h"
#include "support/run_process.h"
#include "tools_support.h"

using namespace tooltest;

namespace {

// Runs every builtin over the items 0..n-1 keyed by `keys` and compares
// with python's reading of the same keys.
void compare_with_python(const std::vector<Value>& keys, const std::string& keys_json) {
    const size_t n = keys.size();
    // The seed is fixed and the standard lays down mt19937's output, so each run draws the same
    // values.
    std::mt19937 rng(120);
    std::vector<Value> items, values;
    std::string values_json;
    for (size_t i = 0; i < n; ++i) {
        items.push_back(I(int64_t(i)));
        // The cast comes before the subtraction so that the range is signed: a draw of 0 gives
        // -500 and 999 gives 499, and the sums have to cope with both signs.
        const int64_t v = int64_t(rng() % 1000) - 500;
        values.push_back(I(v));
        if (i) values_json += ',';
        values_json += std::to_string(v);
    }
    auto out = velth_test::run_oracle("/usr/bin/python3 " + std::string(VELTH_TEST_DATA) + "/text/lists.py",
                                      "{\"keys\": [" + keys_json + "], \"values\": [" + values_json + "]}");
    ASSERT_TRUE(out);
    std::string err;
    Value want = call("json_parse", {S(*out)}, err);
    ASSERT_TRUE(err.empty()) << err;
    // w points into want's map, so want has to stay in scope until the last comparison.
    const MapObj* w = want.map_obj();

    // The callbacks are script text and can't capture C++ vectors, so they reach the keys and
    // values through globals. Each item is its own index there, which also tells items with equal
    // keys apart.
    tool_vm().set_global("list_keys", L(keys));
    tool_vm().set_global("list_values", L(values));
    const Value key = script_value("fn(i) { return list_keys[i] }");
    const Value value = script_value("fn(i) { return list_values[i] }");
    const Value list = L(items);
    // Comparing the printed text checks order too: two items with the same key in swapped places
    // already fail.
    EXPECT_EQ(show("sort_by", {list, key}), w->find("asc")->repr());
    EXPECT_EQ(show("sort_by", {list, key, S("desc")}), w->find("desc")->repr());
    EXPECT_EQ(show("group_by", {list, key}), w->find("group")->repr());
    EXPECT_EQ(show("key_by", {list, key}), w->find("key")->repr());
    EXPECT_EQ(show("sum_by", {list, key, value}), w->find("sum")->repr());
    EXPECT_EQ(show("min_by", {list, key}), w->find("min")->repr());
    EXPECT_EQ(show("max_by", {list, key}), w->find("max")->repr());
}

TEST(ListBuiltinsOracle, IntKeysLikePython) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    std::mt19937 rng(1);
    std::vector<Value> keys;
    std::string json;
    for (int i = 0; i < 10000; ++i) {
        // Few distinct keys, so stability shows; some past 32 bits.
        const int64_t k = (int64_t(rng() % 300) - 150) * (i % 5 == 0 ? 40000000000LL : 1);
        // A draw of 0 on every fifth item gives -150 * 40000000000 = -6000000000000, still well
        // inside int64_t.
        keys.push_back(I(k));
        if (i) json += ',';
        json += std::to_string(k);
    }
    compare_with_python(keys, json);
}

TEST(ListBuiltinsOracle, StringKeysLikePython) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    std::mt19937 rng(2);
    // No piece holds a quote, a backslash or a control character, so the keys go into the JSON
    // below without escaping. The two-byte piece is UTF-8, whose byte order is also code point
    // order, as python sorts.
    const char* pieces[] = {"a", "b", "ab", "B", "\xc3\xa9", "z", "", "1"};
    std::vector<Value> keys;
    std::string json;
    for (int i = 0; i < 10000; ++i) {
        std::string k;
        // Zero to three pieces, drawn once before the loop starts. The empty key occurs, and "ab"
        // arises both as one piece and as "a" then "b".
        for (size_t p = rng() % 4; p > 0; --p) k += pieces[rng() % 8];
        keys.push_back(S(k));
        if (i) json += ',';
        json += '"';
        json += k;
        json += '"';
    }
    compare_with_python(keys, json);
}

TEST(Uuid, HundredThousandVersionFourWithoutRepeats) {
    std::set<std::string> seen;
    for (int i = 0; i < 100000; ++i) {
        std::string err;
        const std::string u = call("uuid", {}, err).as_string();
        ASSERT_EQ(u.size(), 36u);
        for (size_t c = 0; c < 36; ++c) {
            if (c == 8 || c == 13 || c == 18 || c == 23) {
                ASSERT_EQ(u[c], '-') << u;
            } else {
                ASSERT_TRUE((u[c] >= '0' && u[c] <= '9') || (u[c] >= 'a' && u[c] <= 'f')) << u;
            }
        }
        // Index 14 is the version digit. Index 19 carries the variant in its top two bits, binary
        // 10, which leaves 8, 9, a or b.
        ASSERT_EQ(u[14], '4') << u;
        ASSERT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
        ASSERT_TRUE(seen.insert(u).second) << "repeat " << u;
    }
}

// Each uuid reads its own 16 bytes from the system generator, so no value
// can be foretold from earlier ones.
TEST(UuidOracle, EachTakesSixteenBytesFromTheSystem) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "strace traces Linux processes";
    VELTH_REQUIRE_ORACLE("strace -V");
    ASSERT_TRUE(std::filesystem::exists(VELTH_EXE)) << "build the velth target first: " << VELTH_EXE;
    const std::string script = velth_test::temp_path("uuid") + ".vl";
    {
        // The inner scope closes the stream, so the script is on disk before the program starts.
        std::ofstream f(script);
        f << "for i in range(0, 50) { uuid() }\nprint(\"done\")\n";
    }
    auto r = velth_test::run_shell("strace -f -e trace=getrandom -o /dev/stdout " +
                                   velth_test::sh_quote(VELTH_EXE) + " " + script + " 2>&1 >/dev/null");
    std::remove(script.c_str());
    size_t sixteen = 0, other_calls = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("getrandom(") == std::string::npos) continue;
        // Both the length asked for and the result must be 16; a short, failed or differently
        // sized read counts as another call.
        if (line.find(", 16, ") != std::string::npos && line.find("= 16") != std::string::npos) ++sixteen;
        else ++other_calls;
    }
    // The script makes 50 uuids, so at least 50 such reads; more are allowed, as start-up may read
    // 16 bytes too.
    EXPECT_GE(sixteen, 50u) << r.out;
    // Start-up may read a little for itself; not one read per uuid.
    EXPECT_LT(other_calls, 10u) << r.out;
}

}  // namespace
