// Sandboxed machines: what crosses, what the sandbox keeps, and budgets
// that hold even against code that rebinds the JSON functions.
#include <gtest/gtest.h>

#include "core/compiler/compile.h"
#include "core/vm/vm.h"
#include "stdlib/stdlib_builtins.h"

using namespace ovex::userland::velth;

namespace {

// Feeds short scripts to a new Vm and compares the text that comes back with what is expected. The
// helper registers the core builtins, points capture_list at a local list before running, then
// joins the captured lines and puts a runtime error last as "error: ...". A script that fails to
// compile never runs and comes back as "compile: " plus its first message. Because a Vm lives for
// one script only, no globals pass from row to row. The tests look at results solely through this
// text, so printed output and errors are checked together and in order.
std::string run(const std::string& source) {
    Vm vm;
    register_core_builtins(vm);
    std::vector<std::string> lines;
    vm.capture_list = &lines;
    auto compiled = compile(source, "m", false);
    if (!compiled.fn) return "compile: " + compiled.errors.at(0).message;
    auto r = vm.run(compiled);
    std::string out;
    for (auto& l : lines) out += l + "\n";
    if (!r.ok) out += "error: " + r.error + "\n";
    return out;
}

}  // namespace

// Step limits can be given to machine_new, as a plain number or as {"steps": n}, and again in a
// call, where the call's own number wins: a machine made with 5 and called with 10 reports "step
// limit of 10 reached". That same row then sets an input and calls g, which shows that a machine
// still answers after one of its calls ran out of steps.
TEST(Machines, Rows) {
    struct Row {
        const char* script;
        const char* out;
    } rows[] = {
        {R"(print(velth_try("fn f(a, b) { return a + b }", "f", [2, 3])))",
         R"({ok: true, value: 5, error: ""})"},
        {R"(print(starts_with(velth_try("fn f( {", "f", [])["error"], "did not compile; line ")))", "true"},
        {R"(print(velth_try("let x = 1", "print", [])["error"]))", "no function named print"},
        {R"(print(velth_try("fn f() { return read_file(\"x\") }", "f", [])["error"]))",
         "'read_file' is not defined"},
        {R"(print(velth_try("fn f() { while true { } }", "f", [], 1000)["error"]))", "step limit of 1000 reached"},
        {R"(velth_try(1, "f", []))", "error: velth_try() wants the source as a string, got a int"},
        {R"(velth_try("", "f", [], 0))", "error: velth_try(): steps is a whole number above 0"},
        {R"(let r = velth_try("fn f() { return {\"a\": [1, 2]} }", "f", [])
print(r["value"]["a"][1]))",
         "2"},
        {R"(machine_new("let x = 1", {"steps": 0}))", "error: machine_new(): steps is a whole number above 0"},
        {R"(machine_new("let x = "))", "error: machine_new(): the program did not compile; line 1: "},
        {R"(machine_new("let x = 1\nlet y = nope"))",
         "error: machine_new(): the program stopped at line 2: 'nope' is not defined"},
        {R"(let m = machine_new("fn f() { while true { } }\nfn g() { return io_get(\"n\") }", 5)
let r = machine_call(m, "f", [], 10)
print(r["ok"], r["error"])
machine_set(m, "n", 7)
print(machine_call(m, "g", [])["value"]))",
         "false line 1: step limit of 10 reached\n7"},
        {R"(let m = machine_new("fn f() { while true { } }", {"steps": 5000})
print(machine_call(m, "f", [])["error"]))",
         "line 1: step limit of 5000 reached"},
        {R"(let m = machine_new("print(\"top\")\nfn f(x) { print(x)\nreturn x * 2 }")
let r = machine_call(m, "f", [21])
print(r["value"], r["printed"]))",
         "42 [\"21\"]"},
        {R"(let m = machine_new("fn f() { io_set(\"b\", 1)\nio_set(\"a\", \"x\") }")
machine_call(m, "f", [])
print(machine_outputs(m)))",
         R"({a: "x", b: 1})"},
        {R"(let m = machine_new("")
machine_set(m, "d", [1]))",
         "error: machine_set(): an input is nil, a bool, a number or a string, not a list"},
        {R"(let m = machine_new("")
machine_set(m, "d", decimal("1.5")))",
         "error: machine_set(): an input is nil, a bool, a number or a string, not a decimal"},
        {R"(machine_call(1, "f", []))", "error: machine_call() wants a machine (machine_new)"},
        {R"(io_get("x"))", "error: 'io_get' is not defined"},
        {R"(let m = machine_new("fn f() { return io_get(\"never\") }")
print(machine_call(m, "f", [])["value"]))",
         "nil"},
    };
    for (const auto& r : rows) {
        const std::string got = run(r.script);
        const std::string want = std::string(r.out) + "\n";
        if (want.back() == '\n' && std::string(r.out).back() == ' ')
            EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << r.script;
        else
            EXPECT_EQ(got, want) << r.script;
    }
}

// Code in the machine that rebinds the JSON functions runs under the call's
// budget, so it cannot hang its caller.
TEST(Machines, RebindingJsonStaysWithinTheBudget) {
    // The three scripts reach the rebound functions at different points. Here f itself only
    // returns 1, and the loop is met when its result is turned into JSON; json_parse is met before
    // f runs, even though the argument list is empty.
    EXPECT_EQ(run(R"(
let m = machine_new("fn json_stringify(v) { while true { } }\nfn f() { return 1 }")
let r = machine_call(m, "f", [], 10000)
print(r["ok"], r["error"])
let p = machine_new("fn json_parse(t) { while true { } }\nfn f() { return 1 }")
print(machine_call(p, "f", [], 10000)["error"])
print(velth_try("fn json_stringify(v) { while true { } }\nfn f() { return 1 }", "f", [], 10000)["error"])
)"),
              "false the result is not JSON data: step limit of 10000 reached\n"
              "the arguments did not cross: step limit of 10000 reached\n"
              "the result is not JSON data: step limit of 10000 reached\n");
}
