// The app front door under many connections at once: past its cap a
// newcomer is turned away with a short 503, past its share one address is
// turned away the same while another is served, a client that takes nothing
// of an answer lets its worker go, and once the held connections go the
// door answers again. Other addresses are python3's sockets bound to
// 127.0.0.x (tests/apphost/front_door/from_address.py).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "support/oracle.h"
#include "support/run_process.h"
#include "ui/web/serve.h"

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

std::string peer_script() { return std::string(VELTH_SOURCE_DIR) + "/tests/apphost/front_door/from_address.py"; }

// Silent connections from other addresses, held until the object goes.
class HeldElsewhere {
  public:
    HeldElsewhere(int port, const std::string& addresses) {
        const std::string cmd = "python3 '" + peer_script() + "' hold " + std::to_string(port) + " " + addresses;
        pipe_ = popen(cmd.c_str(), "w");
    }
    ~HeldElsewhere() { let_go(); }
    bool started() const { return pipe_ != nullptr; }
    void let_go() {
        if (pipe_) pclose(pipe_);
        pipe_ = nullptr;
    }

  private:
    FILE* pipe_ = nullptr;
};

// Opens `count` silent connections from 127.0.0.1 into `held`; false when
// the machine allows too few open files.
bool hold_here(std::uint16_t port, int count, std::vector<std::unique_ptr<ovex::hal::Connection>>& held) {
    for (int i = 0; i < count; ++i) {
        auto c = ovex::hal::tcp_connect("127.0.0.1", port, 5000);
        if (!c.ok) return false;
        held.push_back(std::move(c.value()));
    }
    return true;
}

constexpr const char* kBusyBody = "too many connections; try again soon\n";

}  // namespace

class FrontDoorCap : public HostTest {
  protected:
    std::shared_ptr<ovex::apps::AppHost::Instance> deploy_site(int port) {
        auto b = apphost_test::bundle_of(
            {{"app.vl", "let app = {\"name\": \"site\", \"kind\": \"web\", \"port\": " + std::to_string(port) + "}\n"},
             {"main.vl",
              "let big = repeat(\"x\", 8000000)\n"
              "ui.pane({\"routes\": {\"GET /\": fn(req) { return \"one\" }, \"GET /big\": fn(req) { return big + big + "
              "big + big + big }}})\n"}},
            "site");
        std::vector<std::string> report;
        auto r = apps->deploy(b, report);
        EXPECT_TRUE(r.ok) << r.error.message;
        return r.ok ? apps->instance("site") : nullptr;
    }
};

TEST_F(FrontDoorCap, TurnsConnectionsPastItsCapAway) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    const int port = apphost_test::free_port();
    ASSERT_NE(port, 0);
    auto inst = deploy_site(port);
    ASSERT_TRUE(inst);

    // Connections that send nothing each hold a worker of the door; no
    // address holds more than its share, so together they fill it.
    const std::uint16_t p = static_cast<std::uint16_t>(port);
    const int share = ovex::userland::velth::kServeMaxPerAddress;
    std::vector<std::unique_ptr<ovex::hal::Connection>> held;
    if (!hold_here(p, share, held)) GTEST_SKIP() << "this machine allows too few open files for 512 connections";
    HeldElsewhere elsewhere(port, "127.0.0.2:" + std::to_string(share) + " 127.0.0.3:" + std::to_string(share) +
                                      " 127.0.0.4:" + std::to_string(share));
    ASSERT_TRUE(elsewhere.started());
    ASSERT_TRUE(apphost_test::wait_until([&] { return inst->in_flight.load() == 4 * share; }))
        << inst->in_flight.load();

    auto extra = ovex::hal::tcp_connect("127.0.0.1", p, 5000);
    ASSERT_TRUE(extra.ok);
    const std::string busy = answer_of(**extra, "");
    EXPECT_EQ(busy.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << busy;
    EXPECT_EQ(busy.substr(busy.find("\r\n\r\n") + 4), kBusyBody);
    EXPECT_EQ(inst->in_flight.load(), 4 * share) << "the newcomer cost no worker";

    for (auto& c : held) c->close();
    elsewhere.let_go();
    ASSERT_TRUE(apphost_test::wait_until([&] { return inst->in_flight.load() == 0; }));
    auto again = ovex::hal::tcp_connect("127.0.0.1", p, 5000);
    ASSERT_TRUE(again.ok);
    const std::string ok = answer_of(**again, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << ok;
    EXPECT_EQ(ok.substr(ok.find("\r\n\r\n") + 4), "one");
}

// Event streams and silent connections alike hold a worker each: one
// address gets its share of them and a 503 past it, while a visitor from
// another address is still served.
TEST_F(FrontDoorCap, OneAddressPastItsShareIsTurnedAwayAndAnotherServed) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    const int port = apphost_test::free_port();
    ASSERT_NE(port, 0);
    auto inst = deploy_site(port);
    ASSERT_TRUE(inst);
    const std::uint16_t p = static_cast<std::uint16_t>(port);
    const int share = ovex::userland::velth::kServeMaxPerAddress;
    std::vector<std::unique_ptr<ovex::hal::Connection>> held;
    if (!hold_here(p, share, held)) GTEST_SKIP() << "this machine allows too few open files";
    ASSERT_TRUE(apphost_test::wait_until([&] { return inst->in_flight.load() == share; }));

    for (int i = 0; i < 3; ++i) {
        auto extra = ovex::hal::tcp_connect("127.0.0.1", p, 5000);
        ASSERT_TRUE(extra.ok);
        const std::string busy = answer_of(**extra, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(busy.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << busy.substr(0, 200);
        EXPECT_NE(busy.find("Retry-After: "), std::string::npos);
        EXPECT_EQ(busy.substr(busy.find("\r\n\r\n") + 4), kBusyBody);
    }
    EXPECT_EQ(inst->in_flight.load(), share) << "past its share an address costs no worker";

    auto other = velth_test::run_oracle("python3 '" + peer_script() + "' ask " + std::to_string(port) + " 127.0.0.2");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *other;
    EXPECT_EQ(other->substr(other->find("\r\n\r\n") + 4), "one");

    held.pop_back();
    ASSERT_TRUE(apphost_test::wait_until([&] { return inst->in_flight.load() == share - 1; }));
    auto back = ovex::hal::tcp_connect("127.0.0.1", p, 5000);
    ASSERT_TRUE(back.ok);
    const std::string ok = answer_of(**back, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "a share comes back as its connections end: " << ok;
    for (auto& c : held) c->close();
    ASSERT_TRUE(apphost_test::wait_until([&] { return inst->in_flight.load() == 0; })) << "no count is left behind";
}

// An answer its client never reads (here a page of 40 MB; an event stream
// the same) fails its write once nothing was taken for the wait, and the
// worker is free again instead of held for good.
TEST_F(FrontDoorCap, AnAnswerNobodyReadsLetsItsWorkerGo) {
    const int port = apphost_test::free_port();
    ASSERT_NE(port, 0);
    auto inst = deploy_site(port);
    ASSERT_TRUE(inst);
    auto listener = ovex::hal::tcp_listen(0, true);
    ASSERT_TRUE(listener.ok);
    auto client = ovex::hal::tcp_connect("127.0.0.1", (*listener)->port(), 5000);
    ASSERT_TRUE(client.ok);
    auto accepted = (*listener)->accept(5000);
    ASSERT_TRUE(accepted.ok);
    std::shared_ptr<ovex::hal::Connection> server(std::move(accepted.value()));
    ASSERT_TRUE((*client)->write_all(ovex::hal::ByteSpan(std::string("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"))));

    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        ovex::apps::answer(server, inst->web, nullptr, 1 << 20, 300);
        done = true;
    });
    const bool freed = apphost_test::wait_until([&] { return done.load(); }, 20000);
    const auto took = std::chrono::steady_clock::now() - start;
    (*client)->close();  // lets a write with no bound go, so the test ends either way
    worker.join();
    EXPECT_TRUE(freed) << "the worker was held while the client read nothing";
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(server->failure_text(), "the peer stopped reading: nothing was taken for 300 ms");
    EXPECT_FALSE(server->is_open());
}
