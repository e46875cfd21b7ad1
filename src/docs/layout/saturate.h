// Geometry sums held inside the int32 range. A hostile length such as
// height:1e12px resolves to INT32_MAX, and adding margins, padding or the
// next row to it must stop at the largest coordinate instead of wrapping
// round to a negative one.
#pragma once

#include <algorithm>
#include <cstdint>

namespace ovex::userland::web {

inline int32_t saturated(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

inline int32_t add_saturated(int32_t a, int32_t b) { return saturated(int64_t(a) + b); }

}  // namespace ovex::userland::web
