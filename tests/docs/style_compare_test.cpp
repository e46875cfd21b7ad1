// Computed styles against headless chromium's getComputedStyle, driven
// through docs_dump by compare_style.py beside this file.
#include <gtest/gtest.h>

#include <string>

#include "chromium_compare.h"
#include "hal/json.h"
#include "oracle.h"

namespace {

ovex::hal::JsonValue compare_style(const std::string& args) {
    return velth_test::run_chromium_compare("compare_style.py", args, 300);
}

// checked at least `at_least`, no mismatch, and the expected differences
// (the engine's own readings) all present and different.
void expect_agreement(const ovex::hal::JsonValue& r, int64_t at_least, size_t expected) {
    velth_test::expect_chromium_agreement(r, at_least);
    if (r.kind == ovex::hal::JsonValue::kObject) {
        EXPECT_EQ(r.get("expected").elements.size(), expected);
    }
}

TEST(StyleOracle, EachHandlerFamilyReadsItsValuesAsChromiumComputesThem) {
    VELTH_REQUIRE_ORACLE("chromium --version");
    // Listed differences: vw and vh in box edges, percentages in margins,
    // the 64 px size cap, the 2 px medium border, the default shadow colour,
    // inset shadows, rounded border widths, no stored border style, a bare
    // border-style's 1 px, the 15 px keyword scale, visible overflow-x, and
    // rem as 15 px under a 20 px root (three rows).
    expect_agreement(compare_style("handlers"), 150, 15);
}

TEST(StyleOracle, GeneratedDocumentsCascadeAsChromiumCascadesThem) {
    VELTH_REQUIRE_ORACLE("chromium --version");
    expect_agreement(compare_style("cascade 150"), 30000, 0);
}

TEST(StyleOracle, GeneratedContentDecodesEscapesAndAttrAsChromiumDoes) {
    VELTH_REQUIRE_ORACLE("chromium --version");
    // attr() names are matched exactly, where chromium folds their case.
    expect_agreement(compare_style("content"), 200, 1);
}

}  // namespace
