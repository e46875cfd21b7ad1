// Element boxes and paragraph heights against headless chromium, driven
// through docs_dump by compare_layout.py beside this file.
#include <gtest/gtest.h>

#include <string>

#include "chromium_compare.h"
#include "hal/json.h"
#include "oracle.h"

namespace {

ovex::hal::JsonValue compare_layout(const std::string& args) {
    return velth_test::run_chromium_compare("compare_layout.py", args, 600);
}

void expect_agreement(const ovex::hal::JsonValue& r, int64_t at_least) {
    velth_test::expect_chromium_agreement(r, at_least);
}

TEST(LayoutOracle, TextFreeBoxesSitWhereChromiumPutsThem) {
    VELTH_REQUIRE_ORACLE("chromium --version");
    // 200 fixtures at three widths.
    expect_agreement(compare_layout("geometry 200"), 3000);
}

TEST(LayoutOracle, TablesWiderThanTheirRoomKeepTheirCellsMinimumsAsChromiumDoes) {
    VELTH_REQUIRE_ORACLE("chromium --version");
    // Five tables at two widths: each table and its cells, 26 boxes.
    expect_agreement(compare_layout("wide-content"), 26);
}

TEST(LayoutOracle, ParagraphsAreAsTallAsChromiumsWithinALine) {
    // Without the font installed chromium draws another, and every height differs.
    VELTH_REQUIRE_ORACLE("chromium --version && test -n \"$(fc-list 'Liberation Sans')\"");
    expect_agreement(compare_layout("text 100"), 100);
}

}  // namespace
