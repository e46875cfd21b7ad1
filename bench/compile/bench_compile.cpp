// Compile speed: lines per second for a large generated program. With a
// path argument it also writes the same program in Lua there, for run.sh
// to time against the Lua compiler.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/compiler/compile.h"

using namespace ovex::userland::velth;

namespace {

constexpr int kFunctions = 10000;  // 11 lines each

std::string velth_source() {
    std::string s;
    for (int i = 0; i < kFunctions; ++i) {
        std::string n = std::to_string(i);
        s += "fn f" + n + "(a, b) {\n";
        s += "  let x = a + " + n + "\n";
        s += "  let y = [x, b, \"s" + n + "\"]\n";
        s += "  if x > b {\n";
        s += "    x = x * 2\n";
        s += "  } else {\n";
        s += "    x = x - 1\n";
        s += "  }\n";
        s += "  for i in 0..10 { y[0] += i }\n";
        s += "  return {k: x, v: y}\n";
        s += "}\n";
    }
    return s;
}

std::string lua_source() {
    std::string s;
    for (int i = 0; i < kFunctions; ++i) {
        std::string n = std::to_string(i);
        s += "function f" + n + "(a, b)\n";
        s += "  local x = a + " + n + "\n";
        s += "  local y = {x, b, \"s" + n + "\"}\n";
        s += "  if x > b then\n";
        s += "    x = x * 2\n";
        s += "  else\n";
        s += "    x = x - 1\n";
        s += "  end\n";
        s += "  for i = 0, 9 do y[1] = y[1] + i end\n";
        s += "  return {k = x, v = y}\n";
        s += "end\n";
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::string src = velth_source();
    size_t lines = 0;
    for (char c : src) lines += c == '\n';
    if (argc > 1) std::ofstream(argv[1], std::ios::binary) << lua_source();

    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        CompileResult r = compile(src, "bench.vl", false);
        auto t1 = std::chrono::steady_clock::now();
        if (!r.errors.empty()) {
            std::fprintf(stderr, "%s", format_compile_error(r.errors[0], src, "bench.vl").c_str());
            return 1;
        }
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    std::printf("lines %zu\nvelth_seconds %.6f\nvelth_lines_per_second %.0f\n", lines, best, lines / best);
    return 0;
}
