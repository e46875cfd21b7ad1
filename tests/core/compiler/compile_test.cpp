// The compile entry: stages, error limits and the printed error text.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/compiler/compile.h"
#include "core/compiler/parser.h"
#include "core/vm/bytecode.h"
#include "tree_dump.h"

namespace {

using namespace ovex::userland::velth;

std::string first_error(const std::string& src) {
    CompileResult r = compile(src, "", false);
    if (r.errors.empty()) return "";
    return std::to_string(r.errors[0].line) + ":" + std::to_string(r.errors[0].column) + " " + r.errors[0].message;
}

TEST(Compile, EmptySourceAndNames) {
    CompileResult r = compile("", "", false);
    ASSERT_TRUE(r.errors.empty());
    ASSERT_TRUE(r.fn);
    EXPECT_EQ(r.fn->name, "<script>");
    ASSERT_EQ(r.fn->code.size(), 2u);
    EXPECT_EQ(r.fn->code[0], static_cast<uint8_t>(Opcode::NIL));
    EXPECT_EQ(r.fn->code[1], static_cast<uint8_t>(Opcode::RET));
    EXPECT_EQ(r.fn->lines, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(r.fn->columns, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(compile("x = 1", "main.vl", false).fn->name, "main.vl");
}

// A leading UTF-8 byte-order mark (as Windows editors write) is skipped,
// and line 1's columns count from after it; anywhere else it is an error.
TEST(Compile, LeadingByteOrderMark) {
    const std::string bom = "\xEF\xBB\xBF";
    CompileResult r = compile(bom + "print(\"bom ok\")\n", "bom.vl", false);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(r.fn);
    EXPECT_EQ(first_error(bom + "x = @"), "1:5 unexpected character '@'");
    EXPECT_EQ(first_error(bom), "");
    EXPECT_NE(first_error(bom + bom + "x = 1"), "");
    EXPECT_NE(first_error("x = 1\n" + bom + "y = 2"), "");
}

TEST(Compile, StagesStopAtTheFirstThatFails) {
    // A lexer error is the only error, even with parse faults before it.
    CompileResult r = compile("let = 1\nx = @", "", false);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].message, "unexpected character '@'");
    EXPECT_FALSE(r.fn);
    // Parse errors stop before generation (the break would be an error too).
    r = compile("let = 1\nbreak", "", false);
    ASSERT_EQ(r.errors.size(), 1u);
    // Generator errors alone still give no function.
    r = compile("break", "", false);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_FALSE(r.fn);
}

TEST(Compile, GeneratorErrors) {
    struct Case {
        const char* src;
        const char* expected;
    } cases[] = {
        {"return 1", "1:1 return outside a function"},
        {"if x { return }", "1:8 return outside a function"},
        {"break", "1:1 break outside a loop"},
        {"fn f() { continue }", "1:10 continue outside a loop"},
        {"while x { f = fn() { break } }", "1:22 break outside a loop"},
        {"x = 9999999999999999999999999999999999999999",
         "1:5 9999999999999999999999999999999999999999 is too large for an exact number (38 digits); write it "
         "with an exponent (9e39) for a real"},
        {"x = 123456789012345678901234567890123456789.5",
         "1:5 123456789012345678901234567890123456789.5 is too large for an exact number (38 digits); write it "
         "with an exponent (1e38) for a real"},
    };
    for (const auto& c : cases) EXPECT_EQ(first_error(c.src), c.expected) << c.src;
    // Inside a function literal a return is fine, also at the top level.
    EXPECT_EQ(first_error("f = fn() { return 1 }"), "");
}

TEST(Compile, Limits) {
    auto args = [](int n) {
        std::string s = "f(";
        for (int i = 0; i < n; ++i) s += (i ? ",0" : "0");
        return s + ")";
    };
    EXPECT_EQ(first_error(args(255)), "");
    EXPECT_EQ(first_error(args(256)), "1:1 more than 255 arguments");

    auto locals = [](int n) {
        std::string s = "fn f() {\n";
        for (int i = 0; i < n; ++i) s += "let v" + std::to_string(i) + " = 0\n";
        return s + "}";
    };
    // Slot 0 and the named locals share 255 slots.
    EXPECT_EQ(first_error(locals(254)), "");
    EXPECT_EQ(first_error(locals(255)), "256:0 too many locals in one function");

    auto list = [](int n) {
        std::string s = "x = [";
        for (int i = 0; i < n; ++i) s += (i ? ",0" : "0");
        return s + "]";
    };
    EXPECT_EQ(first_error(list(65536)), "1:5 list literal longer than 65535");
    EXPECT_EQ(first_error(list(65535)), "");

    // Each distinct int is a constant, and so is the name x: 65536 fit, the
    // next is refused.
    auto ints = [](int from, int to) {
        std::string s = "[";
        for (int i = from; i < to; ++i) s += (i > from ? "," : "") + std::to_string(i);
        return s + "]";
    };
    EXPECT_EQ(first_error("x = [" + ints(0, 40000) + "," + ints(40000, 65535) + "]"), "");
    CompileResult r = compile("x = [" + ints(0, 40000) + "," + ints(40000, 65537) + "]", "", false);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors[0].message, "more than 65536 distinct constants in one function");
    EXPECT_EQ(first_error("x = [" + ints(0, 40000) + "," + ints(40000, 65536) + "]"),
              "1:3 too many names in one function");
}

TEST(Compile, UpvalueTableLimit) {
    // Three functions of 200 locals each around one that uses all 600.
    std::string src = "fn a() {\n";
    for (int i = 0; i < 200; ++i) src += "let a" + std::to_string(i) + " = 0\n";
    src += "fn b() {\n";
    for (int i = 0; i < 200; ++i) src += "let b" + std::to_string(i) + " = 0\n";
    src += "g = fn() { return [";
    for (int i = 0; i < 200; ++i) src += "a" + std::to_string(i) + ",";
    for (int i = 0; i < 200; ++i) src += (i ? ",b" : "b") + std::to_string(i);
    src += "] }\n}\n}";
    CompileResult r = compile(src, "", false);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors[0].message, "a function uses more than 255 variables of the functions around it");
}

TEST(Compile, ErrorsAreCappedAtTwelve) {
    std::string src;
    for (int i = 0; i < 30; ++i) src += "break\n";
    CompileResult r = compile(src, "", false);
    EXPECT_EQ(r.errors.size(), 12u);
    std::string fs;
    for (int i = 0; i < 30; ++i) fs += "x = f\"{ }\"\n";
    EXPECT_EQ(compile(fs, "", false).errors.size(), 12u);
}

TEST(Compile, NestingLimitThroughTheWholeCompiler) {
    auto blocks = [](int n) { return std::string(n, '{') + std::string(n, '}'); };
    CompileResult ok = compile(blocks(1000), "", false);
    EXPECT_TRUE(ok.errors.empty());
    EXPECT_TRUE(ok.fn);
    CompileResult deep = compile(blocks(1001), "", false);
    ASSERT_EQ(deep.errors.size(), 1u);
    EXPECT_EQ(deep.errors[0].message, "the code is nested too deeply (more than 1000 levels)");
    // Deep but legal code also generates without trouble.
    std::string lists = "x = " + std::string(900, '[') + std::string(900, ']');
    EXPECT_TRUE(compile(lists, "", false).errors.empty());
    // A long formatted string is a long chain, not deep nesting.
    std::string fs = "x = f\"";
    for (int i = 0; i < 100000; ++i) fs += "{a}";
    EXPECT_TRUE(compile(fs + "\"", "", false).errors.empty());
}

TEST(Compile, NativeDeclarations) {
    allow_native_code(1, 1);
    CompileResult r = compile("\n  native fn f() { }", "", false);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].line, 2);
    EXPECT_EQ(r.errors[0].column, 3);
    EXPECT_EQ(r.errors[0].message,
              "native fn needs x86-64 (Linux, macOS, QNX) or AArch64 (Linux, macOS); Windows is not done");
    allow_native_code(0, 0);
    r = compile("extern fn f(x)", "", false);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].message, "native fn is not available here: the host has not turned native code on");
}

TEST(Compile, SeparateCallsOnSeparateThreads) {
    // Nested formatted strings use per-thread bookkeeping; concurrent
    // compilations must not see each other's.
    const std::string src = "fn f(a) { return f\"<{f'{a}-{a + 1}'}>\" }\nx = f\"{f(1)}:{f(2)}\"";
    CompileResult alone = compile(src, "", false);
    ASSERT_TRUE(alone.errors.empty());
    const std::string expected = disassemble(*alone.fn);
    std::vector<std::string> listings(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < listings.size(); ++t)
        threads.emplace_back([&, t] {
            std::string last;
            for (int i = 0; i < 50; ++i) {
                CompileResult r = compile(src, "", false);
                last = r.errors.empty() ? disassemble(*r.fn) : r.errors[0].message;
            }
            listings[t] = last;
        });
    for (auto& th : threads) th.join();
    for (const auto& l : listings) EXPECT_EQ(l, expected);
}

TEST(CompileErrorText, SourceAndCaretLines) {
    std::string src = "a = 1\nb = 2\n    oops\n";
    EXPECT_EQ(format_compile_error({3, 5, "bad thing"}, src, "main.vl"),
              "main.vl:3:5: bad thing\n    oops\n    ^\n");
    // Tabs stay tabs so the caret lines up in a terminal.
    EXPECT_EQ(format_compile_error({1, 4, "m"}, "\t\tx y", ""), "1:4: m\n\t\tx y\n\t\t ^\n");
    // A carriage return at the end of the line is dropped.
    EXPECT_EQ(format_compile_error({1, 2, "m"}, "ab\r\ncd", "s"), "s:1:2: m\nab\n ^\n");
    // No column: no source line. Beyond the text: only the first line.
    EXPECT_EQ(format_compile_error({2, 0, "m"}, src, "s"), "s:2: m\n");
    EXPECT_EQ(format_compile_error({9, 1, "m"}, src, "s"), "s:9:1: m\n");
    EXPECT_EQ(format_compile_error({0, 0, "jump too far"}, src, ""), "0: jump too far\n");
    // A column past the end of the line puts the caret just after it.
    EXPECT_EQ(format_compile_error({1, 40, "m"}, "ab", ""), "1:40: m\nab\n  ^\n");
}

TEST(CompileErrorText, RealErrorsPrintAsTheUserSeesThem) {
    std::string src = "fn main() {\n\tif x y\n}\n";
    CompileResult r = compile(src, "app.vl", false);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(format_compile_error(r.errors[0], src, "app.vl"),
              "app.vl:2:7: expected '{' after the condition, found name\n\tif x y\n\t     ^\n");
}

}  // namespace
