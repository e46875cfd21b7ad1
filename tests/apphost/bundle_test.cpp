// The bundle byte layout and its content version, against python3's hashlib
// and struct as independent readers.
#include <gtest/gtest.h>

#include <random>

#include "apphost/bundle.h"
#include "support/oracle.h"

using namespace ovex;
using namespace ovex::apps;

namespace {

// Builds bundles both through the library and byte by byte, and checks that writing, reading and
// versioning agree. The layout used throughout is a 9-byte magic, an 8-byte name length and the
// name, a 4-byte file count, then for each file a length and path and a length and content, with
// all numbers low byte first. The first tests use fixed bytes and sizes worked out by hand. The
// last sends random bundles as lines of hex to a python3 script, which parses them on its own and
// must print the same versions and file counts.
std::string le(std::uint64_t v, int n) {
    std::string s;
    // The lowest byte goes out first: le(258, 4) gives 02 01 00 00. n may be at most 8, since a
    // shift by 64 is undefined.
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
}

// Two digits for each byte, so content with line ends or NUL bytes still fits on one line of the
// script's input.
std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a negative char would index in front of the digit table.
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

Bundle make(std::map<std::string, std::string> files, std::string name = "hi") {
    Bundle b;
    b.name = std::move(name);
    b.files = std::move(files);
    // This fills in b.version from the files, so it has to come after they are set.
    bundle_version(b);
    return b;
}

}  // namespace

TEST(Bundle, KnownVersionsAndSizes) {
    // The first 16 hex digits of SHA-256 over no input at all, since there are no files to hash.
    EXPECT_EQ(make({}).version, "e3b0c44298fc1c14");
    EXPECT_EQ(make({{"a.txt", "abc"}}).version, "35d7079044e5c07b");
    EXPECT_EQ(make({{"a.txt", "abc"}, {"b/c.txt", ""}}).version, "7dc2557e5106aa2c");
    // 9 magic + 8 + 2 for "hi" + 4 count + 8 + 5 for "a.txt" + 8 + 3 for "abc" = 47.
    EXPECT_EQ(write_bundle(make({{"a.txt", "abc"}})).size(), 47u);
    auto smallest = read_bundle(std::string("VELTHAPP1") + le(0, 8) + le(0, 4));
    ASSERT_TRUE(smallest.ok);
    EXPECT_EQ(smallest->name, "");
    EXPECT_EQ(smallest->version, "e3b0c44298fc1c14");
    // The name takes no part in the version.
    EXPECT_EQ(make({{"x", "1"}}, "one").version, make({{"x", "1"}}, "two").version);
}

TEST(Bundle, RoundTripKeepsNameFilesAndVersion) {
    // Paths and contents are bytes, not text: a byte that is not UTF-8, a NUL, line ends and an
    // empty path all have to survive.
    Bundle b = make({{"app.vl", "let app = {}"}, {"lib/\xff.bin", std::string("\0\n\r", 3)}, {"", "empty path"}},
                    "shop");
    auto back = read_bundle(write_bundle(b));
    ASSERT_TRUE(back.ok) << back.error.message;
    EXPECT_EQ(back->name, "shop");
    EXPECT_EQ(back->files, b.files);
    EXPECT_EQ(back->version, b.version);
}

TEST(Bundle, DamagedInputsGiveTheTwoMessages) {
    const std::string magic = "VELTHAPP1";
    const std::string rec_a = le(1, 8) + "a" + le(1, 8) + "x";
    // A wrong or short magic is invalid; anything wrong after it is corrupt. The huge name length
    // is 2^64-1: added to position 17 it wraps round to 16, so a reader that checks the sum would
    // take it as inside the input.
    struct Row {
        const char* what;
        std::string bytes;
        ErrorKind kind;
    } rows[] = {
        {"empty", "", error_kind::invalid},
        {"8 magic bytes", magic.substr(0, 8), error_kind::invalid},
        {"lower-case magic", "velthapp1" + le(0, 8) + le(0, 4), error_kind::invalid},
        {"magic only", magic, error_kind::corrupt},
        {"name past the end", magic + le(5, 8) + "ab", error_kind::corrupt},
        {"huge name length", magic + le(~0ull, 8) + "ab", error_kind::corrupt},
        {"count missing", magic + le(0, 8) + le(0, 2), error_kind::corrupt},
        {"count 2, one record", magic + le(0, 8) + le(2, 4) + rec_a, error_kind::corrupt},
        {"count 1, two records", magic + le(0, 8) + le(1, 4) + rec_a + rec_a, error_kind::corrupt},
        {"byte left over", magic + le(0, 8) + le(0, 4) + "!", error_kind::corrupt},
        {"content past the end", magic + le(0, 8) + le(1, 4) + le(1, 8) + "a" + le(9, 8) + "x",
         error_kind::corrupt},
    };
    for (const auto& r : rows) {
        auto got = read_bundle(r.bytes);
        ASSERT_FALSE(got.ok) << r.what;
        EXPECT_EQ(got.error.kind, r.kind) << r.what;
        EXPECT_EQ(got.error.message,
                  r.kind == error_kind::invalid ? "not a velth app bundle" : "a damaged app bundle")
            << r.what;
    }
}

TEST(Bundle, RepeatedPathKeepsTheLaterContent) {
    const std::string bytes = std::string("VELTHAPP1") + le(0, 8) + le(2, 4) + le(1, 8) + "a" + le(1, 8) + "1" +
                              le(1, 8) + "a" + le(1, 8) + "2";
    auto b = read_bundle(bytes);
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(b->files.size(), 1u);
    EXPECT_EQ(b->files.at("a"), "2");
    EXPECT_EQ(b->version, make({{"a", "2"}}).version);
    // Written again, the bundle has one record where two were read, so the bytes differ from the
    // input though the version describes the same files.
    EXPECT_EQ(write_bundle(*b), std::string("VELTHAPP1") + le(0, 8) + le(1, 4) + le(1, 8) + "a" + le(1, 8) + "2");
}

// 1000 random file sets: our versions against hashlib, and python's struct
// walking our bytes back to the same files.
TEST(Bundle, AgreesWithPythonOracleOnRandomFileSets) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    // The fixed seed gives the same sets on every run, so a failure can be repeated.
    std::mt19937_64 rng(42);
    std::string input, expected;
    // The three worked examples first, then random sets.
    for (const auto& files : std::vector<std::map<std::string, std::string>>{
             {}, {{"a.txt", "abc"}}, {{"a.txt", "abc"}, {"b/c.txt", ""}}}) {
        Bundle b = make(files);
        input += hex(write_bundle(b)) + "\n";
        expected += b.version + " " + std::to_string(b.files.size()) + "\n";
    }
    for (int i = 0; i < 1000; ++i) {
        Bundle b;
        b.name = "app" + std::to_string(i);
        const int n = static_cast<int>(rng() % 6);
        for (int f = 0; f < n; ++f) {
            std::string path, content;
            const int plen = 1 + static_cast<int>(rng() % 12);
            for (int k = 0; k < plen; ++k) path.push_back(static_cast<char>(rng() % 256));
            const int clen = static_cast<int>(rng() % 300);
            for (int k = 0; k < clen; ++k) content.push_back(static_cast<char>(rng() % 256));
            // Two equal random paths leave one entry, which is why the expected count comes from
            // the map's size and not from n.
            b.files[path] = content;
        }
        bundle_version(b);
        input += hex(write_bundle(b)) + "\n";
        expected += b.version + " " + std::to_string(b.files.size()) + "\n";
    }
    // The script is passed to the shell in single quotes, so it must not hold one itself. Its
    // sorted() orders paths by unsigned bytes, as std::map does with std::string, and the hash
    // depends on that order.
    const std::string script = R"PY(
import sys, struct, hashlib
for line in sys.stdin:
    data = bytes.fromhex(line.strip())
    assert data[:9] == b"VELTHAPP1"
    pos = 9
    (n,) = struct.unpack_from("<Q", data, pos); pos += 8 + n
    (count,) = struct.unpack_from("<I", data, pos); pos += 4
    files = {}
    for _ in range(count):
        (p,) = struct.unpack_from("<Q", data, pos); pos += 8
        path = data[pos:pos + p]; pos += p
        (c,) = struct.unpack_from("<Q", data, pos); pos += 8
        files[path] = data[pos:pos + c]; pos += c
    assert pos == len(data)
    h = hashlib.sha256()
    for path in sorted(files):
        h.update(path + b"\0" + str(len(files[path])).encode() + b"\0" + files[path])
    print(h.hexdigest()[:16], len(files))
)PY";
    auto got = velth_test::run_oracle("python3 -c '" + script + "'", input);
    ASSERT_TRUE(got.has_value());
    // One comparison covers all 1003 lines. A failed assert in the script ends its output early,
    // and so shows up here too.
    EXPECT_EQ(*got, expected);
}
