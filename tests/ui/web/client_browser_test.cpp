// The pane client, the boot script and the canvas page script in headless
// chromium against `velth serve`: each case is one scenario of
// scenarios.py, run as a new user would use the page.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct Outcome {
    int status = -1;
    std::string out;
};

Outcome run_scenario(const std::string& name) {
    const std::string cmd = std::string("timeout 300 python3 '") + VELTH_SOURCE_DIR +
                            "/tests/ui/web/client_browser/scenarios.py' '" + VELTH_EXE + "' " + name + " 2>&1";
    Outcome r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int rc = pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

class ClientBrowser : public ::testing::TestWithParam<const char*> {};

TEST_P(ClientBrowser, Scenario) {
    const Outcome r = run_scenario(GetParam());
    if (r.status == 77) GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

// In the order of what matters most to a person using a page.
INSTANTIATE_TEST_SUITE_P(Pages, ClientBrowser,
                         ::testing::Values("clicks", "queue", "typing", "checkbox", "keep_and_password", "refused",
                                           "keyed_rows", "sort", "keys", "files", "file_choice", "datepicker",
                                           "datepicker_sheet", "canvas", "plot", "photo", "reload", "frames",
                                           "action_error", "plot_names", "picks",
                                           "plot_drag", "queued_change"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
