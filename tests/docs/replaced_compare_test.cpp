// Picture sizes and transform matrices against headless chromium, driven
// through docs_dump by compare_replaced.py beside this file.
#include <gtest/gtest.h>

#include <string>

#include "hal/json.h"
#include "oracle.h"
#include "run_process.h"

namespace {

ovex::hal::JsonValue compare_replaced(const std::string& args) {
    const std::string cmd = "timeout 600 python3 " + std::string(VELTH_SOURCE_DIR) +
                            "/tests/docs/compare_replaced.py " + DOCS_DUMP_EXE + " " + args;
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

TEST(ReplacedOracle, PictureSizesMatchChromiums) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("chromium --version");
    expect_agreement(compare_replaced("images 100"), 200);
}

TEST(ReplacedOracle, TransformMatricesMatchChromiums) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("chromium --version");
    expect_agreement(compare_replaced("transforms 200"), 200);
}

}  // namespace
