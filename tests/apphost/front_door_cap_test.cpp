// The app front door under many connections at once: past its cap a
// newcomer is turned away with a short 503, past its share one address is
// turned away the same while another is served, four addresses that hold
// all they may still leave room for others, heads that never end hold no
// worker, a client that takes nothing of an answer lets its worker go, and
// once the held connections go the door answers again; clients lingering
// after their 413 hold no worker either. A body is held to a
// pace: a slow link's gets through, a trickle is answered 408, and read by
// a client that goes on sending. Other addresses are python3's sockets
// bound to 127.0.0.x (tests/apphost/front_door/from_address.py).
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
#include "support/slow_sender.h"
#include "ui/web/framing_rows.h"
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

// Connections from other addresses that each hold a worker (a whole head,
// a body that never comes), or with `mode` "drip" and `addresses` after a
// gap in seconds, heads that never end, held until the object goes.
class HeldElsewhere {
  public:
    HeldElsewhere(int port, const std::string& addresses, const std::string& mode = "hold") {
        const std::string cmd = "python3 '" + peer_script() + "' " + mode + " " + std::to_string(port) + " " + addresses;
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

// Opens `count` connections from 127.0.0.1 into `held`, each holding a
// worker as HeldElsewhere's do; false when the machine allows too few open
// files.
bool hold_here(std::uint16_t port, int count, std::vector<std::unique_ptr<ovex::hal::Connection>>& held) {
    const std::string started = "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 20000\r\n\r\nab";
    for (int i = 0; i < count; ++i) {
        auto c = ovex::hal::tcp_connect("127.0.0.1", port, 5000);
        if (!c.ok || !(*c)->write_all(ovex::hal::ByteSpan(started))) return false;
        held.push_back(std::move(c.value()));
    }
    return true;
}

// A client and the server's end of one loopback connection.
bool loopback_pair(std::unique_ptr<ovex::hal::Connection>& client, std::shared_ptr<ovex::hal::Connection>& server) {
    auto listener = ovex::hal::tcp_listen(0, true);
    if (!listener.ok) return false;
    auto c = ovex::hal::tcp_connect("127.0.0.1", (*listener)->port(), 5000);
    if (!c.ok) return false;
    auto accepted = (*listener)->accept(5000);
    if (!accepted.ok) return false;
    client = std::move(c.value());
    server = std::move(accepted.value());
    return true;
}

constexpr const char* kBusyBody = "too many connections; try again soon\n";
constexpr const char* kTooSlowAnswer = "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr const char* kCrowdedBody = "too many connections from your address at once\n";

}  // namespace

class FrontDoorCap : public HostTest {
  protected:
    // Every row serves the same site on a port of its own.
    void SetUp() override {
        HostTest::SetUp();
        port = apphost_test::free_port();
        ASSERT_NE(port, 0);
        inst = deploy_site(port);
        ASSERT_TRUE(inst);
    }
    void TearDown() override {
        inst.reset();
        HostTest::TearDown();
    }

    int port = 0;
    std::shared_ptr<ovex::apps::AppHost::Instance> inst;

    // A visitor from 127.0.0.14 asks for the page ten times, one visit
    // every `every`: how many were answered 200, and the last other answer.
    int visits_answered(std::chrono::seconds every, std::string& last) {
        int served = 0;
        for (int i = 0; i < 10; ++i) {
            const auto start = std::chrono::steady_clock::now();
            auto v = velth_test::run_oracle("python3 '" + peer_script() + "' ask " + std::to_string(port) +
                                            " 127.0.0.14");
            if (v && v->rfind("HTTP/1.1 200 OK\r\n", 0) == 0) ++served;
            else last = v ? v->substr(0, 200) : "(no answer)";
            std::this_thread::sleep_until(start + every);
        }
        return served;
    }

    std::shared_ptr<ovex::apps::AppHost::Instance> deploy_site(int port) {
        auto b = apphost_test::bundle_of(
            {{"app.vl", "let app = {\"name\": \"site\", \"kind\": \"web\", \"port\": " + std::to_string(port) + "}\n"},
             {"main.vl",
              "let big = repeat(\"x\", 8000000)\n"
              "ui.pane({\"routes\": {\"GET /\": fn(req) { return \"one\" }, \"GET /big\": fn(req) { return big + big + "
              "big + big + big }, \"POST /up\": fn(req) { return str(len(req.body)) }}})\n"}},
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

    // Connections with a body still to come each hold a worker. No
    // address holds more than its share, nor more than are left free, so
    // the last ones come one from each of many addresses.
    const std::uint16_t p = static_cast<std::uint16_t>(port);
    const int share = ovex::userland::velth::kServeMaxPerAddress, cap = 4 * share;
    std::vector<std::unique_ptr<ovex::hal::Connection>> held;
    if (!hold_here(p, share, held)) GTEST_SKIP() << "this machine allows too few open files for 512 connections";
    std::string others;
    for (int i = 0; i < cap - share; ++i)
        others += " 127.0." + std::to_string(1 + i / 250) + "." + std::to_string(2 + i % 250) + ":1";
    HeldElsewhere elsewhere(port, others);
    ASSERT_TRUE(elsewhere.started());
    ASSERT_TRUE(apphost_test::wait_until([&] { return inst->in_flight.load() == cap; })) << inst->in_flight.load();

    auto extra = velth_test::run_oracle("python3 '" + peer_script() + "' ask " + std::to_string(port) + " 127.0.9.9");
    ASSERT_TRUE(extra.has_value());
    const std::string& busy = *extra;
    EXPECT_EQ(busy.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << busy;
    EXPECT_NE(busy.find("\r\nRetry-After: 5\r\n"), std::string::npos) << busy;
    EXPECT_EQ(busy.substr(busy.find("\r\n\r\n") + 4), kBusyBody);
    EXPECT_EQ(inst->in_flight.load(), cap) << "the newcomer cost no worker";

    for (auto& c : held) c->close();
    elsewhere.let_go();
    ASSERT_TRUE(apphost_test::wait_until([&] { return inst->in_flight.load() == 0; }));
    auto again = ovex::hal::tcp_connect("127.0.0.1", p, 5000);
    ASSERT_TRUE(again.ok);
    const std::string ok = answer_of(**again, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << ok;
    EXPECT_EQ(ok.substr(ok.find("\r\n\r\n") + 4), "one");
}

// Event streams and bodies still to come alike hold a worker each: one
// address gets its share of them and a 503 past it, while a visitor from
// another address is still served.
TEST_F(FrontDoorCap, OneAddressPastItsShareIsTurnedAwayAndAnotherServed) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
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
        EXPECT_EQ(busy.substr(busy.find("\r\n\r\n") + 4), kCrowdedBody);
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

// Four addresses each holding all they may of the door (130 connections
// with a body to come asked from each) leave workers free: visitors from a fifth
// and a sixth address are each answered 20 times of 20.
TEST_F(FrontDoorCap, FourAddressesAtTheirShareLeaveRoomForOthers) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    HeldElsewhere flood(port, "127.0.0.2:130 127.0.0.3:130 127.0.0.4:130 127.0.0.5:130");
    ASSERT_TRUE(flood.started());
    // Every flooding connection has been answered or taken once the count
    // stays put; each address then holds no more than are left free.
    int settled = -1;
    ASSERT_TRUE(apphost_test::wait_until([&] {
        const int now = inst->in_flight.load();
        const bool same = now == settled && now > 300;
        settled = now;
        if (!same) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return same;
    }, 30000)) << inst->in_flight.load();
    EXPECT_LT(settled, 4 * ovex::userland::velth::kServeMaxPerAddress) << "room is left";
    int visitor = 0, page = 0;
    for (int i = 0; i < 20; ++i) {
        auto v = velth_test::run_oracle("python3 '" + peer_script() + "' ask " + std::to_string(port) + " 127.0.0.6");
        if (v && v->rfind("HTTP/1.1 200 OK\r\n", 0) == 0) ++visitor;
        auto c = ovex::hal::tcp_connect("127.0.0.1", static_cast<std::uint16_t>(port), 5000);
        if (c.ok && answer_of(**c, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0) == 0)
            ++page;
    }
    EXPECT_EQ(visitor, 20) << "a visitor from a fifth address";
    EXPECT_EQ(page, 20) << "and one from the host's own";
    flood.let_go();
    ASSERT_TRUE(apphost_test::wait_until([&] { return inst->in_flight.load() == 0; }));
}

// A body that falls behind the pace is told so with a 408 instead of being
// waited on, one that keeps a slow link's pace reaches its route whole.
TEST_F(FrontDoorCap, ABodyIsHeldToAPace) {
    auto listener = ovex::hal::tcp_listen(0, true);
    ASSERT_TRUE(listener.ok);
    struct Row {
        const char* what;
        int bytes, piece, gap_ms;
        const char* answer;
    } rows[] = {
        // 2000 bytes a second against a wait of 1 s: through, over 2 s.
        {"a slow link's pace", 4000, 200, 100, "HTTP/1.1 200 OK\r\n"},
        // Each byte within the wait, but 5 bytes a second: below the pace.
        {"a trickle", 4000, 1, 200, "HTTP/1.1 408 Request Timeout\r\n"},
        {"a body that stops", 4000, 100, 30000, "HTTP/1.1 408 Request Timeout\r\n"},
    };
    for (const Row& row : rows) {
        auto client = ovex::hal::tcp_connect("127.0.0.1", (*listener)->port(), 5000);
        ASSERT_TRUE(client.ok);
        auto accepted = (*listener)->accept(5000);
        ASSERT_TRUE(accepted.ok);
        std::shared_ptr<ovex::hal::Connection> server(std::move(accepted.value()));
        std::atomic<bool> done{false};
        std::thread worker([&] {
            ovex::apps::answer(server, inst->web, nullptr, 1 << 20, 1000);
            done = true;
        });
        const auto start = std::chrono::steady_clock::now();
        auto& c = **client;
        bool sent = c.write_all(ovex::hal::ByteSpan(
            "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(row.bytes) + "\r\n\r\n"));
        // Bounded however the door reads it: sending stops after 8 s.
        for (int at = 0; sent && at < row.bytes && !done.load() &&
                         std::chrono::steady_clock::now() - start < std::chrono::seconds(8);
             at += row.piece) {
            sent = c.write_all(ovex::hal::ByteSpan(std::string(static_cast<std::size_t>(row.piece), 'b')));
            for (int waited = 0; waited < row.gap_ms && !done.load(); waited += 20)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string got = answer_of(c, "");
        const auto took = std::chrono::steady_clock::now() - start;
        c.close();
        worker.join();
        EXPECT_EQ(got.rfind(row.answer, 0), 0u) << row.what << ": " << got;
        if (got.rfind("HTTP/1.1 200", 0) == 0) {
            EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "4000") << row.what;
        }
        EXPECT_LT(took, std::chrono::seconds(15)) << row.what;
    }
}

// A body below the pace (400 B/s against a wait of 1 s, cut at about 5 s),
// from a client that goes on sending without reading until 9 s: it still
// reads the 408, and the worker is free once the client is done.
TEST_F(FrontDoorCap, A408IsReadByAClientThatGoesOnSending) {
    std::unique_ptr<ovex::hal::Connection> client;
    std::shared_ptr<ovex::hal::Connection> server;
    ASSERT_TRUE(loopback_pair(client, server));
    std::thread worker([&] { ovex::apps::answer(server, inst->web, nullptr, 1 << 20, 1000); });
    const std::string got = velth_test::send_slowly_then_read(
        *client, "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 12288\r\n\r\n", 40, 9000);
    client->close();
    worker.join();
    EXPECT_EQ(got, kTooSlowAnswer);
}

// Twelve addresses each keep 130 heads coming a byte at a time and never
// ending them (a closed one is made again). They wait without a worker and
// end at the head's deadline, so a visitor from another address is served.
TEST_F(FrontDoorCap, HeadsThatNeverEndLeaveTheDoorToOthers) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    std::string gap_and_addresses = "10";  // a byte each 10 s, well inside the 30 s a read may wait
    for (int a = 2; a <= 13; ++a) gap_and_addresses += " 127.0.0." + std::to_string(a) + ":130";
    HeldElsewhere flood(port, gap_and_addresses, "drip");
    ASSERT_TRUE(flood.started());
    // Past the door's 512 workers, and a few seconds more for the rest.
    ASSERT_TRUE(apphost_test::wait_until([&] { return inst->in_flight.load() >= 512; }, 60000))
        << inst->in_flight.load();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::string last;
    const int served = visits_answered(std::chrono::seconds(4), last);
    EXPECT_GE(served, 9) << "of 10 over 40 s; the last other: " << last;
    flood.let_go();
    ASSERT_TRUE(apphost_test::wait_until([&] { return inst->in_flight.load() == 0; }, 60000)) << inst->in_flight.load();
}

// Forty addresses each keep 15 chunked POSTs whose size line gets a byte
// every 4 s (a closed one is made again). A small chunked body waits in the
// accepting thread's table, not on a worker, so a visitor from another
// address is served beside them.
TEST_F(FrontDoorCap, TrickledChunkLinesLeaveTheDoorToOthers) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    std::string gap_and_addresses = "4";
    for (int a = 0; a < 40; ++a) gap_and_addresses += " 127.0.2." + std::to_string(2 + a) + ":15";
    HeldElsewhere flood(port, gap_and_addresses, "size");
    ASSERT_TRUE(flood.started());
    ASSERT_TRUE(apphost_test::wait_until([&] { return inst->in_flight.load() >= 550; }, 60000))
        << inst->in_flight.load();
    std::string last;
    const int served = visits_answered(std::chrono::seconds(3), last);
    EXPECT_GE(served, 9) << "of 10 over 30 s; the last other: " << last;
    flood.let_go();
    ASSERT_TRUE(apphost_test::wait_until([&] { return inst->in_flight.load() == 0; }, 60000)) << inst->in_flight.load();
}

// A chunked body's size line, extension or trailer line trickled a byte
// every 4 s is answered 408 well within a minute, while curl's chunked
// uploads go through: one at 40 KB/s, one whose chunks come 5 s apart. A
// length that cannot be read, and a coding the door cannot undo or that
// leaves the body's end unknown, are answered as the serve command answers them.
TEST_F(FrontDoorCap, ChunkedBodiesFromCurlAndTrickledFraming) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("curl --version");
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/up";
    const std::string curl = "curl -sS --max-time 90 -X POST -H 'Expect:' -w ' %{http_code}' ";
    std::string fast, spaced;
    std::thread uploads([&] {
        std::thread one([&] {
            fast = velth_test::run_oracle("(head -c 409600 /dev/zero | " + curl +
                                          "--limit-rate 40K -H 'Transfer-Encoding: chunked' -T - " + url + " 2>&1)")
                       .value_or("(none)");
        });
        spaced = velth_test::run_oracle("((for i in 1 2 3 4; do head -c 4096 /dev/zero; sleep 5; done) | " + curl +
                                        "-H 'Transfer-Encoding: chunked' -T - " + url + " 2>&1)")
                     .value_or("(none)");
        one.join();
    });

    const std::string head = "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Trickle {
        const char* what;
        std::string first, drip;
        std::unique_ptr<ovex::hal::Connection> c;
        std::string got;
        std::chrono::steady_clock::duration took{};
    } trickles[] = {{"a size line", "", "0", nullptr, "", {}},
                    {"an extension", "5;", "a", nullptr, "", {}},
                    {"a trailer line", "5\r\nhello\r\n0\r\n", "a", nullptr, "", {}}};
    const auto start = std::chrono::steady_clock::now();
    for (Trickle& t : trickles) {
        auto c = ovex::hal::tcp_connect("127.0.0.1", static_cast<std::uint16_t>(port), 5000);
        ASSERT_TRUE(c.ok);
        t.c = std::move(c.value());
        ASSERT_TRUE(t.c->write_all(ovex::hal::ByteSpan(head + t.first)));
    }
    for (int open = 3; open > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(90);) {
        open = 0;
        for (Trickle& t : trickles) {
            if (!t.c) continue;
            std::uint8_t buf[4096];
            const int n = t.c->read_some(ovex::hal::MutableByteSpan(buf, sizeof buf), 1300);
            if (n > 0) t.got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
            if (n == 0 && !t.c->is_open()) {
                t.took = std::chrono::steady_clock::now() - start;
                t.c.reset();
                continue;
            }
            if (t.got.empty()) (void)t.c->write_all(ovex::hal::ByteSpan(t.drip));
            ++open;
        }
    }
    for (const Trickle& t : trickles) {
        EXPECT_EQ(t.got, kTooSlowAnswer) << t.what;
        EXPECT_LT(t.took, std::chrono::seconds(60)) << t.what;
    }

    struct Row {
        const char* what;
        const char* args;
        const char* answer;
    } rows[] = {
        {"Content-Length abc", "-H 'Content-Length: abc' --data-binary hello", " 400"},
        {"Content-Length +5", "-H 'Content-Length: +5' --data-binary hello", " 400"},
        {"a coding that leaves the end unknown", "-H 'Transfer-Encoding: gzip' --data-binary hello", " 400"},
        {"a coding before chunked", "-H 'Transfer-Encoding: gzip, chunked' --data-binary hello", " 501"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(velth_test::run_oracle(curl + row.args + " " + url + " 2>&1").value_or("(none)"), row.answer)
            << row.what;
    uploads.join();
    EXPECT_EQ(fast, "409600 200");
    EXPECT_EQ(spaced, "16384 200");
}

// Requests readers could frame two ways (two lengths, a blank before the
// colon, a folded line, chunk sizes such as +5, 0x5 or 5zz, junk after chunk
// data, a bare LF, a length beside chunked) are each answered 400 and the
// connection closed, as the serve command answers them (ServeCrowdOracle,
// the same rows of tests/ui/web/framing_rows.py); honest uploads by curl,
// chunked at 40 KB/s and by Content-Length, still reach the route whole.
TEST_F(FrontDoorCap, RequestsReadersCouldFrameTwoWaysAre400AndClosed) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    VELTH_REQUIRE_ORACLE("curl --version");
    const std::string script = "python3 '" + std::string(VELTH_SOURCE_DIR) + "/tests/ui/web/framing_rows.py' " +
                               std::to_string(port);
    const std::string rows = velth_test::run_oracle(script + " rows").value_or("");
    EXPECT_EQ(velth_test::framing_rows_not_refused(rows), std::vector<std::string>{}) << rows;
    EXPECT_EQ(velth_test::run_oracle(script + " uploads /up").value_or("(none)"),
              "chunked at 40 KB/s: 409600 200\nby Content-Length: 409600 200\n");
}

// Twelve addresses each keep 130 connections lingering after their 413 (a
// byte every 4 s, inside the quiet spell; a closed one is made again). They
// wait on the accepting thread, not on a worker, so a visitor from another
// address is served beside them.
TEST_F(FrontDoorCap, LingeringClientsLeaveTheDoorToOthers) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    std::string gap_and_addresses = "4";
    for (int a = 2; a <= 13; ++a) gap_and_addresses += " 127.0.0." + std::to_string(a) + ":130";
    HeldElsewhere flood(port, gap_and_addresses, "linger");
    ASSERT_TRUE(flood.started());
    // Time for the 1560 connections to be made and answered.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    std::string last;
    const int served = visits_answered(std::chrono::seconds(3), last);
    EXPECT_GE(served, 9) << "of 10 over 30 s; the last other: " << last;
    flood.let_go();
    ASSERT_TRUE(apphost_test::wait_until([&] { return inst->in_flight.load() == 0; }, 60000)) << inst->in_flight.load();
}

// An answer its client never reads (here a page of 40 MB; an event stream
// the same) fails its write once nothing was taken for the wait, and the
// worker is free again instead of held for good.
TEST_F(FrontDoorCap, AnAnswerNobodyReadsLetsItsWorkerGo) {
    std::unique_ptr<ovex::hal::Connection> client;
    std::shared_ptr<ovex::hal::Connection> server;
    ASSERT_TRUE(loopback_pair(client, server));
    ASSERT_TRUE(client->write_all(ovex::hal::ByteSpan(std::string("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"))));

    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        ovex::apps::answer(server, inst->web, nullptr, 1 << 20, 300);
        done = true;
    });
    const bool freed = apphost_test::wait_until([&] { return done.load(); }, 20000);
    const auto took = std::chrono::steady_clock::now() - start;
    client->close();  // lets a write with no bound go, so the test ends either way
    worker.join();
    EXPECT_TRUE(freed) << "the worker was held while the client read nothing";
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(server->failure_text(), "the peer stopped reading: nothing was taken for 300 ms");
    EXPECT_FALSE(server->is_open());
}
