// Calls one vision builtin directly, with option maps built in C++.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/value/value.h"
#include "support/script.h"
#include "ui/canvas/canvas.h"

namespace vision_test {

using ovex::userland::velth::Value;

// The result and message of one call. key() gives null when the result is not a map, and real()
// turns a missing key into -1. bytes() has no such check, so make sure the call succeeded first,
// and keep the Called alive while using the reference.
struct Called {
    Value value;
    std::string err;
    const Value* key(const char* k) const { return value.map_obj() ? value.map_obj()->find(k) : nullptr; }
    double real(const char* k) const { return key(k) ? key(k)->to_real() : -1; }
    const std::vector<uint8_t>& bytes(const char* k) const { return key(k)->as_bytes(); }
};

template <class Fn>
Called call(Fn fn, std::vector<Value> args) {
    // Made on the first call and then shared by later calls with the same Fn type, so builtins of
    // one signature use one VM.
    static velth_test::ScriptVm vm;
    Called c;
    c.value = fn(*vm.vm, args, c.err);
    return c;
}

inline Value options(std::initializer_list<std::pair<const char*, Value>> kv) {
    auto m = ovex::userland::velth::new_map();
    for (const auto& [k, v] : kv) m->set(k, v);
    return ovex::userland::velth::make_map_value(std::move(m));
}

inline Value canvas(int32_t w, int32_t h, std::vector<uint32_t> px) {
    return ovex::userland::velth::make_canvas_value(w, h, std::move(px));
}

// The pixels of a canvas value.
inline std::vector<uint32_t> pixels_of(const Value& v) {
    int32_t w = 0, h = 0;
    std::vector<uint32_t>* px = nullptr;
    std::string err;
    // The message is dropped: a value that is not a canvas gives an empty vector.
    if (!ovex::userland::velth::canvas_pixels_arg(v, w, h, px, err, "test")) return {};
    return *px;
}

}  // namespace vision_test
