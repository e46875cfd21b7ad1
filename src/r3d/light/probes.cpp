/*
 * Registers reflection probes on a render target and redraws their cubes when they fall due.
 * bi_r3d_probe checks a script's map and stores it in t.probes as one record per tag, drawing
 * nothing itself. render_probe later walks that list, draws the six views through a sub target,
 * finishes the cube and hands it to the probe. The two share the done, frames and every fields,
 * which decide when a probe is drawn again.
 */
#include "r3d/light/probes.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/lang/builtin_args.h"
#include "r3d/light/env_cube.h"
#include "r3d/r3d_builtins.h"
#include "r3d/frame/sub_render.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

// The finite test is needed because infinity equals its own floor. Note that out is written even
// when a number is refused.
bool whole(const Value& v, double& out) {
    if (!v.is_number()) return false;
    out = v.to_real();
    return std::isfinite(out) && out == std::floor(out);
}

}  // namespace

// Adds, replaces or removes the probe tagged args[1]. A new record is filled and checked in full
// before the list changes, so a bad map leaves an existing probe as it was.
Value bi_r3d_probe(Vm&, std::vector<Value>& args, std::string& err) {
    static const char* name = "r3d_probe";
    auto tp = r3d_target_arg(args[0], err, name, false);
    if (!tp) return make_nil();
    R3dTarget& t = *tp;
    if (!want_number_arg(args[1], err, name)) return make_nil();
    const int64_t id = args[1].to_int();
    auto fail = [&](const char* text) {
        err = std::string("r3d_probe(): ") + text;
        return make_nil();
    };
    auto at = std::find_if(t.probes.begin(), t.probes.end(),
                           [&](const R3dProbe& p) { return p.tag == id; });
    // Nil removes the probe, and removing an unknown tag succeeds quietly. This comes before the
    // hdr check, so removal works on a target of either kind.
    if (args[2].is_nil()) {
        if (at != t.probes.end()) t.probes.erase(at);
        return args[1];
    }
    if (!t.hdr) return fail("wants an hdr target (r3d_target's {hdr: true})");
    const MapObj* m = args[2].map_obj();
    if (!m) return fail("the probe wants a map {x, y, z, box, size, every} or nil");
    R3dProbe p;
    p.tag = id;
    for (const auto& e : m->entries)
        if (e.key != "x" && e.key != "y" && e.key != "z" && e.key != "box" && e.key != "size" &&
            e.key != "every") {
            err = "r3d_probe(): no field " + e.key + " (x, y, z, box, size, every)";
            return make_nil();
        }
    const Value *x = m->find("x"), *y = m->find("y"), *z = m->find("z");
    if (!x || !y || !z || !x->is_number() || !y->is_number() || !z->is_number())
        return fail("wants numbers x, y and z");
    p.x = x->to_real();
    p.y = y->to_real();
    p.z = z->to_real();
    const Value* box = m->find("box");
    const char* box_msg = "box wants [x0, y0, z0, x1, y1, z1], each end past its start";
    if (!box || box->tag != ValueTag::List || box->as_list().size() != 6) return fail(box_msg);
    double b[6];
    for (int i = 0; i < 6; ++i) {
        const Value& v = box->as_list()[static_cast<size_t>(i)];
        if (!v.is_number()) return fail(box_msg);
        b[i] = v.to_real();
    }
    // Written as a negated "greater than" so that NaN ends are refused along with empty or
    // reversed boxes.
    if (!(b[3] > b[0] && b[4] > b[1] && b[5] > b[2])) return fail(box_msg);
    p.x0 = b[0], p.y0 = b[1], p.z0 = b[2], p.x1 = b[3], p.y1 = b[4], p.z1 = b[5];
    if (const Value* s = m->find("size")) {
        double v;
        // The mask test accepts powers of two: 64 & 63 is 0, while 48 & 47 is 32 and is refused.
        if (!whole(*s, v) || v < 16 || v > 512 || (static_cast<int>(v) & (static_cast<int>(v) - 1)))
            return fail("size wants 16, 32, 64, 128, 256 or 512");
        p.face_size = static_cast<int32_t>(v);
    }
    if (const Value* ev = m->find("every")) {
        double v;
        if (!whole(*ev, v) || v < 0 || v > 2147483647.0)
            return fail("every wants a whole number 0 or above");
        p.every = static_cast<int32_t>(v);
    }
    // The whole record is replaced, including its cube and frame count, so nothing of the old
    // probe carries over.
    if (at != t.probes.end())
        *at = std::move(p);
    else
        t.probes.push_back(std::move(p));
    return args[1];
}

// The first failing probe ends the walk. It keeps its previous cube and stays due, because cube,
// done and frames change only after a successful draw.
bool render_probe(Vm& vm, R3dTarget& t, const std::vector<Value>& args, std::string& err) {
    bool first = true;
    for (R3dProbe& p : t.probes) {
        bool due = !p.done;
        // With every = 3 the two calls after a draw are skipped and the third draws. With every =
        // 0 a finished probe is not redrawn.
        if (!due && p.every > 0) due = ++p.frames >= p.every;
        if (!due) continue;
        // Cleared at the first due probe, so a call that draws nothing keeps the last measured
        // time.
        if (first) t.probe_ms = 0;
        first = false;
        const auto start = std::chrono::steady_clock::now();
        auto sub = make_sub_target(t, p.face_size);
        const double dx = p.x1 - p.x0, dy = p.y1 - p.y0, dz = p.z1 - p.z0;
        sub->shadow_cascades = std::min(sub->shadow_cascades, 1);
        // The reach is capped at three quarters of the box diagonal: a 4 x 4 x 2 box has diagonal
        // 6, so at most 4.5. These limits can lower the target's settings but not raise them.
        sub->shadow_reach = std::min(sub->shadow_reach, 0.75 * std::sqrt(dx * dx + dy * dy + dz * dz));
        sub->shadow_size = std::min(sub->shadow_size, std::max(256, 4 * p.face_size));
        sub->shadow_light_size = std::min(sub->shadow_light_size, std::max(64, 2 * p.face_size));
        std::vector<Value> things;
        if (args.size() > 4 && args[4].tag == ValueTag::List)
            for (const Value& v : args[4].as_list()) {
                if (const MapObj* m = v.map_obj()) {
                    const Value* pr = m->find("probe");
                    // Only a Bool false leaves a thing out; a missing field, nil or 0 keeps it in
                    // the cube.
                    if (pr && pr->tag == ValueTag::Bool && !pr->as_bool()) continue;
                }
                things.push_back(v);
            }
        const Value rows = args.size() > 1 && args[1].tag == ValueTag::List ? args[1] : make_list({});
        auto cube = std::make_shared<EnvCube>();
        cube->size = p.face_size;
        std::string why;
        if (!draw_cube_faces(vm, t, sub, p.x, p.y, p.z, rows, make_list(std::move(things)),
                             cube->levels[0], nullptr, why, &cube->depth)) {
            err = "r3d_draw_tex(): probe " + std::to_string(p.tag) + ": " + why;
            return false;
        }
        env_finish(*cube, false);
        p.cube = std::move(cube);
        p.done = true;
        p.frames = 0;
        ++t.probe_draws;
        t.probe_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    return true;
}

}  // namespace ovex::userland::velth
