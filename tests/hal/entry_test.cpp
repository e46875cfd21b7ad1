/*
 * Checks that run_main hands the argument count to the given function and returns that function's
 * result unchanged.
 */
#include <gtest/gtest.h>

#include "hal/entry.h"

namespace {
int seen_argc = 0;
int record(int argc, char**) {
    seen_argc = argc;
    return 7;
}
}  // namespace

TEST(Entry, RunMainPassesArgumentsAndExitCode) {
    char a0[] = "velth", a1[] = "x";
    char* argv[] = {a0, a1, nullptr};
    EXPECT_EQ(ovex::hal::run_main(record, 2, argv), 7);
    EXPECT_EQ(seen_argc, 2);
}
