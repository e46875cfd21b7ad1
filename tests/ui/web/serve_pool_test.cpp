// The serve command's connection workers over loopback: connections in a
// row reuse one worker, many at once are all answered, slow heads hold no
// worker and end at their deadline, a full table of waiting heads gives up
// its oldest, the cap closes the connection past it unanswered, and the
// workers a burst made end once parked a while. One address is served on
// at most its share of the workers, and on no more than are left free, so a
// few addresses cannot fill the pool; a connection the pool cannot take, a
// thread the system will not give among them, is answered 503.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "hal/connection.h"
#include "hal/thread.h"
#include "support/slow_sender.h"
#include "ui/web/serve.h"

using namespace ovex::userland::velth;
namespace hal = ovex::hal;

namespace {

// A listener on loopback, its accept loop and pool; the favicon answer
// needs no program, so the WebUi stays empty.
class PoolBed {
  public:
    explicit PoolBed(int cap, std::int64_t head_ms = kServeHeadMs, std::size_t waiting = kServeMaxWaiting,
                     int body_readers = kServeMaxBodyReaders, int end_after_ms = ConnectionPool::kEndAfterMs,
                     int per_address = 0, ConnectionPool::Starter start = {})
        : times_(serve_times(head_ms)),
          web_(WebUiConfig{}),
          pool_(cap, [this](const std::shared_ptr<hal::Connection>& c) { answer(*c, web_, times_, &gate_); },
                end_after_ms, per_address, std::move(start)) {
        gate_.most = body_readers;
        auto listener = hal::tcp_listen_on("127.0.0.1", 0, 64);
        EXPECT_TRUE(listener.ok);
        if (!listener.ok) return;
        listener_ = std::move(*listener);
        port = listener_->port();
        accepting_ = hal::Thread([this, waiting] { accept_connections(*listener_, pool_, times_, waiting, [this] { return stop_.load(); }); });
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
    int body_readers() const { return gate_.reading.load(); }

  private:
    ServeTimes times_;
    BodyGate gate_;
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

// Whether the server still holds the connection open: nothing to read yet.
bool still_open(hal::Connection& c) {
    char byte;
    return c.read_some(hal::MutableByteSpan(&byte, 1), 50) == 0 && c.is_open();
}

TEST(ServePool, SlowHeadsHoldNoWorkerAndEndAtTheDeadline) {
    constexpr int kHeadMs = 1500;
    PoolBed bed(1, kHeadMs);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<hal::Connection>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(connect(bed.port));
        ASSERT_TRUE(slow.back() && send(*slow.back(), "GET /favicon.ico HT"));
    }
    // One worker, four heads on the way: the worker is still free for others.
    // It counts itself free a moment after its client has the answer; with a
    // cap of one, a head completed before then is refused.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(bed.until([](const ConnectionPool::Counts& k) { return k.busy == 0; })) << i;
        ASSERT_EQ(ask(bed.port), kAnswer) << i;
    }
    ASSERT_TRUE(bed.until([](const ConnectionPool::Counts& k) { return k.busy == 0; }));
    // A head sent in two parts while the others still wait: a fresh
    // connection, so a busy machine's slow asks cannot have used up its time.
    auto late = connect(bed.port);
    ASSERT_TRUE(late && send(*late, "GET /favicon.ico HT"));
    ASSERT_TRUE(send(*late, "TP/1.1\r\n\r\n"));
    EXPECT_EQ(rest_of(*late), kAnswer) << "a head ended in time is answered";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rest_of(*slow[i]), "") << "closed unanswered at the deadline";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kHeadMs - 50));
    EXPECT_EQ(bed.pool().counts().threads, 1);
    EXPECT_EQ(ask(bed.port), kAnswer) << "and served as before";
}

TEST(ServePool, AFullTableOfWaitingHeadsGivesUpItsOldest) {
    PoolBed bed(4, kServeHeadMs, 3);
    std::vector<std::unique_ptr<hal::Connection>> slow;
    for (int i = 0; i < 3; ++i) {
        slow.push_back(connect(bed.port));
        ASSERT_TRUE(slow.back() && send(*slow.back(), "GET /fav"));
        ASSERT_TRUE(still_open(*slow.back()));
    }
    EXPECT_EQ(ask(bed.port), kAnswer) << "a newcomer gets a place";
    EXPECT_EQ(rest_of(*slow[0]), "") << "the oldest gave it up";
    EXPECT_TRUE(still_open(*slow[1]) && still_open(*slow[2]));
    ASSERT_TRUE(send(*slow[2], "icon.ico HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(rest_of(*slow[2]), kAnswer);
}

// A head with this much body to come, more than waits with its head.
const std::string kBig = "POST /favicon.ico HTTP/1.1\r\nContent-Length: 20000\r\n\r\n";

bool is_busy_answer(const std::string& got) {
    return got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0) == 0 && got.find("\r\nRetry-After: 5\r\n") != std::string::npos &&
           got.find("\r\n\r\ntoo many connections; try again soon\n") != std::string::npos;
}

TEST(ServePool, PastTheCapAnswered503ThenServedAgain) {
    PoolBed bed(2);
    // A whole head and part of a big body: each holds a worker.
    auto a = connect(bed.port), b = connect(bed.port);
    ASSERT_TRUE(a && b && send(*a, kBig + "ab") && send(*b, kBig + "ab"));
    ASSERT_TRUE(bed.until([](const ConnectionPool::Counts& k) { return k.busy == 2; }));
    auto over = connect(bed.port);
    ASSERT_TRUE(over);
    send(*over, kAsk);
    const std::string refused = rest_of(*over);
    EXPECT_TRUE(is_busy_answer(refused)) << "one more than the cap is told to come back: " << refused;
    ASSERT_TRUE(send(*a, std::string(19998, 'c')));
    EXPECT_EQ(rest_of(*a), kAnswer);
    ASSERT_TRUE(bed.until([](const ConnectionPool::Counts& k) { return k.busy == 1; }));
    EXPECT_EQ(ask(bed.port), kAnswer) << "a freed place is served again";
    ASSERT_TRUE(send(*b, std::string(19998, 'c')));
    EXPECT_EQ(rest_of(*b), kAnswer);
    EXPECT_LE(bed.pool().counts().threads, 2) << "never more workers than the cap";
}

TEST(ServePool, WorkersABurstMadeEndOnceParkedAndTheKeptOnesServe) {
    constexpr int kAtOnce = 5;
    PoolBed bed(8, kServeHeadMs, kServeMaxWaiting, kAtOnce, 100);
    // Heads with part of a big body each hold a worker: five at once.
    std::vector<std::unique_ptr<hal::Connection>> held;
    for (int i = 0; i < kAtOnce; ++i) {
        held.push_back(connect(bed.port));
        ASSERT_TRUE(held.back() && send(*held.back(), kBig + "ab"));
    }
    ASSERT_TRUE(bed.until([](const ConnectionPool::Counts& k) { return k.busy == kAtOnce; }));
    EXPECT_EQ(bed.pool().counts().threads, kAtOnce);
    for (auto& c : held) {
        ASSERT_TRUE(send(*c, std::string(19998, 'c')));
        EXPECT_EQ(rest_of(*c), kAnswer);
    }
    const auto kept = static_cast<int>(ConnectionPool::kKeptParked);
    ASSERT_TRUE(bed.until([&](const ConnectionPool::Counts& k) { return k.busy == 0 && k.threads == kept; }))
        << "threads " << bed.pool().counts().threads;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(bed.port), kAnswer) << "the kept workers serve " << i;
    // A worker closes its connection before it parks, so an ask that comes
    // in between may make one more; that one ends like the burst's.
    EXPECT_TRUE(bed.until([&](const ConnectionPool::Counts& k) { return k.busy == 0 && k.threads == kept; }))
        << "threads " << bed.pool().counts().threads;
}

TEST(ServePool, SmallBodiesWaitWithTheirHeadsBigOnesShareTheWorkers) {
    PoolBed bed(4, kServeHeadMs, kServeMaxWaiting, 1);
    auto small = connect(bed.port);
    ASSERT_TRUE(small && send(*small, "POST /favicon.ico HTTP/1.1\r\nContent-Length: 4\r\n\r\nab"));
    auto big = connect(bed.port);
    ASSERT_TRUE(big && send(*big, kBig + "ab"));
    // The big one's worker has its place among the body readers before the
    // second asks for one: a busy worker alone may not have reached it yet.
    ASSERT_TRUE(bed.until([&](const ConnectionPool::Counts& k) { return k.busy == 1 && bed.body_readers() == 1; }))
        << "only the big one";
    auto second = connect(bed.port);
    ASSERT_TRUE(second && send(*second, kBig));
    EXPECT_EQ(rest_of(*second), "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        << "one body being read is this bed's share";
    EXPECT_EQ(ask(bed.port), kAnswer) << "a request without a body is still served";
    ASSERT_TRUE(send(*small, "cd"));
    EXPECT_EQ(rest_of(*small), kAnswer);
    ASSERT_TRUE(send(*big, std::string(19998, 'c')));
    EXPECT_EQ(rest_of(*big), kAnswer);
}

// A body that falls behind is answered 408, and a client that goes on
// sending without reading still reads it: a small body waiting with its head
// in the accepting thread's table, and a big one on a worker. Both are sent
// for twice as long as they are allowed before the client reads.
TEST(ServePool, A408IsReadByAClientThatGoesOnSending) {
    PoolBed bed(4, 2000);
    struct Row {
        const char* what;
        int length, piece;  // piece: bytes every 100 ms
    } rows[] = {
        {"a small body, cut at the head's deadline of 2 s", 12288, 40},
        {"a big body at 200 B/s, cut at about 3.3 s", 40000, 20},
    };
    for (const Row& row : rows) {
        auto c = connect(bed.port);
        ASSERT_TRUE(c);
        const auto start = std::chrono::steady_clock::now();
        const std::string got = velth_test::send_slowly_then_read(
            *c, "POST /favicon.ico HTTP/1.1\r\nContent-Length: " + std::to_string(row.length) + "\r\n\r\n", row.piece,
            7000);
        EXPECT_EQ(got, "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") << row.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25)) << row.what;
    }
    EXPECT_EQ(ask(bed.port), kAnswer) << "and served as before";
}

const std::string kTooLarge = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kOverLimit = "POST /favicon.ico HTTP/1.1\r\nContent-Length: 999999999\r\n\r\nab";

// More clients lingering after their 413 than there are workers, each still
// sending a byte now and then: they wait on the accepting thread, so every
// one of them gets its 413, the workers are free at once, and a visitor is
// served beside them. Once a client goes quiet the connection ends.
TEST(ServePool, LingeringClientsHoldNoWorker) {
    PoolBed bed(2);
    std::vector<std::unique_ptr<hal::Connection>> lingering;
    const auto drip = [&] {
        for (auto& c : lingering) ASSERT_TRUE(send(*c, "x")) << "still read and dropped";
    };
    // Free within a few seconds while the others keep sending; a client
    // that kept its worker would keep it as long.
    const auto workers_free = [&] {
        for (int i = 0; i < 30; ++i) {
            drip();
            if (bed.pool().counts().busy == 0) return true;
            hal::sleep_ms(100);
        }
        return false;
    };
    for (int i = 0; i < 6; ++i) {
        lingering.push_back(connect(bed.port));
        ASSERT_TRUE(lingering.back() && send(*lingering.back(), kOverLimit));
        EXPECT_EQ(rest_of(*lingering.back()), kTooLarge) << i;
        ASSERT_TRUE(workers_free()) << "client " << i << " holds its worker; busy " << bed.pool().counts().busy;
    }
    for (int i = 0; i < 3; ++i) {
        drip();
        EXPECT_EQ(ask(bed.port), kAnswer) << "a visitor beside six lingering clients, " << i;
        hal::sleep_ms(300);
    }
    EXPECT_LE(bed.pool().counts().threads, 2);
    // Quiet from now on: the server ends each within its quiet spell, and
    // a byte sent after that is refused.
    const auto quiet_from = std::chrono::steady_clock::now();
    hal::sleep_ms(kLingerQuietMs + 1500);
    for (auto& c : lingering) {
        bool refused = false;
        for (int k = 0; k < 20 && !refused; ++k, hal::sleep_ms(100)) refused = !send(*c, "x");
        EXPECT_TRUE(refused) << "ended after " << kLingerQuietMs << " ms of silence";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - quiet_from, std::chrono::milliseconds(kLingerQuietMs + 6000));
}

// A client that sends its whole body before it reads anything, as most
// upload code does: 5 MB past a 1 MiB limit. The lingering close drains it
// all (bounded by time, not bytes), so the send completes and the 413 is read.
TEST(ServePool, A413IsReadByAClientThatSendsItsWholeBodyFirst) {
    PoolBed bed(4);
    for (int i = 0; i < 3; ++i) {
        auto c = connect(bed.port);
        ASSERT_TRUE(c);
        const std::string body(5u << 20, 'b');
        ASSERT_TRUE(send(*c, "POST /favicon.ico HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\n\r\n" + body))
            << "the whole body is taken " << i;
        EXPECT_EQ(rest_of(*c), kTooLarge) << i;
    }
    EXPECT_EQ(ask(bed.port), kAnswer);
}

// A connection of the pool's own tests: never read, only its address and
// whether it was closed matter.
class Addressed final : public hal::Connection {
  public:
    explicit Addressed(std::string description) : description_(std::move(description)) {}
    bool write_all(hal::ByteSpan) override { return true; }
    bool read_exact(hal::MutableByteSpan, int) override { return false; }
    std::string description() const override { return description_; }
    void close() override { closed = true; }
    bool is_open() const override { return !closed; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(hal::MutableByteSpan, int) override { return 0; }
    std::atomic<bool> closed{false};

  private:
    std::string description_;
};

std::shared_ptr<Addressed> from(const std::string& description) { return std::make_shared<Addressed>(description); }

// Holds every connection it is given (an open event stream) until let go.
class Holder {
  public:
    void serve() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return open_; });
    }
    void let_go() {
        {
            std::lock_guard<std::mutex> g(m_);
            open_ = true;
        }
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

template <typename Pred>
bool until(ConnectionPool& pool, Pred pred) {
    for (int i = 0; i < 3000; ++i) {
        if (pred(pool.counts())) return true;
        hal::sleep_ms(10);
    }
    return false;
}

TEST(ServePoolShare, OneAddressIsServedOnAtMostItsShare) {
    using Take = ConnectionPool::Take;
    Holder holder;
    ConnectionPool pool(
        4, [&](const std::shared_ptr<hal::Connection>&) { holder.serve(); }, ConnectionPool::kEndAfterMs, 2);
    EXPECT_EQ(pool.take(from("10.0.0.1:1001")), Take::taken);
    EXPECT_EQ(pool.take(from("10.0.0.1:1002")), Take::taken);
    EXPECT_EQ(pool.take(from("10.0.0.1:1003")), Take::crowded) << "the address has its share";
    EXPECT_EQ(pool.take(from("10.0.0.2:1001")), Take::taken) << "another address is served";
    EXPECT_EQ(pool.take(from("10.0.0.3:1001")), Take::taken);
    EXPECT_EQ(pool.take(from("10.0.0.4:1001")), Take::full) << "the cap still holds";
    EXPECT_EQ(pool.counts().busy, 4);
    holder.let_go();
    ASSERT_TRUE(until(pool, [](const ConnectionPool::Counts& k) { return k.busy == 0; }));
    EXPECT_EQ(pool.take(from("10.0.0.1:1004")), Take::taken) << "a share comes back as its connections end";
    EXPECT_EQ(pool.take(from("10.0.0.1:1005")), Take::taken);
}

// A few addresses that each hold all they may (event streams never read)
// never hold more workers than are left free: others, a new visitor or a
// known page's actions, are served until the pool is full, and only then
// turned away.
TEST(ServePoolShare, AFewAddressesLeaveRoomForOthers) {
    using Take = ConnectionPool::Take;
    constexpr int kCap = 40, kShare = 10;
    Holder holder;
    ConnectionPool pool(
        kCap, [&](const std::shared_ptr<hal::Connection>&) { holder.serve(); }, ConnectionPool::kEndAfterMs, kShare);
    int port = 1000;
    const auto take_from = [&](int address) {
        return pool.take(from("10.0.0." + std::to_string(address) + ":" + std::to_string(++port)));
    };
    // Four addresses in turn, each asking for twice its share.
    int held[5] = {};
    for (int round = 0; round < 2 * kShare; ++round)
        for (int a = 1; a <= 4; ++a)
            if (take_from(a) == Take::taken) ++held[a];
    const int busy = pool.counts().busy;
    for (int a = 1; a <= 4; ++a) {
        EXPECT_LT(held[a], kShare) << "the share shrank as the pool filled, address " << a;
        EXPECT_LE(held[a], kCap - busy) << "never more than are left free, address " << a;
    }
    EXPECT_EQ(take_from(1), Take::crowded) << "a flooding address gets no more";
    // Everyone else, one connection each, is served to the last worker.
    int others = 0;
    for (int a = 5; busy + others < kCap; ++a, ++others) ASSERT_EQ(take_from(a), Take::taken) << a;
    EXPECT_EQ(take_from(200), Take::full) << "a full pool turns the next away";
    holder.let_go();
    ASSERT_TRUE(until(pool, [](const ConnectionPool::Counts& k) { return k.busy == 0; }));
}

// Over loopback every client is one address: past its share it is told so,
// and once its held connections end it is served again.
TEST(ServePoolShare, PastItsShareAnAddressIsAnswered503) {
    PoolBed bed(4, kServeHeadMs, kServeMaxWaiting, kServeMaxBodyReaders, ConnectionPool::kEndAfterMs, 2);
    auto a = connect(bed.port), b = connect(bed.port);
    ASSERT_TRUE(a && b && send(*a, kBig + "ab") && send(*b, kBig + "ab"));
    ASSERT_TRUE(bed.until([](const ConnectionPool::Counts& k) { return k.busy == 2; }));
    const std::string crowded = ask(bed.port);
    EXPECT_EQ(crowded, "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
                       "Retry-After: 5\r\nContent-Length: 47\r\nConnection: close\r\n\r\n"
                       "too many connections from your address at once\n")
        << "its length is that of its words";
    ASSERT_TRUE(send(*a, std::string(19998, 'c')));
    EXPECT_EQ(rest_of(*a), kAnswer);
    ASSERT_TRUE(bed.until([](const ConnectionPool::Counts& k) { return k.busy == 1; }));
    EXPECT_EQ(ask(bed.port), kAnswer);
    ASSERT_TRUE(send(*b, std::string(19998, 'c')));
    EXPECT_EQ(rest_of(*b), kAnswer);
}

TEST(ServePoolFailures, AConnectionThatRunsOutOfMemoryIsClosedAndTheOthersServed) {
    std::atomic<int> served{0};
    ConnectionPool pool(2, [&](const std::shared_ptr<hal::Connection>& c) {
        if (c->description() == "10.0.0.9:1") throw std::bad_alloc();
        ++served;
    });
    auto failing = from("10.0.0.9:1");
    EXPECT_EQ(pool.take(failing), ConnectionPool::Take::taken);
    ASSERT_TRUE(until(pool, [](const ConnectionPool::Counts& k) { return k.served == 1; }));
    EXPECT_TRUE(failing->closed) << "the connection it failed for is closed";
    for (std::uint64_t i = 2; i <= 4; ++i) {
        EXPECT_EQ(pool.take(from("10.0.0.1:1")), ConnectionPool::Take::taken);
        ASSERT_TRUE(until(pool, [i](const ConnectionPool::Counts& k) { return k.served == i; }));
    }
    EXPECT_EQ(served.load(), 3) << "the worker goes on serving";
    EXPECT_EQ(pool.counts().threads, 1);
    EXPECT_EQ(pool.counts().failed, 1u);
}

TEST(ServePoolFailures, AThreadThatCannotStartCostsOnlyItsConnection) {
    std::atomic<int> starts{0};
    ConnectionPool::Starter start = [&](std::function<void()> run) {
        const int n = starts++;
        if (n == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        if (n == 1) throw std::bad_alloc();
        if (n == 2) return hal::Thread();  // the system said no without a word
        return hal::Thread(std::move(run));
    };
    std::atomic<int> served{0};
    ConnectionPool pool(
        2, [&](const std::shared_ptr<hal::Connection>&) { ++served; }, ConnectionPool::kEndAfterMs, 1, start);
    for (int i = 0; i < 3; ++i) {
        auto c = from("10.0.0.1:1");
        EXPECT_EQ(pool.take(c), ConnectionPool::Take::no_thread) << i;
        EXPECT_FALSE(c->closed) << "the connection is the caller's again";
    }
    const ConnectionPool::Counts k = pool.counts();
    EXPECT_EQ(k.threads, 0);
    EXPECT_EQ(k.busy, 0) << "nothing stays counted";
    EXPECT_EQ(pool.take(from("10.0.0.1:1")), ConnectionPool::Take::taken) << "nor held against the address's share";
    ASSERT_TRUE(until(pool, [](const ConnectionPool::Counts& c) { return c.served == 1; }));
    EXPECT_EQ(served.load(), 1);
}

// Through the accepting thread: the connection whose thread would not start
// is told to come back, and the server answers the next.
TEST(ServePoolFailures, TheServerGoesOnAfterAThreadFailedToStart) {
    std::atomic<int> starts{0};
    PoolBed bed(4, kServeHeadMs, kServeMaxWaiting, kServeMaxBodyReaders, ConnectionPool::kEndAfterMs, 0,
                [&](std::function<void()> run) {
                    if (starts++ == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                    return hal::Thread(std::move(run));
                });
    const std::string refused = ask(bed.port);
    EXPECT_TRUE(is_busy_answer(refused)) << refused;
    EXPECT_EQ(ask(bed.port), kAnswer);
    EXPECT_EQ(ask(bed.port), kAnswer);
}

// A listener whose accepts fail for want of memory now and then, as under an
// address-space cap in a flood: the accepting thread goes on (the server
// is the process), and the connection still waiting is served next turn.
class StarvedListener final : public hal::Listener {
  public:
    explicit StarvedListener(hal::Listener& inner) : inner_(inner) {}
    ovex::Result<std::unique_ptr<hal::Connection>> accept(int timeout_ms) override {
        if (failures_left_.fetch_sub(1) > 0) throw std::bad_alloc();
        return inner_.accept(timeout_ms);
    }
    std::uint16_t port() const override { return inner_.port(); }
    void close() override { inner_.close(); }
    int native_handle() const override { return inner_.native_handle(); }

  private:
    hal::Listener& inner_;
    std::atomic<int> failures_left_{3};
};

TEST(ServePoolFailures, TheAcceptingThreadOutlivesAFailedAllocation) {
    const ServeTimes times = serve_times();
    WebUi web{WebUiConfig{}};
    ConnectionPool pool(4, [&](const std::shared_ptr<hal::Connection>& c) { answer(*c, web, times); });
    auto listener = hal::tcp_listen_on("127.0.0.1", 0, 64);
    ASSERT_TRUE(listener.ok);
    StarvedListener starved(**listener);
    std::atomic<bool> stop{false};
    hal::Thread accepting([&] { accept_connections(starved, pool, times, kServeMaxWaiting, [&] { return stop.load(); }); });
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(starved.port()), kAnswer) << i;
    stop = true;
    accepting.join();
}

}  // namespace
