// Loopback stream figures of the platform connections: bulk throughput
// through a listener and connection pair, and one-byte round trips. Prints
// one row per figure: name and value (bench/net/run.sh adds the peer).
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "hal/connection.h"

using namespace ovex::hal;

namespace {

// Both ends of one loopback stream live in this process, so a single clock can time them. Members
// are destroyed in reverse order: the connections go before the listener.
struct Pair {
    std::unique_ptr<Listener> listener;
    std::unique_ptr<Connection> a, b;
};

bool make_pair(Pair& p) {
    // Port 0 leaves the choice of a free port to the system, so the connect below has to ask the
    // listener which one it got.
    auto l = tcp_listen(0, true);
    if (!l.ok) return false;
    p.listener = std::move(l.value());
    auto c = tcp_connect("127.0.0.1", p.listener->port(), 5000);
    if (!c.ok) return false;
    p.a = std::move(c.value());
    auto s = p.listener->accept(5000);
    if (!s.ok) return false;
    p.b = std::move(s.value());
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main() {
    Pair p;
    if (!make_pair(p)) {
        std::fprintf(stderr, "bench_net: no loopback connection\n");
        return 1;
    }
    // The total is an exact multiple of the chunk: 2048 writes of 1 MiB. The reader's count
    // therefore lands on kTotal exactly, and its loop ends without another read.
    constexpr std::size_t kTotal = 2ull << 30, kChunk = 1u << 20;
    std::vector<std::uint8_t> out(kChunk, 0x5A);
    auto start = std::chrono::steady_clock::now();
    // Writing needs its own thread: socket buffers hold far less than 2 GiB, so a writer on this
    // thread would block before the first read.
    std::thread writer([&] {
        for (std::size_t sent = 0; sent < kTotal; sent += kChunk) {
            if (!p.a->write_all(out)) return;
        }
    });
    std::vector<std::uint8_t> in(kChunk);
    std::size_t got = 0;
    while (got < kTotal) {
        // A read may return less than a full chunk, so the loop counts bytes, not calls.
        const int n = p.b->read_some(in, 10000);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    writer.join();
    std::printf("throughput_MBps %.0f\n", static_cast<double>(got) / 1e6 / seconds_since(start));

    constexpr int kTrips = 20000;
    std::uint8_t byte = 1;
    std::thread echo([&] {
        std::uint8_t c;
        for (int i = 0; i < kTrips; ++i) {
            if (!p.b->read_exact(MutableByteSpan(&c, 1), 10000) || !p.b->write_all(ByteSpan(&c, 1))) return;
        }
    });
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTrips; ++i) {
        if (!p.a->write_all(ByteSpan(&byte, 1)) || !p.a->read_exact(MutableByteSpan(&byte, 1), 10000)) break;
    }
    // The clock is read before the join, so the thread's shutdown is not part of the figure. With
    // 20000 trips, 0.5 s prints as 25.0.
    const double s = seconds_since(start);
    echo.join();
    std::printf("round_trip_us %.1f\n", s * 1e6 / kTrips);
    return 0;
}
