// Flexible lengths of one flex line: sizes grow or shrink by their factors
// toward the space, and items that a limit stops are frozen there while
// the others share what is left.
#include <algorithm>
#include <vector>

#include "docs/layout/flex_grid.h"

namespace ovex::userland::web {

void resolve_flexible_lengths(std::vector<float>& sizes, const std::vector<float>& base,
                              const std::vector<float>& min, const std::vector<float>& max,
                              const std::vector<float>& grow, const std::vector<float>& shrink, float space) {
    const size_t n = base.size();
    sizes.assign(base.begin(), base.end());
    // The mode follows the sizes the limits allow: an item far above its
    // maximum would otherwise make a line with room to spare shrink, and
    // the others then grow by their shrink factors.
    std::vector<float> hypothetical(n, 0);
    float total = 0;
    for (size_t i = 0; i < n; ++i) {
        float hyp = base[i];
        if (max[i] >= 0 && max[i] < hyp) hyp = max[i];
        hypothetical[i] = std::max(hyp, min[i]);
        total += hypothetical[i];
    }
    const bool growing = space > total;
    std::vector<uint8_t> frozen(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const float hyp = hypothetical[i];
        const bool freeze = growing ? (grow[i] <= 0 || base[i] > hyp) : (shrink[i] <= 0 || base[i] < hyp);
        if (freeze) {
            frozen[i] = 1;
            sizes[i] = hyp;
        }
    }
    std::vector<float> target(n, 0), clamped(n, 0);
    for (size_t pass = 0; pass <= n; ++pass) {
        bool any = false;
        float used = 0, factor_sum = 0;
        for (size_t i = 0; i < n; ++i) {
            used += frozen[i] ? sizes[i] : base[i];
            if (!frozen[i]) {
                any = true;
                factor_sum += growing ? grow[i] : shrink[i] * base[i];
            }
        }
        if (!any) break;
        float violation = 0;
        for (size_t i = 0; i < n; ++i) {
            if (frozen[i]) continue;
            const float factor = growing ? grow[i] : shrink[i] * base[i];
            target[i] = factor_sum > 0 ? base[i] + factor * (space - used) / factor_sum : base[i];
            float c = target[i];
            if (max[i] >= 0 && max[i] < c) c = max[i];
            c = std::max(c, min[i]);
            c = std::max(c, 0.0f);
            clamped[i] = c;
            violation += c - target[i];
        }
        for (size_t i = 0; i < n; ++i) {
            if (frozen[i]) continue;
            sizes[i] = clamped[i];
            if (violation == 0 || (violation > 0 && clamped[i] > target[i]) ||
                (violation < 0 && clamped[i] < target[i]))
                frozen[i] = 1;
        }
    }
}

}  // namespace ovex::userland::web
