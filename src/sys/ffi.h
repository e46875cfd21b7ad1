// Raw native memory, the C library's error number and the foreign-function
// interface: signature texts such as "i32(cstr, i64)", how script values
// become native arguments, and the builtins that use them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

enum class FfiKind : std::uint8_t {
    Void = 0,
    I8 = 1,
    U8 = 2,
    I16 = 3,
    U16 = 4,
    I32 = 5,
    U32 = 6,
    I64 = 7,
    U64 = 8,
    F32 = 9,
    F64 = 10,
    Ptr = 11,
    Cstr = 12,
    Bytes = 13,
};

struct FfiSignature {
    FfiKind return_kind = FfiKind::Void;
    std::vector<FfiKind> arg_kinds;  // never void
    bool variadic = false;           // the list ended with "..."
};

// The argument area filled before a native call.
struct FfiFrame {
    std::uint64_t int_slots[8] = {};
    std::uint64_t float_slots[8] = {};
    std::uint64_t stack_area[16] = {};
    std::int32_t int_count = 0;
    std::int32_t float_count = 0;
    std::uint64_t stack_bytes = 0;
};

// Strings passed as cstr live here until the call ends; a deque keeps each
// copy where it is as more are added.
using FfiKeepAlive = std::deque<std::string>;

// `name` is the builtin's, used in every message.
bool parse_ffi_signature(const std::string& text, FfiSignature& out, std::string& err, const std::string& name);
bool parse_ffi_type(const std::string& text, FfiKind& out);
// `index` is the 1-based argument number.
bool ffi_marshal_argument(FfiFrame& frame, FfiKind kind, const Value& value, FfiKeepAlive& keep, std::string& err,
                          int index, const std::string& name);
bool ffi_push_stack(FfiFrame& frame, std::uint64_t value, std::string& err);
// Fills the refusal of a system without native calls; always true.
bool ffi_refuse(std::string& err, const std::string& name);

void install_ffi_builtins(Vm& vm);

}  // namespace ovex::userland::velth
