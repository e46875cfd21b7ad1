// What the fills share: plane values at a pixel, the edge rule, a row's
// candidate columns and the target's projection.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "r3d/raster/setup.h"
#include "r3d/target.h"

namespace ovex::userland::velth::fill {

inline double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void normalise(double v[3]) {
    const double l = std::sqrt(std::max(dot3(v, v), 1e-12));
    for (int k = 0; k < 3; ++k) v[k] /= l;
}

// A screen-linear plane's value at pixel position (x, y).
inline double at(const PlanePx& p, double x, double y) { return p[0] * x + p[1] * y + p[2]; }

// Whether edge k's value e counts as inside: on the edge, the top-left rule.
inline bool edge_inside(const TriPart& p, int k, double e) {
    return e > 0 || (e == 0 && (p.ea[k] > 0 || (p.ea[k] == 0 && p.eb[k] < 0)));
}

// The candidate columns of one row, narrowed by the three edges with one
// pixel of margin (the narrowed span in left and right); false when the row
// is empty.
inline bool row_span(const TriPart& p, double yc, double d[3], int32_t& from, int32_t& to, double& left,
                     double& right) {
    left = p.x0 + 0.5;
    right = p.x1 + 0.5;
    for (int k = 0; k < 3; ++k) {
        d[k] = p.eb[k] * yc + p.ec[k];
        if (p.ea[k] == 0) {
            if (d[k] < 0) return false;
        } else if (p.ea[k] > 0) {
            left = std::max(left, -d[k] / p.ea[k]);
        } else {
            right = std::min(right, -d[k] / p.ea[k]);
        }
    }
    if (!(left <= right)) return false;
    from = std::max(p.x0, static_cast<int32_t>(std::max(std::floor(left - 0.5) - 1, -1.0)));
    to = std::min(p.x1, static_cast<int32_t>(std::min(std::ceil(right - 0.5) + 1, 2147483647.0)));
    return from <= to;
}

inline bool row_span(const TriPart& p, double yc, double d[3], int32_t& from, int32_t& to) {
    double left, right;
    return row_span(p, yc, d, from, to, left, right);
}

// The projection's centre (jitter included) and focal lengths, and the view
// point of a pixel centre at depth z.
struct ViewProjection {
    double cx, cy, focal, fy;
    void view(double xc, double yc, double z, double p[3]) const {
        p[0] = (xc - cx) / focal * z;
        p[1] = (cy - yc) / fy * z;
        p[2] = z;
    }
};

inline ViewProjection view_projection(const R3dTarget& t) {
    return {t.width * 0.5 + t.taa_jitter[0], t.height * t.center_y + t.taa_jitter[1], t.focal,
            t.focal * t.y_scale};
}

}  // namespace ovex::userland::velth::fill
