// Names and arities of the collection and string builtins, and the rule
// that an alias reports arity under its own name but argument errors under
// the first name of its row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval.h"

using namespace ovex::userland::velth;

namespace {

// One name and the argument counts it takes. Where min and max are equal, the count is fixed.
struct Row {
    const char* name;
    int min, max;  // max -1: any
};

// Every min here is at least 1, and it must stay so: the test below also calls each name with min
// - 1 arguments, and a 0 would turn into a huge vector size.
const Row kRows[] = {
    // lists and sequences
    {"len", 1, 1}, {"push", 1, -1}, {"compact", 1, 1}, {"pop", 1, 1}, {"range", 1, 3}, {"reverse", 1, 1},
    {"flatten", 1, 2}, {"concat", 1, -1}, {"insert", 3, 3}, {"remove_at", 2, 2}, {"zip", 2, 2},
    {"enumerate", 1, 1}, {"take", 2, 2}, {"drop", 2, 2}, {"count", 2, 2}, {"find", 2, 2}, {"slice", 1, 3},
    {"contains", 2, 2}, {"index_of", 2, 3}, {"last_index_of", 2, 2},
    // maps
    {"keys", 1, 1}, {"values", 1, 1}, {"has", 2, 2}, {"del", 2, 2}, {"get", 2, 3}, {"get_in", 2, 3},
    {"merge", 1, -1}, {"entries", 1, 1}, {"from_entries", 1, 1}, {"add_into", 2, 3}, {"first_present", 1, -1},
    {"get_or_put", 3, 3}, {"add_keys", 2, 3},
    // higher-order and ordering
    {"sort", 1, 1}, {"map", 2, 2}, {"flat_map", 2, 2}, {"filter", 2, 2}, {"reduce", 2, 3}, {"each", 2, 2},
    {"for_each", 2, 2}, {"any", 2, 2}, {"all", 2, 2}, {"find_if", 2, 2}, {"unique", 1, 1}, {"dedup", 1, 1},
    {"min", 1, -1}, {"max", 1, -1},
    // strings
    {"split", 1, 2}, {"join", 1, 2}, {"upper", 1, 1}, {"lower", 1, 1}, {"replace", 3, 3}, {"ord", 1, 1},
    {"chr", 1, 1}, {"trim", 1, 2}, {"is_blank", 1, 1}, {"ltrim", 1, 2}, {"rtrim", 1, 2}, {"upper_rtrim", 1, 1},
    {"starts_with", 2, 2}, {"ends_with", 2, 2}, {"pad_left", 2, 3}, {"pad_right", 2, 3}, {"repeat", 2, 2},
    {"char_at", 2, 2}, {"chars", 1, 1}, {"is_digit", 1, 1}, {"is_alpha", 1, 1}, {"is_alnum", 1, 1},
    {"is_space", 1, 1},
};

// Gives the text the VM must produce, to the letter: "len() takes 1 argument(s), got 0", "range()
// takes 1-3 argument(s), got 4", or "push() takes 1-any argument(s), got 0".
std::string arity_text(const Row& r, size_t got) {
    std::string s = r.name;
    s.append("() takes ").append(std::to_string(r.min));
    if (r.max != r.min) s.append("-").append(r.max < 0 ? std::string("any") : std::to_string(r.max));
    s.append(" argument(s), got ").append(std::to_string(got));
    return s;
}

}  // namespace

TEST(CollectionRegistration, EveryNameHasItsArity) {
    velth_test::ScriptVm s;
    for (const Row& r : kRows) {
        Value* g = s.vm->get_global(r.name);
        // Both of these stop the test on failure, since the lines after them read through g as a
        // native.
        ASSERT_NE(g, nullptr) << r.name;
        ASSERT_EQ(g->tag, ValueTag::Native) << r.name;
        EXPECT_NE(s.vm->get_global(std::string("__native::") + r.name), nullptr) << r.name;
        EXPECT_EQ(g->native_obj()->min_args, r.min) << r.name;
        EXPECT_EQ(g->native_obj()->max_args, r.max) << r.name;
        std::string err;
        // One argument too few, all of them default Values. The error must be about the count, so
        // the count has to be checked before any argument's type.
        s.vm->call(*g, std::vector<Value>(static_cast<size_t>(r.min - 1)), err);
        EXPECT_EQ(err, arity_text(r, static_cast<size_t>(r.min - 1))) << r.name;
        if (r.max >= 0) {
            // Text left from the first call must not be taken for the second one's.
            err.clear();
            s.vm->call(*g, std::vector<Value>(static_cast<size_t>(r.max + 1)), err);
            EXPECT_EQ(err, arity_text(r, static_cast<size_t>(r.max + 1))) << r.name;
        }
    }
}

TEST(CollectionRegistration, AliasesReportUnderTheirRowsFirstName) {
    // dedup and for_each name unique() and each() when a type is wrong, yet for_each([1]) is
    // counted under its own name. upper() reports as itself.
    const coll_test::Case cases[] = {
        {"dedup(5)", "error: unique() wants a list, got a int"},
        {"for_each(5, print)", "error: each() wants a list or map, got a int"},
        {"for_each([1])", "error: for_each() takes 2 argument(s), got 1"},
        {"upper(nil)", "error: upper() wants a string, got a nil"},
    };
    coll_test::expect_cases(cases);
}
