/*
 * Grows small expression graphs from text and checks four things: equal nodes are shared,
 * constants are folded, merges spread to parents, and failure is tracked apart from value. Text is
 * read into a term and added to the graph, which hands back a class id. Such an id can stop being
 * the root of its class after a merge or rebuild, so lookups go through find first. After a merge,
 * rebuild has to run before congruence can be relied on.
 */
#include <gtest/gtest.h>

#include <string>

#include "learn/egraph/egraph.h"

using namespace ovex::userland::velth;

namespace {

// A text that cannot be read is recorded as a failure and gives -1, which names no class.
int32_t add_text(EGraph& g, const std::string& text) {
    ReadResult r = read_expression(text);
    EXPECT_NE(r.term, nullptr) << text << ": " << r.message;
    return r.term ? g.add_term(*r.term) : -1;
}

// Looks in the list of the root class, as the id passed in may have been merged away.
bool holds_literal(EGraph& g, int32_t id, TermOp op, int64_t value) {
    for (const auto& n : g.classes[g.find(id)])
        if (n.op == op && n.value == value) return true;
    return false;
}

}  // namespace

// Adding a known expression gives the same id and leaves both the node count and the change
// counter alone. Merging a class with itself returns false and counts as no change either.
TEST(EGraph, HashConsesEqualNodes) {
    EGraph g;
    int32_t a = add_text(g, "x + 1");
    uint64_t changes = g.changes;
    size_t nodes = g.node_count();
    EXPECT_EQ(add_text(g, "x + 1"), a);
    EXPECT_EQ(g.changes, changes);
    EXPECT_EQ(g.node_count(), nodes);
    EXPECT_FALSE(g.merge(a, a));
    EXPECT_EQ(g.changes, changes);
    // Shared subterms are one class: x, 1, x + 1, (x + 1) * (x + 1).
    add_text(g, "(x + 1) * (x + 1)");
    EXPECT_EQ(g.node_count(), 4u);
}

// Having no constant and being able to fail are separate facts. 9223372036854775807 + 1 does not
// fit and stays unfolded, yet cannot fail; 5 % 0 has no constant because it fails. x % 2 cannot
// fail since its divisor is a known nonzero number, while x % y might.
TEST(EGraph, FoldsConstantsAndFailure) {
    struct Case {
        const char* text;
        bool present;
        bool is_bool;
        int64_t value;
        bool cannot_fail;
    } cases[] = {
        {"1 + 2", true, false, 3, true},
        {"5 % 0", false, false, 0, false},
        {"7 % -1", true, false, 0, true},
        {"-7 % 2", true, false, -1, true},
        {"x % 2", false, false, 0, true},
        {"x % y", false, false, 0, false},
        {"9223372036854775807 + 1", false, false, 0, true},
        {"abs(-9223372036854775807 - 1)", false, false, 0, true},
        {"-9223372036854775807 * -1", true, false, 9223372036854775807, true},
        {"(-9223372036854775807 - 1) * -1", false, false, 0, true},
        {"0 * (9223372036854775807 + 1)", false, false, 0, true},
        // Short-circuit: once it holds the literal false it cannot fail either.
        {"false and (1 % 0 == 0)", true, true, 0, true},
        {"true or x == 1", true, true, 1, true},
        {"x == 1 and false", false, false, 0, true},
        {"not (3 < 4)", true, true, 0, true},
        {"max(xs)", false, false, 0, false},
        {"sum(map(xs, fn (v) { return v % 0 }))", false, false, 0, false},
        {"len(xs) + 1", false, false, 0, true},
    };
    for (const auto& c : cases) {
        EGraph g;
        int32_t id = add_text(g, c.text);
        g.rebuild();
        // Folding can join the class with that of its literal, so the root is looked up again
        // after the rebuild.
        id = g.find(id);
        const ClassConst& k = g.consts[id];
        EXPECT_EQ(bool(k.present), c.present) << c.text;
        if (c.present) {
            EXPECT_EQ(bool(k.is_bool), c.is_bool) << c.text;
            EXPECT_EQ(k.value, c.value) << c.text;
            EXPECT_TRUE(holds_literal(g, id, c.is_bool ? TermOp::Bool : TermOp::Int, c.value)) << c.text;
        }
        EXPECT_EQ(bool(g.total[id]), c.cannot_fail) << c.text;
        EXPECT_FALSE(g.conflict) << c.text;
    }
}

// The merge still goes through and returns true; the conflict flag records the contradiction and
// the surviving class keeps the value 2.
TEST(EGraph, MergingDifferentConstantsIsAConflict) {
    EGraph g;
    int32_t two = add_text(g, "2");
    int32_t one = add_text(g, "1");
    EXPECT_TRUE(g.merge(two, one));
    EXPECT_TRUE(g.conflict);
    EXPECT_EQ(g.consts[g.find(two)].value, 2);
    EXPECT_EQ(g.find(one), two);
}

TEST(EGraph, RebuildRestoresCongruence) {
    EGraph g;
    int32_t x1 = add_text(g, "x + 1");
    int32_t y1 = add_text(g, "y + 1");
    int32_t outer_x = add_text(g, "(x + 1) * 3");
    int32_t outer_y = add_text(g, "(y + 1) * 3");
    EXPECT_NE(g.find(x1), g.find(y1));
    // Only the leaves are merged. The rebuild must carry that up two levels, first to x + 1 and y
    // + 1, then to their products with 3.
    g.merge(add_text(g, "x"), add_text(g, "y"));
    g.rebuild();
    EXPECT_EQ(g.find(x1), g.find(y1));
    EXPECT_EQ(g.find(outer_x), g.find(outer_y));
    // After the rebuild the table and the class lists agree again.
    size_t listed = 0;
    for (int32_t i = 0; i < int32_t(g.class_count()); ++i)
        if (g.find(i) == i) listed += g.classes[i].size();
    EXPECT_EQ(listed, g.node_count());
}

// Once x is 5, the sum becomes 5 + 2 = 7 and the remainder 7 % 5 = 2. The remainder also turns
// from one that may fail into one that cannot.
TEST(EGraph, AFactLearntByMergingSpreadsUpwards) {
    EGraph g;
    int32_t sum = add_text(g, "x + 2");
    int32_t mod = add_text(g, "7 % x");
    EXPECT_FALSE(g.consts[sum].present);
    EXPECT_FALSE(g.total[mod]);
    g.merge(add_text(g, "x"), add_text(g, "5"));
    g.rebuild();
    EXPECT_EQ(g.consts[g.find(sum)].value, 7);
    EXPECT_TRUE(holds_literal(g, sum, TermOp::Int, 7));
    EXPECT_TRUE(g.total[g.find(mod)]);
    EXPECT_TRUE(holds_literal(g, mod, TermOp::Int, 2));
    EXPECT_FALSE(g.conflict);
}
