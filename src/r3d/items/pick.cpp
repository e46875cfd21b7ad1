// r3d_pick: the box, point or line with an id nearest to a screen
// position, as the last drawing left them on the target.
#include <algorithm>
#include <cmath>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "r3d/items/items.h"
#include "r3d/r3d_builtins.h"
#include "tensor/tensor.h"

namespace ovex::userland::velth {

namespace {

// Hidden when a surface nearer than the tolerance of the item depth test
// covers the pixel under (sx, sy).
bool pick_occluded(const R3dTarget& t, double sx, double sy, double iz) {
    // Off the screen there is no depth to compare with, so the spot counts as visible. That lets
    // an item whose centre lies outside still be picked.
    if (std::ceil(sx) < 0 || std::floor(sx) > t.width - 1 || std::ceil(sy) < 0 ||
        std::floor(sy) > t.height - 1)
        return false;
    const int64_t px = std::min<int64_t>(static_cast<int64_t>(std::floor(std::max(sx, 0.0))), t.width - 1);
    const int64_t py = std::min<int64_t>(static_cast<int64_t>(std::floor(std::max(sy, 0.0))), t.height - 1);
    const double d = t.depth[static_cast<size_t>(py * t.width + px)];
    // The same tolerance as depth_passes in the rasteriser, so an item that was drawn over a
    // surface can also be picked there.
    return d != 0 && iz < 0.9999 * d;
}

// Best candidate so far. The smaller screen distance wins, then the smaller z; on a full tie the
// earlier offer stays, which favours boxes because they are offered first.
struct Best {
    bool found = false;
    int64_t id = 0;
    const char* kind = "";
    double dist = 0, z = 0;

    void offer(int64_t cid, const char* ckind, double d, double cz) {
        if (!found || d < dist || (d == dist && cz < z)) {
            found = true;
            id = cid;
            kind = ckind;
            dist = d;
            z = cz;
        }
    }
};

}  // namespace

Value bi_r3d_pick(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "r3d_pick";
    auto tp = r3d_target_arg(args[0], err, name, false);
    if (!tp) return make_nil();
    const R3dTarget& t = *tp;
    for (int k = 1; k <= 3; ++k)
        if (!want_number_arg(args[static_cast<size_t>(k)], err, name)) return make_nil();
    const double x = number_of(args[1]), y = number_of(args[2]), radius = number_of(args[3]);
    // Written as a negated range so that NaN is rejected too.
    if (!(radius >= 0 && radius <= 256)) {
        err = "r3d_pick(): radius wants 0..256 pixels";
        return make_nil();
    }
    // A position too far outside to reach anything yields nil without an error. The finite test
    // must come before the casts to integer below.
    if (!std::isfinite(x) || !std::isfinite(y) || x < -radius - 1 || y < -radius - 1 ||
        x > t.width + radius + 1 || y > t.height + radius + 1)
        return make_nil();
    Best best;
    const size_t pixels = static_cast<size_t>(t.width) * static_cast<size_t>(t.height);
    // Box ids are used only if both buffers match the target's size, since the loop indexes them
    // by pixel.
    if (t.box_ids.size() == pixels && t.box_id_depth.size() == pixels) {
        const int64_t R = static_cast<int64_t>(std::ceil(radius));
        const int64_t fx = static_cast<int64_t>(std::floor(x)), fy = static_cast<int64_t>(std::floor(y));
        for (int64_t j = std::max<int64_t>(fy - R, 0); j <= std::min<int64_t>(fy + R, t.height - 1); ++j)
            for (int64_t k = std::max<int64_t>(fx - R, 0); k <= std::min<int64_t>(fx + R, t.width - 1); ++k) {
                const size_t i = static_cast<size_t>(j * t.width + k);
                const uint32_t id = t.box_ids[i];
                // Only where the surface that wrote the id is still the nearest.
                if (id == 0 || t.depth[i] != t.box_id_depth[i]) continue;
                // Gap between the position and the pixel's square, 0 inside it. For x = 10.5,
                // column 12 gives 1.5 and column 8 gives 10.5 - 9 = 1.5.
                const double gx = std::max({0.0, k - x, x - (k + 1)});
                const double gy = std::max({0.0, j - y, y - (j + 1)});
                const double d = std::sqrt(gx * gx + gy * gy);
                if (d > radius) continue;
                best.offer(id, "box", d, 1.0 / t.depth[i]);
            }
    }
    for (const PickItem& p : t.pick_items) {
        if (p.kind == 2) {
            // Distance to the rim, not the centre: 10 pixels from the centre of a point with
            // radius 3 counts as 7, and anywhere inside counts as 0. Occlusion is tested at the
            // centre.
            const double d = std::max(0.0, std::hypot(x - p.x, y - p.y) - p.radius);
            if (d > radius || pick_occluded(t, p.x, p.y, p.inv_z)) continue;
            best.offer(p.id, "point", d, 1.0 / p.inv_z);
            continue;
        }
        // Pieces are offered one by one, so a line partly hidden behind a surface can still be
        // picked by a visible piece. Width and depth are taken at the spot nearest to the
        // position, and the glow's extra width is not counted.
        for (uint32_t k = 0; k < p.piece_count; ++k) {
            const LPiece& q = t.pick_pieces[p.first_piece + k];
            const double dx = q.x1 - q.x0, dy = q.y1 - q.y0, len2 = dx * dx + dy * dy;
            const double tt =
                len2 > 0 ? std::clamp(((y - q.y0) * dy + (x - q.x0) * dx) / len2, 0.0, 1.0) : 0.0;
            const double nx = q.x0 + tt * dx, ny = q.y0 + tt * dy;
            const double hw = q.half_w0 + (q.half_w1 - q.half_w0) * tt;
            const double iz = q.inv_z0 + (q.inv_z1 - q.inv_z0) * tt;
            const double d = std::max(0.0, std::hypot(x - nx, y - ny) - hw);
            if (d > radius || pick_occluded(t, nx, ny, iz)) continue;
            best.offer(p.id, "line", d, 1.0 / iz);
        }
    }
    // Nothing within the radius is an ordinary outcome: nil, with no error text.
    if (!best.found) return make_nil();
    Value m = make_map_value();
    MapObj& o = *m.map_obj();
    o.set("id", make_int(best.id));
    o.set("kind", make_string(best.kind));
    o.set("dist", make_real(best.dist));
    o.set("z", make_real(best.z));
    return m;
}

}  // namespace ovex::userland::velth
