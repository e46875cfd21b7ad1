// `velth serve` against slow and crowding clients (python3 sockets bound to
// loopback addresses of their own, and curl): an upload at a slow link's
// pace reaches its route whole, a body that stops or
// trickles (its data or its chunk framing) is answered 408, a length that
// cannot be read 400, chunk lines ended by a bare LF 400 at once; four addresses holding
// event streams leave room for a fifth address and a known session, and the
// pool once full answers 503 (tests/ui/web/serve_crowd.py).
#include <gtest/gtest.h>

#include <string>

#include "ui/web/framing_rows.h"
#include "widget_pane_served.h"

using widget_pane::Served;

namespace {

TEST(ServeCrowdOracle, BodiesAtAPace) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    VELTH_REQUIRE_ORACLE("curl --version");
    // A short wait, so that the old rule (the wait and a second for each
    // 16 KiB) is shorter than a slow link's upload of 96 KiB.
    const std::string wait_ms = "2500";
    Served served("serve-bodies", "serve_routes({\"post /up\": fn(r) { return str(len(r.body)) }})\n", "",
                  "VELTH_REQUEST_MS=" + wait_ms);
    ASSERT_FALSE(served.port.empty()) << served.announced;
    EXPECT_EQ(served.client("serve_crowd.py", "bodies " + wait_ms),
              "curl at 8 KB/s: 98304 200  longer than the old allowance True\n"
              "paced by hand: HTTP/1.1 200 OK 98304\n"
              "a body that stops: HTTP/1.1 408 Request Timeout in time True\n"
              "a body that trickles: HTTP/1.1 408 Request Timeout in time True\n"
              "a trickled chunk size line: HTTP/1.1 408 Request Timeout in time True\n"
              "a trickled chunk extension: HTTP/1.1 408 Request Timeout in time True\n"
              "a trickled chunk trailer line: HTTP/1.1 408 Request Timeout in time True\n"
              "Content-Length abc: 400\n"
              "Content-Length +5: 400\n"
              "bare LF chunks: HTTP/1.1 400 Bad Request at once True\n");
}

// Requests readers could frame two ways are each answered 400 and the
// connection closed, as the app front door answers them (FrontDoorCap, the
// same rows of framing_rows.py); curl's honest uploads, chunked at 40 KB/s
// and by Content-Length, reach the route whole.
TEST(ServeCrowdOracle, RequestsReadersCouldFrameTwoWaysAre400AndClosed) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    VELTH_REQUIRE_ORACLE("curl --version");
    Served served("serve-framing", "serve_routes({\"post /up\": fn(r) { return str(len(r.body)) }})\n");
    ASSERT_FALSE(served.port.empty()) << served.announced;
    const std::string rows = served.client("framing_rows.py", "rows");
    EXPECT_EQ(velth_test::framing_rows_not_refused(rows), std::vector<std::string>{}) << rows;
    EXPECT_EQ(served.client("framing_rows.py", "uploads /up"),
              "chunked at 40 KB/s: 409600 200\nby Content-Length: 409600 200\n");
}

TEST(ServeCrowdOracle, FourAddressesLeaveRoomAndAFullPoolAnswers503) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    Served served("serve-crowd",
                  "let p = ui.pane({\"title\": \"crowd\", \"view\": fn() { return ui.text(\"hi\") }})\nrun_panes()\n");
    ASSERT_FALSE(served.port.empty()) << served.announced;
    EXPECT_EQ(served.client("serve_crowd.py", "crowd"),
              "streams held by four addresses, more than 300: True\n"
              "a visitor from a fifth address served 20 of 20; a known session 20 of 20\n"
              "a full pool: HTTP/1.1 503 Service Unavailable True\n");
}

}  // namespace
