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
    // The client against the app's front door.
    std::string client(const std::string& script, const std::string& mode) {
        return velth_test::run_oracle("timeout 180 python3 '" + std::string(VELTH_SOURCE_DIR) + "/tests/ui/web/" +
                                      script + "' " + std::to_string(port) + " " + mode)
            .value_or("(none)");
    }
    int port = 0;
};

TEST_F(FrontDoorHeads, HeadsAtTheEdgesAndClientsThatWaitToContinue) {
    VELTH_REQUIRE_HEAD_ROWS_PEERS();
    velth_test::expect_heads_at_the_edges([this](const std::string& script, const std::string& mode) {
        return client(script, mode);
    });
}

TEST_F(FrontDoorHeads, PaneClicksBehindNginxWithTls) {
    VELTH_REQUIRE_PROXY_CLICKS_PEERS();
    velth_test::expect_pane_clicks_behind_nginx([this](const std::string& script, const std::string& mode) {
        return client(script, mode);
    });
}

}  // namespace
