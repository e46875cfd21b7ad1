// What the editor benches share: the generated C text and the draw bench.
#pragma once

#include <cstddef>
#include <string>

// Generated C in the usual proportions, about `bytes` long.
std::string bench_c_file(std::size_t bytes);
int draw_bench(int argc, char** argv);
