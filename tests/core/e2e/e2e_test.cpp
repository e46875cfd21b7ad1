// Source to result: programs compiled and run in a Vm with the language's
// own builtins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compiler/compile.h"
#include "core/lang/lang_builtins.h"
#include "core/vm/vm.h"

namespace {

using namespace ovex::userland::velth;

std::vector<std::string>* g_emitted = nullptr;

// emit(v): records the value's repr so programs can show what ran, in order.
Value bi_emit(Vm&, std::vector<Value>& args, std::string&) {
    if (g_emitted) g_emitted->push_back(args.empty() ? "nil" : args[0].repr());
    return Value();
}

// Stand-ins for int and chars that fail when called: the hidden helpers
// answer int(a / b) and `for c in chars(s)` themselves, so reaching these
// means the compiler wrote a plain call.
Value bi_must_not_run(Vm&, std::vector<Value>&, std::string& err) {
    err = "called directly";
    return Value();
}

struct Outcome {
    bool ok = false;
    std::string value;  // repr of the program's result
    std::string error;
    std::vector<std::string> emitted;
};

Outcome run_program(const std::string& src) {
    Outcome out;
    CompileResult c = compile(src, "t.vl", true);
    if (!c.errors.empty()) {
        out.error = "compile: " + format_compile_error(c.errors[0], src, "t.vl");
        return out;
    }
    Vm vm;
    register_language_builtins(vm);
    vm.register_native("emit", 0, 1, bi_emit);
    vm.register_native("int", 1, 1, bi_must_not_run);
    vm.register_native("chars", 1, 1, bi_must_not_run);
    g_emitted = &out.emitted;
    RunResult r = vm.run(c);
    g_emitted = nullptr;
    out.ok = r.ok;
    out.value = r.value.repr();
    out.error = r.error;
    return out;
}

struct Case {
    const char* name;
    const char* src;
    const char* value;
};

TEST(EndToEnd, ResultsOfPrograms) {
    const Case cases[] = {
        {"precedence", "1 + 2 * 3 - 4 % 3", "6"},
        {"keep last after let", "let a = 1\na + 2", "3"},
        {"program ending in let", "let a = 1", "nil"},
        {"nil coalescing", "[nil ?? 5, 0 ?? 5, false ?? 5]", "[5, 0, false]"},
        {"short circuit", "let n = 0\nfn bump() { n = n + 1; return true }\nfalse and bump()\ntrue or bump()\nn",
         "0"},
        {"conditional", "[1 < 2 ? \"y\" : \"n\", nil ? 1 : 2]", "[\"y\", 2]"},
        {"int of a quotient", "[int(7 / 2), int(-7 / 2)]", "[3, -3]"},
        {"range loop", "let r = []\nfor i in 0..3 { r = [...r, i] }\nr", "[0, 1, 2]"},
        {"empty range", "let r = []\nfor i in 3..3 { r = [...r, i] }\nr", "[]"},
        {"bounds evaluated once", "let n = 3\nlet r = []\nfor i in 0..n { n = 10; r = [...r, i] }\nr", "[0, 1, 2]"},
        {"assigning the loop variable", "let r = []\nfor i in 0..3 { r = [...r, i]; i = 100 }\nr", "[0, 1, 2]"},
        {"continue advances", "let r = []\nfor i in 0..5 { if i % 2 == 0 { continue }\n r = [...r, i] }\nr",
         "[1, 3]"},
        {"break pops block locals",
         "fn f() {\n let before = \"b\"\n for x in [1, 2, 3] {\n  let a = x\n  { let b = a\n   if b == 2 { break } }\n }\n "
         "let after = \"a\"\n return [before, after]\n}\nf()",
         "[\"b\", \"a\"]"},
        {"while with break and continue",
         "let i = 0\nlet s = 0\nwhile true {\n i += 1\n if i > 6 { break }\n if i % 3 == 0 { continue }\n s += i\n}\ns",
         "12"},
        {"list iteration", "let s = 0\nfor x in [1, 2, 3] { s += x }\ns", "6"},
        {"chars", "let r = []\nfor c in chars(\"ab\") { r = [...r, c] }\nr", "[\"a\", \"b\"]"},
        {"closures share a variable",
         "fn mk() { let n = 0\n let inc = fn() { n += 1; return n }\n let get = fn() { return n }\n return [inc, get] }\n"
         "let p = mk()\np[0]()\np[0]()\np[1]()",
         "2"},
        {"closure two levels deep", "fn o(a) { return fn() { return fn() { return a * 2 } } }\no(21)()()", "42"},
        {"captured block local closes", "let fs = []\nfor i in 0..3 { let j = i * 10\n fs = [...fs, fn() { return j }] }\n"
         "[fs[0](), fs[1](), fs[2]()]",
         "[0, 10, 20]"},
        {"destructuring in a function", "fn f() { let [a, b] = [1, 2]\n let {x, y: z} = {x: 3, y: 4}\n return [a, b, x, z] }\nf()",
         "[1, 2, 3, 4]"},
        {"destructuring globals", "let [a, b] = [5, 6]\nlet {k} = {k: 7}\n[a, b, k]", "[5, 6, 7]"},
        {"compound index and field", "let m = {n: 1, l: [1, 2]}\nm.n += 4\nm.l[1] *= 10\n[m.n, m.l]", "[5, [1, 20]]"},
        {"spread arguments", "fn f(a, b, c) { return a * 100 + b * 10 + c }\nlet xs = [2, 3]\nf(1, ...xs)", "123"},
        {"spread list", "let xs = [2, 3]\n[1, ...xs, 4, ...[]]", "[1, 2, 3, 4]"},
        {"named arguments", "fn f(a, opts) { return [a, opts.k] }\nf(1, k = 2)", "[1, 2]"},
        {"match value", "fn k(v) { return match v { 1, 2 => \"small\", 3 => \"three\", _ => \"big\" } }\n[k(2), k(3), k(9)]",
         "[\"small\", \"three\", \"big\"]"},
        {"match without a hit", "match 5 { 1 => 2 }", "nil"},
        {"statement match", "let r = []\nmatch 2 {\n 1 => { r = [...r, \"one\"] }\n 2 => { r = [...r, \"two\"] }\n}\nr",
         "[\"two\"]"},
        {"statement match as the last statement", "match 1 { 1 => { let x = 5 } }", "nil"},
        {"formatted string", "let n = 4\nf\"n={n} next={n + 1}{{}}\"", "\"n=4 next=5{}\""},
        {"map keys", "let m = {if: 1, \"a b\": 2, 7: 3}\n[m[\"if\"], m[\"a b\"], m[\"7\"]]", "[1, 2, 3]"},
        {"optional field", "let m = nil\nm?.x", "nil"},
        {"named function value", "fn twice(x) { return x * 2 }\ntwice(twice(3))", "12"},
        {"decimal literal", "0.1 + 0.2 == 0.3", "true"},
        // An equal literal with other places must not lend its places.
        {"decimal literals keep their places", "[1.50, 1.5 * 1.5, 1.5 - 1.5]", "[1.50, 2.25, 0.0]"},
        {"real literal", "1.5e0 * 2e0", "3.0"},
        {"bit operators", "[6 & 3, 6 | 3, 6 ^ 3, ~0, 1 << 4, 256 >> 4]", "[2, 7, 5, -1, 16, 16]"},
    };
    for (const Case& c : cases) {
        Outcome r = run_program(c.src);
        EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_EQ(r.value, c.value) << c.name;
    }
}

TEST(EndToEnd, DeferredCallsRunLastFirstAfterTheBody) {
    Outcome r = run_program("fn f() {\n defer emit(1)\n defer { emit(2) }\n emit(0)\n return 9\n}\nlet v = f()\nemit(v)\nv");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.emitted, (std::vector<std::string>{"0", "2", "1", "9"}));
}

TEST(EndToEnd, RunTimeErrorsCarryTheirPosition) {
    CompileResult c = compile("let a = 1\nlet b = a + nil", "t.vl", false);
    ASSERT_TRUE(c.errors.empty());
    Vm vm;
    register_language_builtins(vm);
    RunResult r = vm.run(c);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.line, 2);
    EXPECT_EQ(r.column, 11);
}

}  // namespace
