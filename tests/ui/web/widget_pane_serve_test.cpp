// A widget pane served by `velth serve` as a process, driven by python3
// speaking raw HTTP: pages for the browser and the native client, events by
// action id, polls, failing actions, private and shared sessions.
#include <gtest/gtest.h>

#include <string>

#include "widget_pane_served.h"

namespace {

using widget_pane::Served;

std::string counter(bool shared) {
    return std::string("let count = [0]\n") +
           "let p = ui.pane({\"title\": \"counter\", \"shared\": " + (shared ? "true" : "false") +
           ", \"view\": fn() {\n"
           "  return ui.column([ui.text(\"Count \" + str(count[0])),\n"
           "    ui.button(\"Save\", fn() { count[0] = count[0] + 1 }),\n"
           "    ui.button(\"Bad\", fn() { count[0] = nil + 1 })])\n"
           "}, \"on_open\": fn(q) {\n"
           "  if q.note != nil {\n"
           "    ui.notify(p, q.note, {\"kind\": \"ok\"})\n"
           "  }\n"
           "}})\n"
           "run_panes()\n";
}

TEST(WidgetPaneServeOracle, EventsPollsErrorsAndPrivateSessions) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    Served served("widget-pane-serve", counter(false));
    ASSERT_FALSE(served.port.empty()) << served.announced;
    // The first client has reached Count 2 when the other one opens the page at Count 0, since a
    // pane that is not shared keeps a count for each session. The failing action still answers 200
    // with the column as it was, and the error beside it.
    EXPECT_EQ(served.client("widget_pane_http.py", "private"),
              "page 200 1 counter ['Count 0', 'Save', 'Bad'] True\n"
              "bare True\n"
              "same ids True\n"
              "event 200 2 ['Count 1', 'Save', 'Bad'] False\n"
              "poll 204 '' True\n"
              "browser frame 3 True ['html', 'seq', 'theme', 'theme_css', 'version']\n"
              "failing 200 ['Count 2', 'Save', 'Bad'] the button \"Bad\": line 5: cannot add nil and int\n"
              "other client ['Count 0', 'Save', 'Bad'] True\n"
              "notices notices [('Hi there', 'ok')] True True\n");
}

TEST(WidgetPaneServeOracle, HiddenErrorsAndASharedPane) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    {
        // The inner block ends this server and removes its folder before the shared one starts.
        Served hidden("widget-pane-hidden", counter(false), "--hide-errors");
        ASSERT_FALSE(hidden.port.empty()) << hidden.announced;
        const std::string out = hidden.client("widget_pane_http.py", "private");
        // The button's name, the line and the cause give way to one general sentence, while the
        // count and the buttons are still sent.
        EXPECT_NE(out.find("failing 200 ['Count 2', 'Save', 'Bad'] the program failed\n"), std::string::npos) << out;
    }
    Served shared("widget-pane-shared", counter(true));
    ASSERT_FALSE(shared.port.empty()) << shared.announced;
    // One count serves everybody here: the second client sees the Count 1 that the first one's
    // event made, and no cookie is handed out.
    EXPECT_EQ(shared.client("widget_pane_http.py", "shared"),
              "page 200 1 counter ['Count 0', 'Save', 'Bad'] False\n"
              "bare True\n"
              "same ids True\n"
              "cookie None\n"
              "event 2 ['Count 1', 'Save', 'Bad']\n"
              "seen by another ['Count 1', 'Save', 'Bad']\n");
}

}  // namespace
