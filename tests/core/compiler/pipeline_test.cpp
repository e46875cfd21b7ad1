// compile() reads tokens as the parse needs them and generates each
// top-level statement as soon as it is parsed. Its result must be what the
// stages give run one after the other over whole lists: the token list, then
// the tree, then the code. The reference below runs them that way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compiler/codegen.h"
#include "core/compiler/compile.h"
#include "core/compiler/parser.h"
#include "core/vm/bytecode.h"

namespace {

using namespace ovex::userland::velth;

CompileResult staged(std::string_view source, bool keep_last) {
    CompileResult result;
    std::vector<Token> tokens = lex(source);
    for (const Token& t : tokens)
        if (t.kind == TK_ERROR) result.errors.push_back({t.line, t.column, t.text});
    if (!result.errors.empty()) return result;
    StmtList program;
    {
        Parser parser(tokens, &result.errors);
        program = parser.parse_program();
    }
    if (!result.errors.empty()) return result;
    CodeGen gen(&result.errors);
    std::shared_ptr<FnObj> fn = gen.generate(program, keep_last);
    if (!result.errors.empty()) return result;
    fn->name = "t.vl";
    result.fn = std::move(fn);
    return result;
}

// Everything a function carries that the compiler writes, nested functions
// included: the listing, both position tables and the local ranges.
void describe(const FnObj& fn, std::string& out) {
    out += disassemble(fn);
    for (size_t i = 0; i < fn.code.size(); ++i)
        out += std::to_string(fn.lines[i]) + ":" + std::to_string(fn.columns[i]) + " ";
    out += "\nslots " + std::to_string(fn.slot_count) + "\n";
    for (const LocalRange& r : fn.local_ranges)
        out += r.name + "@" + std::to_string(r.slot) + "[" + std::to_string(r.start) + "," + std::to_string(r.end) + ") ";
    for (size_t i = 0; i < fn.upvalue_index.size(); ++i)
        out += "up" + std::to_string(fn.upvalue_is_local[i]) + "/" + std::to_string(fn.upvalue_index[i]) + " ";
    out += "\n";
    for (const Value& v : fn.constants)
        if (v.tag == ValueTag::Fn) describe(*v.fn_obj(), out);
}

std::string describe(const CompileResult& r) {
    std::string out;
    for (const CompileError& e : r.errors)
        out += std::to_string(e.line) + ":" + std::to_string(e.column) + " " + e.message + "\n";
    if (r.fn) describe(*r.fn, out);
    return out;
}

TEST(CompilePipeline, SameResultAsTheStagesRunWhole) {
    std::string many_functions;
    for (int i = 0; i < 40; ++i)
        many_functions += "fn f" + std::to_string(i) + "(a) {\n  let x = [a, " + std::to_string(i) +
                          "]\n  for i in 0..3 { x[0] += i }\n  return {k: x}\n}\n";
    const std::string blank_lines(300, '\n');
    const std::string cases[] = {
        "",
        "\n\n  \n",
        "let a = 1\na + 2",
        "x = 1; y = 2; x + y",
        "match 3 { 3 => { print(1) } _ => 0 }",
        "let v = match 2 { 1 => \"a\", _ => \"b\" }\nv",
        many_functions,
        many_functions + "f3(1)",
        // An else many lines below its if; an if with nothing after it.
        "if a { b() }" + blank_lines + "else { c() }\nd()",
        "if a { b() }" + blank_lines + "d()",
        "if a { b() }" + blank_lines,
        // A construction call whose brace stands far below the name.
        "let p = Point" + blank_lines + "{ x: 1 }",
        "f\"{a} and {b:>4}\" + g\"x\"",
        "fn g() { defer close(h)\n work() }\ng()",
        "entity E { n: 1, on tick() { this.n += 1 } }",
        // Errors: lexer errors win over everything before them; parse errors
        // over generator errors, wherever each stands.
        "let = 1\nx = @",
        many_functions + "let = 1\n" + many_functions + "y = 0x",
        "break\n" + many_functions + "let ok = )",
        "break\n" + many_functions + "return 1",
        "return 1\nlet ok = (",
        "x = ) let y = ]\nz = \"open",
        "fn f() { x = ) }\ng()",
        std::string(1100, '[') + "\n" + many_functions,
        std::string(1100, '(') + "\n" + many_functions + "q = `",
        "a = 1\n" + std::string(1100, '-') + "1",
        "native fn f() { }\nf()",
        "extern fn f(a)\nf()",
    };
    for (const std::string& src : cases) {
        for (bool keep_last : {false, true}) {
            CompileResult want = staged(src, keep_last);
            CompileResult got = compile(src, "t.vl", keep_last);
            EXPECT_EQ(describe(got), describe(want)) << src.substr(0, 200) << (keep_last ? " (keep last)" : "");
        }
    }
}

// The parser's window of tokens is trimmed as it goes; a statement whose
// error stands thousands of tokens in must still point at the right place.
TEST(CompilePipeline, ErrorsFarIntoALongStatement) {
    std::string src = "let x = [";
    for (int i = 0; i < 5000; ++i) src += std::to_string(i) + ",\n";
    src += ")]\n";
    CompileResult want = staged(src, false);
    CompileResult got = compile(src, "t.vl", false);
    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_EQ(describe(got), describe(want));
    EXPECT_EQ(got.errors[0].line, 5001);
}

}  // namespace

namespace {

std::string tagged(char tag, const std::string& text) {
    std::string out(1, tag);
    out += text;
    return out;
}

// Constants are found by a scan while a function's table is short and by
// per-kind indexes once it is long; across that change every literal must
// still get the first entry that holds it, in the order first written.
TEST(CompilePipeline, ConstantTableAcrossTheScanLimit) {
    std::string src = "let v = [";
    std::vector<std::string> expected;  // tag letter and text, first occurrences
    for (int i = 0; i < 150; ++i) {
        int k = (i * 7) % 53;
        std::string lit, key;
        switch (k % 3) {
            case 0: lit = std::to_string(k); key = tagged('i', lit); break;
            case 1: lit = "\"s" + std::to_string(k) + "\""; key = tagged('s', tagged('s', std::to_string(k))); break;
            default: lit = std::to_string(k) + "e0"; key = tagged('r', std::to_string(k)); break;
        }
        src += lit + ", ";
        bool seen = false;
        for (const std::string& e : expected) seen = seen || e == key;
        if (!seen) expected.push_back(key);
    }
    src += "v0]\n";
    expected.push_back("sv0");  // the global read inside the list
    expected.push_back("sv");   // the name declared
    CompileResult r = compile(src, "t.vl", false);
    ASSERT_TRUE(r.errors.empty());
    std::vector<std::string> table;
    for (const Value& c : r.fn->constants) {
        if (c.tag == ValueTag::Int) table.push_back(tagged('i', std::to_string(c.as_int())));
        else if (c.tag == ValueTag::String) table.push_back(tagged('s', c.as_string()));
        else if (c.tag == ValueTag::Real) table.push_back(tagged('r', std::to_string(static_cast<int>(c.as_real()))));
        else table.push_back("?");
    }
    EXPECT_EQ(table, expected);
}

}  // namespace
