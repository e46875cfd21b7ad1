// Script JSON reading and writing speed on a large generated document: the
// reader and writer json_parse and json_stringify call (json_to_value and
// the compact write_json), each timed with the tree's teardown inside, as
// the peer's are.
//   bench_json                      our figures
//   bench_json --write FILE         also store the document for a peer
//   bench_json --peer P S           print the peer's parse and stringify
//                                   MB/s beside ours, with the ratios
//   bench_json --only parse|stringify   time one side (for a profiler)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "stdlib/json.h"

namespace {

using ovex::userland::velth::Value;

// About 50 MB of records: ids, names with escapes and non-ASCII text,
// floats, flags, nulls and small nested arrays.
std::string make_document() {
    std::mt19937_64 rng(12345);
    std::string out = "[";
    const char* words[] = {"alpha", "beta", "gamma", "d\\u00e9lta", "\xc3\xa9psilon", "zeta \\\"quoted\\\"", "eta\\n", "theta"};
    char buf[64];
    for (int i = 0; i < 310000; ++i) {
        if (i) out += ',';
        out += "{\"id\":";
        out += std::to_string(static_cast<long long>(i) * 7919);  // past 2^31 at this size
        out += ",\"name\":\"";
        out += words[rng() % 8];
        out += ' ';
        out += words[rng() % 8];
        out += "\",\"score\":";
        std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(rng() % 1000000) / 997.0);
        out += buf;
        out += ",\"ratio\":";
        std::snprintf(buf, sizeof buf, "%.6g", static_cast<double>(rng() % 100000) / 1000.0);
        out += buf;
        out += ",\"active\":";
        out += rng() % 2 ? "true" : "false";
        out += ",\"parent\":null,\"tags\":[";
        int n = static_cast<int>(rng() % 5);
        for (int j = 0; j < n; ++j) {
            if (j) out += ',';
            out += '"';
            out += words[rng() % 8];
            out += '"';
        }
        out += "],\"point\":[";
        out += std::to_string(static_cast<long long>(rng() % 20000) - 10000);
        out += ',';
        out += std::to_string(static_cast<long long>(rng() % 20000) - 10000);
        out += "]}";
    }
    out += ']';
    return out;
}

// Best CPU time (user+sys of this process) of five runs: a loaded machine
// moves it far less than wall time, and the peer is timed the same way.
template <class F>
double best_seconds(F f) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const std::clock_t c0 = std::clock();
        f();
        const double s = double(std::clock() - c0) / CLOCKS_PER_SEC;
        if (s < best) best = s;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const char* write_path = nullptr;
    const char* only = nullptr;
    double peer_parse = 0, peer_stringify = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--write") && i + 1 < argc) {
            write_path = argv[++i];
        } else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) {
            only = argv[++i];
        } else if (!std::strcmp(argv[i], "--peer") && i + 2 < argc) {
            peer_parse = std::atof(argv[++i]);
            peer_stringify = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--write FILE] [--peer PARSE_MBS STRINGIFY_MBS] [--only parse|stringify]\n", argv[0]);
            return 64;
        }
    }
    std::string doc = make_document();
    if (write_path) {
        FILE* f = std::fopen(write_path, "wb");
        if (!f || std::fwrite(doc.data(), 1, doc.size(), f) != doc.size()) {
            std::fprintf(stderr, "cannot write %s\n", write_path);
            return 1;
        }
        std::fclose(f);
    }
    std::string err;
    const Value parsed = ovex::userland::velth::json_to_value(doc, err);
    if (!err.empty()) {
        std::fprintf(stderr, "document did not parse: %s\n", err.c_str());
        return 1;
    }
    double parse_s = 1e9, write_s = 1e9;
    if (!only || !std::strcmp(only, "parse"))
        parse_s = best_seconds([&] {
            std::string e;
            const Value v = ovex::userland::velth::json_to_value(doc, e);
            if (!e.empty()) std::abort();
        });
    std::string written = ovex::userland::velth::value_to_json(parsed);
    if (!only || !std::strcmp(only, "stringify"))
        write_s = best_seconds([&] {
            const std::string w = ovex::userland::velth::value_to_json(parsed);
            if (w.size() != written.size()) std::abort();
        });
    double parse_mbs = static_cast<double>(doc.size()) / parse_s / 1e6;
    double write_mbs = static_cast<double>(written.size()) / write_s / 1e6;

    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    std::printf("document: %.1f MB, load %.1f; MB/s of best CPU time (user+sys) of 5 runs\n",
                static_cast<double>(doc.size()) / 1e6, load);
    std::printf("%-12s %12s %12s %8s\n", "row", "ours MB/s", "peer MB/s", "ratio");
    auto row = [](const char* name, double ours, double peer) {
        if (peer > 0)
            std::printf("%-12s %12.1f %12.1f %8.2f\n", name, ours, peer, ours / peer);
        else
            std::printf("%-12s %12.1f %12s %8s\n", name, ours, "-", "-");
    };
    row("parse", parse_mbs, peer_parse);
    row("stringify", write_mbs, peer_stringify);
    return 0;
}
