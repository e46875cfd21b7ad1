// Differential tests against python3 on random inputs: the byte-string
// builtins against bytes methods, sort against sorted() with the same
// order across kinds, unique against dict.fromkeys.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle.h"
#include "support/script.h"

using namespace ovex::userland::velth;

namespace {

const char* const kPython = "/usr/bin/python3";

std::string hex(const std::string& s) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out.empty() ? "-" : out;  // "-" stands for the empty string
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Runs a python program (written to a temporary file) on `input`.
std::optional<std::string> run_python(const std::string& program, const std::string& input) {
    std::string path = velth_test::temp_path("velth-coll-oracle") + ".py";
    {
        std::ofstream f(path, std::ios::binary);
        f << program;
    }
    auto out = velth_test::run_oracle(std::string(kPython) + " '" + path + "'", input);
    std::remove(path.c_str());
    return out;
}

class Natives {
public:
    Value call(const char* name, std::vector<Value> args) {
        std::string err;
        Value r = s_.vm->call(*s_.vm->get_global(name), args, err);
        EXPECT_TRUE(err.empty()) << name << ": " << err;
        return r;
    }

private:
    velth_test::ScriptVm s_;
};

// A random byte string over a small alphabet with a multi-byte character
// split into its bytes, so that needles match often and cut characters.
std::string random_bytes(std::mt19937_64& rng, size_t max_len) {
    static const char alphabet[] = {'a', 'b', ',', ' ', '\xC3', '\xA9', '\0'};
    size_t n = rng() % (max_len + 1);
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % sizeof alphabet];
    return s;
}

const char* const kBytesProgram = R"PY(
import sys
def unhex(t): return b'' if t == '-' else bytes.fromhex(t)
def hx(b): return b.hex() or '-'
for line in sys.stdin:
    s, sep, new, start = line.split()
    s, sep, new, start = unhex(s), unhex(sep), unhex(new), int(start)
    out = []
    out.append(','.join(hx(p) for p in s.split(sep)) if sep else ','.join(hx(bytes([c])) for c in s))
    out.append(hx(s.replace(sep, new)) if sep else hx(s))
    out.append(str(s.find(sep)))
    # count of an empty needle is 0 here, where bytes.count gives len + 1
    out.append(str(s.count(sep)) if sep else '0')
    out.append(str(s.find(sep, max(start, 0))))
    out.append(str(s.rfind(sep)))
    print(' '.join(out))
)PY";

}  // namespace

TEST(CollectionsOracle, SplitReplaceFindAndCountMatchPythonBytes) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    std::mt19937_64 rng(20261221);
    struct Row {
        std::string s, sep, with;
        int64_t start;
    };
    std::vector<Row> rows;
    std::string input;
    for (int i = 0; i < 600; ++i) {
        Row r{random_bytes(rng, 40), random_bytes(rng, 3), random_bytes(rng, 4),
              static_cast<int64_t>(rng() % 50) - 5};
        input += hex(r.s) + " " + hex(r.sep) + " " + hex(r.with) + " " + std::to_string(r.start) + "\n";
        rows.push_back(std::move(r));
    }
    auto out = run_python(kBytesProgram, input);
    ASSERT_TRUE(out.has_value());
    auto expected = lines_of(*out);
    ASSERT_EQ(expected.size(), rows.size());

    Natives n;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        Value s = make_string(r.s), sep = make_string(r.sep), with = make_string(r.with);
        std::string pieces;
        Value split = n.call("split", {s, sep});
        for (const Value& p : split.as_list()) {
            if (!pieces.empty()) pieces += ',';
            pieces += hex(p.as_string());
        }
        std::string got = pieces + " " + hex(n.call("replace", {s, sep, with}).as_string()) + " " +
                          std::to_string(n.call("find", {s, sep}).as_int()) + " " +
                          std::to_string(n.call("count", {s, sep}).as_int()) + " " +
                          std::to_string(n.call("index_of", {s, sep, make_int(r.start)}).as_int()) + " " +
                          std::to_string(n.call("last_index_of", {s, sep}).as_int());
        EXPECT_EQ(got, expected[i]) << "text " << hex(r.s) << " needle " << hex(r.sep) << " start " << r.start;
    }
}

namespace {

// One element of a random list, in the line format both sides share:
// i:<digits>, r:<16 hex digits of the double's bits>, s:<hex bytes>.
std::string token_of(const Value& v) {
    switch (v.tag) {
        case ValueTag::Int: return "i:" + std::to_string(v.as_int());
        case ValueTag::Real: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "r:%016llx",
                          static_cast<unsigned long long>(std::bit_cast<uint64_t>(v.as_real())));
            return buf;
        }
        case ValueTag::String: return "s:" + hex(v.as_string());
        default: return "?";
    }
}

Value random_element(std::mt19937_64& rng) {
    switch (rng() % 7) {
        case 0:
        case 1: return make_int(static_cast<int64_t>(rng() % 11) - 5);
        case 2: return make_real(static_cast<double>(static_cast<int64_t>(rng() % 11) - 5) / 2);
        case 3: return make_real(rng() % 4 == 0 ? -0.0 : 0.0);
        // Ints far past 2^53 that differ in their low bits: exact order only.
        case 4: return make_int((rng() % 2 ? 1 : -1) * ((int64_t{1} << 62) + static_cast<int64_t>(rng() % 5)));
        default: return make_string(random_bytes(rng, 3));
    }
}

const char* const kOrderProgram = R"PY(
import sys, struct
def parse(t):
    k, v = t.split(':', 1)
    if k == 'i': return int(v)
    if k == 'r': return struct.unpack('<d', bytes.fromhex(v)[::-1])[0]
    return b'' if v == '-' else bytes.fromhex(v)
def show(x):
    if isinstance(x, bytes): return 's:' + (x.hex() or '-')
    if isinstance(x, int): return 'i:' + str(x)
    return 'r:' + struct.pack('<d', x)[::-1].hex()
for line in sys.stdin:
    xs = [parse(t) for t in line.split()[1:]]
    # numbers before strings; sorted() is stable
    s = sorted(xs, key=lambda x: (1, x) if isinstance(x, bytes) else (0, x))
    u = list(dict.fromkeys(xs))
    print('|'.join([' '.join(map(show, s)), ' '.join(map(show, u))]))
)PY";

std::string tokens(const Value& list) {
    std::string out;
    for (const Value& v : list.as_list()) {
        if (!out.empty()) out += ' ';
        out += token_of(v);
    }
    return out;
}

}  // namespace

TEST(CollectionsOracle, SortAndUniqueMatchPythonOnMixedLists) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    std::mt19937_64 rng(7);
    std::vector<Value> lists;
    std::string input;
    for (int i = 0; i < 400; ++i) {
        std::vector<Value> xs;
        size_t n = rng() % 40;
        int kinds = static_cast<int>(rng() % 3);  // some lists of one kind, to reach the fast paths
        for (size_t k = 0; k < n; ++k) {
            Value v = random_element(rng);
            if (kinds == 1) v = make_int(static_cast<int64_t>(rng() % 21) - 10);
            if (kinds == 2 && rng() % 2) v = make_string(random_bytes(rng, 4));
            else if (kinds == 2) v = make_real(static_cast<double>(static_cast<int64_t>(rng() % 9) - 4) / 4);
            xs.push_back(v);
        }
        Value list = make_list(xs);
        input += 'L';
        if (!xs.empty()) input.append(" ").append(tokens(list));
        input += '\n';
        lists.push_back(list);
    }
    auto out = run_python(kOrderProgram, input);
    ASSERT_TRUE(out.has_value());
    auto expected = lines_of(*out);
    ASSERT_EQ(expected.size(), lists.size());

    Natives n;
    for (size_t i = 0; i < lists.size(); ++i) {
        std::string got = tokens(n.call("sort", {lists[i]})) + "|" + tokens(n.call("unique", {lists[i]}));
        EXPECT_EQ(got, expected[i]) << "list " << tokens(lists[i]);
    }
}

TEST(CollectionsOracle, SortOfLargeListsMatchesPython) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    // Long enough to pass through several merge widths of each path.
    std::mt19937_64 rng(99);
    std::vector<Value> ints, strs, mixed;
    for (int i = 0; i < 5000; ++i) {
        ints.push_back(make_int(static_cast<int64_t>(rng())));
        strs.push_back(make_string(random_bytes(rng, 6)));
        mixed.push_back(random_element(rng));
    }
    std::string input;
    for (auto* xs : {&ints, &strs, &mixed}) input += "L " + tokens(make_list(*xs)) + "\n";
    auto out = run_python(kOrderProgram, input);
    ASSERT_TRUE(out.has_value());
    auto expected = lines_of(*out);
    ASSERT_EQ(expected.size(), 3u);
    Natives n;
    int row = 0;
    for (auto* xs : {&ints, &strs, &mixed}) {
        Value list = make_list(*xs);
        std::string got = tokens(n.call("sort", {list})) + "|" + tokens(n.call("unique", {list}));
        EXPECT_EQ(got, expected[static_cast<size_t>(row++)]);
    }
}
