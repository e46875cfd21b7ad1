// What the relay passes between the two ends of a session: a stream of
// session-sized packets through two joined TCP pipes, and wrapped datagrams
// through its UDP port. The same client drives a plain forwarder (socat,
// two listening ends joined) for the peer's figures; bench/relay/run.sh runs
// both in the network bed and prints the ratios.
//   bench_relay relay PORT KEY SECONDS
//   bench_relay ours HOST PORT KEY MIB          (rows pipe_MBps, udp_MBps)
//   bench_relay plain HOST TCP1 TCP2 UDP1 UDP2 MIB
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hal/connection.h"
#include "hal/thread.h"
#include "vistarune/relay/relay_server.h"
#include "vistarune/relay/relay_wire.h"
#include "vistarune/session/identity.h"
#include "vistarune/session/udp.h"

using namespace ovex;
using namespace ovex::vistarune;

namespace {

constexpr size_t kPacket = 1200;  // a full session datagram
constexpr size_t kBatch = 53;     // packets per write, about 64 kB

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Pumps mib MiB of length-prefixed packets from a to b; MB/s at b.
double pump_stream(hal::Connection& a, hal::Connection& b, size_t mib) {
    const size_t total = mib << 20;
    std::vector<uint8_t> batch;
    for (size_t i = 0; i < kBatch; ++i) {
        batch.push_back(uint8_t(kPacket));
        batch.push_back(uint8_t(kPacket >> 8));
        batch.insert(batch.end(), kPacket, uint8_t(i));
    }
    const size_t per_batch = kBatch * kPacket;
    const double t0 = now_s();
    std::thread writer([&] {
        for (size_t sent = 0; sent < total; sent += per_batch)
            if (!a.write_all(hal::ByteSpan(batch))) return;
    });
    std::vector<uint8_t> in(1 << 16);
    const size_t want = (total + per_batch - 1) / per_batch * batch.size();
    size_t got = 0;
    while (got < want) {
        const int n = b.read_some(hal::MutableByteSpan(in), 10000);
        if (n <= 0) break;
        got += size_t(n);
    }
    const double s = now_s() - t0;
    writer.join();
    return got / 1e6 / s;
}

// Sends datagrams of the given head and a packet's payload from a to b's
// forwarder for mib MiB, as fast as the socket takes them; MB/s of payload
// that arrived, over the time between the first and the last arrival.
double pump_datagrams(Udp& a, const UdpAddress& a_to, Udp& b, const std::vector<uint8_t>& head, size_t mib) {
    std::vector<uint8_t> d = head;
    d.resize(head.size() + kPacket, 0x5A);
    const size_t count = (mib << 20) / kPacket;
    std::thread sender([&] {
        for (size_t i = 0; i < count; ++i) {
            while (!a.send(a_to, d)) std::this_thread::yield();
            // Let the path drain now and then: a blast into a full queue
            // measures the queue, not the forwarder.
            if (i % 256 == 255) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<uint8_t> in(2048);
    size_t got = 0;
    double first = 0, last = 0;
    for (;;) {
        UdpAddress from;
        const int n = b.receive(from, in, 300000);
        if (n <= 0) break;
        last = now_s();
        if (first == 0) first = last;
        got += size_t(n) - head.size();
    }
    sender.join();
    return last > first ? got / 1e6 / (last - first) : 0;
}

UdpAddress address_of(const std::string& host, uint16_t port) {
    UdpAddress a;
    resolve_udp_address(host, port, a);
    return a;
}

int run_relay(int argc, char** argv) {
    if (argc < 5) return 64;
    RelayServer relay(argv[3], true);
    auto r = relay.start(uint16_t(std::atoi(argv[2])));
    if (r.kind != error_kind::ok) {
        std::fprintf(stderr, "bench_relay: %s\n", r.message.c_str());
        return 1;
    }
    std::printf("serving\n");
    std::fflush(stdout);
    hal::sleep_ms(std::atoi(argv[4]) * 1000);
    return 0;
}

// A registered machine and a viewer request: the tag of a relay session.
bool make_session(const RelayAt& at, std::unique_ptr<hal::Connection>& machine, std::vector<uint8_t>& tag) {
    const Identity id = Identity::generate();
    uint8_t type = 0;
    std::vector<uint8_t> answer;
    auto reg = relay_dial(at, 'H', std::vector<uint8_t>(id.public_key.begin(), id.public_key.end()), &id, type, answer);
    if (!reg.ok) return false;
    machine = std::move(reg.value());
    const std::string mid = machine_id(id.public_key);
    std::vector<uint8_t> body(mid.begin(), mid.end());
    body.push_back(0);
    std::thread answerer([&] {
        uint8_t t = 0;
        std::vector<uint8_t> ask;
        if (!relay_read_frame(*machine, t, ask, 5000) || ask.size() < 8) return;
        tag.assign(ask.begin(), ask.begin() + 8);
        std::vector<uint8_t> a = tag;
        a.push_back(0);
        relay_send_frame(*machine, 'A', a);
    });
    auto viewer = relay_dial(at, 'V', body, nullptr, type, answer);
    answerer.join();
    return viewer.ok && type == 'A' && tag.size() == 8;
}

int run_ours(int argc, char** argv) {
    if (argc < 6) return 64;
    RelayAt at;
    at.host = argv[2];
    at.port = uint16_t(std::atoi(argv[3]));
    at.key = argv[4];
    const size_t mib = size_t(std::atoll(argv[5]));
    std::unique_ptr<hal::Connection> machine;
    std::vector<uint8_t> tag;
    if (!make_session(at, machine, tag)) {
        std::fprintf(stderr, "bench_relay: no relay session\n");
        return 1;
    }
    std::unique_ptr<hal::Connection> pipe[2];
    for (uint8_t side = 0; side < 2; ++side) {
        std::vector<uint8_t> body = tag;
        body.push_back(side);
        uint8_t type = 0;
        std::vector<uint8_t> answer;
        auto joined = relay_dial(at, 'T', body, nullptr, type, answer);
        if (!joined.ok || type != 'K') return 1;
        pipe[side] = std::move(joined.value());
    }
    std::printf("pipe_MBps %.1f\n", pump_stream(*pipe[0], *pipe[1], mib));

    auto a = Udp::open(0), b = Udp::open(0);
    if (!a.ok || !b.ok) return 1;
    const UdpAddress relay_udp = address_of(at.host, at.port);
    std::vector<uint8_t> head0 = {kRelayWrapped}, head1 = {kRelayWrapped};
    head0.insert(head0.end(), tag.begin(), tag.end());
    head1.insert(head1.end(), tag.begin(), tag.end());
    head0.push_back(0);
    head1.push_back(1);
    // Each side's first datagram tells the relay where it is.
    std::vector<uint8_t> hello1 = head1, hello0 = head0;
    hello1.push_back(0);
    hello0.push_back(0);
    b.value()->send(relay_udp, hello1);
    hal::sleep_ms(50);
    a.value()->send(relay_udp, hello0);
    hal::sleep_ms(50);
    std::vector<uint8_t> drain(2048);
    UdpAddress from;
    while (b.value()->receive(from, drain, 50000) > 0) {
    }
    std::printf("udp_MBps %.1f\n", pump_datagrams(*a.value(), relay_udp, *b.value(), head0, mib));
    return 0;
}

int run_plain(int argc, char** argv) {
    if (argc < 8) return 64;
    const std::string host = argv[2];
    const size_t mib = size_t(std::atoll(argv[7]));
    auto c1 = hal::tcp_connect(host, uint16_t(std::atoi(argv[3])), 5000);
    hal::sleep_ms(200);  // the forwarder accepts its two ends in order
    auto c2 = hal::tcp_connect(host, uint16_t(std::atoi(argv[4])), 5000);
    if (!c1.ok || !c2.ok) return 1;
    hal::sleep_ms(200);
    std::printf("pipe_MBps %.1f\n", pump_stream(*c1.value(), *c2.value(), mib));

    auto a = Udp::open(0), b = Udp::open(0);
    if (!a.ok || !b.ok) return 1;
    const UdpAddress to1 = address_of(host, uint16_t(std::atoi(argv[5])));
    const UdpAddress to2 = address_of(host, uint16_t(std::atoi(argv[6])));
    // The same 10-byte head as ours, so both move the same datagrams.
    const std::vector<uint8_t> head(10, 0xA2);
    a.value()->send(to1, head);
    hal::sleep_ms(100);
    b.value()->send(to2, head);
    hal::sleep_ms(100);
    std::vector<uint8_t> drain(2048);
    UdpAddress from;
    while (b.value()->receive(from, drain, 50000) > 0) {
    }
    while (a.value()->receive(from, drain, 50000) > 0) {
    }
    std::printf("udp_MBps %.1f\n", pump_datagrams(*a.value(), to1, *b.value(), head, mib));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "relay") return run_relay(argc, argv);
    if (mode == "ours") return run_ours(argc, argv);
    if (mode == "plain") return run_plain(argc, argv);
    std::fprintf(stderr, "usage: bench_relay relay|ours|plain ...\n");
    return 64;
}
