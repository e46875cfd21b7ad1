// A widget pane in headless chromium, served by `velth serve`: the page's
// parts in order, hostile texts arriving as text, and a click on a button
// running its function and showing the new state.
#include <gtest/gtest.h>

#include <string>

#include "widget_pane_served.h"
#include "oracle.h"

using widget_pane::Served;

namespace {

// The header text tries to leave its place twice: with a script element in the text, and with a
// quote in the style value that would start an onclick attribute. The flyout stays nil unless the
// opening query has a `fly` entry, and the query is kept in `state` so that the footer can print
// it.
const char* kApp =
    "let state = {\"saved\": 0, \"query\": {}}\n"
    "let p = ui.pane({\"title\": \"saver\",\n"
    "  \"view\": fn() { return ui.button(\"Save\", fn() { state.saved = state.saved + 1 }) },\n"
    "  \"header\": fn() {\n"
    "    return ui.text(\"<script>window.bad=1</script> \\\"q\\\" caf\\xe9\",\n"
    "      {\"style\": \"color:red\\\" onclick=\\\"window.bad=2\"})\n"
    "  },\n"
    "  \"footer\": fn() { return ui.text(\"saved \" + str(state.saved) + \" \" + str(state.query)) },\n"
    "  \"flyout\": fn() { return state.query.fly == nil ? nil : ui.flyout([ui.text(\"side\")]) },\n"
    "  \"on_open\": fn(q) {\n"
    "    state.query = q\n"
    "    ui.notify(p, \"hello\", {\"seconds\": 60})\n"
    "    ui.level(p, 0.5, {\"seconds\": 60})\n"
    "  }})\n"
    "run_panes()\n";

TEST(WidgetPaneBrowserOracle, OrderTextsAndAClickOnSave) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    if (!velth_test::have_oracle("chromium-headless-shell --version") && !velth_test::have_oracle("chromium --version"))
        VELTH_PEER_MISSING("chromium-headless-shell") << "needs chromium";
    Served served("widget-pane-browser", kApp);
    // An empty port means no address was read from the server's output before Served stopped
    // waiting.
    ASSERT_FALSE(served.port.empty()) << served.announced;
    // The click changes only `state.saved`; "saved 1" appears because the footer's function runs
    // again and reads it. Query values arrive as text, so n is "2", not 2.
    EXPECT_EQ(served.client("widget_pane_browser.py"),
              "order w-level w-notices w-pin-top w-btn w-pin-space w-pin-bottom w-flyout-back w-flyout\n"
              "label <script>window.bad=1</script> \"q\" caf\xc3\xa9\n"
              "scripts ran undefined\n"
              "styled attrs class style\n"
              "state saved 0 {who: \"ann\", n: \"2\"}\n"
              "after click saved 1 {who: \"ann\", n: \"2\"}\n"
              "button still True\n");
}

}  // namespace
