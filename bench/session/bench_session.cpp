// Bulk goodput of a session's lane 3 between two ends of the namespaced bed
// (bench/session/run.sh starts both and sets the delay and loss):
//   bench_session machine SESSION_HEX SEED_HEX PORT
//   bench_session viewer SESSION_HEX SEED_HEX HOST:PORT MIB
// The viewer prints "goodput_Mbps N": MIB mebibytes queued at once, timed
// until the machine's lane-0 answer says the last byte arrived. With
// BENCH_TRACE set it also prints, every 200 ms, the bytes acknowledged so far
// and the controller's estimates, to see where a slow run lost its time.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hal/thread.h"
#include "vistarune/session/session.h"

using namespace ovex::vistarune;

namespace {

template <size_t N>
std::array<uint8_t, N> unhex(const std::string& s) {
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N && 2 * i + 1 < s.size(); ++i)
        out[i] = static_cast<uint8_t>(std::stoi(s.substr(2 * i, 2), nullptr, 16));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_session machine|viewer SESSION SEED PORT|HOST:PORT [MIB]\n");
        return 64;
    }
    const std::string role = argv[1];
    SessionSetup s;
    s.session_id = unhex<8>(argv[2]);
    const Identity machine = Identity::from_secret(unhex<32>(argv[3]));
    SessionMessage m;
    if (role == "machine") {
        auto udp = Udp::open(static_cast<uint16_t>(std::atoi(argv[4])));
        if (!udp.ok) return std::fprintf(stderr, "%s\n", udp.error.to_text().c_str()), 1;
        s.udp = std::move(*udp);
        s.identity = machine;
        Session session(std::move(s));
        session.mark_admitted();
        uint64_t got = 0;
        while (session.receive(60000, m)) {
            if (m.lane != 3) continue;
            got += m.bytes.size();
            const std::string n = std::to_string(got);
            session.send(0, std::span(reinterpret_cast<const uint8_t*>(n.data()), n.size()));
        }
        return 0;
    }
    const std::string at = argv[4];
    const size_t colon = at.rfind(':');
    UdpAddress peer;
    if (colon == std::string::npos ||
        !resolve_udp_address(at.substr(0, colon), static_cast<uint16_t>(std::atoi(at.c_str() + colon + 1)), peer))
        return std::fprintf(stderr, "bad address %s\n", at.c_str()), 64;
    const size_t mib = argc > 5 ? static_cast<size_t>(std::atoi(argv[5])) : 48;
    auto udp = Udp::open(0);
    if (!udp.ok) return std::fprintf(stderr, "%s\n", udp.error.to_text().c_str()), 1;
    s.udp = std::move(*udp);
    s.viewer = true;
    s.identity = Identity::generate();
    s.peer_id = machine_id(machine.public_key);
    s.peer_addresses = {peer};
    Session session(std::move(s));
    for (int i = 0; i < 1000 && !session.connected(); ++i) ovex::hal::sleep_ms(10);
    if (!session.connected()) return std::fprintf(stderr, "no connection\n"), 1;
    const std::vector<uint8_t> piece(1 << 20, 0x5A);
    const uint64_t total = static_cast<uint64_t>(mib) << 20;
    const uint64_t t0 = monotonic_us();
    for (size_t i = 0; i < mib; ++i) session.send(3, piece);
    uint64_t got = 0;
    const bool trace = std::getenv("BENCH_TRACE") != nullptr;
    uint64_t next_trace = t0 + 200000;
    uint64_t quiet_since = monotonic_us();
    while (got < total) {
        const bool any = session.receive(trace ? 50 : 1000, m);
        const uint64_t t = monotonic_us();
        if (trace && t >= next_trace) {
            next_trace += 200000;
            const SessionStats st = session.stats();
            std::fprintf(stderr, "  %6.2f s  got %6.1f MiB  est %7.1f Mbit/s  rtt %6.1f ms  loss %.3f\n",
                         (t - t0) / 1e6, got / 1048576.0, st.mbit, st.rtt, st.loss);
        }
        if (!any) {
            if (session.ended() || t - quiet_since > 60000000) break;
            continue;
        }
        quiet_since = t;
        if (m.lane == 0) got = std::strtoull(std::string(m.bytes.begin(), m.bytes.end()).c_str(), nullptr, 10);
    }
    if (got < total) return std::fprintf(stderr, "incomplete: %s\n", session.close_reason().c_str()), 1;
    const double seconds = (monotonic_us() - t0) / 1e6;
    const SessionStats st = session.stats();
    std::printf("goodput_Mbps %.1f\n", total * 8 / seconds / 1e6);
    std::fprintf(stderr, "  %zu MiB in %.2f s, rtt %.1f ms, loss %.3f, %s\n", mib, seconds, st.rtt, st.loss,
                 st.path.c_str());
    return 0;
}
