// Compiled trees written as bytes and read back must be the same trees, and
// bytes that are cut short or not a tree must be refused, never misread.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/compiler/compile.h"
#include "core/compiler/compiled_form.h"
#include "core/decimal/decimal.h"
#include "core/vm/bytecode.h"

namespace {

using namespace ovex::userland::velth;

// Everything the compiler writes into a function, nested ones included; the
// constants by same_constant, which tells 1.5 from 1.50 and -0.0 from 0.0.
void expect_same(const FnObj& a, const FnObj& b) {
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

TEST(CompiledForm, EveryCutShortFormIsRefused) {
    std::shared_ptr<FnObj> fn = compiled(kProgram);
    ASSERT_TRUE(fn);
    std::string bytes;
    ASSERT_TRUE(encode_compiled(*fn, bytes));
    for (size_t n = 0; n < bytes.size(); n++) {
        size_t at = 0;
        EXPECT_FALSE(decode_compiled(std::string_view(bytes).substr(0, n), at)) << n << " bytes";
        EXPECT_EQ(at, 0u);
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
    // name, source name, two counts, the code, no constants: then the line
    // table's length, its run count and its (value, length) pairs.
    const size_t runs_at = 5 + 5 + 4 + 4 + 9 + 4 + 8;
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

}  // namespace
