// seq_align and edit_distance: the alignment rules on small lists, then
// random pairs against GNU diff (the unchanged lines of a minimal diff) and
// python3-Levenshtein (the distance over bytes).
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "support/oracle.h"
#include "support/run_process.h"
#include "tools_support.h"

using namespace tooltest;

namespace {

TEST(SeqAlign, Hunks) {
    struct Row {
        std::vector<std::string> a, b;
        const char* want;
    } rows[] = {
        {{"x", "y"}, {"x", "y"}, "{same: 2, pairs: [], at: []}"},
        {{}, {"x", "y"}, "{same: 0, pairs: [[[], [\"x\", \"y\"]]], at: [[0, 0]]}"},
        {{"p", "q"}, {"r"}, "{same: 0, pairs: [[[\"p\", \"q\"], [\"r\"]]], at: [[0, 0]]}"},
        {{"a", "b", "c", "d"}, {"a", "c", "e", "d"},
         "{same: 3, pairs: [[[\"b\"], []], [[], [\"e\"]]], at: [[1, 1], [3, 2]]}"},
        {{"a", "x"}, {"y", "a"}, "{same: 1, pairs: [[[], [\"y\"]], [[\"x\"], []]], at: [[0, 0], [1, 2]]}"},
    };
    for (const auto& r : rows) EXPECT_EQ(show("seq_align", {SL(r.a), SL(r.b)}), r.want);
}

TEST(SeqAlign, TypedPlaceholders) {
    const Value a = SL({"send", "_1:num", "to", "_2:name", "_:x", "_1x:y", "_1:", "_1"});
    const Value b = SL({"send", "42", "to", "bob", "_:x", "_1x:y", "_1:", "_1"});
    const Value classes = SL({"word", "num", "word", "name", "x", "y", "", "w"});
    EXPECT_EQ(show("seq_align", {a, b, classes}),
              "{same: 8, pairs: [], at: [], typed: [[\"_1:num\", \"42\"], [\"_2:name\", \"bob\"]]}");
    // Without classes a placeholder matches only itself.
    EXPECT_EQ(show("seq_align", {SL({"_1:num"}), SL({"42"})}),
              "{same: 0, pairs: [[[\"_1:num\"], [\"42\"]]], at: [[0, 0]]}");
    EXPECT_EQ(show("seq_align", {SL({"_1:num"}), SL({"42"}), make_nil()}),
              "{same: 0, pairs: [[[\"_1:num\"], [\"42\"]]], at: [[0, 0]]}");
}

TEST(SeqAlign, Errors) {
    EXPECT_EQ(show("seq_align", {I(1), SL({})}), "error: seq_align() wants a list, got a int");
    EXPECT_EQ(show("seq_align", {SL({}), L({I(1)})}), "error: seq_align() wants lists of strings");
    EXPECT_EQ(show("seq_align", {SL({}), SL({"a"}), S("x")}), "error: seq_align() wants a list, got a string");
    EXPECT_EQ(show("seq_align", {SL({}), SL({"a"}), SL({})}),
              "error: seq_align() wants a class for each item of the second list");
    EXPECT_EQ(show("seq_align", {SL({}), SL({"a"}), L({I(1)})}), "error: seq_align() wants classes that are strings");
}

TEST(EditDistance, Rules) {
    EXPECT_EQ(show("edit_distance", {S(""), S("abcd")}), "4");
    EXPECT_EQ(show("edit_distance", {S("same"), S("same")}), "0");
    EXPECT_EQ(show("edit_distance", {S("kitten"), S("sitting")}), "3");
    // é (C3 A9) against è (C3 A8): one byte differs.
    EXPECT_EQ(show("edit_distance", {S("\xc3\xa9"), S("\xc3\xa8")}), "1");
    EXPECT_EQ(show("edit_distance", {S("\xc3\xa9"), S("\xe2\x82\xac")}), "3");
    EXPECT_EQ(show("edit_distance", {S(std::string(1000, 'a')), S(std::string(1000, 'b'))}), "1000");
    EXPECT_EQ(show("edit_distance", {S(std::string(1001, 'a')), S("")}),
              "error: edit_distance(): strings of up to 1000 bytes");
    EXPECT_EQ(show("edit_distance", {S(""), I(1)}), "error: edit_distance() wants a string, got a int");
}

// UTF-8 text of up to `max` bytes from a small alphabet, and a mutation of it.
std::string random_text(std::mt19937& rng, size_t max) {
    static const char* pieces[] = {"a", "b", "c", " ", "\xc3\xa9", "\xc3\xa8", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    std::string s;
    const size_t want = rng() % (max + 1);
    while (true) {
        const char* p = pieces[rng() % 8];
        if (s.size() + std::strlen(p) > want) break;
        s += p;
    }
    return s;
}

std::string mutate(std::mt19937& rng, std::string s) {
    const int edits = static_cast<int>(rng() % 12);
    for (int e = 0; e < edits; ++e) {
        const size_t at = s.empty() ? 0 : rng() % s.size();
        switch (rng() % 3) {
            case 0: s.insert(at, 1, "xyz\xc3"[rng() % 4]); break;
            case 1: if (!s.empty()) s.erase(at, 1); break;
            default: if (!s.empty()) s[at] = "pq\xa9"[rng() % 3]; break;
        }
    }
    return s.size() > 1000 ? s.substr(0, 1000) : s;
}

TEST(EditDistanceOracle, AgreesWithPythonLevenshtein) {
    const std::string py = "/usr/bin/python3";
    VELTH_REQUIRE_ORACLE(py + " -c 'import Levenshtein'");
    std::mt19937 rng(84);
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string input;
    for (int i = 0; i < 10000; ++i) {
        // Mostly short strings, some up to the limit.
        std::string a = random_text(rng, i % 50 == 0 ? 1000 : 120);
        if (a.empty()) a = "a";
        std::string b = mutate(rng, a);
        if (b.empty()) b = "b";
        input += hex(a) + " " + hex(b) + "\n";
        pairs.emplace_back(std::move(a), std::move(b));
    }
    auto out = velth_test::run_oracle(py + " " + VELTH_TEST_DATA + "/text/align.py", input);
    ASSERT_TRUE(out);
    std::istringstream lines(*out);
    std::string line;
    size_t i = 0;
    for (; std::getline(lines, line) && i < pairs.size(); ++i)
        ASSERT_EQ(show("edit_distance", {S(pairs[i].first), S(pairs[i].second)}), line)
            << hex(pairs[i].first) << " " << hex(pairs[i].second);
    EXPECT_EQ(i, pairs.size());
}

std::vector<std::string> random_lines(std::mt19937& rng) {
    std::vector<std::string> out(rng() % 40);
    for (auto& s : out) s = std::string(1, static_cast<char>('a' + rng() % 6));
    return out;
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream f(path, std::ios::binary);
    for (const auto& l : lines) f << l << "\n";
}

// Applies the hunks to a, checking that each removed run is what a holds there.
std::vector<std::string> apply_hunks(const std::vector<std::string>& a, const Value& result) {
    std::vector<std::string> out;
    size_t next = 0;
    const auto& pairs = result.map_obj()->find("pairs")->as_list();
    const auto& at = result.map_obj()->find("at")->as_list();
    for (size_t h = 0; h < pairs.size(); ++h) {
        const size_t ai = static_cast<size_t>(at[h].as_list()[0].as_int());
        EXPECT_GE(ai, next);
        while (next < ai) out.push_back(a[next++]);
        EXPECT_EQ(static_cast<int64_t>(out.size()), at[h].as_list()[1].as_int());
        for (const Value& r : pairs[h].as_list()[0].as_list()) {
            EXPECT_LT(next, a.size());
            if (next < a.size()) {
                EXPECT_EQ(a[next], r.as_string());
            }
            ++next;
        }
        for (const Value& x : pairs[h].as_list()[1].as_list()) out.push_back(x.as_string());
    }
    while (next < a.size()) out.push_back(a[next++]);
    return out;
}

TEST(SeqAlignOracle, AgreesWithGnuDiff) {
    VELTH_REQUIRE_ORACLE("diff --version");
    std::mt19937 rng(112);
    const std::string pa = velth_test::temp_path("seq-a"), pb = velth_test::temp_path("seq-b");
    for (int round = 0; round < 300; ++round) {
        const auto a = random_lines(rng), b = random_lines(rng);
        write_lines(pa, a);
        write_lines(pb, b);
        // Unchanged lines of a minimal diff: the longest common subsequence.
        auto r = velth_test::run_shell("diff --minimal --unchanged-line-format=x%c'\\012' "
                                         "--old-line-format= --new-line-format= " + pa + " " + pb);
        size_t same = 0;
        for (char c : r.out) same += c == 'x';
        std::string err;
        Value got = call("seq_align", {SL(a), SL(b)}, err);
        ASSERT_TRUE(err.empty()) << err;
        ASSERT_EQ(got.map_obj()->find("same")->as_int(), static_cast<int64_t>(same)) << "round " << round;
        EXPECT_EQ(apply_hunks(a, got), b) << "round " << round;
    }
    std::remove(pa.c_str());
    std::remove(pb.c_str());
}

}  // namespace
