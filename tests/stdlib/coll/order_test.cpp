// Higher-order builtins, sort, unique, min and max.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "eval.h"

using coll_test::Case;
using coll_test::expect_cases;
using coll_test::outcome;

TEST(HigherOrder, ListsAndMapsWalkInOrder) {
    const Case cases[] = {
        {"map([1, 2, 3], fn(x) { return x * 2 })", "[2, 4, 6]"},
        {"map({\"a\": 1, \"b\": 2}, fn(k, v) { return k })", "[\"a\", \"b\"]"},
        {"map([\"a\"], upper)", "[\"A\"]"},
        {"filter({\"a\": 1, \"b\": 2}, fn(k, v) { return v > 1 })", "{b: 2}"},
        {"filter([0, \"\", [], nil, false, 1], fn(x) { return x })", "[0, \"\", [], 1]"},
        {"let seen = []\neach({\"x\": 1, \"y\": 2}, fn(k, v) { push(seen, k + str(v)) })\nseen", "[\"x1\", \"y2\"]"},
        {"let n = 0\nlet r = for_each([1, 2, 3], fn(x) { n = n + x })\n[r, n]", "[nil, 6]"},
        {"reduce([1, 2, 3], fn(a, x) { return a + x })", "6"},
        {"reduce([1, 2, 3], fn(a, x) { return a + x }, 10)", "16"},
        {"reduce([], fn(a, x) { return a + x }, 10)", "10"},
        {"reduce([1], fn(a, x) { return a + x }, nil) == nil", "error: cannot add nil and int"},
        {"find_if([1, 4, 6], fn(x) { return x % 2 == 0 })", "4"},
        {"find_if([1, 3], fn(x) { return x > 5 })", "nil"},
        {"flat_map([1, 2], fn(x) { return [x, x] })", "[1, 1, 2, 2]"},
        {"flat_map([1, 2, 3], fn(x) { if x == 2 { return nil }\nreturn [[x]] })", "[[1], [3]]"},
        {"flat_map({\"a\": 1, \"b\": 2}, fn(k, v) { return k })", "[\"a\", \"b\"]"},
        {"all([2, 4], fn(x) { return x % 2 == 0 })", "true"},
        {"all([2, 3], fn(x) { return x % 2 == 0 })", "false"},
        {"any([1, 3], fn(x) { return x % 2 == 0 })", "false"},
        {"any([1, 4], fn(x) { return x % 2 == 0 })", "true"},
    };
    expect_cases(cases);
}

TEST(HigherOrder, FirstCallsNoMoreThanNeeded) {
    const Case cases[] = {
        {"let n = 0\nreduce([5], fn(a, x) { n = n + 1\nreturn a })\nn", "0"},
        {"let n = 0\n[all([], fn(x) { n = n + 1 }), any([], fn(x) { n = n + 1 }), n]", "[true, false, 0]"},
        {"let n = 0\nfind_if([1, 2, 3], fn(x) { n = n + 1\nreturn x == 2 })\nn", "2"},
        {"let n = 0\nall([1, 2, 3], fn(x) { n = n + 1\nreturn x < 2 })\nn", "2"},
        {"let n = 0\nany([1, 2, 3], fn(x) { n = n + 1\nreturn x == 1 })\nn", "1"},
        // map reads the length afresh, so appended elements are visited too.
        {"let xs = [1, 2]\nmap(xs, fn(x) { if x < 3 { push(xs, x + 2) }\nreturn x })", "[1, 2, 3, 4]"},
    };
    expect_cases(cases);
}

TEST(HigherOrder, CallbackErrorsStopTheWalkUnchanged) {
    velth_test::ScriptVm s;
    const char* walks[] = {"map", "filter", "each", "for_each", "find_if", "flat_map", "all", "any"};
    for (const char* w : walks) {
        std::string src = std::string("let n = 0\nlet r = try_call(fn() { ") + w +
                          "([1, 2, 3, 4], fn(x) { n = n + 1\nif x == 3 { error(\"boom at 3\") }\nreturn " +
                          (std::string(w) == "any" || std::string(w) == "find_if" ? "false" : "true") + " }) })\n[r.error, n]";
        EXPECT_EQ(coll_test::outcome(s, src), "[\"boom at 3\", 3]") << w;
    }
    EXPECT_EQ(outcome("let n = 0\nlet r = try_call(fn() { reduce([1, 2, 3, 4], fn(a, x) { n = n + 1\n"
                      "if x == 3 { error(\"r3\") }\nreturn a }) })\n[r.error, n]"),
              "[\"r3\", 2]");
}

TEST(HigherOrder, ArityAndKindErrors) {
    const Case cases[] = {
        {"map([1, 2], fn(a, b) { return a })", "error: <fn>() takes 2 argument(s), got 1"},
        {"map({\"a\": 1}, fn(a) { return a })", "error: <fn>() takes 1 argument(s), got 2"},
        {"map(5, print)", "error: map() wants a list or map, got a int"},
        {"filter(\"s\", print)", "error: filter() wants a list or map, got a string"},
        {"flat_map(nil, print)", "error: flat_map() wants a list or map, got a nil"},
        {"each(1, print)", "error: each() wants a list or map, got a int"},
        {"for_each(1, print)", "error: each() wants a list or map, got a int"},
        {"reduce([], fn(a, x) { return a })", "error: reduce() of empty list with no initial value"},
        {"reduce({}, print, 0)", "error: reduce() wants a list, got a map"},
        {"find_if({}, print)", "error: find_if() wants a list, got a map"},
        {"all(1, print)", "error: all() wants a list, got a int"},
        {"any(1, print)", "error: any() wants a list, got a int"},
        {"map([1], 5)", "error: cannot call a int -- only a function or a native is callable"},
        {"for_each()", "error: for_each() takes 2 argument(s), got 0"},
    };
    expect_cases(cases);
}

TEST(Sort, OrdersAcrossKindsAndStaysStable) {
    const Case cases[] = {
        {"sort([3, \"b\", 1.5, \"B\", 2])", "[1.5, 2, 3, \"B\", \"b\"]"},
        {"sort([3, \"b\", 1.5e0, \"B\", 2])", "[1.5, 2, 3, \"B\", \"b\"]"},
        // Equal numbers keep their order, whichever kinds they are.
        {"str(sort([1.0e0, 1, 0.0e0, -0.0e0]))", "\"[0.0, -0.0, 1.0, 1]\""},
        {"map(sort([1.0e0, 1, 0.0e0, -0.0e0]), type)", "[\"real\", \"real\", \"real\", \"int\"]"},
        {"map(sort([1, 1.0e0]), type)", "[\"int\", \"real\"]"},
        {"map(sort([1.0, 1]), type)", "[\"decimal\", \"int\"]"},
        {"map(sort([2, 1.0, 1, 1.0e0]), type)", "[\"decimal\", \"int\", \"real\", \"int\"]"},
        {"str(sort([0.0e0, -0.0e0]))", "\"[0.0, -0.0]\""},
        {"str(sort([-0.0e0, 0.0e0]))", "\"[-0.0, 0.0]\""},
        {"sort([2.5e0, -1.0e0, 2.25])", "[-1.0, 2.25, 2.5]"},
        {"sort([0.1, 0.1e0, 0.1000000000000000000001])", "[0.1, 0.1, 0.1000000000000000000001]"},
        {"sort([])", "[]"},
        {"sort([\"ab\", \"a\", \"\", \"b\"])", "[\"\", \"a\", \"ab\", \"b\"]"},
        // Bytes compare unsigned: é (0xC3 0xA9) after z.
        {"sort([\"\xC3\xA9\", \"z\", \"Z\"])", "[\"Z\", \"z\", \"\xC3\xA9\"]"},
        // Ints beyond 2^53 keep their exact order.
        {"sort([9007199254740993, 9007199254740992])", "[9007199254740992, 9007199254740993]"},
        {"sort([9223372036854775807, -9223372036854775807 - 1, 0])",
         "[-9223372036854775808, 0, 9223372036854775807]"},
        {"let xs = [3, 1]\nsort(xs)\nxs", "[3, 1]"},
        {"sort([nil])", "error: sort() needs a list of numbers, strings, or id128 values"},
        {"sort([1, [1]])", "error: sort() needs a list of numbers, strings, or id128 values"},
        {"sort([true])", "error: sort() needs a list of numbers, strings, or id128 values"},
        {"sort(\"ab\")", "error: sort() wants a list, got a string"},
    };
    expect_cases(cases);
}

TEST(Sort, Id128ValuesFollowStringsAsUnsigned128BitNumbers) {
    using namespace ovex::userland::velth;
    velth_test::ScriptVm s;
    // The high word decides first; the low word breaks ties, unsigned.
    Value big = make_id128(id128_from_words(2, 0));
    Value small = make_id128(id128_from_words(1, 5));
    Value top = make_id128(id128_from_words(1, UINT64_MAX));
    std::string err;
    Value r = s.vm->call(*s.vm->get_global("sort"), {make_list({big, make_string("s"), top, small, make_int(1)})}, err);
    ASSERT_TRUE(err.empty()) << err;
    const auto& items = r.as_list();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].repr(), "1");
    EXPECT_EQ(items[1].repr(), "\"s\"");
    EXPECT_TRUE(items[2].equals(small));
    EXPECT_TRUE(items[3].equals(top));
    EXPECT_TRUE(items[4].equals(big));
}

TEST(Sort, NaNHasOneFixedPlaceAfterTheOtherNumbers) {
    EXPECT_EQ(outcome("let inf = 1e308 * 10\nlet nan = inf - inf\nstr(sort([\"a\", 2, nan, 1.5e0, -1, nan, 0]))"),
              "\"[-1, 0, 1.5, 2, nan, nan, \\\"a\\\"]\"");
}

TEST(Unique, KeepsFirstOccurrences) {
    const Case cases[] = {
        {"unique([1, \"1\", 1, true, nil, nil])", "[1, \"1\", true, nil]"},
        {"unique([1, 1.0, 2])", "[1, 2]"},
        {"map(unique([1.0e0, 1, 2]), type)", "[\"real\", \"int\"]"},
        {"map(unique([1.0, 1, 1.0e0]), type)", "[\"decimal\"]"},
        {"unique([false, true, false, true])", "[false, true]"},
        {"unique([\"b\", \"a\", \"b\"])", "[\"b\", \"a\"]"},
        {"unique([])", "[]"},
        {"unique([[1], [1.0], [2], {\"a\": 1}, {\"a\": 1}])", "[[1], [2], {a: 1}]"},
        {"unique([0.0, -0.0, 0])", "[0.0]"},
        {"let inf = 1e308 * 10\nlet nan = inf - inf\nlen(unique([nan, nan, 1]))", "3"},
        {"unique([0.0e0, -0.0e0, 0, 1.5e0, 1.5])", "[0.0, 1.5]"},
        {"unique([9007199254740993, 9007199254740992.0e0, 9007199254740992])", "[9007199254740993, 9007199254740992]"},
        // An int and an equal decimal meet whatever their representations.
        {"unique([9007199254740993, 9007199254740993.00, 0.5e0, 12345678901234567.5, 12345678901234567.50])",
         "[9007199254740993, 0.5, 12345678901234567.5]"},
        // Exact ints that round to one double stay apart beside reals.
        {"unique([9007199254740992, 9007199254740993, 9007199254740992.0, 0.5])",
         "[9007199254740992, 9007199254740993, 0.5]"},
        {"unique([\"1\", 1, 1.0, \"1\"])", "[\"1\", 1]"},
        {"dedup(5)", "error: unique() wants a list, got a int"},
        {"dedup(1, 2)", "error: dedup() takes 1 argument(s), got 2"},
    };
    expect_cases(cases);
}

TEST(Unique, ManyDistinctRealsTakeLinearTime) {
    // 200,000 distinct reals: a pairwise scan would need 2*10^10 compares.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome("let xs = []\nfor i in 0..200000 { push(xs, i + 0.5e0) }\npush(xs, 0.5e0)\nlen(unique(xs))"),
              "200000");
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(secs, 20.0);
}

TEST(MinMax, ComparesNumbersOrStrings) {
    const Case cases[] = {
        {"max(1, 3, 2)", "3"},
        {"max([2, 7])", "7"},
        {"min(\"b\", \"a\")", "\"a\""},
        {"min([nil, 4, nil])", "4"},
        {"min(nil)", "nil"},
        {"min([nil])", "nil"},
        {"min(5)", "5"},
        {"min([])", "error: min() of nothing"},
        {"max([])", "error: max() of nothing"},
        {"max(1, \"a\")", "error: max() of numbers and strings together"},
        {"min(\"a\", nil, 1)", "error: min() of numbers and strings together"},
        {"max(1, true)", "error: max() compares numbers or strings, got a bool"},
        {"min([1], [2])", "error: min() compares numbers or strings, got a list"},
        {"type(max(1, 1.0))", "\"int\""},
        {"type(min(1.0e0, 1))", "\"real\""},
        {"type(min(1.0, 1))", "\"decimal\""},
        {"max(2, 2.5, 1)", "2.5"},
        // Exact: these ints are one apart but share one double.
        {"max(9007199254740992, 9007199254740993)", "9007199254740993"},
        {"min(9007199254740993, 9007199254740992)", "9007199254740992"},
        {"max([9223372036854775806, 9223372036854775807])", "9223372036854775807"},
    };
    expect_cases(cases);
}
