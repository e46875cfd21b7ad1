// Picture sizes and transform matrices against headless chromium, driven
// through docs_dump by compare_replaced.py beside this file.
#include <gtest/gtest.h>

#include <string>

#include "chromium_compare.h"
#include "hal/json.h"
#include "oracle.h"
#include "run_process.h"

namespace {

// Both tests skip on Windows, require chromium, then hand the shared chromium helpers one script
// mode and the least number of compared cases to accept, once for picture sizes and once for
// transform matrices.
ovex::hal::JsonValue compare_replaced(const std::string& args) {
    return velth_test::run_chromium_compare("compare_replaced.py", args, 600);
}

void expect_agreement(const ovex::hal::JsonValue& r, int64_t at_least) {
    velth_test::expect_chromium_agreement(r, at_least);
}

TEST(ReplacedOracle, PictureSizesMatchChromiums) {
    // Checked before the oracle requirement, so a Windows build skips without trying to launch
    // chromium.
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
