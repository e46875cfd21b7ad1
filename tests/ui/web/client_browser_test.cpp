// The pane client, the boot script and the canvas page script in headless
// chromium against `velth serve`: each case is one scenario of
// scenarios.py, run as a new user would use the page.
#include <gtest/gtest.h>

#include <string>

#include "support/run_process.h"

namespace {

class ClientBrowser : public ::testing::TestWithParam<const char*> {};

TEST_P(ClientBrowser, Scenario) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "chromium and python3 drive the native build";
    const std::string driver = std::string(VELTH_SOURCE_DIR) + "/tests/ui/web/client_browser/scenarios.py";
    const velth_test::ProcessResult r = velth_test::run_shell("timeout 300 python3 " + velth_test::sh_quote(driver) + " " +
                                                              velth_test::sh_quote(VELTH_EXE) + " " + GetParam());
    if (r.status == 77) GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// In the order of what matters most to a person using a page.
INSTANTIATE_TEST_SUITE_P(Pages, ClientBrowser,
                         ::testing::Values("clicks", "queue", "typing", "checkbox", "keep_and_password", "refused",
                                           "keyed_rows", "sort", "keys", "files", "file_choice", "datepicker",
                                           "datepicker_sheet", "canvas", "plot", "photo", "reload", "frames",
                                           "action_error", "queued_change", "editable", "select", "picks",
                                           "plot_names", "plot_drag", "pinch", "theme", "poll"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
