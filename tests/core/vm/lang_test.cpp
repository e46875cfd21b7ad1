// The language-support builtins, driven from source.
#include "vm_fixture.h"

using namespace vmtest;

namespace {

// Stand-ins for the library's int, floor and chars: the helpers recognise
// these by identity, and the slow path shows up as a tagged result.
Value bi_test_int(Vm&, std::vector<Value>& a, std::string&) {
    return make_string("slow int of " + a[0].to_text());
}
Value bi_test_floor(Vm&, std::vector<Value>& a, std::string&) {
    return make_string("slow floor of " + a[0].to_text());
}
Value bi_test_chars(Vm&, std::vector<Value>& a, std::string&) {
    // Wraps the whole argument instead of splitting it, so "ab" comes back as ["ab"] whenever this
    // native is really called.
    return make_list({a[0]});
}
// Echoes its arguments as a list, which shows how many values a call passed and whether a list was
// spread.
Value bi_args(Vm&, std::vector<Value>& a, std::string&) { return make_list(a); }

struct LangVm : TestVm {
    LangVm() {
        vm.register_native("int", 1, 1, bi_test_int);
        vm.register_native("floor", 1, 1, bi_test_floor);
        vm.register_native("chars", 1, 1, bi_test_chars);
        vm.register_native("args_of", 0, -1, bi_args);
    }
    // Output of a program that must succeed.
    std::string output(const std::string& src) {
        // One LangVm runs several programs in a test, so output from earlier ones has to go before
        // this run is compared.
        out.clear();
        RunResult r = run(src);
        // EXPECT rather than ASSERT, because ASSERT_TRUE needs a void function. After a failed run
        // the partial output is still returned.
        EXPECT_TRUE(r.ok) << r.error << "\n" << src;
        return joined();
    }
    // Unlike output(), this leaves `out` alone, so a later check on `out` covers everything
    // printed since it was last cleared.
    std::string failure(const std::string& src) {
        RunResult r = run(src);
        EXPECT_FALSE(r.ok) << src;
        return r.error;
    }
};

}  // namespace

TEST(TryCall, ArgumentForms) {
    LangVm t;
    // A list given as the sole argument is spread, so args_of receives 1 and 2. With a further
    // argument, as in the next case, the list stays whole.
    EXPECT_EQ(t.output("print(try_call(args_of, [1, 2]).value)\n"), "[1, 2]\n");
    EXPECT_EQ(t.output("print(try_call(args_of, [1, 2], 3).value)\n"), "[[1, 2], 3]\n");
    EXPECT_EQ(t.output("print(try_call(args_of).value)\n"), "[]\n");
    EXPECT_EQ(t.output("print(pcall(args_of, 5).value)\n"), "[5]\n");
}

TEST(TryCall, ResultMaps) {
    LangVm t;
    EXPECT_EQ(t.output("print(try_call(fn() { return 4 }))\n"), "{ok: true, value: 4}\n");
    EXPECT_EQ(t.output("let r = try_call(fn() {\n\n  error(\"boom\")\n})\nprint(r)\n"),
              "{ok: false, error: \"boom\", where: \"<fn> (line 3)\"}\n");
    // Arity, not-callable and depth errors are caught too.
    EXPECT_EQ(t.output("print(try_call(fn(a) { return a }).error)\n"),
              "<fn>() takes 1 argument(s), got 0\n");
    EXPECT_EQ(t.output("print(try_call(3).error)\n"),
              "cannot call a int -- only a function or a native is callable\n");
    // The same VM runs more programs after this one, so hitting the depth limit must leave it
    // usable.
    EXPECT_EQ(t.output("fn d() { return d() }\nprint(try_call(d).error)\n"),
              "call depth exceeded (runaway recursion?)\n");
    // A native that fails directly has no location of its own.
    EXPECT_EQ(t.output("try_call(fn() { error(\"x\") })\nprint(try_call(error, \"y\"))\n"),
              "{ok: false, error: \"y\", where: nil}\n");
}

TEST(TryCall, CallerContinuesAfterAFailure) {
    LangVm t;
    EXPECT_EQ(t.output("fn f() {\n  let a = 1\n\n\n\n\n  return a + nil\n}\n"
                       "let r = try_call(f)\nprint(r.where)\nprint(\"after\")\n"),
              "f (line 7)\nafter\n");
}

TEST(Errors, ErrorTexts) {
    LangVm t;
    // A message that is not a string is turned into text, and a call without arguments falls back
    // to "error".
    EXPECT_EQ(t.failure("error(42)\n"), "42");
    EXPECT_EQ(t.failure("error()\n"), "error");
    EXPECT_EQ(t.failure("panic([1])\n"), "[1]");
    // An empty message still raises rather than reading as success.
    EXPECT_EQ(t.failure("error(\"\")\nprint(\"not reached\")\n"), "error");
    // Nothing has cleared `out` in this test, so it being empty shows that the print after
    // error("") never ran.
    EXPECT_TRUE(t.out.empty());
}

TEST(Defer, OrderAndErrors) {
    LangVm t;
    // Cleanups run last in, first out, after the body but before the caller prints the returned 1.
    EXPECT_EQ(t.output("fn f() {\n  defer print(\"first\")\n  defer print(\"second\")\n  print(\"body\")\n  return 1\n}\nprint(f())\n"),
              "body\nsecond\nfirst\n1\n");
    // error("late") is registered last and so runs first. Its failure neither stops the remaining
    // cleanup from printing "a" nor replaces the body's error.
    EXPECT_EQ(t.output("fn f() {\n  defer print(\"a\")\n  defer error(\"late\")\n  error(\"body\")\n}\nprint(try_call(f).error)\n"),
              "a\nbody\n");
    // The body succeeds here, so a failing cleanup turns the call into a failure. "two" runs
    // first, and the first cleanup error is the one kept.
    EXPECT_EQ(t.output("fn f() {\n  defer error(\"one\")\n  defer error(\"two\")\n  return 3\n}\nprint(try_call(f).error)\n"),
              "in a deferred cleanup: two\n");
}

TEST(Defer, HiddenBuiltinsRefuseDirectUse) {
    LangVm t;
    // The number where a list belongs triggers the refusal. The last case passes a real list and
    // works.
    EXPECT_EQ(t.failure("__velth_defer(1, 2)\n"),
              "__velth_defer() is what `defer` compiles to; it is not called directly");
    EXPECT_EQ(t.failure("__velth_run_deferred(fn() { return 1 }, 2)\n"),
              "__velth_run_deferred() is what `defer` compiles to; it is not called directly");
    // Cleanups appended while cleanups run are reached as well.
    EXPECT_EQ(t.output("let l = []\n__velth_defer(l, fn() { __velth_defer(l, fn() { print(\"added\") }) })\n"
                       "print(__velth_run_deferred(fn() { return 9 }, l))\n"),
              "added\n9\n");
}

TEST(Assertions, Messages) {
    LangVm t;
    // assert() renders any message value, so 5 appears in its text. The assert_eq and assert_false
    // rows with a number as message ignore it and keep the default wording.
    struct {
        const char* src;
        const char* err;
    } failing[] = {
        {"assert(nil)", "assertion failed"},
        {"assert(false, 5)", "assertion failed: 5"},
        {"assert(false, \"why\")", "assertion failed: why"},
        {"assert_eq(1, 2, \"sum\")", "sum (got 1, expected 2)"},
        {"assert_eq(\"a\", \"b\")", "assert_eq failed: got \"a\", expected \"b\""},
        {"assert_eq(1, 2, 7)", "assert_eq failed: got 1, expected 2"},
        {"assert_ne([1], [1])", "assert_ne failed: values are equal ([1])"},
        {"assert_ne(1, 1, \"m\")", "m (values are equal: 1)"},
        {"assert_true(0 == 1)", "assert_true failed: condition is not true"},
        {"assert_true(nil, \"custom\")", "custom"},
        {"assert_false(1)", "assert_false failed: condition is not false"},
        {"assert_false(1, 2)", "assert_false failed: condition is not false"},
    };
    for (const auto& c : failing) EXPECT_EQ(t.failure(c.src), c.err) << c.src;
    // assert() hands back its first argument, here 0, while the others return true. The row also
    // fixes that 0 and "" count as true, and that 1 equals 1.0.
    EXPECT_EQ(t.output("print(assert(0), assert_eq(1, 1.0), assert_ne(1, 2), assert_true(\"\"), assert_false(nil))\n"),
              "0 true true true true\n");
}

TEST(LangValues, TypeReprStr) {
    LangVm t;
    EXPECT_EQ(t.output("print(type(1), type(1.5e0), type(\"s\"), type([]), type({}), type(print), type(7 / 2))\n"),
              "int real string list map native decimal\n");
    // str() leaves a top-level string bare, but strings inside a list are still quoted.
    EXPECT_EQ(t.output("print(repr(\"a\\tb\"), str(\"x\"), str([\"x\"]), str(nil))\n"),
              "\"a\\tb\" x [\"x\"] nil\n");
    std::string err;
    Value* type_fn = t.vm.get_global("type");
    Value a = t.vm.call(*type_fn, {make_int(1)}, err);
    Value b = t.vm.call(*type_fn, {make_int(2)}, err);
    // Compares object identity, not text: both calls must return the same string object. Holding
    // `a` and `b` together rules out a match through a reused address.
    EXPECT_EQ(a.object, b.object);
    Value* str_fn = t.vm.get_global("str");
    Value s = make_string("keep");
    EXPECT_EQ(t.vm.call(*str_fn, {s}, err).object, s.object);
    // The bytes include a zero and are not valid UTF-8, yet must pass through unchanged. The
    // expected string needs its explicit length of 3, or it would end at the zero.
    Value bytes = make_bytes({0xff, 0x00, 0xc3});
    EXPECT_EQ(t.vm.call(*str_fn, {bytes}, err).as_string(), std::string("\xff\0\xc3", 3));
}

TEST(LangValues, IsOkAndIsErr) {
    LangVm t;
    // is_ok() and is_err() go by the truth of the `ok` entry: 0 is ok, nil and false are errors. A
    // map without the key, or a value that is not a map, is neither.
    EXPECT_EQ(t.output("print(is_ok({ok: 0}), is_err({ok: nil}), is_ok({}), is_err({}), is_ok([]), "
                       "is_err(false), is_err({ok: false}), is_ok({ok: false}))\n"),
              "true true false false false false true false\n");
}

TEST(Situation, IsMainAndStopping) {
    LangVm t;
    EXPECT_EQ(t.output("print(is_main(), is_stopping(), should_stop())\n"), "true false false\n");
    t.vm.stop_flag = std::make_shared<uint8_t>(0);
    EXPECT_EQ(t.output("print(is_stopping())\n"), "false\n");
    *t.vm.stop_flag = 1;
    // A raised flag is only reported to the program; this run still finishes normally.
    EXPECT_EQ(t.output("print(is_stopping(), should_stop())\n"), "true true\n");
    t.vm.import_depth = 1;
    EXPECT_EQ(t.output("print(is_main())\n"), "false\n");
}

TEST(Helpers, DivThen) {
    LangVm t;
    EXPECT_EQ(t.output("print(int(7 / 2), floor(-7 / 2), floor(7 / 2), int(-7 / 2), floor(6 / -3))\n"),
              "3 -4 3 -3 -2\n");
    // Reals and a zero divisor take the division's own path.
    EXPECT_EQ(t.output("print(int(7.0 / 2))\n"), "slow int of 3.5\n");
    EXPECT_EQ(t.failure("int(1 / 0)\n"), "division by zero");
    // Once int names something else, that is what gets the quotient.
    EXPECT_EQ(t.output("int = fn(q) { return [q] }\nprint(int(7 / 2))\n"), "[3.5]\n");
    std::string err;
    Value r = t.vm.call(*t.vm.get_global("__div_then"),
                        {*t.vm.get_global("__native::floor"), make_int(INT64_MIN), make_int(-1)}, err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(r.to_text(), "slow floor of 9223372036854775808");
}

TEST(Helpers, IterCharsAndRangeBound) {
    LangVm t;
    std::string err;
    Value chars = *t.vm.get_global("chars");
    // For the native chars and a string, the result is a string with payload.u set to 1, not the
    // list that calling chars would give. Another callee, or an argument that is not a string,
    // gets an ordinary call.
    Value marked = t.vm.call(*t.vm.get_global("__iter_chars"), {chars, make_string("ab")}, err);
    EXPECT_EQ(marked.tag, ValueTag::String);
    EXPECT_EQ(marked.payload.u, 1u);
    Value other = t.vm.call(*t.vm.get_global("__iter_chars"),
                            {*t.vm.get_global("args_of"), make_string("ab")}, err);
    EXPECT_EQ(other.repr(), "[\"ab\"]");
    Value list_arg = t.vm.call(*t.vm.get_global("__iter_chars"), {chars, make_int(3)}, err);
    EXPECT_EQ(list_arg.repr(), "[3]");

    EXPECT_EQ(t.output("print(__range_bound(3.9), __range_bound(-3.9), __range_bound(7 / 2))\n"),
              "3 -3 3\n");
    EXPECT_EQ(t.failure("__range_bound(\"a\")\n"), "range() wants a number, got a string");
}

TEST(Helpers, Range) {
    LangVm t;
    // The end is excluded in both directions: 10, 7, 4, 1 stops because the next value, -2, is
    // past 0. A start beyond the end gives an empty list, and 1.9 is cut to 1.
    EXPECT_EQ(t.output("print(range(3), range(2, 5), range(5, 2), range(10, 0, -3), range(0, 10, 4), range(1.9, 3))\n"),
              "[0, 1, 2] [2, 3, 4] [] [10, 7, 4, 1] [0, 4, 8] [1, 2]\n");
    EXPECT_EQ(t.failure("range(0, 5, 0)\n"), "range() step cannot be zero");
    EXPECT_EQ(t.failure("range(0, 10000001)\n"), "range() of 10000001 is too large");
    EXPECT_EQ(t.failure("range(\"x\")\n"), "range() wants a number, got a string");
    // The end of `0..4` is excluded too, so the sum is 0 + 1 + 2 + 3 = 6.
    EXPECT_EQ(t.output("let n = 0\nfor i in 0..4 { n = n + i }\nprint(n)\n"), "6\n");
}

// These builtins end the process, so each program runs in a death test's child process with its
// own VM. The empty pattern matches any stderr text, leaving only the exit status checked.
TEST(ExitDeathTest, StatusAndOutput) {
    EXPECT_EXIT(
        {
            LangVm t;
            t.run("exit(3.9)\n");
        },
        testing::ExitedWithCode(3), "");
    // `true` gives status 0, not 1, so it is not converted as a number would be.
    EXPECT_EXIT(
        {
            LangVm t;
            t.run("exit(true)\n");
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            LangVm t;
            t.vm.capture_list = nullptr;
            t.run("die(\"bye\")\n");
        },
        testing::ExitedWithCode(0), "");
}
