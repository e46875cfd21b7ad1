// Argument vectors for the paged document calls, built the way a script
// would pass them.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/value/value.h"
#include "docs/doc_builtins.h"
#include "docs/paged/paged_layout.h"

namespace paged_test {

using ovex::userland::velth::Value;

// Builds a script map from key and value pairs. The result is a value itself, so maps can nest, as
// the images option needs.
inline Value options(std::initializer_list<std::pair<const char*, Value>> entries) {
    auto map = ovex::userland::velth::new_map();
    for (const auto& [key, value] : entries) map->set(key, value);
    return ovex::userland::velth::make_map_value(std::move(map));
}

// The vector always holds three values in the order html, css, options. Options left out are
// passed as nil, not dropped.
inline std::vector<Value> args(const std::string& html, const std::string& css = "",
                               Value opts = ovex::userland::velth::make_nil()) {
    return {ovex::userland::velth::make_string(html), ovex::userland::velth::make_string(css),
            opts};
}

inline Value str(const char* s) {
    return ovex::userland::velth::make_string(s);
}
// Makes a script integer; for a real number use make_real.
inline Value num(int64_t n) {
    return ovex::userland::velth::make_int(n);
}

}  // namespace paged_test
