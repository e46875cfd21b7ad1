// Flex and grid containers against headless chromium, driven through
// docs_dump by compare_flex.py beside this file.
#include <gtest/gtest.h>

#include <string>

#include "hal/json.h"
#include "oracle.h"
#include "run_process.h"

namespace {

ovex::hal::JsonValue compare_flex(const std::string& args) {
    const std::string cmd = "timeout 900 python3 " + std::string(VELTH_SOURCE_DIR) + "/tests/docs/compare_flex.py " +
                            DOCS_DUMP_EXE + " " + args;
    auto out = velth_test::run_oracle(cmd);
    if (!out) return {};
    auto parsed = ovex::hal::parse_json(*out);
    return parsed.ok ? parsed.value() : ovex::hal::JsonValue();
}

void expect_agreement(const ovex::hal::JsonValue& r, int64_t at_least) {
    ASSERT_EQ(r.kind, ovex::hal::JsonValue::kObject) << "the comparison script or chromium did not run";
    EXPECT_GE(r.get("checked").as_int(), at_least) << "too few values were compared to mean anything";
    const auto& m = r.get("mismatches").elements;
    EXPECT_TRUE(m.empty()) << m.size() << " mismatches, first: " << m.front().write();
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
