// Element boxes and paragraph heights against headless chromium, driven
// through docs_dump by compare_layout.py beside this file.
#include <gtest/gtest.h>

#include <string>

#include "hal/json.h"
#include "oracle.h"

namespace {

ovex::hal::JsonValue compare_layout(const std::string& args) {
    const std::string cmd = "timeout 600 python3 " + std::string(VELTH_SOURCE_DIR) + "/tests/docs/compare_layout.py " +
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

TEST(LayoutOracle, TextFreeBoxesSitWhereChromiumPutsThem) {
    VELTH_REQUIRE_ORACLE("chromium --version");
    // 200 fixtures at three widths.
    expect_agreement(compare_layout("geometry 200"), 3000);
}

TEST(LayoutOracle, ParagraphsAreAsTallAsChromiumsWithinALine) {
    // Without the font installed chromium draws another, and every height differs.
    VELTH_REQUIRE_ORACLE("chromium --version && test -n \"$(fc-list 'Liberation Sans')\"");
    expect_agreement(compare_layout("text 100"), 100);
}

}  // namespace
