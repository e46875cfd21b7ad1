#include <dlfcn.h>

#include <bit>
#include <cstring>

#include "hal/ffi_call.h"

namespace ovex::hal {

#if defined(__x86_64__) && (defined(__linux__) || defined(__APPLE__))

bool ffi_calls_available() { return true; }

namespace {

using u64 = std::uint64_t;

// Six integer registers, eight vector registers and the stack in order.
// The callee is reached through a variadic type, which makes the caller
// set the vector-register count that variadic callees read; callees with
// fixed parameters ignore it. Unused trailing stack words are harmless:
// the caller removes them.
template <class R>
using Callee = R (*)(u64, u64, u64, u64, u64, u64, ...);

template <class R>
R invoke(void* fn, const u64* i, const double* d, const u64* s) {
    auto f = reinterpret_cast<Callee<R>>(fn);
    return f(i[0], i[1], i[2], i[3], i[4], i[5], d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], s[0], s[1], s[2],
             s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13], s[14], s[15], s[16], s[17]);
}

}  // namespace

void* ffi_open_library(const std::string& path, std::string& reason) {
    void* h = ::dlopen(path.empty() ? nullptr : path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = ::dlerror();
        reason = why ? why : "cannot open";
    }
    return h;
}

void ffi_close_library(void* library) {
    if (library) ::dlclose(library);
}

void* ffi_find_symbol(void* library, const std::string& name) {
    return library ? ::dlsym(library, name.c_str()) : nullptr;
}

bool ffi_call_native(void* fn, const FfiNativeArgs& args, FfiReturn kind, std::uint64_t& integer, double& real,
                     std::string& reason) {
    // Integer slots past the sixth go on the stack; their place among the
    // other stacked arguments is only known when there are no others.
    if (args.int_count > 6 && args.stack_count > 0) {
        reason = "more than six integer arguments together with stacked ones cannot be placed on this system";
        return false;
    }
    u64 ints[6] = {};
    double floats[8] = {};
    u64 stack[18] = {};
    int used = 0;
    for (int k = 0; k < args.int_count; ++k) {
        if (k < 6) ints[k] = args.int_slots[k];
        else stack[used++] = args.int_slots[k];
    }
    for (int k = 0; k < args.float_count && k < 8; ++k) floats[k] = std::bit_cast<double>(args.float_slots[k]);
    for (int k = 0; k < args.stack_count && used < 18; ++k) stack[used++] = args.stack_words[k];
    switch (kind) {
        case FfiReturn::integer: integer = invoke<u64>(fn, ints, floats, stack); break;
        case FfiReturn::f32: real = static_cast<double>(invoke<float>(fn, ints, floats, stack)); break;
        case FfiReturn::f64: real = invoke<double>(fn, ints, floats, stack); break;
    }
    return true;
}

#else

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

#endif

}  // namespace ovex::hal
