// The front door where memory runs out inside a session and stays out while
// the failed session ends: its machine's end needs room for the collector's
// lists and finds none. The request is answered 503, the process lives on,
// and the page is served again once memory is back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "apphost/app_host.h"
#include "core/vm/vm.h"
#include "support/address_space_limit.h"
#include "support/recorded_connection.h"
#include "support/short_memory_web.h"

using namespace ovex::userland::velth;

namespace {

std::string door_answer(const std::shared_ptr<WebUi>& web, const std::string& request) {
    auto c = std::make_shared<velth_test::Recorded>(request);
    ovex::apps::answer(c, web, nullptr, 1 << 20, 1000);
    EXPECT_TRUE(c->closed);
    return c->out;
}

}  // namespace

TEST(FrontDoorMemory, ASessionThatFailsAndFindsNoMemoryToEndIsAnswered503) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer's shadow needs more address space than the limit leaves";
#endif
    // A million cycles let go before grab(): the machine's end wants some
    // 40 MB for the collector's lists, where the limit leaves 2 MB.
    const std::string source =
        "let all = []\nfor i in range(0, 1000000) { let a = [i, nil]\n a[1] = a\n push(all, a) }\nall = nil\n"
        "grab()\nlet p = create_pane({title: \"t\", width: 4, height: 4, on_draw: fn(c) { canvas_clear(c, \"#0f0\") }})\n"
        "run_panes()\n";
    auto web = std::make_shared<WebUi>(velth_test::short_memory_config(source, "v1"));
    web->logger = [](const std::string&) {};
    velth_test::AddressSpaceLimit limit;
    ASSERT_TRUE(limit.saved_ok());
    velth_test::take_memory = [&limit] { limit.lower(velth_test::address_space_now() + (2u << 20)); };
    velth_test::short_at = velth_test::teardown;
    const std::string got = door_answer(web, "GET / HTTP/1.1\r\n\r\n");
    limit.restore();
    velth_test::short_at = velth_test::none;
    velth_test::take_memory = nullptr;
    EXPECT_EQ(got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << got.substr(0, 300);
    EXPECT_NE(got.find("\r\nRetry-After: 5\r\n"), std::string::npos);
    EXPECT_NE(got.find("short of memory"), std::string::npos) << got.substr(0, 300);
    const std::string again = door_answer(web, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(again.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << again.substr(0, 300);
}
