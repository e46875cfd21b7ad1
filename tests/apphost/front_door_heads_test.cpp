// The app front door and the heads at the edges of HTTP/1.1, the same rows
// of tests/ui/web/head_rows.py the serve command answers (ServeHeadsOracle),
// and the clients that wait for 100 Continue; and behind nginx with TLS,
// chromium's clicks on its pane count while another site's event is 403
// (tests/ui/web/proxy_clicks.py, as ServeHeadsOracle runs it).
#include <gtest/gtest.h>

#include <string>

#include "host_fixture.h"
#include "support/oracle.h"
#include "support/run_process.h"
#include "ui/web/edge_app.h"

using apphost_test::HostTest;

namespace {

class FrontDoorHeads : public HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        port = apphost_test::free_port();
        ASSERT_NE(port, 0);
        auto b = apphost_test::bundle_of(
            {{"app.vl", "let app = {\"name\": \"edge\", \"kind\": \"web\", \"port\": " + std::to_string(port) + "}\n"},
             {"main.vl", velth_test::edge_pane()}},
            "edge");
        std::vector<std::string> report;
        auto r = apps->deploy(b, report);
        ASSERT_TRUE(r.ok) << r.error.message;
    }
    std::string rows(const std::string& mode) {
        return velth_test::run_oracle("timeout 180 python3 '" + std::string(VELTH_SOURCE_DIR) +
                                      "/tests/ui/web/head_rows.py' " + std::to_string(port) + " " + mode)
            .value_or("(none)");
    }
    int port = 0;
};

TEST_F(FrontDoorHeads, HeadsAtTheEdgesAndClientsThatWaitToContinue) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    VELTH_REQUIRE_ORACLE("curl --version");
    VELTH_REQUIRE_ORACLE("node --version");
    EXPECT_EQ(rows("heads"), "done\n");
    EXPECT_EQ(rows("continue"),
              "curl -T of 10 MB: 10485760 200  well before the wait's end True\n"
              "node's http on continue: continued true 200 5\n"
              "raw, waiting for the 100: HTTP/1.1 100 Continue then HTTP/1.1 200 OK 5\n");
}

TEST_F(FrontDoorHeads, PaneClicksBehindNginxWithTls) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    VELTH_REQUIRE_ORACLE("nginx -v");
    VELTH_REQUIRE_ORACLE("openssl version");
    if (!velth_test::have_oracle("chromium-headless-shell --version") && !velth_test::have_oracle("chromium --version"))
        VELTH_PEER_MISSING("chromium-headless-shell") << "needs chromium";
    EXPECT_EQ(velth_test::run_oracle("timeout 180 python3 '" + std::string(VELTH_SOURCE_DIR) +
                                     "/tests/ui/web/proxy_clicks.py' " + std::to_string(port))
                  .value_or("(none)"),
              "Host passed on: 2 clicks counted\n"
              "X-Forwarded-Host: 2 clicks counted\n"
              "Host passed on: an event from another site's page 403\n"
              "X-Forwarded-Host: an event from another site's page 403\n"
              "straight to the server: an event from another site's page 403\n");
}

}  // namespace
