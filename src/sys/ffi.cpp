#include "sys/ffi.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/vm/vm.h"
#include "hal/ffi_call.h"
#include "hal/startup_code.h"

namespace ovex::userland::velth {

namespace {

constexpr std::int64_t kMostBlock = 2147483648LL;  // 2^31

struct TypeName {
    const char* name;
    FfiKind kind;
};

const TypeName kTypeNames[] = {
    {"void", FfiKind::Void}, {"i8", FfiKind::I8},     {"u8", FfiKind::U8},       {"i16", FfiKind::I16},
    {"u16", FfiKind::U16},   {"i32", FfiKind::I32},   {"u32", FfiKind::U32},     {"i64", FfiKind::I64},
    {"u64", FfiKind::U64},   {"f32", FfiKind::F32},   {"f64", FfiKind::F64},     {"ptr", FfiKind::Ptr},
    {"cstr", FfiKind::Cstr}, {"bytes", FfiKind::Bytes}, {"int", FfiKind::I32},   {"uint", FfiKind::U32},
    {"long", FfiKind::I64},  {"ulong", FfiKind::U64}, {"size", FfiKind::U64},    {"float", FfiKind::F32},
    {"double", FfiKind::F64}, {"char", FfiKind::I8},  {"bool", FfiKind::U8},
};

std::string trim_spaces(const std::string& s) {
    const std::size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return std::string();
    const std::size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

Value fail(std::string& err, std::string text) {
    err = std::move(text);
    return make_nil();
}

std::uint64_t address_of(const std::vector<std::uint8_t>& data) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data.data()));
}

template <class T>
T* pointer_at(std::int64_t address) {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

bool put_slot(FfiFrame& frame, bool floating, std::uint64_t bits, std::string& err) {
    if (floating) {
        if (frame.float_count < 8) {
            frame.float_slots[frame.float_count++] = bits;
            return true;
        }
    } else if (frame.int_count < 8) {
        frame.int_slots[frame.int_count++] = bits;
        return true;
    }
    return ffi_push_stack(frame, bits, err);
}

// ---- raw memory ----

// Blocks from mem_alloc not yet freed: freeing anything else (a second time,
// or an address that never came from mem_alloc) would corrupt the C heap.
struct LiveBlocks {
    std::mutex lock;
    std::unordered_set<std::uintptr_t> blocks;
};

LiveBlocks& live_blocks() {
    static LiveBlocks* live = new LiveBlocks();
    return *live;
}

Value bi_mem_alloc(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& size = args[0];
    if (size.tag != ValueTag::Int || size.as_int() < 0 || size.as_int() > kMostBlock) {
        return fail(err, "mem_alloc() wants a size from 0 to 2147483648");
    }
    void* block = std::calloc(size.as_int() == 0 ? 1 : static_cast<std::size_t>(size.as_int()), 1);
    if (!block) return fail(err, "mem_alloc(): out of memory");
    {
        LiveBlocks& live = live_blocks();
        std::lock_guard<std::mutex> guard(live.lock);
        live.blocks.insert(reinterpret_cast<std::uintptr_t>(block));
    }
    return make_int(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(block)));
}

Value bi_mem_free(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::Int) return fail(err, "mem_free() wants an address from mem_alloc()");
    if (args[0].as_int() == 0) return make_nil();
    const auto address = static_cast<std::uintptr_t>(args[0].as_int());
    {
        LiveBlocks& live = live_blocks();
        std::lock_guard<std::mutex> guard(live.lock);
        if (live.blocks.erase(address) == 0) return fail(err, "mem_free() wants an address from mem_alloc()");
    }
    std::free(reinterpret_cast<void*>(address));
    return make_nil();
}

Value bi_mem_read(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& address = args[0];
    const Value& count = args[1];
    if (address.tag != ValueTag::Int || address.as_int() == 0 || count.tag != ValueTag::Int || count.as_int() < 0 ||
        count.as_int() > kMostBlock) {
        return fail(err, "mem_read(address, count) wants a non-null address and a count");
    }
    const auto* p = pointer_at<const std::uint8_t>(address.as_int());
    return make_bytes(std::vector<std::uint8_t>(p, p + count.as_int()));
}

Value bi_mem_write(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& address = args[0];
    if (address.tag != ValueTag::Int || address.as_int() == 0 || args[1].tag != ValueTag::Bytes) {
        return fail(err, "mem_write(address, bytes) wants a non-null address and bytes");
    }
    const auto& data = args[1].as_bytes();
    if (!data.empty()) std::memcpy(pointer_at<void>(address.as_int()), data.data(), data.size());
    return make_int(static_cast<std::int64_t>(data.size()));
}

Value bi_cstr_at(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& address = args[0];
    if (address.tag != ValueTag::Int || address.as_int() == 0) return fail(err, "cstr_at() wants a non-null address");
    const char* p = pointer_at<const char>(address.as_int());
    if (args.size() > 1 && args[1].tag == ValueTag::Int) {
        const std::int64_t bound = args[1].as_int();
        if (bound < 1) return make_string(std::string());
        // Never looks past the bound, which may be the end of the memory.
        const void* nul = std::memchr(p, 0, static_cast<std::size_t>(bound));
        const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p)
                                  : static_cast<std::size_t>(bound);
        return make_string(std::string(p, n));
    }
    return make_string(std::string(p));
}

Value bi_bytes_ptr(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::Bytes) return fail(err, "bytes_ptr() wants bytes");
    return make_int(static_cast<std::int64_t>(address_of(args[0].as_bytes())));
}

Value bi_ffi_errno(Vm&, std::vector<Value>&, std::string&) { return make_int(errno); }

// ---- native calls ----

struct FfiLibrary {
    void* handle = nullptr;
};

constexpr const char* kLibraryKind = "ffi_library";

FfiLibrary* library_of(const Value& v) {
    ExternObj* e = v.extern_obj();
    if (!e || e->kind_name != kLibraryKind || !e->payload) return nullptr;
    auto* lib = static_cast<FfiLibrary*>(e->payload.get());
    return lib->handle ? lib : nullptr;
}

hal::FfiReturn return_class(FfiKind kind) {
    if (kind == FfiKind::F32) return hal::FfiReturn::f32;
    if (kind == FfiKind::F64) return hal::FfiReturn::f64;
    return hal::FfiReturn::integer;
}

Value native_result(FfiKind kind, std::uint64_t n, double r) {
    switch (kind) {
        case FfiKind::Void: return make_nil();
        case FfiKind::I8: return make_int(static_cast<std::int8_t>(n));
        case FfiKind::U8: return make_int(static_cast<std::uint8_t>(n));
        case FfiKind::I16: return make_int(static_cast<std::int16_t>(n));
        case FfiKind::U16: return make_int(static_cast<std::uint16_t>(n));
        case FfiKind::I32: return make_int(static_cast<std::int32_t>(n));
        case FfiKind::U32: return make_int(static_cast<std::uint32_t>(n));
        case FfiKind::F32:
        case FfiKind::F64: return make_real(r);
        case FfiKind::Cstr:
            if (n == 0) return make_nil();
            return make_string(std::string(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(n))));
        default: return make_int(static_cast<std::int64_t>(n));
    }
}

// The callback of every callable that ffi_ptr and ffi_fn make.
Value ffi_call(Vm&, BoundMethodObj& self, std::vector<Value>& args, std::string& err) {
    const MapObj* bound = self.receiver.map_obj();
    const Value* name_v = bound ? bound->find("name") : nullptr;
    const Value* sig_v = bound ? bound->find("sig") : nullptr;
    const Value* ptr_v = bound ? bound->find("ptr") : nullptr;
    const std::string name = name_v ? name_v->as_string() : self.name;
    if (!sig_v || !ptr_v || ptr_v->tag != ValueTag::Int || ptr_v->as_int() == 0) {
        return fail(err, name + "(): not a native function");
    }
    FfiSignature sig;
    if (!parse_ffi_signature(sig_v->as_string(), sig, err, name)) return make_nil();
    const std::size_t fixed = sig.arg_kinds.size();
    if (args.size() < fixed || (!sig.variadic && args.size() > fixed)) {
        return fail(err, name + "() takes " + std::to_string(fixed) + (sig.variadic ? " or more" : "") +
                             " argument(s), got " + std::to_string(args.size()));
    }
    FfiFrame frame;
    FfiKeepAlive keep;
    for (std::size_t i = 0; i < args.size(); ++i) {
        FfiKind kind = FfiKind::I64;
        if (i < fixed) {
            kind = sig.arg_kinds[i];
        } else {
            const ValueTag t = args[i].tag;
            if (t == ValueTag::Nil || t == ValueTag::Bytes) kind = FfiKind::Ptr;
            else if (t == ValueTag::Real || t == ValueTag::Decimal) kind = FfiKind::F64;
            else if (t == ValueTag::String) kind = FfiKind::Cstr;
        }
        if (!ffi_marshal_argument(frame, kind, args[i], keep, err, static_cast<int>(i + 1), name)) return make_nil();
    }
    hal::FfiNativeArgs native;
    native.int_slots = frame.int_slots;
    native.int_count = frame.int_count;
    native.float_slots = frame.float_slots;
    native.float_count = frame.float_count;
    native.stack_words = frame.stack_area;
    native.stack_count = static_cast<std::int32_t>(frame.stack_bytes / 8);
    std::uint64_t n = 0;
    double r = 0;
    std::string reason;
    if (!hal::ffi_call_native(reinterpret_cast<void*>(static_cast<std::uintptr_t>(ptr_v->as_int())), native,
                              return_class(sig.return_kind), n, r, reason)) {
        return fail(err, name + "(): " + reason);
    }
    return native_result(sig.return_kind, n, r);
}

// A callable for the function at `address`; errors carry `name`.
Value make_native_callable(std::int64_t address, const std::string& signature, const std::string& name,
                           std::string& err) {
    FfiSignature sig;
    if (!parse_ffi_signature(signature, sig, err, name)) return make_nil();
    auto bound = new_map();
    bound->set("ptr", make_int(address));
    bound->set("sig", make_string(signature));
    bound->set("name", make_string(name));
    const auto fixed = static_cast<std::uint32_t>(sig.arg_kinds.size());
    return make_bound_method(make_map_value(bound), name, fixed, sig.variadic ? -1 : static_cast<std::int32_t>(fixed),
                             ffi_call);
}

Value bi_ffi_open(Vm&, std::vector<Value>& args, std::string& err) {
    if (!hal::ffi_calls_available()) {
        ffi_refuse(err, "ffi_open");
        return make_nil();
    }
    std::string path;
    if (!args.empty() && !args[0].is_nil()) {
        if (args[0].tag != ValueTag::String) return fail(err, "ffi_open() wants a library path, or nothing for this program");
        path = args[0].as_string();
    }
    std::string reason;
    void* handle = hal::ffi_open_library(path, reason);
    if (!handle) return fail(err, "ffi_open(\"" + path + "\"): cannot open the library: " + reason);
    auto lib = std::make_shared<FfiLibrary>();
    lib->handle = handle;
    return make_object_value(ValueTag::Handle, std::make_shared<ExternObj>(kLibraryKind, lib));
}

Value bi_ffi_close(Vm&, std::vector<Value>& args, std::string& err) {
    if (!hal::ffi_calls_available()) {
        ffi_refuse(err, "ffi_close");
        return make_nil();
    }
    FfiLibrary* lib = library_of(args[0]);
    if (!lib) return fail(err, "ffi_close() wants an open library from ffi_open()");
    hal::ffi_close_library(lib->handle);
    lib->handle = nullptr;
    return make_nil();
}

// The address of a symbol, or 0 with the error filled.
std::int64_t symbol_address(const Value& library, const Value& symbol, const char* name, std::string& err) {
    FfiLibrary* lib = library_of(library);
    if (!lib) {
        err = std::string(name) + "() wants an open library from ffi_open()";
        return 0;
    }
    if (symbol.tag != ValueTag::String) {
        err = std::string(name) + "() wants a symbol name";
        return 0;
    }
    void* address = hal::ffi_find_symbol(lib->handle, symbol.as_string());
    if (!address) err = std::string(name) + "(): no symbol \"" + symbol.as_string() + "\" in the library";
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(address));
}

Value bi_ffi_sym(Vm&, std::vector<Value>& args, std::string& err) {
    if (!hal::ffi_calls_available()) {
        ffi_refuse(err, "ffi_sym");
        return make_nil();
    }
    const std::int64_t address = symbol_address(args[0], args[1], "ffi_sym", err);
    return address ? make_int(address) : make_nil();
}

Value bi_ffi_fn(Vm&, std::vector<Value>& args, std::string& err) {
    if (!hal::ffi_calls_available()) {
        ffi_refuse(err, "ffi_fn");
        return make_nil();
    }
    const std::int64_t address = symbol_address(args[0], args[1], "ffi_fn", err);
    if (!address) return make_nil();
    if (args[2].tag != ValueTag::String) return fail(err, "ffi_fn(library, name, signature) wants a signature");
    // Calls report errors under the function's own name.
    return make_native_callable(address, args[2].as_string(), args[1].as_string(), err);
}

Value bi_ffi_ptr(Vm&, std::vector<Value>& args, std::string& err) {
    if (!hal::ffi_calls_available()) {
        ffi_refuse(err, "ffi_ptr");
        return make_nil();
    }
    if (args[0].tag != ValueTag::Int || args[0].as_int() == 0) {
        return fail(err, "ffi_ptr(address, signature) wants an address");
    }
    if (args[1].tag != ValueTag::String) return fail(err, "ffi_ptr(address, signature) wants a signature");
    return make_native_callable(args[0].as_int(), args[1].as_string(), "ffi_ptr", err);
}

}  // namespace

bool parse_ffi_type(const std::string& text, FfiKind& out) {
    const std::string t = trim_spaces(text);
    for (const auto& entry : kTypeNames) {
        if (t == entry.name) {
            out = entry.kind;
            return true;
        }
    }
    return false;
}

bool parse_ffi_signature(const std::string& text, FfiSignature& out, std::string& err, const std::string& name) {
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        err = name + "(): a signature looks like \"i32(cstr, i64)\", got \"" + text + "\"";
        return false;
    }
    FfiSignature sig;
    const std::string before = text.substr(0, open);
    if (!parse_ffi_type(before, sig.return_kind)) {
        err = name + "(): unknown return type \"" + before + "\"";
        return false;
    }
    const std::string inside = text.substr(open + 1, close - open - 1);
    if (!inside.empty()) {
        const bool has_comma = inside.find(',') != std::string::npos;
        std::size_t pos = 0;
        for (;;) {
            std::size_t comma = inside.find(',', pos);
            const std::string piece = trim_spaces(inside.substr(pos, comma == std::string::npos ? std::string::npos
                                                                                                 : comma - pos));
            if (piece == "...") {
                sig.variadic = true;
                break;
            }
            if (piece == "void" && !has_comma) break;
            FfiKind kind = FfiKind::Void;
            if (!parse_ffi_type(piece, kind) || kind == FfiKind::Void) {
                err = name + "(): unknown argument type \"" + piece + "\"";
                return false;
            }
            sig.arg_kinds.push_back(kind);
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    }
    out = std::move(sig);
    return true;
}

bool ffi_push_stack(FfiFrame& frame, std::uint64_t value, std::string& err) {
    frame.stack_bytes = (frame.stack_bytes + 7) / 8 * 8;
    if (frame.stack_bytes + 8 > sizeof frame.stack_area) {
        err = "ffi: too many arguments for the stack (at most 16 8-byte slots)";
        return false;
    }
    frame.stack_area[frame.stack_bytes / 8] = value;
    frame.stack_bytes += 8;
    return true;
}

bool ffi_marshal_argument(FfiFrame& frame, FfiKind kind, const Value& value, FfiKeepAlive& keep, std::string& err,
                          int index, const std::string& name) {
    auto wrong = [&](const char* wanted) {
        err = name + "(): argument " + std::to_string(index) + " is a " + type_name(value.tag) + ", wanted " + wanted;
        return false;
    };
    switch (kind) {
        case FfiKind::Void: return wrong("nothing");
        case FfiKind::I8:
        case FfiKind::U8:
        case FfiKind::I16:
        case FfiKind::U16:
        case FfiKind::I32:
        case FfiKind::U32:
        case FfiKind::I64:
        case FfiKind::U64: {
            std::int64_t n = 0;
            if (value.tag == ValueTag::Int) n = value.as_int();
            else if (value.tag == ValueTag::Bool) n = value.as_bool() ? 1 : 0;
            else return wrong("a whole number");
            std::int64_t lo = INT64_MIN, hi = INT64_MAX;
            switch (kind) {
                case FfiKind::I8: lo = -128, hi = 127; break;
                case FfiKind::U8: lo = 0, hi = 255; break;
                case FfiKind::I16: lo = -32768, hi = 32767; break;
                case FfiKind::U16: lo = 0, hi = 65535; break;
                case FfiKind::I32: lo = -2147483648LL, hi = 2147483647LL; break;
                case FfiKind::U32: lo = 0, hi = 4294967295LL; break;
                default: break;
            }
            if (n < lo || n > hi) {
                err = name + "(): argument " + std::to_string(index) + " (" + std::to_string(n) +
                      ") does not fit its type";
                return false;
            }
            return put_slot(frame, false, static_cast<std::uint64_t>(n), err);
        }
        case FfiKind::F32:
        case FfiKind::F64: {
            if (!value.is_number()) return wrong("a number");
            const double d = value.to_real();
            std::uint64_t bits = 0;
            if (kind == FfiKind::F32) {
                const float f = static_cast<float>(d);
                std::memcpy(&bits, &f, sizeof f);
            } else {
                std::memcpy(&bits, &d, sizeof d);
            }
            return put_slot(frame, true, bits, err);
        }
        case FfiKind::Ptr: {
            std::uint64_t address = 0;
            if (value.tag == ValueTag::Nil) address = 0;
            else if (value.tag == ValueTag::Bytes) address = address_of(value.as_bytes());
            else if (value.tag == ValueTag::Int) address = static_cast<std::uint64_t>(value.as_int());
            else return wrong("a whole number, nil or bytes");
            return put_slot(frame, false, address, err);
        }
        case FfiKind::Cstr: {
            std::uint64_t address = 0;
            if (value.tag == ValueTag::Nil) {
                address = 0;
            } else if (value.tag == ValueTag::Bytes) {
                address = address_of(value.as_bytes());
            } else if (value.tag == ValueTag::String) {
                keep.push_back(value.as_string());
                address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(keep.back().c_str()));
            } else {
                return wrong("a string, nil or bytes");
            }
            return put_slot(frame, false, address, err);
        }
        case FfiKind::Bytes:
            if (value.tag != ValueTag::Bytes) return wrong("bytes");
            return put_slot(frame, false, address_of(value.as_bytes()), err);
    }
    return wrong("nothing");
}

bool ffi_refuse(std::string& err, const std::string& name) {
    err = name + "(): the FFI is not available on this platform yet (x86-64 and AArch64 Linux and macOS only)";
    return true;
}

VELTH_STARTUP_CODE void install_ffi_builtins(Vm& vm) {
    vm.register_native("ffi_open", 0, 1, bi_ffi_open);
    vm.register_native("ffi_close", 1, 1, bi_ffi_close);
    vm.register_native("ffi_sym", 2, 2, bi_ffi_sym);
    vm.register_native("ffi_fn", 3, 3, bi_ffi_fn);
    vm.register_native("ffi_ptr", 2, 2, bi_ffi_ptr);
    vm.register_native("ffi_errno", 0, 0, bi_ffi_errno);
    vm.register_native("mem_alloc", 1, 1, bi_mem_alloc);
    vm.register_native("mem_free", 1, 1, bi_mem_free);
    vm.register_native("mem_read", 2, 2, bi_mem_read);
    vm.register_native("mem_write", 2, 2, bi_mem_write);
    vm.register_native("cstr_at", 1, 2, bi_cstr_at);
    vm.register_native("bytes_ptr", 1, 1, bi_bytes_ptr);
}

}  // namespace ovex::userland::velth
