// The whole simplification: read, type, grow the e-graph, extract the
// smallest form and refuse any result whose meaning is not plainly kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovex::userland::velth {

class Vm;

inline constexpr size_t max_simplify_bytes = 4000;
inline constexpr int64_t default_max_nodes = 2000;
inline constexpr int64_t most_max_nodes = 1000000;

struct SimplifyResult {
    std::string source;
    int64_t before_size = 0;
    int64_t after_size = 0;
    int32_t iterations = 0;
    bool saturated = false;
    std::string note;
};

SimplifyResult simplify_expression(std::string_view source, int64_t max_nodes = default_max_nodes);

void register_egraph_builtins(Vm& vm);

}  // namespace ovex::userland::velth
