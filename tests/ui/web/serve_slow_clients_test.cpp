// `velth serve` under 600 connections from the browser's own address that
// each send their head one byte every 5 s: headless chromium still loads the
// page and sees a click answered, the slow ones are closed at the head
// deadline (made short here through the environment), and the server goes
// on as before. An upload past the limit, sent whole before reading, reads
// its 413.
#include <gtest/gtest.h>

#include <string>

#include "widget_pane_served.h"

using widget_pane::Served;

namespace {

const char* kApp =
    "let count = [0]\n"
    "let p = ui.pane({\"title\": \"slow\", \"view\": fn() {\n"
    "  return ui.column([ui.text(\"Count \" + str(count[0])), ui.button(\"Add\", fn() { count[0] = "
    "count[0] + 1 })])\n"
    "}})\n"
    "run_panes()\n";

TEST(ServeSlowClientsOracle, ABrowserIsServedWhileSlowHeadsWait) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    if (!velth_test::have_oracle("chromium-headless-shell --version") &&
        !velth_test::have_oracle("chromium --version"))
        VELTH_PEER_MISSING("chromium") << "needs chromium";
    const std::string head_ms = "8000";
    Served served("serve-slow-clients", kApp, "", "VELTH_REQUEST_MS=" + head_ms);
    ASSERT_FALSE(served.port.empty()) << served.announced;
    EXPECT_EQ(served.client("serve_slow_clients.py", head_ms),
              "slow connections made 600\n"
              "page loads within 2 s True \n"
              "action round-trips within 2 s True \n"
              "slow connections younger than the deadline still open then True \n"
              "all slow connections closed True\n"
              "closed at the deadline True \n"
              "afterwards served as before True\n");
}

// An upload past the limit (5 MB against 1 MiB) from python3's http.client,
// which sends the whole body before it reads: the lingering close drains it
// all, so every try reads its 413 instead of a reset.
TEST(ServeSlowClientsOracle, AnUploadSentWholeBeforeReadingReadsIts413) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    Served served("serve-upload-first", kApp);
    ASSERT_FALSE(served.port.empty()) << served.announced;
    EXPECT_EQ(served.client("serve_upload_first.py", "5000000 8"), "413\n413\n413\n413\n413\n413\n413\n413\n");
}

}  // namespace
