// Function objects as the generator fills them: slots, debugger ranges,
// constants, upvalue tables and the size limits of operands.
#include <gtest/gtest.h>

#include <string>

#include "core/compiler/compile.h"
#include "core/vm/bytecode.h"

namespace {

using namespace ovex::userland::velth;

std::shared_ptr<FnObj> compiled(const std::string& src) {
    CompileResult r = compile(src, "", false);
    EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0].message);
    return r.fn;
}

// The first function constant of a function.
FnObj* inner(const FnObj& fn) {
    for (const Value& v : fn.constants)
        if (FnObj* f = v.fn_obj()) return f;
    return nullptr;
}

TEST(CodeGen, SlotsAndDebuggerRanges) {
    auto top = compiled("fn f(p) {\n  { let a = 1 }\n  let [x, y] = p\n  for i in p { }\n}");
    FnObj* f = inner(*top);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->param_count, 1u);
    // Slot 0, p, then a (reused later), the hidden destructuring temporary,
    // x, y and the loop's two hidden locals and variable.
    EXPECT_EQ(f->slot_count, 8u);
    ASSERT_EQ(f->local_ranges.size(), 5u);
    EXPECT_EQ(f->local_ranges[0].name, "p");
    EXPECT_EQ(f->local_ranges[0].slot, 1u);
    EXPECT_EQ(f->local_ranges[0].end, 0xFFFFFFFFu);
    const LocalRange& a = f->local_ranges[1];
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.slot, 2u);
    // The range closes just after the POP that ends the block.
    ASSERT_GT(a.end, 0u);
    EXPECT_EQ(f->code[a.end - 1], static_cast<uint8_t>(Opcode::POP));
    EXPECT_EQ(f->columns[a.end - 1], 0u);
    EXPECT_EQ(f->local_ranges[2].name, "x");
    EXPECT_EQ(f->local_ranges[2].slot, 3u);  // after the temporary in slot 2
    EXPECT_EQ(f->local_ranges[4].name, "i");
    EXPECT_EQ(f->local_ranges[4].slot, 7u);
    // Top-level declarations are globals: only slot 0 stays.
    EXPECT_EQ(top->slot_count, 1u);
}

TEST(CodeGen, ConstantsAreSharedOnlyWhenTheSameInEveryVisibleRespect) {
    // Each pair of literals, and how many constants the pair needs: equal
    // values that print differently (1.5 and 1.50) keep their own entries.
    struct Case {
        const char* a;
        const char* b;
        const char* listed;  // the constants as the listing shows them
    };
    const Case cases[] = {
        {"1.5", "1.50", "1.5 1.50"},
        {"0.1", "0.10", "0.1 0.10"},
        {"1", "1.0", "1 1.0"},
        {"1.5", "1.5", "1.5"},
        {"\"a\"", "\"a\"", "a"},
        {"7", "7", "7"},
    };
    for (const Case& c : cases) {
        auto top = compiled(std::string("x = [") + c.a + ", " + c.b + "]");
        std::string listed;
        for (const Value& v : top->constants) {
            if (v.tag == ValueTag::String && v.as_string() == "x") continue;
            if (!listed.empty()) listed += ' ';
            listed += v.to_text();
        }
        EXPECT_EQ(listed, c.listed) << c.a << " and " << c.b;
    }
    // The global name shares the entry of an equal string literal.
    auto top = compiled("a = [\"s\", \"s\"]\ns = 2");
    EXPECT_EQ(top->constants.size(), 3u);  // "a", "s" and 2
}

// A counted loop whose body neither assigns its variable nor lets a closure
// see it reads the loop's counter directly: no copy is pushed each turn.
// Either condition brings the per-turn binding back.
TEST(CodeGen, CountedLoopReadsItsCounterUnlessTheBindingCouldBeSeen) {
    struct Row {
        const char* body;
        bool copied;
    };
    const Row rows[] = {
        {"s = s + i", false},
        {"s = s + i\n    i = 0", true},
        {"let f = fn() { return i }", true},
        {"let f = fn() { return s }\n    s = s + i", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.body);
        auto top = compiled(std::string("fn f() {\n  let s = 0\n  for i in 0..3 {\n    ") + r.body +
                            "\n  }\n  return s\n}");
        FnObj* f = inner(*top);
        ASSERT_TRUE(f);
        // Slots: 0 the function, 1 s, 2 the counter, 3 the bound, then the
        // per-turn copy when there is one.
        bool found = false;
        for (const LocalRange& lr : f->local_ranges)
            if (lr.name == "i") {
                found = true;
                EXPECT_EQ(lr.slot, r.copied ? 4u : 2u);
            }
        EXPECT_TRUE(found);
    }
}

TEST(CodeGen, UpvalueTables) {
    auto top = compiled("fn o() {\n let x = 1\n let m = fn() { return fn() { return x } }\n}");
    FnObj* o = inner(*top);
    ASSERT_TRUE(o);
    FnObj* middle = inner(*o);
    ASSERT_TRUE(middle);
    FnObj* deepest = inner(*middle);
    ASSERT_TRUE(deepest);
    // The middle function carries x for the innermost one without using it.
    EXPECT_EQ(middle->upvalue_is_local, (std::vector<uint8_t>{1}));
    EXPECT_EQ(middle->upvalue_index, (std::vector<uint8_t>{1}));
    EXPECT_EQ(deepest->upvalue_is_local, (std::vector<uint8_t>{0}));
    EXPECT_EQ(deepest->upvalue_index, (std::vector<uint8_t>{0}));
}

TEST(CodeGen, OperandLimits) {
    // A loop body past 65535 bytes cannot be jumped over or back across.
    std::string big = "while c {\n";
    for (int i = 0; i < 10000; ++i) big += "x = 1\n";
    CompileResult r = compile(big + "}", "", false);
    ASSERT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(r.errors[0].message, "loop body too large");
    EXPECT_EQ(r.errors[0].line, 1);
    EXPECT_EQ(r.errors[1].message, "jump too far");
    EXPECT_EQ(r.errors[1].line, 0);
    EXPECT_EQ(r.errors[1].column, 0);

    // Counts written as two-byte operands are refused past 65535.
    std::string fields = "entity E {\n";
    for (int i = 0; i < 65536; ++i) {
        fields += 'f';
        fields += std::to_string(i);
        fields += ": 0\n";
    }
    r = compile(fields + "}", "", false);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors[0].message, "map literal longer than 65535");
    std::string spread = "f(...xs";
    for (int i = 0; i < 65535; ++i) spread += ",0";
    r = compile(spread + ")", "", false);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors[0].message, "more than 65535 arguments");
}

}  // namespace
