// List and sequence builtins: results, in-place changes and error texts.
#include <gtest/gtest.h>

#include "eval.h"

using coll_test::Case;
using coll_test::expect_cases;
using coll_test::outcome;

TEST(ListBuiltins, ChangeInPlaceAndReturnTheSameList) {
    const Case cases[] = {
        {"let xs = [1]\nlet r = push(xs, 2, 3)\n[r == xs, xs, len(xs)]", "[true, [1, 2, 3], 3]"},
        {"let xs = [1]\npush(xs, 9)\npush(xs)\nxs", "[1, 9]"},
        // A list pushed onto itself becomes its own element and prints cut.
        {"let xs = [1]\npush(xs, xs)\n[len(xs), str(xs)]", "[2, \"[1, [...]]\"]"},
        {"let xs = [1, 2]\n[pop(xs), xs]", "[2, [1]]"},
        {"let xs = [1, 2]\ninsert(xs, -1, 3)\ninsert(xs, len(xs), 4)\ninsert(xs, 0, 0)\nxs", "[0, 1, 2, 3, 4]"},
        {"let xs = [1, 2]\ninsert(xs, -3, 0)\nxs", "[0, 1, 2]"},
        {"let xs = [1, 2, 3]\n[remove_at(xs, -1), xs]", "[3, [1, 2]]"},
        {"let xs = [1, 2, 3]\n[remove_at(xs, 0), xs]", "[1, [2, 3]]"},
        {"let xs = [1, 2]\ninsert(xs, 1.9, 7)\nxs", "[1, 7, 2]"},
    };
    expect_cases(cases);
}

TEST(ListBuiltins, FailuresLeaveTheListAsItWas) {
    const Case cases[] = {
        {"pop([])", "error: pop() on an empty list"},
        {"insert([], 1, 5)", "error: insert() index out of bounds"},
        {"insert([1], -3, 5)", "error: insert() index out of bounds"},
        {"remove_at([1, 2], 2)", "error: remove_at() index out of bounds"},
        {"remove_at([1, 2], -3)", "error: remove_at() index out of bounds"},
        {"remove_at([], 0)", "error: remove_at() index out of bounds"},
        {"push(5, 1)", "error: push() wants a list, got a int"},
        {"insert([], \"0\", 1)", "error: insert() wants a number, got a string"},
        {"remove_at({}, 0)", "error: remove_at() wants a list, got a map"},
        {"let xs = [1, 2]\ntry_call(fn() { insert(xs, 5, 0) })\ntry_call(fn() { remove_at(xs, 9) })\nxs", "[1, 2]"},
    };
    expect_cases(cases);
}

TEST(ListBuiltins, RangeFromTheLanguageBuiltinsMatchesTheListRules) {
    const Case cases[] = {
        {"range(5)", "[0, 1, 2, 3, 4]"},
        {"range(2, 5)", "[2, 3, 4]"},
        {"range(5, 2, -1)", "[5, 4, 3]"},
        {"range(0, 10, 3)", "[0, 3, 6, 9]"},
        {"range(5, 2)", "[]"},
        {"range(3, 3)", "[]"},
        {"range(2.9)", "[0, 1]"},
        {"len(range(10000000))", "10000000"},
        {"range(10000001)", "error: range() of 10000001 is too large"},
        {"range(1, 2, 0)", "error: range() step cannot be zero"},
        {"range(\"3\")", "error: range() wants a number, got a string"},
    };
    expect_cases(cases);
}

TEST(ListBuiltins, ConcatFlattenAndCopies) {
    const Case cases[] = {
        {"concat([1], 2, [3, [4]])", "[1, 2, 3, [4]]"},
        {"concat([1], \"ab\", {\"k\": 1}, nil)", "[1, \"ab\", {k: 1}, nil]"},
        {"concat(\"a\", 1, true)", "\"a1true\""},
        {"concat(\"a\", [1, \"b\"], nil, 2.5)", "\"a[1, \\\"b\\\"]nil2.5\""},
        {"concat(1, 2)", "error: concat() wants lists or strings, got a int"},
        {"let xs = [1]\nlet ys = concat(xs, 2)\n[xs, ys]", "[[1], [1, 2]]"},
        {"flatten([[1, [2]], 3])", "[1, [2], 3]"},
        {"flatten([[1, [2]], 3], -1)", "[1, 2, 3]"},
        {"flatten([[1, [2]], 3], 0)", "[[1, [2]], 3]"},
        {"flatten([[1, [2, [3]]], {\"a\": [1]}, \"s\"], 2)", "[1, 2, [3], {a: [1]}, \"s\"]"},
        {"flatten([1], \"x\")", "error: flatten() wants a number, got a string"},
        // A list that holds itself is opened once and then kept as an element.
        {"let xs = [1]\npush(xs, xs)\nlet f = flatten(xs, -1)\n[len(f), f[0], f[1] == xs]", "[2, 1, true]"},
        {"let inner = [1]\nlet f = flatten([inner, inner], -1)\nf", "[1, 1]"},
        {"enumerate([\"a\", \"b\"])", "[[0, \"a\"], [1, \"b\"]]"},
        {"zip([1, 2, 3], [\"a\", \"b\"])", "[[1, \"a\"], [2, \"b\"]]"},
        {"zip([1], 2)", "error: zip() wants a list, got a int"},
        {"reverse([1, 2, 3])", "[3, 2, 1]"},
        {"let xs = [1, 2]\nreverse(xs)\nxs", "[1, 2]"},
        {"compact([nil, false, 0, \"\", nil, []])", "[false, 0, \"\", []]"},
        {"enumerate(\"ab\")", "error: enumerate() wants a list, got a string"},
    };
    expect_cases(cases);
}

TEST(ListBuiltins, ShallowCopiesShareNestedObjects) {
    EXPECT_EQ(outcome("let inner = [1]\nlet r = reverse([inner, 2])\npush(inner, 5)\nr"), "[2, [1, 5]]");
    EXPECT_EQ(outcome("let m = {\"a\": 1}\nlet r = take([m], 1)\nm.a = 2\nr"), "[{a: 2}]");
}

TEST(ListBuiltins, TakeDropAndSliceCountBytes) {
    const Case cases[] = {
        {"take([1, 2, 3], 2)", "[1, 2]"},
        {"take([1, 2, 3], 9)", "[1, 2, 3]"},
        {"take([1, 2, 3], -1)", "[]"},
        {"drop([1, 2, 3], 1)", "[2, 3]"},
        {"drop(\"hello\", 9)", "\"\""},
        {"drop(\"hello\", -2)", "\"hello\""},
        {"len(take(\"h\xC3\xA9llo\", 2))", "2"},
        {"take(\"h\xC3\xA9llo\", 2) == \"h\xC3\"", "true"},
        {"take({}, 1)", "error: take() wants a list or string, got a map"},
        {"drop(nil, 1)", "error: drop() wants a list or string, got a nil"},
        // The count is checked before the sequence.
        {"take({}, \"1\")", "error: take() wants a number, got a string"},
        {"slice(\"hello\", -3)", "\"llo\""},
        {"slice([1, 2, 3], 2, 1)", "[]"},
        {"slice(\"hello\", 1, nil)", "\"\""},
        {"slice(\"hello\", \"2\")", "\"hello\""},
        {"slice(\"hello\", 1, -1)", "\"ell\""},
        {"slice(\"hello\", -99, 99)", "\"hello\""},
        {"slice([1, 2, 3])", "[1, 2, 3]"},
        {"slice([1, 2, 3], 1.7)", "[2, 3]"},
        {"slice(\"hello\", 9)", "\"\""},
        {"slice(5, 1)", "error: slice() wants a string, list or bytes, got a int"},
    };
    expect_cases(cases);
}

TEST(ListBuiltins, SearchesCompareByValue) {
    const Case cases[] = {
        {"count([1, 1.0, \"1\"], 1)", "2"},
        {"count([[1], [1], 1], [1])", "2"},
        {"count(\"aaaa\", \"aa\")", "2"},
        {"count(\"abc\", \"\")", "0"},
        {"count(\"abc\", 1)", "error: count() wants a string, got a int"},
        {"count(5, 1)", "error: count() wants a list or string, got a int"},
        {"find([3, 4], 4)", "1"},
        {"find([3, 4], 5)", "-1"},
        {"find(\"hello\", \"l\")", "2"},
        {"find(\"hello\", \"\")", "0"},
        {"find(\"hello\", \"z\")", "-1"},
        {"find(5, \"x\")", "error: find() wants a string, got a int"},
        {"find(\"x\", 5)", "error: find() wants a string, got a int"},
        {"index_of([1, 2, 1], 1, 1)", "2"},
        {"index_of([1], 1, -5)", "0"},
        {"index_of([1.0], 1)", "0"},
        {"index_of([1, 2], 1, 5)", "-1"},
        {"index_of(\"abc\", \"\", 1)", "1"},
        {"index_of(\"abc\", \"\", 3)", "3"},
        {"index_of(\"abc\", \"\", 4)", "-1"},
        {"index_of(\"abcabc\", \"bc\", 2)", "4"},
        {"index_of(\"abc\", \"b\", nil)", "error: index_of() wants a number, got a nil"},
        {"index_of(\"abc\", 1)", "error: index_of() wants a string, got a int"},
        {"index_of({}, 1)", "error: index_of() wants a string or list, got a map"},
        {"last_index_of(\"abc\", \"\")", "3"},
        {"last_index_of(\"abcabc\", \"bc\")", "4"},
        {"last_index_of([1, 2, 1.0], 1)", "2"},
        {"last_index_of([1, 2], 3)", "-1"},
        {"last_index_of(1, 1)", "error: last_index_of() wants a string or list, got a int"},
        {"contains({\"1\": true}, 1)", "false"},
        {"contains({\"1\": true}, \"1\")", "true"},
        {"contains(\"abc\", \"\")", "true"},
        {"contains(\"abc\", \"bd\")", "false"},
        {"contains([1, [2]], [2.0])", "true"},
        {"contains(\"abc\", nil)", "error: contains() wants a string, got a nil"},
        {"contains(3, 3)", "error: contains() wants a string, list or map, got a int"},
    };
    expect_cases(cases);
}

// Patterns longer than the short-pattern path, repeating themselves and
// overlapping their own matches, through every builtin that searches text.
TEST(ListBuiltins, LongPatternsThroughEverySearch) {
    const Case cases[] = {
        {"let t = repeat(\"ab\", 30)\nlet p = repeat(\"ab\", 10) + \"a\"\n"
         "[find(t, p), index_of(t, p, 1), last_index_of(t, p), contains(t, p), count(t, p)]",
         "[0, 2, 38, true, 2]"},
        {"let t = repeat(\"ab\", 30)\nlet p = repeat(\"ab\", 10) + \"a\"\n[split(t, p), replace(t, p, \"<>\")]",
         "[[\"\", \"b\", \"babababababababab\"], \"<>b<>babababababababab\"]"},
        {"let t = repeat(\"a\", 50) + \"b\" + repeat(\"a\", 30) + \"b\"\nlet p = repeat(\"a\", 20) + \"b\"\n"
         "[find(t, p), index_of(t, p, 31), last_index_of(t, p), count(t, p), split(t, p)]",
         "[30, 61, 61, 2, [\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\", \"aaaaaaaaaa\", \"\"]]"},
        {"let t = repeat(\"\xC3\xA9\", 20)\nlet p = repeat(\"\xC3\xA9\", 9)\n"
         "[find(t, p), index_of(t, p, 1), last_index_of(t, p), count(t, p), replace(t, p, \"<>\")]",
         "[0, 2, 22, 2, \"<><>\xC3\xA9\xC3\xA9\"]"},
        {"contains(repeat(\"a\", 100), repeat(\"a\", 40) + \"b\")", "false"},
    };
    expect_cases(cases);
}

TEST(ListBuiltins, LenOfEachKind) {
    const Case cases[] = {
        {"len(\"\xC3\xA9\")", "2"},
        {"len({})", "0"},
        {"len({\"a\": 1, \"b\": nil})", "2"},
        {"len([nil, nil])", "2"},
        {"len(\"\")", "0"},
        {"len(5)", "error: len() wants a string, list, map, bytes or tensor, got a int"},
        {"len(nil)", "error: len() wants a string, list, map, bytes or tensor, got a nil"},
    };
    expect_cases(cases);
}

TEST(ListBuiltins, ContainersAddedInPlaceAreSeenByTheCycleCollector) {
    // Each function leaves a cycle through a list or map that a builtin
    // made (so nothing else registered it); once the function returns
    // only the collector can free it.
    const Case cases[] = {
        {"fn f() { let xs = reverse([])\npush(xs, xs) }\nf()\ngc() >= 1", "true"},
        {"fn f() { let xs = reverse([])\ninsert(xs, 0, xs) }\nf()\ngc() >= 1", "true"},
        {"fn f() { let m = merge({})\nget_or_put(m, \"k\", m) }\nf()\ngc() >= 1", "true"},
        {"fn f() { let m = merge({})\nadd_keys(m, [\"a\"], m) }\nf()\ngc() >= 1", "true"},
    };
    expect_cases(cases);
}

TEST(ListBuiltins, BytesAreSequencesForLenAndSlice) {
    using namespace ovex::userland::velth;
    velth_test::ScriptVm s;
    s.vm->set_global("b", make_bytes({1, 2, 3, 4}));
    EXPECT_EQ(outcome(s, "len(b)"), "4");
    EXPECT_EQ(outcome(s, "let p = slice(b, 1, -1)\n[type(p), len(p), p[0], p[1]]"), "[\"bytes\", 2, 2, 3]");
    EXPECT_EQ(outcome(s, "len(slice(b, 3, 1))"), "0");
    EXPECT_EQ(outcome(s, "take(b, 1)"), "error: take() wants a list or string, got a bytes");
}

TEST(ListBuiltins, WholeStringCutsReturnTheArgumentAndListCutsAreNew) {
    using namespace ovex::userland::velth;
    velth_test::ScriptVm s;
    Value text = make_string("hello");
    Value list = make_list({make_int(1)});
    auto call = [&](const char* name, std::vector<Value> args) {
        std::string err;
        Value r = s.vm->call(*s.vm->get_global(name), args, err);
        EXPECT_TRUE(err.empty()) << name << ": " << err;
        return r;
    };
    EXPECT_EQ(call("take", {text, make_int(9)}).object, text.object);
    EXPECT_EQ(call("drop", {text, make_int(0)}).object, text.object);
    EXPECT_EQ(call("slice", {text}).object, text.object);
    EXPECT_EQ(call("slice", {text, make_int(1)}).as_string(), "ello");
    // A list result is always a new list, even when nothing was cut.
    EXPECT_NE(call("take", {list, make_int(9)}).object, list.object);
    EXPECT_NE(call("slice", {list}).object, list.object);
}
