// Equality, ordering and the text forms of values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "core/value/value.h"
#include "support/oracle.h"
#include "core/decimal/decimal.h"

using namespace ovex::userland::velth;

namespace {

Value L(std::vector<Value> v) { return make_list(std::move(v)); }
// Entries go in through set in the order given, so the list's order is the map's insertion order,
// and a repeated key would replace the earlier value.
Value M(std::vector<std::pair<std::string, Value>> kv) {
    auto m = new_map();
    for (auto& [k, v] : kv) m->set(k, v);
    return make_map_value(std::move(m));
}
Value I(int64_t v) { return make_int(v); }
Value R(double v) { return make_real(v); }
Value S(const std::string& s) { return make_string(s); }
// A fatal ASSERT returns without a value, so a helper that returns a Value has to use EXPECT. A
// text that does not parse fails the test, but the case still runs on with whatever out holds.
Value D(const char* text) {
    Value out;
    std::string err;
    EXPECT_TRUE(parse_decimal(text, out, err)) << err;
    return out;
}
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// n levels of single-element lists around a leaf.
Value nest(int n) {
    // Wrapped from the leaf outwards: nest(0) is 1 and nest(2) is [[1]]. Each call makes new
    // lists, so two results share no object.
    Value v = I(1);
    for (int i = 0; i < n; ++i) v = L({v});
    return v;
}

}  // namespace

TEST(Equality, Cases) {
    Value shared = L({I(1)});
    struct {
        Value a, b;
        bool eq;
    } cases[] = {
        {I(1), R(1.0), true},
        {I(1), S("1"), false},
        {R(kNaN), R(kNaN), false},
        {R(0.0), R(-0.0), true},
        {L({I(1), I(2)}), L({I(1), I(2)}), true},
        {L({I(1), I(2)}), L({I(2), I(1)}), false},
        {M({{"a", I(1)}, {"b", I(2)}}), M({{"b", I(2)}, {"a", I(1)}}), true},
        {M({{"a", I(1)}}), M({{"a", I(2)}}), false},
        {M({{"a", I(1)}}), M({{"a", I(1)}, {"b", I(1)}}), false},
        {S("ab"), S("ab"), true},
        {Value{}, Value{}, true},
        {make_bool(true), make_bool(false), false},
        {make_bytes({1, 2}), make_bytes({1, 2}), true},
        {make_bytes({1, 2}), make_bytes({1, 3}), false},
        {make_id128(id128_from_words(1, 2)), make_id128(id128_from_words(1, 2)), true},
        {D("1.50"), D("1.5"), true},
        {D("2"), I(2), true},
        {D("0.5"), R(0.5), true},
        {shared, shared, true},
        {L({}), M({}), false},
    };
    // Each pair is asked in both directions, because the answer must not depend on which type
    // stands on the left. NaN is unequal even to NaN, and 1.50 equals 1.5 although a decimal keeps
    // its trailing zero in text.
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.equals(c.b), c.eq) << c.a.repr() << " vs " << c.b.repr();
        EXPECT_EQ(c.b.equals(c.a), c.eq) << c.b.repr() << " vs " << c.a.repr();
    }
}

TEST(Equality, SelfContainingAndDeepStructures) {
    Value self = L({});
    // The list now holds itself. Printing writes the outer list, meets the same list inside it and
    // puts [...] there instead of going on without end.
    self.list_obj()->items.push_back(self);
    EXPECT_TRUE(self.equals(self));
    EXPECT_EQ(self.to_text(), "[[...]]");
    // Drops the list's reference to itself; with it in place the reference count could not reach
    // zero.
    self.list_obj()->items.clear();

    // Equal but distinct structures are equal however deep they nest, and
    // a difference at the bottom is still seen.
    for (int depth : {400, 511, 512, 600, 100000}) {
        // The two sides are built separately, so object identity cannot settle the answer and the
        // comparison has to get down to the leaf.
        EXPECT_TRUE(nest(depth).equals(nest(depth))) << depth;
        Value other = I(2);
        for (int i = 0; i < depth; ++i) other = L({other});
        EXPECT_FALSE(nest(depth).equals(other)) << depth;
        // With one level more on the right, the difference shows only at the bottom, where the int
        // 1 meets the list [1].
        EXPECT_FALSE(nest(depth).equals(nest(depth + 1))) << depth;
    }
}

TEST(Equality, DeepMapsAndMixedNesting) {
    // Maps and lists in turn, a sibling beside each level; the leaf or a
    // sibling deep down differs, or a key is missing there.
    auto build = [](int depth, int leaf, int odd_level, const std::string& key) {
        Value v = I(leaf);
        // Level depth is the innermost and level 1 the outermost. build(2, 1, 0, "k") first makes
        // ["x", 1] and then {k: ["x", 1], n: 1}. Only odd levels are maps with an "n", so
        // odd_level has to be odd to change anything, and 0 matches no level.
        for (int i = depth; i > 0; --i) {
            if (i % 2) v = M({{key, v}, {"n", I(i == odd_level ? -1 : i)}});
            else v = L({S("x"), v});
        }
        return v;
    };
    for (int depth : {600, 5000}) {
        EXPECT_TRUE(build(depth, 1, 0, "k").equals(build(depth, 1, 0, "k"))) << depth;
        EXPECT_FALSE(build(depth, 1, 0, "k").equals(build(depth, 2, 0, "k"))) << depth;
        // Both depths are even, so depth - 1 is a map level: the innermost map, whose "n" is -1 on
        // one side and 599 or 4999 on the other.
        EXPECT_FALSE(build(depth, 1, 0, "k").equals(build(depth, 1, depth - 1, "k"))) << depth;
        // The maps have two entries on either side, so their sizes agree and only the look-up of
        // the key can tell them apart.
        EXPECT_FALSE(build(depth, 1, 0, "k").equals(build(depth, 1, 0, "j"))) << depth;
    }
}

TEST(Equality, DistinctCyclesEndAndCompareByContent) {
    // Each list is [mark, next list], and the last one links back to the first. With length 1 the
    // loop does not run and the list links to itself.
    auto ring = [](int length, int mark) {
        Value first = L({I(mark)});
        Value v = first;
        for (int i = 1; i < length; ++i) {
            Value next = L({I(mark)});
            v.list_obj()->items.push_back(next);
            v = next;
        }
        v.list_obj()->items.push_back(first);
        return first;
    };
    struct Case {
        int length_a, mark_a, length_b, mark_b;
        bool eq;
    };
    std::vector<Value> made;
    // Rings of 3 and 2 are equal because following them gives the same endless nesting. The pairs
    // of lists met repeat after six steps, when both sides are back at their first list, so a
    // comparison that remembers pairs can end there.
    for (const Case& c : {Case{1, 0, 1, 0, true}, Case{700, 0, 700, 0, true}, Case{3, 0, 2, 0, true},
                          Case{1, 0, 1, 1, false}, Case{700, 0, 700, 1, false}}) {
        Value a = ring(c.length_a, c.mark_a), b = ring(c.length_b, c.mark_b);
        EXPECT_EQ(a.equals(b), c.eq) << c.length_a << " " << c.length_b;
        EXPECT_EQ(b.equals(a), c.eq) << c.length_a << " " << c.length_b;
        made.push_back(a);
        made.push_back(b);
    }
    // Rings hold themselves: open them so they can be let go.
    for (Value& v : made) {
        Value at = v;
        // A list has two items until its link is popped, so the walk stops on coming back to the
        // first list. The link is copied before the pop, as it is the way to the next list.
        while (at.list_obj()->items.size() == 2) {
            Value next = at.list_obj()->items[1];
            at.list_obj()->items.pop_back();
            at = next;
        }
    }
}

TEST(Ordering, Cases) {
    // An order of 0 is weaker than equality: NaN against 1 gives 0 without an error. For id128 the
    // first word weighs most, so (2, 0) is above (1, all ones).
    struct {
        Value a, b;
        int want;  // -1, 0, 1, or 2 for an error
        const char* err;
    } cases[] = {
        {I(1), I(2), -1, ""},
        {I(1), R(2.5), -1, ""},
        {R(kNaN), I(1), 0, ""},
        {S("abc"), S("abd"), -1, ""},
        {S("ab"), S("abc"), -1, ""},
        {S("b"), S("abc"), 1, ""},
        {S("\xFF"), S("a"), 1, ""},  // bytes compare unsigned
        {D("1.5"), I(1), 1, ""},
        {D("0.1"), R(0.1), 0, ""},
        {make_id128(id128_from_words(2, 0)), make_id128(id128_from_words(1, ~0ULL)), 1, ""},
        {I(1), S("a"), 2, "cannot compare int with string"},
        {L({}), L({}), 2, "cannot compare list with list"},
        {Value{}, I(0), 2, "cannot compare nil with int"},
    };
    for (const auto& c : cases) {
        // Starts at a value no row expects, so a call that succeeds without setting the order
        // fails the check.
        int o = 99;
        std::string err;
        bool ok = compare_values(c.a, c.b, o, err);
        if (c.want == 2) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(err, c.err);
        } else {
            EXPECT_TRUE(ok) << err;
            EXPECT_EQ(o, c.want) << c.a.repr() << " vs " << c.b.repr();
        }
    }
}

TEST(Text, DisplayAndRepr) {
    auto cap = std::make_shared<CapObj>();
    // The text shows only the first twelve hex digits of the id: ca9ab11177000001 becomes
    // ca9ab1117700. The memory object below is shortened in the same way.
    cap->id = id128_from_words(0xca9ab11177000001ULL, 7);
    cap->resource = "files";
    cap->rights = 3;
    auto mem = std::make_shared<MemObj>();
    mem->id = id128_from_words(0x3e30410000000001ULL, 1);
    mem->size = 64;
    auto frame = std::make_shared<FrameObj>();
    frame->generation = 4;
    frame->payload = S("p");
    std::vector<uint8_t> forty(40, 0xab);
    struct {
        Value v;
        const char* text;
        const char* repr;
    } cases[] = {
        {Value{}, "nil", "nil"},
        {make_bool(true), "true", "true"},
        {I(-5), "-5", "-5"},
        {R(1.0), "1.0", "1.0"},
        {S("a\t\"b\\\n"), "a\t\"b\\\n", "\"a\\t\\\"b\\\\\\n\""},
        {S("\x01\xC3\xA9"), "\x01\xC3\xA9", "\"\x01\xC3\xA9\""},
        {L({I(1), S("a"), Value{}}), "[1, \"a\", nil]", "[1, \"a\", nil]"},
        {M({{"k", S("v")}}), "{k: \"v\"}", "{k: \"v\"}"},
        {make_bytes({1, 2, 255}), "<bytes 3: 01 02 ff>", "<bytes 3: 01 02 ff>"},
        {make_bytes({}), "<bytes 0:>", "<bytes 0:>"},
        {make_id128(id128_from_words(1, 2)), "00000000000000010000000000000002",
         "id128(\"00000000000000010000000000000002\")"},
        {make_object_value(ValueTag::Capability, cap), "<capability ca9ab1117700 files rights=3>",
         "<capability ca9ab1117700 files rights=3>"},
        {make_object_value(ValueTag::Memory, mem), "<memory 3e3041000000 64B (ram)>",
         "<memory 3e3041000000 64B (ram)>"},
        {make_object_value(ValueTag::Frame, frame), "<frame gen=4 payload=p>",
         "<frame gen=4 payload=p>"},
        {make_object_value(ValueTag::Native,
                           std::make_shared<NativeObj>("len", 1, 1, nullptr)),
         "<native len>", "<native len>"},
        {D("2.50"), "2.50", "2.50"},
    };
    // The two forms part for a string, which is quoted and escaped only in repr, and for an id128,
    // which repr wraps in a call. Inside a list or map, strings are quoted in both forms.
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.to_text(), c.text);
        EXPECT_EQ(c.v.repr(), c.repr);
    }
    std::string long_bytes = make_bytes(forty).to_text();
    EXPECT_EQ(long_bytes.substr(0, 14), "<bytes 40: ab ");
    EXPECT_EQ(long_bytes.substr(long_bytes.size() - 7), "ab ...>");
    // Only 32 of the 40 bytes are written, at three characters each with the leading space; the
    // last 5 characters are " ...>".
    EXPECT_EQ(long_bytes.size(), std::string("<bytes 40:").size() + 32 * 3 + 5);
}

TEST(Text, CyclesAndDepthAreCut) {
    Value m = M({});
    m.map_obj()->set("me", m);
    EXPECT_EQ(m.to_text(), "{me: {...}}");
    // The map holds itself, so it is emptied to let it be freed.
    m.map_obj()->clear();

    std::string deep = nest(600).to_text();
    EXPECT_NE(deep.find("[...]"), std::string::npos);
    // The rest of the text is brackets and dots, so a "1" could only be the leaf. The cut falls
    // somewhere between 500 and 600 levels.
    EXPECT_EQ(deep.find("1"), std::string::npos);  // the leaf lies beyond the cut
    std::string shallow = nest(500).to_text();
    EXPECT_EQ(shallow.find("[...]"), std::string::npos);
}

TEST(Text, TypeNames) {
    EXPECT_STREQ(type_name(static_cast<uint8_t>(19)), "tensor");
    EXPECT_STREQ(type_name(static_cast<uint8_t>(200)), "?");
    EXPECT_STREQ(type_name(ValueTag::Method), "method");
    EXPECT_STREQ(type_name(ValueTag::Decimal), "decimal");
}

TEST(Text, Utf8CharLen) {
    // A sequence that is cut short, starts with a continuation byte or lacks one counts as 1, so a
    // caller stepping through bad text still moves forward.
    struct {
        const char* s;
        size_t pos, want;
    } cases[] = {
        {"a", 0, 1},          {"\xC3\xA9", 0, 2},     {"\xE2\x82\xAC", 0, 3},
        {"\xF0\x9F\x98\x80", 0, 4}, {"\xE2\x82", 0, 1}, {"\x80", 0, 1},
        {"\xC3x", 0, 1},      {"\xFF\x80", 0, 1},     {"\xC0\x80", 0, 2},  // overlong kept
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_char_len(c.s, c.pos), c.want) << c.s;
}

TEST(NumberText, FixedCases) {
    // Exponent form starts at 1e16 and is also used for 0.00001, while 1e15 and 0.0001 are written
    // out. Zero keeps its sign, NaN does not.
    struct {
        double d;
        const char* want;
    } cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {123456789.125, "123456789.125"},
    };
    for (const auto& c : cases) EXPECT_EQ(number_text(make_real(c.d)), c.want);
    // The smallest int has no positive counterpart in 64 bits, so it cannot be printed by negating
    // it first.
    EXPECT_EQ(number_text(make_int(INT64_MIN)), "-9223372036854775808");
}

TEST(NumberTextOracle, RandomDoublesMatchPythonRepr) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    std::mt19937_64 rng(2024);
    std::vector<double> values;
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = rng();
        switch (i % 5) {
            case 0: break;                                         // any pattern
            // Keeps the sign and the 52 fraction bits and clears the exponent.
            case 1: bits &= 0x800FFFFFFFFFFFFFULL; break;          // subnormals
            // The biased exponent lies in 988 to 1057, which gives magnitudes from 2^-35 to just
            // under 2^35.
            case 2: bits = (bits & 0x800FFFFFFFFFFFFFULL) | (static_cast<uint64_t>(1023 + (rng() % 70) - 35) << 52); break;
            // With all exponent bits set, a zero fraction is an infinity and any other a NaN.
            case 3: bits |= 0x7FF0000000000000ULL; break;          // inf and nan
            case 4: {                                              // short decimals
                // An integer from -1000000 to 1000000 over a power of ten up to 10^11, such as
                // 123456 / 10^3 = 123.456.
                double d = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) /
                           std::pow(10.0, static_cast<double>(rng() % 12));
                std::memcpy(&bits, &d, 8);
                break;
            }
        }
        double d;
        std::memcpy(&d, &bits, 8);
        values.push_back(d);
    }
    values.push_back(0.0);
    values.push_back(-0.0);
    // Values travel as the hex of their bits, so Python rebuilds exactly the same double without
    // parsing a decimal text.
    std::ostringstream in;
    for (double d : values) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        in << std::hex << bits << "\n";
    }
    auto py = velth_test::run_oracle(
        "/usr/bin/python3 -c \"import sys,struct\nfor l in sys.stdin: "
        "print(repr(struct.unpack('<d', struct.pack('<Q', int(l, 16)))[0]))\"",
        in.str());
    ASSERT_TRUE(py.has_value());
    std::istringstream lines(*py);
    std::string want;
    size_t mismatches = 0;
    for (double d : values) {
        // Answers are matched to values by position, so a missing line ends the test.
        ASSERT_TRUE(std::getline(lines, want));
        std::string mine = number_text(make_real(d));
        // The count rises only on a mismatch; the first ten are printed, and the rest are still
        // counted for the check below.
        if (mine != want && ++mismatches <= 10) ADD_FAILURE() << mine << " != " << want;
    }
    EXPECT_EQ(mismatches, 0u);
}
