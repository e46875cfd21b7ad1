#include "hal/ffi_call.h"

namespace ovex::hal {

// Native calls are not offered in the Windows build.
bool ffi_calls_available() { return false; }

void* ffi_open_library(const std::string&, std::string& reason) {
    reason = "not available";
    return nullptr;
}

void ffi_close_library(void*) {}

void* ffi_find_symbol(void*, const std::string&) { return nullptr; }

bool ffi_call_native(void*, const FfiNativeArgs&, FfiReturn, std::uint64_t&, double&, std::string& reason) {
    reason = "not available";
    return false;
}

}  // namespace ovex::hal
