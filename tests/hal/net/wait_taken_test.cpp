// Waiting for a TCP peer to take what was written, under the write
// time-out, on both builds: the Linux system counts what is still
// unacknowledged, the Windows one is asked through its send buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "hal/connection.h"
#include "hal/net/tcp_pair.h"

using namespace ovex::hal;
using velth_test::TcpPair;
using velth_test::connected_pair;

namespace {

// 1 MiB: the client's send buffer on loopback takes it at once, more than
// the reader's receive buffer holds while it reads nothing.
const std::vector<std::uint8_t> kQueued(1u << 20, 'q');

TEST(TcpWaitTaken, EndsWhenThePeerHasTakenEverything) {
    TcpPair p = connected_pair();
    ASSERT_TRUE(p.server);
    // 16 KB every 0.1 s: longer than the time-out in all, never for long
    // without taking anything. The sender sees such a reader only as the
    // window opens, about 95 KB every 0.6-0.9 s here; the time-out is a few
    // of those steps, so a reader held off the processor a while on a busy
    // machine is still no stalled one.
    p.client->set_write_timeout(2500);
    std::atomic<std::size_t> got{0};
    std::thread reader([&] {
        std::vector<std::uint8_t> piece(16384);
        const auto slow_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got < kQueued.size()) {
            if (std::chrono::steady_clock::now() < slow_until) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int n = p.server->read_some(piece, 5000);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    });
    EXPECT_TRUE(p.client->write_all(kQueued)) << p.client->failure_text();
    EXPECT_TRUE(p.client->wait_taken()) << p.client->failure_text();
    // Taken is in the reader's receive buffer at least: the wait ended no
    // sooner than the reader came within that of the end.
    EXPECT_GE(got.load() + (512u << 10), kQueued.size()) << "the wait ended with " << got.load() << " read";
    reader.join();
    EXPECT_EQ(got, kQueued.size());
    EXPECT_TRUE(p.client->is_open());
}

TEST(TcpWaitTaken, APeerThatTakesNothingEndsItAtTheTimeOut) {
    TcpPair p = connected_pair();
    ASSERT_TRUE(p.server);
    p.client->set_write_timeout(400);
    // The system may take all of it into its buffers, or stop the write
    // once they are full: either the write or the wait ends it.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(p.client->write_all(kQueued) && p.client->wait_taken());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
    EXPECT_EQ(p.client->failure_text(), stalled_peer_text(400));
    EXPECT_FALSE(p.client->is_open());

    // Without a time-out nothing is waited for.
    TcpPair q = connected_pair();
    ASSERT_TRUE(q.server);
    ASSERT_TRUE(q.client->write_all(std::vector<std::uint8_t>(65536, 'q')));
    EXPECT_TRUE(q.client->wait_taken());
}

}  // namespace
