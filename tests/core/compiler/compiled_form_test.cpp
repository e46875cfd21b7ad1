// Compiled trees written as bytes and read back must be the same trees, and
// bytes that are cut short or not a tree must be refused, never misread.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/compiler/compile.h"
#include "core/compiler/compiled_form.h"
#include "core/decimal/decimal.h"
#include "core/vm/bytecode.h"
#include "stdlib/modules.h"
#include "support/run_process.h"

namespace {

using namespace ovex::userland::velth;

// Everything the compiler writes into a function, nested ones included; the
// constants by same_constant, which tells 1.5 from 1.50 and -0.0 from 0.0.
void expect_same(const FnObj& a, const FnObj& b) {
    for (const FnObj* f : {&a, &b}) {
        f->read_constants();
        f->read_positions();
    }
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.source_name, b.source_name);
    EXPECT_EQ(a.param_count, b.param_count);
    EXPECT_EQ(a.slot_count, b.slot_count);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(a.columns, b.columns);
    EXPECT_EQ(a.upvalue_is_local, b.upvalue_is_local);
    EXPECT_EQ(a.upvalue_index, b.upvalue_index);
    ASSERT_EQ(a.local_ranges.size(), b.local_ranges.size());
    for (size_t i = 0; i < a.local_ranges.size(); i++) {
        EXPECT_EQ(a.local_ranges[i].name, b.local_ranges[i].name);
        EXPECT_EQ(a.local_ranges[i].slot, b.local_ranges[i].slot);
        EXPECT_EQ(a.local_ranges[i].start, b.local_ranges[i].start);
        EXPECT_EQ(a.local_ranges[i].end, b.local_ranges[i].end);
    }
    ASSERT_EQ(a.constants.size(), b.constants.size());
    for (size_t i = 0; i < a.constants.size(); i++) {
        const FnObj* fa = a.constants[i].fn_obj();
        const FnObj* fb = b.constants[i].fn_obj();
        if (fa || fb) {
            ASSERT_TRUE(fa && fb) << "constant " << i;
            expect_same(*fa, *fb);
        } else {
            EXPECT_TRUE(same_constant(a.constants[i], b.constants[i])) << a.name << " constant " << i;
        }
    }
}

const char* const kProgram = R"(
let big = 12345678901234
let tiny = -0.0
let money = 1.50
let exact = 100.000
let long_text = "a text longer than any interned one, so it is an ordinary string"
fn outer(a, b) {
  let total = a + b
  fn inner(c) {
    total += c
    return total * 2.5
  }
  for i in 0..3 {
    inner(i)
  }
  return {sum: total, name: "x", flag: true, none: nil}
}
print(outer(big, 2).sum, tiny, money, exact, long_text)
)";

std::shared_ptr<FnObj> compiled(const std::string& source) {
    CompileResult r = compile(source, "prog.vl", false);
    EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0].message);
    return r.fn;
}

TEST(CompiledForm, ReadsBackTheSameTree) {
    std::shared_ptr<FnObj> fn = compiled(kProgram);
    ASSERT_TRUE(fn);
    std::string bytes = "lead";  // appended after what is there
    ASSERT_TRUE(encode_compiled(*fn, bytes));
    size_t at = 4;
    std::shared_ptr<FnObj> back = decode_compiled(bytes, at);
    ASSERT_TRUE(back);
    EXPECT_EQ(at, bytes.size());
    expect_same(*fn, *back);
    EXPECT_EQ(disassemble(*fn), disassemble(*back));
}

// Bytes cut short are refused whole, also where the inner bodies would wait:
// each body's length is checked against the bytes there are.
TEST(CompiledForm, EveryCutShortFormIsRefused) {
    std::shared_ptr<FnObj> fn = compiled(kProgram);
    ASSERT_TRUE(fn);
    std::string bytes;
    ASSERT_TRUE(encode_compiled(*fn, bytes));
    for (bool waiting : {false, true}) {
        for (size_t n = 0; n < bytes.size(); n++) {
            size_t at = 0;
            EXPECT_FALSE(decode_compiled(std::string_view(bytes).substr(0, n), at, waiting, waiting))
                << n << " bytes, bodies waiting " << waiting;
            EXPECT_EQ(at, 0u);
        }
    }
    size_t past = bytes.size() + 1;
    EXPECT_FALSE(decode_compiled(bytes, past));
}

TEST(CompiledForm, HugeCountsAreRefusedNotAllocated) {
    // A name length, then a constant count, far beyond the bytes there are.
    for (std::string bytes : {std::string("\xff\xff\xff\xff", 4),
                              std::string(4, '\0') + std::string(4, '\0') + std::string(8, '\0') +
                                  std::string(4, '\0') + std::string("\xff\xff\xff\x7f", 4)}) {
        size_t at = 0;
        EXPECT_FALSE(decode_compiled(bytes, at));
    }
}

TEST(CompiledForm, TreesWithoutAByteFormAreNotWritten) {
    // A fraction and a list have no literal form: the compiler never makes
    // them, and a tree holding one is compiled again rather than kept.
    for (const Value& odd : {make_fraction(1, 3, 2), make_list({make_int(1)})}) {
        std::shared_ptr<FnObj> copy = compiled("let a = 1\n");
        ASSERT_TRUE(copy);
        copy->constants.push_back(odd);
        std::string bytes = "kept";
        EXPECT_FALSE(encode_compiled(*copy, bytes));
        EXPECT_EQ(bytes, "kept");
    }
}

// Position runs must cover the code exactly: a run of none, a run past the
// table's end, or runs that fall short of it are a bad tree, and the good
// one reads back position by position.
TEST(CompiledForm, PositionRunsMustCoverTheCodeExactly) {
    FnObj fn;
    fn.name.assign(1, 'f');
    fn.source_name.assign(1, 's');
    fn.code = {0, 0, 0, 0, 0};
    fn.lines = {3, 3, 3, 7, 7};
    fn.columns = {1, 2, 2, 2, 9};
    std::string good;
    ASSERT_TRUE(encode_compiled(fn, good));
    // name, source name, two counts, no captures, the body's length, the
    // code, no constants: then the line table's length, its run count and
    // its (value, length) pairs.
    const size_t runs_at = 5 + 5 + 4 + 4 + 4 + 4 + 4 + 9 + 4 + 8;
    auto with_lengths = [&](uint32_t first, uint32_t second) {
        std::string bytes = good;
        for (int i = 0; i < 4; i++) {
            bytes[runs_at + 4 + i] = static_cast<char>(first >> (8 * i));
            bytes[runs_at + 12 + i] = static_cast<char>(second >> (8 * i));
        }
        return bytes;
    };
    size_t at = 0;
    std::shared_ptr<FnObj> back = decode_compiled(with_lengths(3, 2), at);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->lines, fn.lines);
    EXPECT_EQ(back->columns, fn.columns);
    const struct {
        uint32_t first, second;
        const char* what;
    } bad[] = {{0, 5, "an empty run"},         {3, 3, "past the end"},  {1, 2, "short of the end"},
               {6, 0, "first past the end"},   {0xffffffff, 2, "huge"}, {2, 0xfffffffe, "wrapping sum"}};
    for (const auto& b : bad) {
        at = 0;
        EXPECT_FALSE(decode_compiled(with_lengths(b.first, b.second), at)) << b.what;
    }
}

// Read back from bytes that stay, the positions wait until first asked for
// and are then those of the compilation, at every offset of every function.
TEST(CompiledForm, WaitingPositionsAreThoseCompiled) {
    std::shared_ptr<FnObj> fn = compiled(kProgram);
    ASSERT_TRUE(fn);
    std::string bytes;
    ASSERT_TRUE(encode_compiled(*fn, bytes));
    size_t at = 0;
    std::shared_ptr<FnObj> back = decode_compiled(bytes, at, true);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->lines.empty());
    auto same_positions = [](const FnObj& a, const FnObj& b, auto& self) -> void {
        for (size_t pc = 0; pc <= a.code.size(); pc++) {
            EXPECT_EQ(a.line_at(pc), b.line_at(pc)) << a.name << " at " << pc;
            EXPECT_EQ(a.column_at(pc), b.column_at(pc)) << a.name << " at " << pc;
        }
        for (size_t i = 0; i < a.constants.size(); i++)
            if (const FnObj* inner = a.constants[i].fn_obj()) self(*inner, *b.constants[i].fn_obj(), self);
    };
    same_positions(*fn, *back, same_positions);
    expect_same(*fn, *back);
    // Written again once read, the same bytes.
    std::string again;
    ASSERT_TRUE(encode_compiled(*back, again));
    EXPECT_EQ(again, bytes);
}

// The function constant named `name` in `fn`'s constants, or null.
const FnObj* inner_named(const FnObj& fn, const std::string& name) {
    fn.read_constants();
    for (const Value& c : fn.constants)
        if (const FnObj* f = c.fn_obj(); f && f->name == name) return f;
    return nullptr;
}

// Read back to run, the functions inside the outermost one wait whole for
// their first use; every way of reaching one (running it, a traceback's or
// the profiler's positions, the loop test, a listing, a copy for reload or
// import, writing it again) finds the compiled function.
TEST(CompiledForm, InnerBodiesWaitAndEveryWayInReadsThem) {
    std::shared_ptr<FnObj> fn = compiled(kProgram);
    ASSERT_TRUE(fn);
    std::string bytes;
    ASSERT_TRUE(encode_compiled(*fn, bytes));
    const FnObj* outer = inner_named(*fn, "outer");
    ASSERT_TRUE(outer);
    const FnObj* inner = inner_named(*outer, "inner");
    ASSERT_TRUE(inner);
    const struct {
        const char* way;
        std::function<void(const FnObj& top, const FnObj& outer)> reach;
    } ways[] = {
        {"first run", [](const FnObj&, const FnObj& f) { f.read_constants(); }},
        {"positions", [](const FnObj&, const FnObj& f) { (void)f.line_at(0); }},
        {"loop test", [](const FnObj&, const FnObj& f) { EXPECT_TRUE(f.has_loop()); }},
        {"listing", [&](const FnObj& top, const FnObj&) { EXPECT_EQ(disassemble(top), disassemble(*fn)); }},
        {"tree copy", [&](const FnObj& top, const FnObj&) { expect_same(*copy_function_tree(top), *fn); }},
        {"written again",
         [&](const FnObj& top, const FnObj&) {
             std::string again;
             ASSERT_TRUE(encode_compiled(top, again));
             EXPECT_EQ(again, bytes);
         }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        size_t at = 0;
        std::shared_ptr<FnObj> back = decode_compiled(bytes, at, true, true);
        ASSERT_TRUE(back);
        EXPECT_FALSE(back->body_waits());  // the outermost runs at once
        const FnObj* back_outer = nullptr;
        for (const Value& c : back->constants)
            if (const FnObj* f = c.fn_obj(); f && f->name == "outer") back_outer = f;
        ASSERT_TRUE(back_outer);
        EXPECT_TRUE(back_outer->body_waits());
        EXPECT_TRUE(back_outer->code.empty());
        EXPECT_EQ(back_outer->param_count, 2u);
        w.reach(*back, *back_outer);
        EXPECT_FALSE(back_outer->body_waits());
        EXPECT_EQ(back_outer->code, outer->code);
        EXPECT_EQ(back_outer->line_at(0), outer->line_at(0));
        expect_same(*back_outer, *outer);
        const FnObj* back_inner = inner_named(*back_outer, "inner");
        ASSERT_TRUE(back_inner);
        expect_same(*back_inner, *inner);
    }
}

// The file is checked whole before anything is read from it, so a body that
// then does not read back is this program's fault: the process ends rather
// than running a function without its code.
TEST(CompiledFormDeathTest, ABodyThatDoesNotReadBackEndsTheProcess) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "death tests run on the Linux build";
    std::shared_ptr<FnObj> fn = compiled("fn f(a) {\n  return a + 1\n}\nprint(f(1))\n");
    ASSERT_TRUE(fn);
    std::string bytes;
    ASSERT_TRUE(encode_compiled(*fn, bytes));
    // f's code length, right after its body's length, made larger than the body.
    const size_t marker_at = bytes.find(std::string("\x06\x01\0\0\0f", 6));  // a function constant named f
    ASSERT_NE(marker_at, std::string::npos);
    const size_t name_at = marker_at + 1;
    const size_t code_length_at = name_at + 5 + 4 + fn->source_name.size() + 4 + 4 + 4 + 4 + 4;
    for (int i = 0; i < 4; i++) bytes[code_length_at + i] = '\x7f';
    size_t at = 0;
    std::shared_ptr<FnObj> back = decode_compiled(bytes, at, true, true);
    ASSERT_TRUE(back);
    const FnObj* f = inner_named(*back, "f");
    ASSERT_TRUE(f);
    EXPECT_DEATH(f->read_constants(), "does not read back");
}

}  // namespace
