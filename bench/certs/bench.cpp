// Chain checks and sealed node-link round trips. Prints one row per figure:
//   <name> <size> <value> <unit>
// run.sh makes the chains and puts openssl's figures and the ratios beside.
// Usage: bench_certs <folder with rsa-{leaf,inter,root}.pem and p256-*.pem>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "hal/connection.h"
#include "net/link/node_link.h"
#include "net/tls/peer_check.h"
#include "net/tls/pem.h"

using namespace ovex;
using Clock = std::chrono::steady_clock;

namespace {

// Calls fn at least once and until the time is up, then divides by the time really spent, so a
// last call that overruns is counted fairly: 5 calls in 2.5 s give 2 a second.
template <class Fn>
double rate(Fn fn, double seconds = 2.0) {
    long calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        fn();
        ++calls;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return double(calls) / elapsed;
}

std::vector<crypto::Certificate> load(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto certs = crypto::parse_pem_bundle(bytes);
    if (!certs.ok) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), certs.error.message.c_str());
        std::exit(1);
    }
    return certs.value();
}

// kind picks the files and names the rows: p256 reads p256-leaf.pem and prints check_p256_chain.
// The leaf file must hold a single certificate, so that the intermediate lands at chain[1], where
// the signature test expects it.
void chain_row(const std::string& dir, const std::string& kind) {
    std::vector<crypto::Certificate> chain = load(dir + "/" + kind + "-leaf.pem");
    const auto inter = load(dir + "/" + kind + "-inter.pem");
    chain.push_back(inter[0]);
    const auto roots = load(dir + "/" + kind + "-root.pem");
    // Seconds turned into nanoseconds, widened to 64 bits before the multiplication. Taken once,
    // so all the timed checks judge the same instant.
    const std::int64_t now = std::int64_t(std::time(nullptr)) * 1000000000;
    // One untimed check first: a refused chain might stop early and give a rate that means
    // nothing.
    if (!net::check_peer_chain(chain, roots, "bench.test", now).ok) {
        std::fprintf(stderr, "the %s chain is refused\n", kind.c_str());
        std::exit(1);
    }
    // Volatile, so the compiler must store each result.
    volatile bool sink = false;
    const double per_s = rate([&] { sink = net::check_peer_chain(chain, roots, "bench.test", now).ok; });
    std::printf("check_%s_chain 2 %.0f checks/s\n", kind.c_str(), per_s);
    // The two signature checks alone, through the landed primitives: what
    // the rest of the check costs shows beside it.
    const double sig_s = rate([&] {
        sink = net::verify_certificate_signature(chain[0], chain[1]) && net::verify_certificate_signature(chain[1], roots[0]);
    });
    std::printf("signatures_%s_chain 2 %.0f checks/s\n", kind.c_str(), sig_s);
}

void link_row() {
    // Port 0 lets the system choose a free port. Listening starts before the echo thread does, so
    // its connect has a port to reach.
    auto listener = hal::tcp_listen(0, true);
    if (!listener.ok) std::exit(1);
    SessionKey key{};
    key[3] = 9;
    // The thread uses listener and key by reference, so both must stay alive until the join. Its
    // end of the link passes false where this side passes true.
    std::thread echo([&] {
        auto c = hal::tcp_connect("127.0.0.1", listener.value()->port(), 10000);
        if (!c.ok) return;
        auto link = make_secure_link(std::shared_ptr<hal::Connection>(std::move(c.value())), key, false);
        std::uint8_t type;
        std::vector<std::uint8_t> payload;
        while (link->receive(type, payload, 10000) && type == 1) link->send(1, payload);
    });
    auto accepted = listener.value()->accept(10000);
    if (!accepted.ok) std::exit(1);
    std::shared_ptr<hal::Connection> connection(std::move(accepted.value()));
    auto link = make_secure_link(connection, key, true);
    std::vector<std::uint8_t> message(65536, 0x5a), back;
    std::uint8_t type;
    const double per_s = rate([&] {
        // Each message waits for its echo, so the figure includes the thread handovers and the
        // loopback trip as well as the sealing.
        link->send(1, message);
        if (!link->receive(type, back, 10000) || back.size() != message.size()) std::exit(1);
    });
    // Any type other than 1 ends the echo loop; without this message the join would wait until the
    // thread's receive gave up.
    link->send(2, {});
    echo.join();
    // Four AEAD passes of 64 KiB per round trip (seal, open, seal, open).
    std::printf("securelink_roundtrip 65536 %.1f MB/s\n", per_s * 4 * 65536 / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    chain_row(dir, "rsa2048");
    chain_row(dir, "p256");
    link_row();
    return 0;
}
