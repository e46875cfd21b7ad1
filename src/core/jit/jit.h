// Translator from a function's bytecode to x86-64 machine code.
#pragma once

#include <cstdint>

#include "core/vm/bytecode.h"

// Generated code follows the Windows x64 calling convention on every
// system; entry and call-out functions are declared with it.
#define VELTH_MS_ABI __attribute__((ms_abi))

namespace ovex::userland::velth {

// Machine code for `fn`, or null when the function is declined (malformed
// bytecode, failed self-checks, VELTH_NOJIT set, no executable memory).
// Sets `free_fn` to the function that releases the code.
void* jit_compile(FnObj& fn, MachineCodeFree& free_fn);

// With `on`, a function without a loop is translated at its second call
// rather than its first (the first runs in the interpreter): a program's
// start-up code mostly runs once. Off by default.
void translate_loopless_at_second_call(bool on);

// Releases code returned by jit_compile (nothing for null).
void jit_free(void* code);

// How many times machine code on this thread gave an instruction it has a
// fast path for back to the interpreter (tests and benchmarks read it to
// see which operations stay in machine code).
uint64_t jit_fast_path_exits();

// Signed division by an invariant divisor d >= 2: the multiplier and the
// shift such that the truncated quotient of n is
// ((mulhi(m, n) + (m >= 2^63 ? n : 0)) >> shift) + (n < 0).
struct DivMagic {
    uint64_t multiplier = 0;
    int shift = 0;
};
DivMagic signed_div_magic(uint64_t d);

}  // namespace ovex::userland::velth
