// `velth serve` and the heads at the edges of HTTP/1.1 (tests/ui/web/
// head_rows.py): a head past the limit 431 or 414, a lone LF 400 at once
// wherever it stands, absolute-form targets served by their route, a
// target of no form, a method in small letters, two Hosts and HTTP/2.0
// refused, a field on two lines read as one list; and clients that wait for
// 100 Continue (curl -T of 10 MB, node's http, a raw client) get it, while a
// length past the limit is answered 413 with no 100 first. Behind nginx
// with TLS, passing Host on or naming it in X-Forwarded-Host, chromium's
// clicks count, while an event from another site's page is 403
// (tests/ui/web/proxy_clicks.py).
#include <gtest/gtest.h>

#include <string>

#include "ui/web/edge_app.h"
#include "widget_pane_served.h"

using widget_pane::Served;

namespace {

TEST(ServeHeadsOracle, HeadsAtTheEdgesAndClientsThatWaitToContinue) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    VELTH_REQUIRE_ORACLE("curl --version");
    VELTH_REQUIRE_ORACLE("node --version");
    Served served("serve-heads", velth_test::edge_pane() + "run_panes()\n", "--max-body 16m");
    ASSERT_FALSE(served.port.empty()) << served.announced;
    EXPECT_EQ(served.client("head_rows.py", "heads"), "done\n");
    EXPECT_EQ(served.client("head_rows.py", "continue"),
              "curl -T of 10 MB: 10485760 200  well before the wait's end True\n"
              "node's http on continue: continued true 200 5\n"
              "raw, waiting for the 100: HTTP/1.1 100 Continue then HTTP/1.1 200 OK 5\n");
}

TEST(ServeHeadsOracle, PaneClicksBehindNginxWithTls) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    VELTH_REQUIRE_ORACLE("nginx -v");
    VELTH_REQUIRE_ORACLE("openssl version");
    if (!velth_test::have_oracle("chromium-headless-shell --version") && !velth_test::have_oracle("chromium --version"))
        VELTH_PEER_MISSING("chromium-headless-shell") << "needs chromium";
    Served served("serve-proxied", velth_test::edge_pane() + "run_panes()\n");
    ASSERT_FALSE(served.port.empty()) << served.announced;
    EXPECT_EQ(served.client("proxy_clicks.py"),
              "Host passed on: 2 clicks counted\n"
              "X-Forwarded-Host: 2 clicks counted\n"
              "Host passed on: an event from another site's page 403\n"
              "X-Forwarded-Host: an event from another site's page 403\n"
              "straight to the server: an event from another site's page 403\n");
}

}  // namespace
