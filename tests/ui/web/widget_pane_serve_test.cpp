// A widget pane served by `velth serve` as a process, driven by python3
// speaking raw HTTP: pages for the browser and the native client, events by
// action id, polls, failing actions, private and shared sessions.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "support/oracle.h"
#include "support/run_process.h"

namespace {

const std::string kExe = VELTH_EXE;

// `velth serve app.vl --port 0 <words>` in a folder of its own, for as long
// as this lives.
struct Served {
    std::string dir, announced, port;
    Served(const std::string& name, const std::string& program, const std::string& words = "") {
        dir = velth_test::temp_path(name);
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/app.vl") << program;
        velth_test::run_shell("cd " + velth_test::sh_quote(dir) + " && (" + velth_test::sh_quote(kExe) +
                              " serve app.vl --port 0 " + words + " > out.txt 2> err.txt & echo $! > pid)");
        for (int i = 0; i < 200 && port.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            announced = velth_test::slurp(dir + "/out.txt");
            std::smatch m;
            if (std::regex_search(announced, m, std::regex("127\\.0\\.0\\.1:([0-9]+)/"))) port = m[1].str();
        }
    }
    ~Served() {
        velth_test::run_shell("kill $(cat " + velth_test::sh_quote(dir + "/pid") + ")");
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string client(const std::string& mode) {
        const auto r = velth_test::run_shell("python3 " +
                                             velth_test::sh_quote(std::string(VELTH_SOURCE_DIR) +
                                                                  "/tests/ui/web/widget_pane_http.py") +
                                             " " + port + " " + mode);
        EXPECT_EQ(r.status, 0) << r.err << velth_test::slurp(dir + "/err.txt");
        return r.out;
    }
};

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

TEST(WidgetPaneServe, EventsPollsErrorsAndPrivateSessions) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    Served served("widget-pane-serve", counter(false));
    ASSERT_FALSE(served.port.empty()) << served.announced;
    EXPECT_EQ(served.client("private"),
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

TEST(WidgetPaneServe, HiddenErrorsAndASharedPane) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    {
        Served hidden("widget-pane-hidden", counter(false), "--hide-errors");
        ASSERT_FALSE(hidden.port.empty()) << hidden.announced;
        const std::string out = hidden.client("private");
        EXPECT_NE(out.find("failing 200 ['Count 2', 'Save', 'Bad'] the program failed\n"), std::string::npos) << out;
    }
    Served shared("widget-pane-shared", counter(true));
    ASSERT_FALSE(shared.port.empty()) << shared.announced;
    EXPECT_EQ(shared.client("shared"),
              "page 200 1 counter ['Count 0', 'Save', 'Bad'] False\n"
              "bare True\n"
              "same ids True\n"
              "cookie None\n"
              "event 2 ['Count 1', 'Save', 'Bad']\n"
              "seen by another ['Count 1', 'Save', 'Bad']\n");
}

}  // namespace
