// A server that accepts a request and never reads it holds the request's
// writes only for the request's time-out: then the exchange fails and says
// the peer stopped reading, over http and https, from the exchange itself
// and from http_post. The peer resets each connection after 30 s, so a
// write without a bound fails (late, with other words) rather than hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "hal/connection.h"
#include "hal/platform_host.h"
#include "net/channel/exchange.h"
#include "net/channel/url.h"
#include "net/http_builtins.h"
#include "net/tls/tls_oracle.h"
#include "net/peer.h"
#include "script.h"

using namespace ovex;
using namespace ovex::channel;

namespace {

constexpr std::size_t kBody = 64u << 20;

// stalled_peers.py in a mode, plain or (with the test certificate) TLS; ends
// when its standard input closes.
class DeafPeer : public velth_test::Peer {
public:
    DeafPeer(bool tls, const std::string& mode)
        : Peer((tls ? "tls_" : "") + mode, tls ? tls_oracle::pki().dir : "", "tests/net/stalled_peers.py") {}
    std::uint16_t port() const { return static_cast<std::uint16_t>(Peer::port()); }
};

class StalledPeer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
        VELTH_REQUIRE_ORACLE(std::string(tls_oracle::kPython) + " -c 'import ssl'");
        if (GetParam()) {
            if (!tls_oracle::pki().ok) VELTH_PEER_MISSING("openssl") << "needs openssl to make the certificates";
        }
    }
    HttpRequest request(const DeafPeer& peer, const char* method) const {
        HttpRequest req;
        req.method = method;
        req.endpoint.host = "127.0.0.1";
        req.endpoint.port = peer.port();
        req.endpoint.path = "/upload";
        req.endpoint.tls = GetParam();
        req.host = &hal::platform_host();
        req.trust_store_file = GetParam() ? tls_oracle::pki().bundle() : std::string();
        req.timeout_ms = 1000;
        return req;
    }
};

TEST_P(StalledPeer, AWriteFailsAfterTheRequestsTimeout) {
    {
        SCOPED_TRACE("a fresh connection");
        DeafPeer peer(GetParam(), "deaf");
        ASSERT_NE(peer.port(), 0) << "the deaf peer did not start";
        HttpRequest req = request(peer, "POST");
        req.body.assign(kBody, 'b');
        auto r = http_exchange(req);
        ASSERT_FALSE(r.ok) << "status " << r->status;
        EXPECT_EQ(r.error.kind, error_kind::io_error);
        EXPECT_EQ(r.error.message, hal::stalled_peer_text(1000));
    }
    {
        // The first request leaves its connection in the pool; the upload
        // over it stalls, and so does the one over the fresh connection
        // that replaces it, where the server answered before it stopped
        // reading: the failure names that answer.
        SCOPED_TRACE("a pooled connection");
        DeafPeer peer(GetParam(), "answer_once");
        ASSERT_NE(peer.port(), 0) << "the deaf peer did not start";
        HttpRequest first = request(peer, "GET");
        first.keep_alive = true;
        auto answered = http_exchange(first);
        ASSERT_TRUE(answered.ok) << answered.error.to_text();
        EXPECT_EQ(answered->body, "ok");
        HttpRequest req = request(peer, "POST");
        req.keep_alive = true;
        req.timeout_ms = 700;
        req.body.assign(kBody, 'b');
        auto r = http_exchange(req);
        ASSERT_FALSE(r.ok) << "status " << r->status;
        EXPECT_EQ(r.error.kind, error_kind::io_error);
        EXPECT_EQ(r.error.message, "the server answered 200 OK before it had taken the whole request; the rest "
                                   "of it was not sent (" + hal::stalled_peer_text(700) + ")");
    }
}

TEST_P(StalledPeer, HttpPostSaysThePeerStoppedReading) {
    DeafPeer peer(GetParam(), "deaf");
    ASSERT_NE(peer.port(), 0) << "the deaf peer did not start";
    if (GetParam()) set_tls_home_dir(tls_oracle::pki().home("none"));
    velth_test::ScriptVm vm;
    net::register_http_builtins(*vm.vm);
    const std::string url =
        std::string(GetParam() ? "https" : "http") + "://127.0.0.1:" + std::to_string(peer.port()) + "/upload";
    // 64 MiB, made by doubling: repeat() makes at most 10 MB.
    auto r = vm.run("let body = repeat(\"p\", " + std::to_string(kBody / 8) +
                    ")\nbody = body + body\nbody = body + body\nbody = body + body\n"
                    "let r = try_call(fn() { http_post(\"" + url + "\", body, {timeout_ms: 1500}) })\nprint(r.error)");
    set_tls_home_dir("");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], "http_post(\"" + url + "\"): " + hal::stalled_peer_text(1500));
}

// A server that refuses the request (413) as soon as it has the head and
// then takes no more of the body: the send fails, and the refusal already
// sent is the answer, from the exchange and from http_post alike, as often
// as it is asked in one process.
TEST_P(StalledPeer, ARefusalSentBeforeTheBodyWasTakenIsTheAnswer) {
    DeafPeer peer(GetParam(), "refuse_early");
    ASSERT_NE(peer.port(), 0) << "the peer did not start";
    HttpRequest req = request(peer, "POST");
    req.body.assign(kBody, 'b');
    auto r = http_exchange(req);
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(r->status, 413u);
    EXPECT_EQ(r->reason, "Payload Too Large");

    if (GetParam()) set_tls_home_dir(tls_oracle::pki().home("none"));
    velth_test::ScriptVm vm;
    net::register_http_builtins(*vm.vm);
    const std::string url =
        std::string(GetParam() ? "https" : "http") + "://127.0.0.1:" + std::to_string(peer.port()) + "/upload";
    auto run = vm.run("let body = repeat(\"p\", " + std::to_string(kBody / 8) +
                      ")\nbody = body + body\nbody = body + body\nbody = body + body\n"
                      "for i in range(3) { print(http_post(\"" + url + "\", body, {timeout_ms: 1000}).status) }");
    set_tls_home_dir("");
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"413", "413", "413"}));
}

// Servers that answer while the body is still going out, asked by
// http_post: a refusal is the answer as soon as it comes (after an interim
// 100, or with the server reading nothing more), a success sent before the
// body was taken is a failed send that names it, and a server that takes
// the whole body, with or without a 100 first, gives its answer after it.
// Each call is asked several times: which of the two ends first sees the
// other is a race the answer must not depend on.
TEST_P(StalledPeer, AnAnswerBegunWhileTheBodyGoesIsRead) {
    const std::string early_200 =
        "the server answered 200 OK before it had taken the whole request; the rest of it was not sent (";
    const struct {
        const char* mode;
        std::size_t body;
        int times;
        std::string want;  // the start of each line
    } cases[] = {
        {"continue_refuse", 5000000, 6, "413 no"},
        {"refuse_early", 9u << 20, 3, "413 "},
        {"answer_early", 5000000, 3, early_200},
        {"continue_count", 5000000, 2, "200 5000000"},
        {"count", 5000000, 1, "200 5000000"},
    };
    if (GetParam()) set_tls_home_dir(tls_oracle::pki().home("none"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        DeafPeer peer(GetParam(), c.mode);
        ASSERT_NE(peer.port(), 0) << "the peer did not start";
        velth_test::ScriptVm vm;
        net::register_http_builtins(*vm.vm);
        const std::string url =
            std::string(GetParam() ? "https" : "http") + "://127.0.0.1:" + std::to_string(peer.port()) + "/upload";
        // The default time-out, 20 s: an answer read only once a send gave
        // up would come that late.
        auto run = vm.run("let body = repeat(\"p\", " + std::to_string(c.body) + ")\nfor i in range(" +
                          std::to_string(c.times) + ") {\n  let started = clock()\n  let r = try_call(fn() { return http_post(\"" +
                          url + "\", body) })\n  let took = clock() - started\n"
                          "  if r.ok { print(str(r.value.status) + \" \" + r.value.body + \"|\" + str(took)) }\n"
                          "  else { print(r.error + \"|\" + str(took)) }\n}");
        ASSERT_TRUE(run.ok) << run.error;
        ASSERT_EQ(run.lines.size(), static_cast<std::size_t>(c.times));
        for (const std::string& line : run.lines) {
            const std::size_t bar = line.rfind('|');
            ASSERT_NE(bar, std::string::npos) << line;
            std::string said = line.substr(0, bar);
            const std::string prefix = "http_post(\"" + url + "\"): ";
            if (said.compare(0, prefix.size(), prefix) == 0) said = said.substr(prefix.size());
            EXPECT_EQ(said.substr(0, c.want.size()), c.want) << line;
            // Well inside the time-out, on a loaded machine too.
            EXPECT_LT(std::stod(line.substr(bar + 1)), 8000.0) << line;
        }
    }
    set_tls_home_dir("");
}

// Interim answers while the server takes nothing hold the send no longer
// than its time-out, and no more of them are read than a head may hold.
TEST_P(StalledPeer, InterimAnswersDoNotHoldTheSend) {
    {
        SCOPED_TRACE("a 100 every 0.3 s");
        DeafPeer peer(GetParam(), "continue_trickle");
        ASSERT_NE(peer.port(), 0) << "the peer did not start";
        HttpRequest req = request(peer, "POST");
        req.body.assign(kBody, 'b');
        const auto started = std::chrono::steady_clock::now();
        auto r = http_exchange(req);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_FALSE(r.ok) << "status " << r->status;
        EXPECT_EQ(r.error.message, hal::stalled_peer_text(1000));
        // Not before the bound; within a few times it, on a loaded machine too.
        EXPECT_GE(took, 0.9);
        EXPECT_LT(took, 8.0);
    }
    {
        SCOPED_TRACE("100s as fast as they come");
        DeafPeer peer(GetParam(), "continue_flood");
        ASSERT_NE(peer.port(), 0) << "the peer did not start";
        HttpRequest req = request(peer, "POST");
        req.body.assign(kBody, 'b');
        auto r = http_exchange(req);
        ASSERT_FALSE(r.ok) << "status " << r->status;
        EXPECT_EQ(r.error.message, head_bound_message());
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, StalledPeer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
