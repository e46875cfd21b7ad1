// The byte search against the library's search it replaces, in one process:
// every occurrence of each pattern in a text (counted as count() does), and
// the last one, with the best time of several runs. Ordinary patterns in
// the text of the file given, then the pattern of "a"s and a "b" that costs
// the library's search its length at every offset (run once: the library
// takes seconds on it). Prints one row a case:
// its name, the library's ms, ours, and fails when the answers differ.
//   bench_hostile_text TEXTFILE
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../common/best_time.h"
#include "text/search.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t count_library(std::string_view t, std::string_view p) {
    std::size_t n = 0;
    for (std::size_t at = t.find(p); at != npos; at = t.find(p, at + p.size())) ++n;
    return n;
}

std::size_t count_ours(std::string_view t, std::string_view p) {
    const ovex::text::ByteSearch search(p);
    std::size_t n = 0;
    for (std::size_t at = search.find(t); at != npos; at = search.find(t, at + p.size())) ++n;
    return n;
}

bool row(const char* name, std::string_view t, std::string_view p, double budget, int most) {
    std::size_t a = 0, b = 0, c = 0, d = 0;
    const double lib = bench::best_seconds([&] { a = count_library(t, p); }, budget, most);
    const double ours = bench::best_seconds([&] { b = count_ours(t, p); }, budget, most);
    const double lib_r = bench::best_seconds([&] { c = t.rfind(p); }, budget, most);
    const double ours_r = bench::best_seconds([&] { d = ovex::text::rfind_bytes(t, p); }, budget, most);
    std::printf("%-34s %7zu %10.3f %10.3f %10.3f %10.3f\n", name, p.size(), lib * 1e3, ours * 1e3, lib_r * 1e3,
                ours_r * 1e3);
    if (a != b || c != d) std::printf("  answers differ: count %zu / %zu, last %zu / %zu\n", a, b, c, d);
    return a == b && c == d;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_hostile_text TEXTFILE\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    std::printf("%-34s %7s %10s %10s %10s %10s\n", "case", "bytes", "count lib", "count ours", "last lib",
                "last ours");
    bool ok = true;
    const std::string mid = text.substr(text.size() / 2, 200);
    const struct {
        const char* name;
        std::string pattern;
    } ordinary[] = {
        {"a word", "GNU G"},
        {"16 bytes", "General Public L"},
        {"17 bytes", "General Public Li"},
        {"a phrase", "Permission is hereby"},
        {"30 bytes", "Free Software Foundation, Inc."},
        {"40 bytes", "WITHOUT ANY WARRANTY; without even the i"},
        {"absent, 64 bytes", "this text does not occur anywhere in the documentation, surely."},
        {"200 bytes of the text", mid},
        {"40 dashes", std::string(40, '-')},
    };
    for (const auto& c : ordinary) ok = row(c.name, text, c.pattern, 0.3, 50) && ok;
    for (std::size_t n : {std::size_t{400000}, std::size_t{1600000}}) {
        const std::string p = std::string(n / 2, 'a') + "b";
        const std::string t = std::string(n - p.size(), 'a') + p;
        ok = row(n == 400000 ? "a*200000 b in 400,000 bytes" : "a*800000 b in 1,600,000 bytes", t, p, 0.0, 1) && ok;
    }
    return ok ? 0 : 1;
}
