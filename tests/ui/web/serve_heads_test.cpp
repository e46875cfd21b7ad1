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
    VELTH_REQUIRE_HEAD_ROWS_PEERS();
    Served served("serve-heads", velth_test::edge_pane() + "run_panes()\n", "--max-body 16m");
    ASSERT_FALSE(served.port.empty()) << served.announced;
    velth_test::expect_heads_at_the_edges(
        [&](const std::string& script, const std::string& mode) { return served.client(script, mode); });
}

TEST(ServeHeadsOracle, PaneClicksBehindNginxWithTls) {
    VELTH_REQUIRE_PROXY_CLICKS_PEERS();
    Served served("serve-proxied", velth_test::edge_pane() + "run_panes()\n");
    ASSERT_FALSE(served.port.empty()) << served.announced;
    velth_test::expect_pane_clicks_behind_nginx(
        [&](const std::string& script, const std::string& mode) { return served.client(script, mode); });
}

}  // namespace
