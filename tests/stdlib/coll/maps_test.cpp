// Map and nested-data builtins: key rules, nested paths, in-place changes
// and add_into's level-by-level sums.
#include <gtest/gtest.h>

#include <string>

#include "eval.h"

using coll_test::Case;
using coll_test::expect_cases;
using coll_test::outcome;

TEST(MapBuiltins, GetReadsListsAndMapsByTheirKeyRules) {
    const Case cases[] = {
        {"get([10, 20], -1)", "20"},
        {"get([10, 20], 1.9)", "20"},
        {"get([10], 5, 0)", "0"},
        {"get([10], -2, 0)", "0"},
        {"get([10], \"0\")", "nil"},
        {"get({\"1\": \"a\"}, 1)", "\"a\""},
        {"get({\"a\": nil}, \"a\", 5)", "nil"},
        {"get({}, \"a\", 5)", "5"},
        {"get(\"text\", 0)", "nil"},
        {"get(nil, \"a\", 3)", "3"},
        {"get({}, 1.5e0)", "error: get(): a map key must be a string or an int, got a real"},
        {"get({}, 1.5)", "error: get(): a map key must be a string or an int, got a decimal"},
        {"get({}, true)", "error: get(): a map key must be a string or an int, got a bool"},
    };
    expect_cases(cases);
}

TEST(MapBuiltins, GetInWalksDottedPathsAndKeyLists) {
    const std::string data = "let d = {\"a\": [{\"b\": 7}], \"n\": {\"a\": nil}, \"l\": {\"a\": [1, 2]}}\n";
    const Case cases[] = {
        {"get_in(d, \"a.0.b\")", "7"},
        {"get_in(d, [\"a\", 0, \"b\"])", "7"},
        {"get_in(d, \"l.a.-1\")", "2"},
        {"get_in(d, \"l.a. 1\")", "2"},
        {"get_in(d, \"l.a.+0\")", "1"},
        {"get_in(d, \"l.a.1x\", \"dflt\")", "\"dflt\""},
        {"get_in(d, \"l.a.x\", \"dflt\")", "\"dflt\""},
        {"get_in(d, \"l.a.-3\", 0)", "0"},
        {"get_in(d, \"l.a.\")", "[1, 2]"},
        {"get_in(d, \"\") == d", "true"},
        {"get_in(d, []) == d", "true"},
        {"get_in(d, \"n.a.b\", 3)", "3"},
        {"get_in(d, \"n.a\", 3)", "nil"},
        {"get_in(d, \"n.zz\", 3)", "3"},
        {"get_in(d, \"a.0.b.c\", 4)", "4"},
        {"get_in({\"\": {\"x\": 1}}, \".x\")", "1"},
        {"get_in({\"a\": {\"\": 2}}, \"a..\")", "2"},
        {"get_in({\"true\": 1}, [true])", "1"},
        {"get_in(nil, \"a\", 9)", "9"},
        {"get_in(d, 5)", "error: get_in() wants a list of keys or a dot-separated string path"},
        {"get_in(nil, nil)", "error: get_in() wants a list of keys or a dot-separated string path"},
    };
    velth_test::ScriptVm s;
    for (const Case& c : cases) EXPECT_EQ(coll_test::outcome(s, data + c.source), c.expected) << c.source;
}

TEST(MapBuiltins, GetOrPutStoresTheVeryDefault) {
    const Case cases[] = {
        {"let m = {}\nlet l = get_or_put(m, \"k\", [])\npush(l, 1)\n[m, get_or_put(m, \"k\", [9]) == l]",
         "[{k: [1]}, true]"},
        {"let m = {}\nget_or_put(m, 1, 0)\nkeys(m)", "[\"1\"]"},
        {"let m = {\"a\": 1, \"k\": nil, \"z\": 2}\n[get_or_put(m, \"k\", 5), m]", "[5, {a: 1, k: 5, z: 2}]"},
        {"let m = {\"k\": false}\nget_or_put(m, \"k\", 5)", "false"},
        {"let m = {}\nget_or_put(m, true, 1)\nm", "{true: 1}"},
        {"get_or_put([], \"k\", 1)", "error: get_or_put() wants a map, got a list"},
    };
    expect_cases(cases);
}

TEST(MapBuiltins, HasDelKeysValuesEntries) {
    const Case cases[] = {
        {"has({\"a\": nil}, \"a\")", "true"},
        {"has({\"1\": 0}, 1)", "true"},
        {"has({}, \"a\")", "false"},
        {"has([], \"a\")", "error: has() wants a map"},
        {"has({}, [])", "error: has(): a map key must be a string or an int, got a list"},
        {"let m = {\"a\": 1}\n[del(m, \"absent\"), m]", "[false, {a: 1}]"},
        {"let m = {\"a\": 1, \"b\": 2, \"c\": 3}\n[del(m, \"b\"), m]", "[true, {a: 1, c: 3}]"},
        {"let m = {\"7\": 1}\n[del(m, 7), m]", "[true, {}]"},
        {"del(5, \"a\")", "error: del() wants a map"},
        {"del({}, 1.0e0)", "error: del(): a map key must be a string or an int, got a real"},
        {"keys({\"b\": 1, \"a\": 2})", "[\"b\", \"a\"]"},
        {"values({\"b\": 1, \"a\": 2})", "[1, 2]"},
        {"entries({\"b\": 1, \"a\": [2]})", "[[\"b\", 1], [\"a\", [2]]]"},
        {"keys([])", "error: keys() wants a map"},
        {"values(nil)", "error: values() wants a map"},
        {"entries(\"m\")", "error: entries() wants a map"},
    };
    expect_cases(cases);
}

TEST(MapBuiltins, FromEntriesAndMergeKeepFirstPositions) {
    const Case cases[] = {
        {"from_entries([[\"a\", 1], [\"b\", 2, 9]])", "{a: 1, b: 2}"},
        {"from_entries([[\"a\", 1], [\"b\", 2], [\"a\", 3]])", "{a: 3, b: 2}"},
        {"from_entries([])", "{}"},
        {"from_entries([[1, 2]])", "error: from_entries() wants a list of [string_key, value] pairs"},
        {"from_entries([[\"a\"]])", "error: from_entries() wants a list of [string_key, value] pairs"},
        {"from_entries([\"ab\"])", "error: from_entries() wants a list of [string_key, value] pairs"},
        {"from_entries({})", "error: from_entries() wants a list, got a map"},
        {"merge({\"a\": 1, \"b\": 2}, {\"a\": 3})", "{a: 3, b: 2}"},
        {"merge({\"a\": 1}, {\"c\": 1}, {\"b\": 2, \"a\": 0})", "{a: 0, c: 1, b: 2}"},
        {"let m = {\"a\": [1]}\nlet c = merge(m)\npush(c.a, 2)\n[c == m, m]", "[true, {a: [1, 2]}]"},
        {"merge({}, [], {})", "error: merge() wants maps, got a list"},
    };
    expect_cases(cases);
}

TEST(MapBuiltins, AddKeysAndFirstPresent) {
    const Case cases[] = {
        {"let m = {\"a\": 0}\nlet r = add_keys(m, [\"a\", \"b\", 3])\n[r == m, m]", "[true, {a: true, b: true, 3: true}]"},
        {"add_keys({}, [\"x\"], nil)", "{x: nil}"},
        {"add_keys({}, [\"x\", \"y\"], 0)", "{x: 0, y: 0}"},
        {"add_keys([], [])", "error: add_keys() wants a map, got a list"},
        {"add_keys({}, \"a\")", "error: add_keys() wants a list of keys, got a string"},
        {"first_present(nil, \" \\t\", \"\", 0, \"x\")", "0"},
        {"first_present(nil, \"\\r\\n\", false)", "false"},
        {"first_present(nil, [], 1)", "[]"},
        {"first_present(nil)", "nil"},
        {"first_present(\" \", \"\")", "nil"},
        // A vertical tab is not among the blank characters.
        {"first_present(chr(11)) == chr(11)", "true"},
    };
    expect_cases(cases);
}

TEST(MapBuiltins, AddIntoSumsLevelByLevel) {
    const Case cases[] = {
        {"let t = {\"n\": 1, \"s\": {\"x\": 1}}\n"
         "let r = add_into(t, {\"n\": 2, \"s\": {\"x\": 0.5, \"y\": 3}, \"t\": \"text\"})\n[r == t, t]",
         "[true, {n: 3, s: {x: 1.5, y: 3}}]"},
        {"let m = {\"a\": 1, \"s\": {\"b\": 2.5}}\nadd_into(m, m)\nm", "{a: 2, s: {b: 5.0}}"},
        {"add_into({\"a\": nil}, {\"a\": 2, \"b\": nil, \"c\": [1], \"d\": true})", "{a: 2}"},
        {"add_into({}, {\"s\": {\"t\": {\"u\": 1}}})", "{s: {t: {u: 1}}}"},
        {"add_into({\"a\": 1, \"b\": 1}, {\"a\": 5, \"b\": 5, \"c\": 5}, [\"b\", \"zz\", \"c\"])", "{a: 1, b: 6, c: 5}"},
        {"add_into({\"a\": 1}, {\"a\": 5}, nil)", "{a: 6}"},
        {"add_into({\"1\": 1}, {\"1\": 5}, [1])", "{1: 6}"},
        // Ints stay exact; an overflowing sum moves on to a decimal.
        {"add_into({\"a\": 9007199254740993}, {\"a\": 1})", "{a: 9007199254740994}"},
        {"str(add_into({\"a\": 9223372036854775807}, {\"a\": 1}).a)", "\"9223372036854775808\""},
        {"add_into({\"a\": \"s\"}, {\"a\": 1})", "error: add_into(): the total's a is a string, not a number"},
        {"add_into({\"s\": {\"b\": 1}}, {\"s\": {\"b\": {}}})", "error: add_into(): the total's s.b is a int, not a map"},
        {"add_into({\"a\": 1}, 2)", "error: add_into() wants two maps, got a map and a int"},
        {"add_into([], {})", "error: add_into() wants two maps, got a list and a map"},
        {"add_into({}, {}, \"a\")", "error: add_into(): fields is a list of names"},
        // Fields before the failing one stay added.
        {"let t = {\"a\": 1, \"b\": \"x\"}\ntry_call(fn() { add_into(t, {\"a\": 1, \"b\": 1, \"c\": 1}) })\nt",
         "{a: 2, b: \"x\"}"},
    };
    expect_cases(cases);
}

TEST(MapBuiltins, AddIntoRefusesDeltasNestedPast64Levels) {
    // d(n): a delta whose maps nest n levels below the top map.
    auto nested = [](int n) {
        std::string s = "{\"v\": 1}";
        for (int i = 0; i < n; ++i) s = "{\"k\": " + s + "}";
        return s;
    };
    EXPECT_EQ(outcome("let t = {}\nadd_into(t, " + nested(64) + ")\nget_in(t, \"" + [] {
                  std::string p;
                  for (int i = 0; i < 64; ++i) p += "k.";
                  return p + "v";
              }() + "\")"),
              "1");
    EXPECT_EQ(outcome("add_into({}, " + nested(65) + ")"), "error: add_into(): nested more than 64 deep");
}
