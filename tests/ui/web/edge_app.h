// The pane the tests of heads at the edges of HTTP/1.1 and of proxies in
// front serve (tests/ui/web/edge_pane.vl), by the serve command and by an
// app's front door alike, and the rows both expect of the clients in
// tests/ui/web (head_rows.py, proxy_clicks.py).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/oracle.h"
#include "support/run_process.h"

namespace velth_test {

inline std::string edge_pane() { return slurp(std::string(VELTH_SOURCE_DIR) + "/tests/ui/web/edge_pane.vl"); }

// Runs tests/ui/web/<script> with `mode` against the server the test started;
// its output.
using EdgeClient = std::function<std::string(const std::string& script, const std::string& mode)>;

// The peers of head_rows.py; a missing one ends the test.
#define VELTH_REQUIRE_HEAD_ROWS_PEERS()                                                                  \
    do {                                                                                                 \
        if (::velth_test::windows_programs())                                                            \
            GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";                  \
        VELTH_REQUIRE_ORACLE("python3 -c pass");                                                         \
        VELTH_REQUIRE_ORACLE("curl --version");                                                          \
        VELTH_REQUIRE_ORACLE("node --version");                                                          \
    } while (0)

// The peers of proxy_clicks.py; a missing one ends the test.
#define VELTH_REQUIRE_PROXY_CLICKS_PEERS()                                                               \
    do {                                                                                                 \
        if (::velth_test::windows_programs())                                                            \
            GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";                  \
        VELTH_REQUIRE_ORACLE("python3 -c pass");                                                         \
        VELTH_REQUIRE_ORACLE("nginx -v");                                                                \
        VELTH_REQUIRE_ORACLE("openssl version");                                                         \
        if (!::velth_test::have_oracle("chromium-headless-shell --version") &&                           \
            !::velth_test::have_oracle("chromium --version"))                                            \
            VELTH_PEER_MISSING("chromium-headless-shell") << "needs chromium";                           \
    } while (0)

inline void expect_heads_at_the_edges(const EdgeClient& client) {
    EXPECT_EQ(client("head_rows.py", "heads"), "done\n");
    EXPECT_EQ(client("head_rows.py", "continue"),
              "curl -T of 10 MB: 10485760 200  well before the wait's end True\n"
              "node's http on continue: continued true 200 5\n"
              "raw, waiting for the 100: HTTP/1.1 100 Continue then HTTP/1.1 200 OK 5\n");
}

inline void expect_pane_clicks_behind_nginx(const EdgeClient& client) {
    EXPECT_EQ(client("proxy_clicks.py", ""),
              "Host passed on: 2 clicks counted\n"
              "X-Forwarded-Host: 2 clicks counted\n"
              "Host passed on: an event from another site's page 403\n"
              "X-Forwarded-Host: an event from another site's page 403\n"
              "straight to the server: an event from another site's page 403\n");
}

}  // namespace velth_test
