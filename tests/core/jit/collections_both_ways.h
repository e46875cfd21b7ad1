// Programs that build lists, maps and strings, run with and without
// machine code (under every step limit unless told otherwise): the two must
// give equal output, result, error, traceback and step count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../vm/vm_fixture.h"
#include "stdlib/collections.h"

namespace jit_both_ways {

inline void add_collections(ovex::userland::velth::Vm& vm) {
    ovex::userland::velth::register_list_builtins(vm);
    ovex::userland::velth::register_map_builtins(vm);
    ovex::userland::velth::register_string_builtins(vm);
}

inline void expect_same(const std::string& src, const char* name, bool with_limits = true) {
    vmtest::expect_jit_same(src, name, with_limits ? vmtest::kStepLimits : std::vector<uint64_t>{0}, add_collections);
}

}  // namespace jit_both_ways
