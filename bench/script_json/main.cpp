// Script JSON: json_parse and json_stringify of a large generated document
// of mixed objects, arrays, numbers and strings. Prints MB/s of the best CPU
// time (user+sys of this process) of five runs; run.sh sets them beside
// python3's json timed the same way.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <string>

#include "stdlib/json.h"

using namespace ovex::userland::velth;

namespace {

// About 50 MB: records with ints, decimals, reals with exponents, flags,
// nulls, texts with escapes and non-ASCII letters, nested lists and objects.
std::string document() {
    std::mt19937 rng(2024);
    const char* words[] = {"alpha", "beta gamma", "d\\u00e9lta", "\xc3\xa9psilon \xe2\x82\xac", "zeta \\\"q\\\"",
                           "eta\\n\\ttheta", "iota/kappa", "a much longer text that runs on for a while, as notes do"};
    std::string s = "[";
    for (int i = 0; s.size() < 50'000'000; i++) {
        if (i) s += ",";
        s += "{\"id\":" + std::to_string(static_cast<long long>(i) * 7919) + ",\"name\":\"item " + std::to_string(i) + " " +
             words[rng() % 8] + "\",\"price\":" + std::to_string(rng() % 100000) + "." +
             std::to_string(10 + rng() % 90) + ",\"ratio\":" + std::to_string(rng() % 1000) + ".5e-" +
             std::to_string(rng() % 9) + ",\"ok\":" + (rng() % 2 ? "true" : "false") + ",\"n\":null,\"tags\":[";
        for (unsigned k = 0, n = rng() % 5; k < n; k++) s += std::string(k ? "," : "") + "\"" + words[rng() % 8] + "\"";
        s += "],\"at\":{\"x\":" + std::to_string(int(rng() % 20000) - 10000) + ",\"y\":-" +
             std::to_string(rng() % 1000) + ",\"path\":[" + std::to_string(rng() % 10) + "," +
             std::to_string(rng() % 100) + ",[],{}]}}";
    }
    return s + "]";
}

double best_cpu_seconds(auto&& fn) {
    double best = 1e30;
    for (int i = 0; i < 5; i++) {
        const std::clock_t c0 = std::clock();
        fn();
        const double s = double(std::clock() - c0) / CLOCKS_PER_SEC;
        if (s < best) best = s;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::string doc = document();
    if (argc > 1) {
        std::ofstream(argv[1], std::ios::binary) << doc;  // the same document for the peer
    }
    std::string err;
    // Each run's tree and text are let go inside its timing, as python's are.
    double parse = best_cpu_seconds([&] { const Value v = json_to_value(doc, err); });
    const Value v = json_to_value(doc, err);
    const std::string out = value_to_json(v);
    double write = best_cpu_seconds([&] { const std::string o = value_to_json(v); });
    double mb = static_cast<double>(doc.size()) / 1e6;
    std::printf("velth parse %.1f MB/s\nvelth stringify %.1f MB/s\n", mb / parse, double(out.size()) / 1e6 / write);
    return err.empty() ? 0 : 1;
}
