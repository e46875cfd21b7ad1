// Flex and grid containers against headless chromium, driven through
// docs_dump by compare_flex.py beside this file.
#include <gtest/gtest.h>

#include <string>

#include "chromium_compare.h"
#include "hal/json.h"
#include "oracle.h"
#include "run_process.h"

namespace {

ovex::hal::JsonValue compare_flex(const std::string& args) {
    return velth_test::run_chromium_compare("compare_flex.py", args, 900);
}

void expect_agreement(const ovex::hal::JsonValue& r, int64_t at_least) {
    velth_test::expect_chromium_agreement(r, at_least);
}

TEST(FlexOracle, FlexItemsSitWhereChromiumPutsThem) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("chromium --version");
    // 300 row and column containers at two widths.
    expect_agreement(compare_flex("flex 300"), 2000);
}

TEST(FlexOracle, GridItemsSitWhereChromiumPutsThem) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("chromium --version");
    expect_agreement(compare_flex("grid 200"), 2000);
}

}  // namespace
