// Script JSON: parse and stringify throughput on a large generated document.
// Prints MB/s; run.sh sets them beside python3's json.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "stdlib/json.h"

using namespace ovex::userland::velth;

namespace {

std::string document() {
    std::string s = "[";
    for (int i = 0; i < 60000; i++) {
        if (i) s += ",";
        s += "{\"id\":" + std::to_string(i * 7919) + ",\"name\":\"item number " + std::to_string(i) +
             "\",\"price\":" + std::to_string(i % 1000) + "." + std::to_string(i % 97) +
             ",\"ratio\":1.5e-" + std::to_string(i % 9) + ",\"tags\":[\"a\",\"b\\n\",\"\\u00e9\"],\"ok\":true,\"n\":null}";
    }
    return s + "]";
}

double seconds_of(auto&& fn, int reps) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; i++) fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
}

}  // namespace

int main(int argc, char** argv) {
    std::string doc = document();
    if (argc > 1) {
        std::ofstream(argv[1], std::ios::binary) << doc;  // the same document for the peer
    }
    std::string err;
    Value v;
    double parse = seconds_of([&] { v = json_to_value(doc, err); }, 5);
    std::string out;
    double write = seconds_of([&] { out = value_to_json(v); }, 5);
    double mb = static_cast<double>(doc.size()) / 1e6;
    std::printf("velth parse %.1f MB/s\nvelth stringify %.1f MB/s\n", mb / parse, mb / write);
    return err.empty() ? 0 : 1;
}
