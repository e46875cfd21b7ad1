// Every name the core registrar gives a Vm, with its arity, as scripts see it.
#include <gtest/gtest.h>

#include <sstream>

#include "support/script.h"

using namespace ovex::userland::velth;

namespace {

// One row drives both checks below: min and max are compared with the counts stored in the
// NativeObj, and arity_text builds the expected error from them.
struct Row {
    const char* name;
    int min, max;  // max -1: any
};

// The families this build registers, name by name.
const Row kRows[] = {
    {"print", 0, -1}, {"read_line", 0, 1}, {"eprint", 0, -1}, {"print_part", 0, -1}, {"var_dump", 0, -1},
    {"log_set_level", 1, 1}, {"log_get_level", 0, 0}, {"log_set_format", 1, 1}, {"log_get_format", 0, 0},
    {"log_debug", 1, 2}, {"log_info", 1, 2}, {"log_warn", 1, 2}, {"log_error", 1, 2},
    {"import", 1, 2}, {"module_file", 0, 0}, {"reload", 1, 1}, {"json_parse", 1, 1}, {"json_stringify", 1, 2},
    {"type", 1, 1}, {"str", 1, 1}, {"repr", 1, 1}, {"exit", 0, 1}, {"die", 0, 1}, {"__range_bound", 1, 1},
    {"__iter_chars", 2, 2}, {"is_main", 0, 0}, {"__div_then", 3, 3}, {"is_stopping", 0, 0},
    {"should_stop", 0, 0}, {"gc", 0, 0}, {"mem_stats", 0, 1}, {"alloc_count", 0, 0}, {"debugger", 0, 0},
    {"assert", 1, 2}, {"assert_eq", 2, 3}, {"assert_ne", 2, 3}, {"assert_true", 1, 2}, {"assert_false", 1, 2},
    {"try_call", 1, -1}, {"pcall", 1, -1}, {"__velth_defer", 2, 2}, {"__velth_run_deferred", 2, 2},
    {"error", 0, 1}, {"panic", 0, 1}, {"is_err", 1, 1}, {"is_ok", 1, 1},
};

// Rebuilds the Vm's whole arity message, since the tests compare it exactly. {"read_line", 0, 1}
// with 2 gives "read_line() takes 0-1 argument(s), got 2", and {"type", 1, 1} with 0 gives "type()
// takes 1 argument(s), got 0".
std::string arity_text(const Row& r, size_t got) {
    std::ostringstream s;
    s << r.name << "() takes " << r.min;
    if (r.max != r.min) {
        s << "-";
        // A max of -1 differs from any min in the table, so it reaches this branch and prints as
        // "0-any" or "1-any".
        if (r.max < 0) s << "any";
        else s << r.max;
    }
    s << " argument(s), got " << got;
    return s.str();
}

}  // namespace

TEST(CoreRegistration, EveryNameRefusesTooFewAndTooManyArguments) {
    velth_test::ScriptVm s;
    for (const Row& r : kRows) {
        Value* g = s.vm->get_global(r.name);
        // The fatal checks come first because g is dereferenced next, and native_obj() is only
        // meaningful once the tag is Native.
        ASSERT_NE(g, nullptr) << r.name;
        ASSERT_EQ(g->tag, ValueTag::Native) << r.name;
        // Each native must also be reachable under the "__native::" prefix; only its presence is
        // checked.
        ASSERT_NE(s.vm->get_global(std::string("__native::") + r.name), nullptr) << r.name;
        NativeObj* n = g->native_obj();
        EXPECT_EQ(n->min_args, r.min) << r.name;
        EXPECT_EQ(n->max_args, r.max) << r.name;
        // With a min of 0 there is no smaller count, and -1 cast to size_t would ask for a huge
        // vector.
        if (r.min > 0) {
            std::string err;
            s.vm->call(*g, std::vector<Value>(static_cast<size_t>(r.min - 1)), err);
            EXPECT_EQ(err, arity_text(r, static_cast<size_t>(r.min - 1))) << r.name;
        }
        // For a max of -1 the count would come out as 0, which print accepts, so there is no
        // refusal to test.
        if (r.max >= 0) {
            std::string err;
            s.vm->call(*g, std::vector<Value>(static_cast<size_t>(r.max + 1)), err);
            EXPECT_EQ(err, arity_text(r, static_cast<size_t>(r.max + 1))) << r.name;
        }
    }
}

TEST(CoreRegistration, GlobalsAndArgumentChecks) {
    auto r = velth_test::run_script(
        "print(PI, E, read_only, write_only, read_write, grant, all_rights, never, shared_mem, ram, persistent, "
        "current_generation)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "3.141592653589793 2.718281828459045 1 2 3 8 63 0 shared_mem ram persistent 1\n");

    // Error texts are compared whole. The pcall row fails on its argument count; the others pass a
    // legal count and fail on a type, the json_stringify row on its second argument.
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"log_error(42)", "log_error() wants a string, got a int"},
        {"json_parse(nil)", "json_parse() wants a string, got a nil"},
        {"json_stringify(1, true)", "json_stringify() wants a number, got a bool"},
        {"read_line(5)", "read_line() wants a string for the prompt, got a int"},
        {"pcall()", "pcall() takes 1-any argument(s), got 0"},
    };
    for (const auto& c : cases) {
        auto res = velth_test::run_script(c.source);
        EXPECT_FALSE(res.ok) << c.source;
        EXPECT_EQ(res.error, c.error) << c.source;
    }
    // -1 means the value has no script parameters to count, as for an int or the native print,
    // while 0 is a real function that takes none.
    EXPECT_EQ(fn_param_count(make_int(1)), -1);
    velth_test::ScriptVm s;
    ASSERT_TRUE(s.run("fn two(a, b) { return a }\nlet none = fn() { }\n").ok);
    EXPECT_EQ(fn_param_count(*s.vm->get_global("two")), 2);
    EXPECT_EQ(fn_param_count(*s.vm->get_global("none")), 0);
    EXPECT_EQ(fn_param_count(*s.vm->get_global("print")), -1);
}

TEST(Console, PrintPartAndVarDump) {
    auto r = velth_test::run_script(
        "print(\"a\", 1, nil, true)\nprint()\nprint_part(\"a\")\nprint_part(\"b\")\nprint(\"c\")\n"
        "var_dump([1, [2]])\nvar_dump({\"a\": [1]})\nvar_dump(nil, \"h\xc3\xa9\", 1.5, 1.5e0, [])\nvar_dump()\n"
        "print(read_line(), read_line(nil))\n");
    ASSERT_TRUE(r.ok) << r.error;
    // print_part adds no newline, so "a", "b" and "c" share a line. string(3) counts bytes: one
    // for h, two for é. 1.5 is a decimal but 1.5e0 a float, and var_dump() with no argument prints
    // nothing.
    EXPECT_EQ(r.out(),
              "a 1 nil true\n\nabc\n"
              "array(2) {\n  [0]=>\n  int(1)\n  [1]=>\n  array(1) {\n    [0]=>\n    int(2)\n  }\n}\n"
              "map(1) {\n  [\"a\"]=>\n  array(1) {\n    [0]=>\n    int(1)\n  }\n}\n"
              "NULL\nstring(3) \"h\xc3\xa9\"\ndecimal(1.5)\nfloat(1.5)\narray(0) {\n}\n"
              "nil nil\n");
}

// When the dump meets the list it is already inside, it prints array(...) instead of descending
// again, which would never end.
TEST(Console, VarDumpOfASelfHoldingListStops) {
    auto r = velth_test::run_script("let a = [1]\na[0] = a\nvar_dump(a)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "array(1) {\n  [0]=>\n  array(...)\n}\n");
}
