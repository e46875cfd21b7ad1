// Names and arities of the encoding, environment, math, rounding and file
// families, as a script calls them.
#include <gtest/gtest.h>

#include <sstream>

#include "sys2.h"

using namespace ovex::userland::velth;

namespace {

// One builtin and the argument counts it accepts, both ends included. The test checks a row
// against the global's min_args and max_args, and against the message for one argument too few and
// one too many.
struct Row {
    const char* name;
    int min, max;  // max -1: any
};

const Row kRows[] = {
    {"utf8_valid", 1, 1}, {"uuid_v4", 0, 0}, {"base64_encode", 1, 1}, {"base64_decode", 1, 1},
    {"hex_encode", 1, 1}, {"hex_decode", 1, 1}, {"url_encode", 1, 1}, {"url_decode", 1, 1},
    {"ip_scope", 1, 1}, {"ip_family", 1, 1}, {"ip_is_public", 1, 1}, {"id128", 0, 2},
    {"getenv", 1, 2}, {"env", 1, 2}, {"secret", 1, 2}, {"setenv", 2, 2}, {"unsetenv", 1, 1},
    {"time", 0, 0}, {"time_ms", 0, 0}, {"time_us", 0, 0}, {"sleep", 1, 1}, {"iso8601", 0, 1},
    {"clock", 0, 0},
    {"abs", 1, 1}, {"sqrt", 1, 1}, {"pow", 2, 2}, {"sign", 1, 1}, {"clamp", 3, 3}, {"sin", 1, 1},
    {"cos", 1, 1}, {"tan", 1, 1}, {"asin", 1, 1}, {"acos", 1, 1}, {"atan", 1, 1}, {"atan2", 2, 2},
    {"log", 1, 1}, {"log2", 1, 1}, {"log10", 1, 1}, {"exp", 1, 1}, {"hypot", 2, 2}, {"haversine", 4, 4},
    {"rad", 1, 1}, {"deg", 1, 1}, {"rand", 0, 2}, {"random", 0, 2}, {"seed", 1, 1}, {"pi", 0, 0},
    {"e", 0, 0}, {"lerp", 3, 3}, {"smoothstep", 3, 3}, {"ease_in", 1, 2}, {"ease_out", 1, 2},
    {"ease_in_out", 1, 2}, {"spring", 6, 6},
    {"int", 1, 1}, {"real", 1, 1}, {"idiv", 2, 2}, {"floor", 1, 1}, {"ceil", 1, 1}, {"round", 1, 3},
    {"trunc", 1, 1},
    {"read_file", 1, 1}, {"write_file", 2, 3}, {"read_bytes", 1, 3}, {"write_bytes", 2, 2},
    {"append_file", 2, 2}, {"list_dir", 0, 1}, {"delete_file", 1, 1}, {"file_stat", 1, 1},
    {"rename_file", 2, 2}, {"copy_file", 2, 2}, {"glob", 1, 1}, {"file_exists", 1, 1}, {"cwd", 0, 0},
    {"chdir", 1, 1},
};

// Rebuilds the expected arity message. Equal bounds print as one number, so sqrt with 2 arguments
// gives "sqrt() takes 1 argument(s), got 2"; unequal bounds print as a range, so round with none
// gives "round() takes 1-3 argument(s), got 0".
std::string arity_text(const Row& r, size_t got) {
    std::ostringstream s;
    s << r.name << "() takes " << r.min;
    if (r.max != r.min) {
        s << "-";
        if (r.max < 0) s << "any";
        else s << r.max;
    }
    s << " argument(s), got " << got;
    return s.str();
}

}  // namespace

TEST(SystemRegistration, EveryNameHasItsArity) {
    velth_test::ScriptVm s;
    for (const Row& r : kRows) {
        Value* g = s.vm->get_global(r.name);
        // ASSERT ends the whole test on a missing name because later lines read through g. The
        // arity checks use EXPECT, so one wrong count does not hide the rows after it.
        ASSERT_NE(g, nullptr) << r.name;
        ASSERT_EQ(g->tag, ValueTag::Native) << r.name;
        ASSERT_NE(s.vm->get_global(std::string("__native::") + r.name), nullptr) << r.name;
        EXPECT_EQ(g->native_obj()->min_args, r.min) << r.name;
        EXPECT_EQ(g->native_obj()->max_args, r.max) << r.name;
        std::string err;
        // With min 0 there is no smaller count to try, and -1 cast to size_t would wrap to a huge
        // vector size.
        if (r.min > 0) {
            s.vm->call(*g, std::vector<Value>(static_cast<size_t>(r.min - 1)), err);
            EXPECT_EQ(err, arity_text(r, static_cast<size_t>(r.min - 1)));
        }
        // err may still hold the first message, but the two counts differ, so a stale text cannot
        // match. The row needs a max of 0 or more here: -1 would pass no arguments.
        s.vm->call(*g, std::vector<Value>(static_cast<size_t>(r.max + 1)), err);
        EXPECT_EQ(err, arity_text(r, static_cast<size_t>(r.max + 1)));
    }
}

// The two kinds of error take their name from different places: a wrong argument kind passed to
// random is reported as rand(), while a wrong count is reported under the name the script used.
TEST(SystemRegistration, AnAliasReportsArgumentErrorsUnderTheFirstName) {
    velth_test::ScriptVm s;
    EXPECT_EQ(sys2_test::outcome(s, R"(random("x"))"), "error: rand() wants a number, got a string");
    EXPECT_EQ(sys2_test::outcome(s, "random(1, 2, 3)"), "error: random() takes 0-2 argument(s), got 3");
    EXPECT_EQ(sys2_test::outcome(s, "sqrt(true)"), "error: sqrt() wants a number, got a bool");
}
