// pack, unpack, bytes_get and bytes_set against python3's struct module:
// random formats and values give the same bytes both ways, floats compared
// as bit patterns.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "builtin_call.h"

using namespace bytes_test;
using namespace ovex::userland::velth;

namespace {

// The two value lists run in step: each entry of values has one expression at the same place in
// pyvalues, and x items add to neither. The expressions are evaluated by python, so strings and
// floats travel as calls that rebuild them exactly.
struct Case {
    std::string format;   // ours
    std::string pyformat; // python's (no mark means little-endian, unaligned)
    std::vector<Value> values;
    std::string pyvalues;  // one python expression per value, comma separated
};

std::string float_hex(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    std::ostringstream s;
    s << "fd('" << std::hex << u << "')";
    return s.str();
}

// Builds one to six format items with values that both packers must accept, since the callers
// treat a pack error as a failure. The engine's sequence is fixed by the C++ standard, so a given
// seed replays the same cases.
Case random_case(std::mt19937_64& rng) {
    static const char* marks[] = {"", "<", ">", "!", "="};
    static const char letters[] = "bBhHiIqQfdsx";
    Case c;
    const char* mark = marks[rng() % 5];
    c.format = mark;
    // Python without a mark aligns fields natively: "bi" would usually pack to 8 bytes with
    // padding, where "<bi" packs to 5.
    c.pyformat = *mark ? mark : "<";
    const int items = int(rng() % 6) + 1;
    for (int k = 0; k < items; ++k) {
        char letter = letters[rng() % 12];
        int count = int(rng() % 4);
        // One item in three has no digits and means a count of 1. With digits the count runs from
        // 0 to 3, so empty items such as 0h occur too.
        bool digits = rng() % 3 != 0;
        if (!digits) count = 1;
        std::string piece = (digits ? std::to_string(count) : std::string()) + letter;
        c.format += piece;
        c.pyformat += piece;
        if (letter == 'x') continue;
        // For s the count is a field width and not a repeat, so 3s and even 0s take exactly one
        // value, while 3h takes three and 0h takes none.
        int values = letter == 's' ? 1 : count;
        for (int v = 0; v < values; ++v) {
            if (!c.pyvalues.empty()) c.pyvalues += ",";
            if (letter == 's') {
                // The length, 0 to 5, is drawn apart from the count, so some strings are longer
                // than their field and get cut, and others are shorter and get padded.
                Bytes b(rng() % 6);
                for (auto& x : b) x = uint8_t(rng());
                c.values.push_back(B(b));
                c.pyvalues += "bytes.fromhex('" + hex(b) + "')";
            } else if (letter == 'f' || letter == 'd') {
                double d;
                if (letter == 'f') {
                    uint32_t bits;
                    // An exponent of all ones means infinity or NaN, so those patterns are drawn
                    // again. Starting from float bits also means that the widened double narrows
                    // back without loss; an arbitrary double could be too large for struct's f.
                    do bits = uint32_t(rng()); while ((bits & 0x7F800000u) == 0x7F800000u);
                    float f;
                    std::memcpy(&f, &bits, 4);
                    d = f;
                } else {
                    uint64_t bits;
                    do bits = rng(); while ((bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull);
                    std::memcpy(&d, &bits, 8);
                }
                c.values.push_back(R(d));
                c.pyvalues += float_hex(d);
            } else {
                const int width = letter == 'b' || letter == 'B' ? 1 : letter == 'h' || letter == 'H' ? 2
                                : letter == 'i' || letter == 'I' ? 4 : 8;
                const bool is_signed = letter == 'b' || letter == 'h' || letter == 'i' || letter == 'q';
                uint64_t raw = rng();
                int64_t v;
                // Python's Q refuses negative numbers, so the unsigned eight-byte draw gives up
                // its top bit to stay non-negative in an int64_t. The narrower signed types are
                // shifted up and back to extend the sign: for b, a low byte of 0xFF becomes -1.
                // The narrower unsigned ones are masked.
                if (width == 8) v = is_signed ? int64_t(raw) : int64_t(raw >> 1);
                else if (is_signed) v = int64_t(raw << (64 - 8 * width)) >> (64 - 8 * width);
                else v = int64_t(raw & ((uint64_t(1) << (8 * width)) - 1));
                c.values.push_back(I(v));
                c.pyvalues += std::to_string(v);
            }
        }
    }
    return c;
}

// Reads a format and its values from each line, split by a tab. Only the newline is stripped, so a
// case without values keeps its trailing tab and still splits into two fields; the brackets around
// the empty text then evaluate to an empty list.
const char* kPackScript = R"PY(
import struct, sys
def fd(h): return struct.unpack('<d', int(h, 16).to_bytes(8, 'little'))[0]
for line in sys.stdin:
    fmt, vals = line.rstrip('\n').split('\t')
    print(struct.pack(fmt, *eval('[' + vals + ']')).hex())
)PY";

}  // namespace

// All 400 cases go through a single python process, and answers are matched to cases by line order
// alone, so the script must print exactly one line per case.
TEST(PackOracle, RandomFormatsPackLikeStruct) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    std::mt19937_64 rng(2024);
    std::vector<Case> cases;
    std::string input;
    for (int i = 0; i < 400; ++i) {
        cases.push_back(random_case(rng));
        input += cases.back().pyformat + "\t" + cases.back().pyvalues + "\n";
    }
    auto out = python(kPackScript, input);
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    for (const Case& c : cases) {
        std::string want;
        // getline keeps an empty answer, such as the one for a format of 0h alone, as a line of
        // its own. Reading with >> would skip it and shift every later answer by one.
        std::getline(lines, want);
        std::vector<Value> args{S(c.format)};
        args.insert(args.end(), c.values.begin(), c.values.end());
        Call r = call(bi_pack, args);
        ASSERT_EQ(r.error, "") << c.format;
        EXPECT_EQ(hex(r.value.as_bytes()), want) << c.format;

        // And back: unpack of python's bytes gives the values packed, floats
        // by bit pattern and strings cut or padded to their count.
        Call u = call(bi_unpack, {S(c.format), B(unhex(want))});
        ASSERT_EQ(u.error, "") << c.format;
        // The unpacked values can't be compared with c.values directly, because a five-byte string
        // packed as 2s comes back as two bytes. Packing them again must reproduce python's bytes
        // whatever was cut or padded.
        Call again = call(bi_pack, [&] {
            std::vector<Value> a{S(c.format)};
            for (const Value& v : u.value.as_list()) a.push_back(v);
            return a;
        }());
        ASSERT_EQ(again.error, "") << c.format;
        EXPECT_EQ(hex(again.value.as_bytes()), want) << c.format;
    }
}

TEST(PackOracle, UnpackOfRandomBytesMatchesStruct) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    std::mt19937_64 rng(77);
    std::vector<std::pair<Case, Bytes>> cases;
    std::string input;
    for (int i = 0; i < 300; ++i) {
        // Only the two formats are used here. The values drawn along with them merely advance the
        // generator.
        Case c = random_case(rng);
        Call size = call(bi_pack_size, {S(c.format)});
        // Up to two bytes follow the packed size, so bi_unpack must accept a longer buffer, as
        // unpack_from does.
        Bytes data(size_t(size.value.as_int()) + rng() % 3);
        for (auto& x : data) x = uint8_t(rng());
        input += c.pyformat + "\t" + hex(data) + "\n";
        cases.push_back({c, data});
    }
    // Each value turns into one word led by a type letter, so a real and an integer can't pass for
    // each other. An empty string still prints a bare s and keeps its place in the list.
    auto out = python(R"PY(
import struct, sys
for line in sys.stdin:
    fmt, data = line.rstrip('\n').split('\t')
    data = bytes.fromhex(data)
    vals = struct.unpack_from(fmt, data)
    parts = []
    for v in vals:
        if isinstance(v, float): parts.append('d' + struct.pack('<d', v).hex())
        elif isinstance(v, bytes): parts.append('s' + v.hex())
        else: parts.append('i' + str(v))
    print(' '.join(parts))
)PY", input);
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    for (auto& [c, data] : cases) {
        std::string want;
        std::getline(lines, want);
        Call u = call(bi_unpack, {S(c.format), B(data)});
        ASSERT_EQ(u.error, "") << c.format;
        std::string got;
        for (const Value& v : u.value.as_list()) {
            if (!got.empty()) got += " ";
            if (v.tag == ValueTag::Real) {
                // The double's bytes are taken in memory order, which equals python's '<d' on a
                // little-endian host.
                double d = v.as_real();
                got += "d" + hex(Bytes(reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + 8));
            } else if (v.tag == ValueTag::Bytes) {
                got += "s" + hex(v.as_bytes());
            } else {
                int64_t i = v.as_int();
                // Python reads Q as unsigned; ours keeps the 64-bit pattern.
                got += "i" + std::to_string(i);
            }
        }
        // Compare Q values through their pattern: python prints them unsigned.
        std::istringstream w(want), g(got);
        std::string a, b;
        while (w >> a && g >> b) {
            // Eight bytes of 0xFF read as Q give i18446744073709551615 in python and i-1 here; the
            // cast makes both the same 64-bit number. Other words must match as text.
            if (a != b && a[0] == 'i' && b[0] == 'i')
                EXPECT_EQ(uint64_t(std::stoll(b.substr(1))), std::stoull(a.substr(1))) << c.format;
            else
                EXPECT_EQ(b, a) << c.format;
        }
        EXPECT_FALSE(w >> a) << c.format;
        EXPECT_FALSE(g >> b) << c.format;
    }
}

TEST(PackOracle, OutOfRangeIntegersAreRefusedAsStructRefusesThem) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    struct Row {
        const char* letter;
        int64_t lo, hi;
        int bits;
    } rows[] = {{"b", -128, 127, 8},          {"B", 0, 255, 8},           {"h", -32768, 32767, 16},
                {"H", 0, 65535, 16},          {"i", INT32_MIN, INT32_MAX, 32}, {"I", 0, 4294967295LL, 32}};
    for (const Row& r : rows) {
        // The widest row has 32 bits, so one step past either bound still fits in int64_t.
        for (int64_t v : {r.lo - 1, r.hi + 1}) {
            Call c = call(bi_pack, {S(r.letter), I(v)});
            EXPECT_EQ(c.error, "pack(): " + std::to_string(v) + " does not fit " + std::to_string(r.bits) + " bits (" +
                                   std::to_string(r.lo) + ".." + std::to_string(r.hi) + ")");
            // The script catches struct.error and prints a word, so a refusal arrives as ordinary
            // output and not as an uncaught exception.
            auto py = python(std::string("import struct\ntry:\n    struct.pack('<") + r.letter + "', " +
                             std::to_string(v) + ")\n    print('packed')\nexcept struct.error:\n    print('refused')\n");
            ASSERT_TRUE(py.has_value());
            EXPECT_EQ(*py, "refused\n") << r.letter << " " << v;
        }
        // The bounds themselves must pack, which pins the accepted range at both ends.
        for (int64_t v : {r.lo, r.hi}) EXPECT_EQ(call(bi_pack, {S(r.letter), I(v)}).error, "");
    }
}

TEST(PackOracle, TypedAccessAgreesWithStructForEveryTypeWord) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    // u8 and i8 need no order suffix, and their le and be forms read alike, since a single byte
    // has no order.
    const std::pair<const char*, const char*> words[] = {
        {"u8", "<B"},     {"i8", "<b"},     {"u8le", "<B"},   {"u8be", ">B"},   {"i8le", "<b"},   {"i8be", ">b"},
        {"u16le", "<H"},  {"u16be", ">H"},  {"u32le", "<I"},  {"u32be", ">I"},  {"u64le", "<Q"},  {"u64be", ">Q"},
        {"i16le", "<h"},  {"i16be", ">h"},  {"i32le", "<i"},  {"i32be", ">i"},  {"i64le", "<q"},  {"i64be", ">q"},
        {"f32le", "<f"},  {"f32be", ">f"},  {"f64le", "<d"},  {"f64be", ">d"},
    };
    std::mt19937_64 rng(5);
    std::string input;
    std::vector<std::pair<std::string, Bytes>> reads;
    for (auto [word, fmt] : words) {
        for (int k = 0; k < 20; ++k) {
            // Eight bytes hold the widest type; narrower words read only the first bytes, on both
            // sides.
            Bytes data(8);
            for (auto& x : data) x = uint8_t(rng());
            reads.push_back({word, data});
            input += std::string(fmt) + "\t" + hex(data) + "\n";
        }
    }
    auto out = python(R"PY(
import struct, sys
for line in sys.stdin:
    fmt, data = line.rstrip('\n').split('\t')
    v = struct.unpack_from(fmt, bytes.fromhex(data))[0]
    size = struct.calcsize(fmt)
    # the value as it reads, then the bytes it packs back to
    if isinstance(v, float):
        print('d' + struct.pack('<d', v).hex(), struct.pack(fmt, v).hex())
    else:
        print('i' + str(v), struct.pack(fmt, v).hex())
)PY", input);
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    for (auto& [word, data] : reads) {
        std::string value_text, packed;
        lines >> value_text >> packed;
        Call g = call(bi_bytes_get, {B(data), I(0), S(word)});
        ASSERT_EQ(g.error, "") << word;
        if (g.value.tag == ValueTag::Real) {
            double d = g.value.as_real();
            EXPECT_EQ("d" + hex(Bytes(reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + 8)), value_text)
                << word;
        } else if (word[0] == 'u' && word[1] == '6') {
            // Only u64le and u64be have a 6 as second character; u16 has a 1 there. Their value
            // comes back signed, so the cast restores the unsigned number that python prints.
            EXPECT_EQ(uint64_t(g.value.as_int()), std::stoull(value_text.substr(1))) << word;
        } else {
            EXPECT_EQ("i" + std::to_string(g.value.as_int()), value_text) << word;
        }
        // Writing the value read puts back what struct packs; a NaN f32
        // keeps its payload through the double and back.
        Value target = B(Bytes(8, 0xEE));
        // The result is read through target afterwards, so this relies on the copy in the argument
        // list sharing its bytes with target.
        Call s = call(bi_bytes_set, {target, I(0), S(word), g.value});
        ASSERT_EQ(s.error, "") << word;
        const Bytes& written = target.as_bytes();
        // packed is hex with two digits per byte, so half its size is the type's width: 4 digits
        // for u16le mean 2 bytes.
        EXPECT_EQ(hex(Bytes(written.begin(), written.begin() + long(packed.size() / 2))), packed) << word;
        // With an eight-byte type there is no byte left behind the value, and the index would run
        // off the end. For the others the next byte must still hold the 0xEE filler.
        if (packed.size() / 2 < 8) {
            EXPECT_EQ(written[packed.size() / 2], 0xEE) << word << " wrote past its width";
        }
    }
}
