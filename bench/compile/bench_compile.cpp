// Compile speed and memory on a large generated program.
//   bench_compile [functions] [lua-path]   best of five compiles, in lines per
//       second; with lua-path it also writes the same program in Lua there,
//       for run.sh to time against the Lua compiler.
//   bench_compile --write functions velth-path lua-path   writes both programs.
//   bench_compile --once velth-path   compiles the file once and exits, so
//       that run.sh can read the process's peak memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/compiler/compile.h"

using namespace ovex::userland::velth;

namespace {

constexpr int kDefaultFunctions = 10000;  // 11 lines each

std::string velth_source(int functions) {
    std::string s;
    for (int i = 0; i < functions; ++i) {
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

std::string lua_source(int functions) {
    std::string s;
    for (int i = 0; i < functions; ++i) {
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

int compile_once(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    std::string src(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(src.data(), static_cast<std::streamsize>(src.size()));
    CompileResult r = compile(src, path, false);
    if (!r.errors.empty()) {
        std::fprintf(stderr, "%s", format_compile_error(r.errors[0], src, path).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0) return compile_once(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "--write") == 0) {
        int functions = std::atoi(argv[2]);
        std::ofstream(argv[3], std::ios::binary) << velth_source(functions);
        std::ofstream(argv[4], std::ios::binary) << lua_source(functions);
        return 0;
    }
    int functions = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultFunctions;
    std::string src = velth_source(functions);
    size_t lines = 0;
    for (char c : src) lines += c == '\n';
    if (argc > 2) std::ofstream(argv[2], std::ios::binary) << lua_source(functions);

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
