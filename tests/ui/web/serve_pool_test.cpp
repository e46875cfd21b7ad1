// The serve command's connection workers over loopback: connections in a
// row reuse one worker, many at once are all answered, a slow client holds
// only its own worker, and the cap closes the connection past it unanswered.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hal/connection.h"
#include "hal/thread.h"
#include "ui/web/serve.h"

using namespace ovex::userland::velth;
namespace hal = ovex::hal;

namespace {

// A listener on loopback, its accept loop and pool; the favicon answer
// needs no program, so the WebUi stays empty.
class PoolBed {
  public:
    explicit PoolBed(int cap) : web_(WebUiConfig{}), pool_(cap, [this](hal::Connection& c) { answer(c, web_); }) {
        auto listener = hal::tcp_listen_on("127.0.0.1", 0, 64);
        EXPECT_TRUE(listener.ok);
        if (!listener.ok) return;
        listener_ = std::move(*listener);
        port = listener_->port();
        accepting_ = hal::Thread([this] { accept_connections(*listener_, pool_, &stop_); });
    }
    ~PoolBed() {
        stop_ = true;
        accepting_.join();
    }

    // Waits (without a time budget that matters) until the pool says so.
    template <typename Pred>
    bool until(Pred pred) {
        for (int i = 0; i < 3000; ++i) {
            if (pred(pool_.counts())) return true;
            hal::sleep_ms(10);
        }
        return false;
    }

    std::uint16_t port = 0;
    ConnectionPool& pool() { return pool_; }

  private:
    WebUi web_;
    std::atomic<bool> stop_{false};
    ConnectionPool pool_;
    std::unique_ptr<hal::Listener> listener_;
    hal::Thread accepting_;
};

std::unique_ptr<hal::Connection> connect(std::uint16_t port) {
    auto c = hal::tcp_connect("127.0.0.1", port, 10000);
    EXPECT_TRUE(c.ok);
    return c.ok ? std::move(*c) : nullptr;
}

bool send(hal::Connection& c, const std::string& bytes) { return c.write_all(hal::ByteSpan(bytes.data(), bytes.size())); }

// Everything until the server closes.
std::string rest_of(hal::Connection& c) {
    std::string out;
    char piece[4096];
    for (int n; (n = c.read_some(hal::MutableByteSpan(piece, sizeof piece), 20000)) > 0;)
        out.append(piece, static_cast<std::size_t>(n));
    return out;
}

const std::string kAsk = "GET /favicon.ico HTTP/1.1\r\n\r\n";
const std::string kAnswer = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string ask(std::uint16_t port) {
    auto c = connect(port);
    if (!c) return "(no connection)";
    if (!send(*c, kAsk)) return "(not sent)";
    return rest_of(*c);
}

TEST(ServePool, ConnectionsInARowReuseOneWorker) {
    PoolBed bed(8);
    for (std::uint64_t i = 1; i <= 50; ++i) {
        ASSERT_EQ(ask(bed.port), kAnswer) << i;
        // The worker counts a connection once it is done with it; only then
        // is it sure to be parked for the next.
        ASSERT_TRUE(bed.until([i](const ConnectionPool::Counts& k) { return k.served == i; }));
    }
    const ConnectionPool::Counts k = bed.pool().counts();
    EXPECT_EQ(k.threads, 1) << "each connection went to the parked worker";
    EXPECT_EQ(k.busy, 0);
}

TEST(ServePool, ManyAtOnceAreAllAnswered) {
    // The serve command's own cap: a worker counts itself free only a moment
    // after its client has the answer, so on a busy machine a small cap
    // could be reached by clients that reconnect at once.
    PoolBed bed(kServeMaxConnections);
    constexpr int kClients = 24, kEach = 10;
    std::atomic<int> right{0};
    {
        std::vector<hal::Thread> clients;
        for (int t = 0; t < kClients; ++t)
            clients.emplace_back([&] {
                for (int i = 0; i < kEach; ++i)
                    if (const std::string got = ask(bed.port); got == kAnswer) ++right;
                    else ADD_FAILURE() << got << " busy " << bed.pool().counts().busy << " served " << bed.pool().counts().served << " threads " << bed.pool().counts().threads;
            });
    }
    EXPECT_EQ(right.load(), kClients * kEach);
    ASSERT_TRUE(bed.until([](const ConnectionPool::Counts& k) { return k.served == kClients * kEach; }));
    const ConnectionPool::Counts k = bed.pool().counts();
    EXPECT_LE(k.threads, kServeMaxConnections) << "the cap bounds the workers";
    EXPECT_EQ(k.busy, 0);
}

TEST(ServePool, SlowClientHoldsOnlyItsOwnWorker) {
    PoolBed bed(8);
    auto slow = connect(bed.port);
    ASSERT_TRUE(slow && send(*slow, "GET /favicon.ico HT"));
    ASSERT_TRUE(bed.until([](const ConnectionPool::Counts& k) { return k.busy == 1; }));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(ask(bed.port), kAnswer) << i;
    ASSERT_TRUE(bed.until([](const ConnectionPool::Counts& k) { return k.busy == 1; }))
        << "the slow one is still being read";
    ASSERT_TRUE(send(*slow, "TP/1.1\r\n\r\n"));
    EXPECT_EQ(rest_of(*slow), kAnswer);
}

TEST(ServePool, PastTheCapClosedUnansweredThenServedAgain) {
    PoolBed bed(2);
    auto a = connect(bed.port), b = connect(bed.port);
    ASSERT_TRUE(a && b && send(*a, "GET /fav") && send(*b, "GET /fav"));
    ASSERT_TRUE(bed.until([](const ConnectionPool::Counts& k) { return k.busy == 2; }));
    auto over = connect(bed.port);
    ASSERT_TRUE(over);
    send(*over, kAsk);
    EXPECT_EQ(rest_of(*over), "") << "one more than the cap is closed unanswered";
    ASSERT_TRUE(send(*a, "icon.ico HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(rest_of(*a), kAnswer);
    ASSERT_TRUE(bed.until([](const ConnectionPool::Counts& k) { return k.busy == 1; }));
    EXPECT_EQ(ask(bed.port), kAnswer) << "a freed place is served again";
    ASSERT_TRUE(send(*b, "icon.ico HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(rest_of(*b), kAnswer);
    EXPECT_LE(bed.pool().counts().threads, 2) << "never more workers than the cap";
}

}  // namespace
