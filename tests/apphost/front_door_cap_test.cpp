// The app front door under many connections at once: past its cap a
// newcomer is turned away with a short 503, and once the held connections
// go the door answers again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host_fixture.h"

using apphost_test::HostTest;

namespace {

std::string answer_of(ovex::hal::Connection& c, const std::string& request) {
    if (!request.empty()) c.write_all(ovex::hal::ByteSpan(request));
    std::string got;
    std::uint8_t buf[4096];
    int n;
    while ((n = c.read_some(ovex::hal::MutableByteSpan(buf, sizeof buf), 5000)) > 0)
        got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
    return got;
}

}  // namespace

TEST_F(HostTest, FrontDoorTurnsConnectionsPastItsCapAway) {
    const int port = apphost_test::free_port();
    ASSERT_NE(port, 0);
    auto b = apphost_test::bundle_of(
        {{"app.vl", "let app = {\"name\": \"site\", \"kind\": \"web\", \"port\": " + std::to_string(port) + "}\n"},
         {"main.vl", "ui.pane({\"routes\": {\"GET /\": fn(req) { return \"one\" }}})\n"}},
        "site");
    std::vector<std::string> report;
    auto r = apps->deploy(b, report);
    ASSERT_TRUE(r.ok) << r.error.message;
    auto inst = apps->instance("site");
    ASSERT_TRUE(inst);

    // Connections that send nothing each hold a thread of the door.
    const std::uint16_t p = static_cast<std::uint16_t>(port);
    std::vector<std::unique_ptr<ovex::hal::Connection>> held;
    for (int i = 0; i < 512; ++i) {
        auto c = ovex::hal::tcp_connect("127.0.0.1", p, 5000);
        if (!c.ok) GTEST_SKIP() << "this machine allows too few open files for 512 connections";
        held.push_back(std::move(c.value()));
    }
    ASSERT_TRUE(apphost_test::wait_until([&] { return inst->in_flight.load() == 512; }));

    auto extra = ovex::hal::tcp_connect("127.0.0.1", p, 5000);
    ASSERT_TRUE(extra.ok);
    const std::string busy = answer_of(**extra, "");
    EXPECT_EQ(busy.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << busy;
    EXPECT_EQ(busy.substr(busy.find("\r\n\r\n") + 4), "too many connections; try again soon\n");
    EXPECT_EQ(inst->in_flight.load(), 512) << "the newcomer cost no thread";

    for (auto& c : held) c->close();
    ASSERT_TRUE(apphost_test::wait_until([&] { return inst->in_flight.load() == 0; }));
    auto again = ovex::hal::tcp_connect("127.0.0.1", p, 5000);
    ASSERT_TRUE(again.ok);
    const std::string ok = answer_of(**again, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << ok;
    EXPECT_EQ(ok.substr(ok.find("\r\n\r\n") + 4), "one");
}
