// The front door where the system gives no memory: a request is answered
// 503 with a Retry-After, never 500 nor silence, wherever the memory ran
// out, and the page is served again once memory is there.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "apphost/app_host.h"
#include "core/vm/vm.h"
#include "support/recorded_connection.h"
#include "support/short_memory_web.h"

using namespace ovex::userland::velth;

namespace {

using velth_test::Recorded;
using velth_test::short_at;
using velth_test::Short;
using enum Short;

// The program calls grab() before it makes its pane, so memory that runs out in that call stops it
// before there is anything to draw. The logger drops its lines.
std::shared_ptr<WebUi> short_web() {
    const std::string source =
        "grab()\nlet p = create_pane({title: \"t\", width: 4, height: 4, on_draw: fn(c) { canvas_clear(c, \"#0f0\") }})\n"
        "run_panes()\n";
    WebUiConfig c = velth_test::short_memory_config(source, "v1");
    auto web = std::make_shared<WebUi>(std::move(c));
    web->logger = [](const std::string&) {};
    return web;
}

// Takes raw request text and gives back the raw bytes of the answer. Each call has a connection of
// its own, and the check on closed makes every request here also prove that the door hangs up
// afterwards.
std::string door_answer(const std::shared_ptr<WebUi>& web, const std::string& request) {
    auto c = std::make_shared<Recorded>(request);
    ovex::apps::answer(c, web, nullptr, 1 << 20, 1000);
    EXPECT_TRUE(c->closed);
    return c->out;
}

TEST(FrontDoorMemory, MemoryThatRunsShortIsAnswered503) {
    // One WebUi goes through all four rows, so damage left by one shortage would show in the rows
    // after it.
    const std::shared_ptr<WebUi> web = short_web();
    struct Row {
        const char* what;
        Short at;
        const char* wire;
    } rows[] = {
        {"the program's load", load, "GET / HTTP/1.1\r\n\r\n"},
        {"a builtin the program calls", builtin, "GET / HTTP/1.1\r\n\r\n"},
        {"before any session", stamp, "GET / HTTP/1.1\r\n\r\n"},
        {"an event stream before any session", stamp, "GET / HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n"},
    };
    for (const Row& row : rows) {
        // short_at stays set until it is changed, so it is set just before the request and put
        // back to none before the second one, which has to succeed.
        short_at = row.at;
        const std::string got = door_answer(web, row.wire);
        // rfind with position 0 looks only at the start, so this is a prefix test.
        EXPECT_EQ(got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << row.what << ": " << got.substr(0, 300);
        EXPECT_NE(got.find("\r\nRetry-After: 5\r\n"), std::string::npos) << row.what;
        EXPECT_NE(got.find("short of memory"), std::string::npos) << row.what << ": " << got.substr(0, 300);
        short_at = none;
        const std::string again = door_answer(web, "GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(again.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << row.what << ", memory back: " << again.substr(0, 300);
    }
}

}  // namespace
