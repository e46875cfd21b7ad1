// regex_find_all over the text for each pattern, called as scripts call it:
// "name ms count", the best of RUNS runs.
//   bench_regex TEXT PATTERNS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/vm/vm.h"
#include "text/regex/regex_builtins.h"

using namespace ovex::userland::velth;

// Loads the text once as a single Value, then takes the pattern file line by line and calls the
// native function straight from the Vm's globals, with no script in between. A pattern that
// reports an error ends the program with status 1, leaving the rows printed before it.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_regex TEXT PATTERNS\n");
        return 2;
    }
    std::ifstream tf(argv[1], std::ios::binary);
    std::stringstream ts;
    ts << tf.rdbuf();
    const Value text = make_string(ts.str());
    const char* r = std::getenv("RUNS");
    const int runs = r ? std::atoi(r) : 3;
    Vm vm;
    register_regex_builtins(vm);
    NativeFn find_all = vm.get_global("regex_find_all")->native_obj()->fn;
    std::ifstream pf(argv[2]);
    std::string line;
    while (std::getline(pf, line)) {
        if (line.empty()) continue;
        // Only the first two tabs split the line, so a pattern may hold tabs itself. In
        // "w<tab>i<tab>a+b" a is 1 and b is 3, giving name w, flags i and pattern a+b.
        size_t a = line.find('\t'), b = line.find('\t', a + 1);
        std::string name = line.substr(0, a), flags = line.substr(a + 1, b - a - 1), pattern = line.substr(b + 1);
        double best = 1e18;
        size_t count = 0;
        for (int i = 0; i < runs; ++i) {
            // Built anew for each run but before the clock starts, so making the strings is not
            // timed.
            std::vector<Value> args{make_string(pattern), text, make_string(flags)};
            std::string err;
            auto t0 = std::chrono::steady_clock::now();
            Value out = find_all(vm, args, err);
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (!err.empty()) {
                std::fprintf(stderr, "%s: %s\n", name.c_str(), err.c_str());
                return 1;
            }
            count = out.as_list().size();
            best = std::min(best, ms);
        }
        std::printf("%s %.1f %zu\n", name.c_str(), best, count);
    }
    return 0;
}
