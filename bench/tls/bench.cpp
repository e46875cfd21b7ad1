// The TLS client against a loopback server, for bench/tls/run.sh:
//   bench_tls get PORT BUNDLE PATH SIZE    a body fetched through the HTTP
//                                          client; prints the best of three
//                                          in MiB/s
//   bench_tls handshakes PORT BUNDLE SECONDS full|resumed
//                                          connect, fetch / and close in a
//                                          loop; prints handshakes per second
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hal/platform_host.h"
#include "net/channel/exchange.h"
#include "net/channel/url.h"
#include "net/tls/tls_client.h"

using namespace ovex;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool fetch(const std::string& url, const std::string& bundle, std::size_t expect) {
    auto ep = channel::parse_url(url);
    if (!ep.ok) return false;
    channel::HttpRequest req;
    req.endpoint = ep.value();
    req.host = &hal::platform_host();
    req.trust_store_file = bundle;
    req.max_bytes = 1u << 30;
    auto r = channel::http_exchange(req);
    if (!r.ok) {
        std::fprintf(stderr, "bench_tls: %s\n", r.error.to_text().c_str());
        return false;
    }
    return expect == 0 || r.value().body.size() == expect;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: bench_tls get PORT BUNDLE PATH SIZE | handshakes PORT BUNDLE SECONDS full|resumed\n");
        return 64;
    }
    const std::string mode = argv[1], port = argv[2], bundle = argv[3];
    const std::string base = "https://localhost:" + port;
    if (mode == "get") {
        const std::size_t size = std::strtoull(argv[5], nullptr, 10);
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            if (!fetch(base + argv[4], bundle, size)) return 1;
            best = std::min(best, seconds_since(t0));
        }
        std::printf("%.1f\n", double(size) / (1 << 20) / best);
        return 0;
    }
    const double limit = std::atof(argv[4]);
    const bool resumed = std::string(argv[5]) == "resumed";
    int count = 0;
    if (resumed) fetch(base + "/", bundle, 0);
    const auto t0 = std::chrono::steady_clock::now();
    while (seconds_since(t0) < limit) {
        if (!resumed) net::TicketCache::clear();
        if (!fetch(base + "/", bundle, 0)) return 1;
        ++count;
    }
    std::printf("%.1f\n", count / seconds_since(t0));
    return 0;
}
