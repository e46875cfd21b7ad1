// Running a builtin from bytecode: the one path the interpreter's CALL,
// Vm::invoke and machine code share.
#pragma once

#include <cstdint>

#include "core/vm/vm.h"

namespace ovex::userland::velth {

// Inside a catch: the failure text of builtin `name` for what it threw.
void builtin_threw(const std::string& name, std::string& err);

// Whether a builtin takes n arguments.
[[gnu::always_inline]] inline bool native_accepts(const NativeObj& nat, uint8_t n) {
    return n >= nat.min_args && (nat.max_args < 0 || n <= nat.max_args);
}

// Runs builtin `nat`, which lies in stack slot `callee` with its n
// arguments above it and accepts n (the caller checked). The arguments move
// into this nesting depth's record; the result replaces the builtin in its
// slot. When the builtin fails, the builtin and its arguments are gone and
// the error is recorded at the line a script it called failed on, or else
// at `line`, with `column`; false.
bool run_native(Vm& vm, NativeObj& nat, uint64_t callee, uint8_t n, int32_t line, int32_t column);

// The same for the CALL at `pos` of `fn`: its position is looked up only
// when the builtin fails.
bool run_native_at(Vm& vm, NativeObj& nat, uint64_t callee, uint8_t n, const FnObj& fn, uint32_t pos);

}  // namespace ovex::userland::velth
