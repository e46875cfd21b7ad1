// The text under a key of an event map, as the panes' drivers read them.
#pragma once

#include <string>

#include "core/value/value.h"

namespace ovex::userland::velth {

// The string stored under the key; "" when the key is absent, holds another
// kind, or the value is not a map.
inline std::string map_string(const Value& map, const std::string& key) {
    const MapObj* m = map.map_obj();
    if (!m) return "";
    const Value* v = m->find(key);
    return v && v->tag == ValueTag::String ? v->as_string() : std::string();
}

}  // namespace ovex::userland::velth
