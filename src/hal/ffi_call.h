// Native calls for the FFI builtins: opening libraries, finding symbols and
// calling a function with its arguments laid out in integer slots, floating
// slots and stack words.
#pragma once

#include <cstdint>
#include <string>

namespace ovex::hal {

// Whether this build can call native functions at all.
bool ffi_calls_available();

// A library by path, or with an empty path this program itself; null on
// failure with a reason.
void* ffi_open_library(const std::string& path, std::string& reason);
void ffi_close_library(void* library);
void* ffi_find_symbol(void* library, const std::string& name);

enum class FfiReturn : std::uint8_t { integer, f32, f64 };

struct FfiNativeArgs {
    const std::uint64_t* int_slots = nullptr;  // 8
    std::int32_t int_count = 0;
    const std::uint64_t* float_slots = nullptr;  // 8
    std::int32_t float_count = 0;
    const std::uint64_t* stack_words = nullptr;  // 16
    std::int32_t stack_count = 0;
};

// Calls fn. Integer results come back whole in `integer`, floating ones in
// `real`. False with a reason when the arguments cannot be placed by this
// system's calling convention.
bool ffi_call_native(void* fn, const FfiNativeArgs& args, FfiReturn kind, std::uint64_t& integer, double& real,
                     std::string& reason);

}  // namespace ovex::hal
