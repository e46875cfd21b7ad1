// r3d_anim and the clip sampler. A clip holds only keyframes; a node
// without a channel keeps its rest transform.
#include "r3d/scene/anim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "r3d/scene/model.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

// The tests are written negated so that NaN fails them too, and the upper bound stays below 2^63
// so that the cast is defined. An id of 2.7 finds clip 2, while -0.5 is refused instead of
// truncating to 0. The pointer leads to the model's own entry, which bi_r3d_anim overwrites when
// the same clip id is stored again.
const AnimClip* find_anim(const R3dModel& model, double id) {
    if (!(id >= 0) || !(id < 9.2e18)) return nullptr;
    auto it = model.animations.find(static_cast<int64_t>(id));
    return it == model.animations.end() ? nullptr : &it->second;
}

double anim_duration(const AnimClip& clip) {
    double d = 0;
    // All keys are scanned, so the result does not depend on their order. A NaN time never wins
    // the comparison inside std::max and is passed over.
    for (const auto& c : clip)
        for (float t : c.times) d = std::max(d, static_cast<double>(t));
    return d;
}

std::array<double, 4> nlerp_quat(const std::array<double, 4>& q0, const std::array<double, 4>& q1,
                                 double s) {
    const double dot = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
    // q and -q are the same rotation, so a negative dot product means that negating q1 gives the
    // shorter arc.
    const double c = dot < 0 ? -1.0 : 1.0;
    std::array<double, 4> r;
    double len2 = 0;
    for (int k = 0; k < 4; ++k) {
        r[static_cast<size_t>(k)] =
            q0[static_cast<size_t>(k)] * (1 - s) + c * q1[static_cast<size_t>(k)] * s;
        len2 += r[static_cast<size_t>(k)] * r[static_cast<size_t>(k)];
    }
    // Unit inputs with s in 0..1 cannot get here, since after the flip len2 is at least 0.5.
    // Near-zero or NaN quaternions do, and give zeros instead of a division by almost nothing.
    if (!(len2 > 1e-12)) return {0, 0, 0, 0};
    const double len = std::sqrt(len2);
    for (double& v : r) v /= len;
    return r;
}

void sample_channel(const AnimChannel& c, double t, double* out) {
    const size_t n = c.path == 1 ? 4 : 3;
    const size_t K = c.times.size();
    // Leaving out untouched lets apply_anim keep the node's rest value.
    if (K == 0) return;
    const bool cubic = c.interpolation == 2;
    // A cubic key stores an in-tangent, the value and an out-tangent, n floats apiece. For a
    // rotation the group is 12 and mid is 4, so the value of key 2 starts at 2 * 12 + 4 = 28.
    const size_t group = cubic ? 3 * n : n, mid = cubic ? n : 0;
    auto value = [&](size_t key, size_t off, size_t k) {
        return static_cast<double>(c.values[key * group + off + k]);
    };
    auto key_value = [&](size_t key) {
        for (size_t k = 0; k < n; ++k) out[k] = value(key, mid, k);
    };
    // Times outside the keys hold the end values, which also leaves the search below with t
    // strictly between the first and last key.
    if (K == 1 || t <= c.times[0]) return key_value(0);
    if (t >= c.times[K - 1]) return key_value(K - 1);
    size_t lo = 0, hi = K - 1;
    // Keeps times[lo] <= t < times[hi]. With times 0, 1, 1, 2 and t = 1 it ends on lo = 2, so the
    // later of two equal keys wins.
    while (hi - lo > 1) {
        const size_t m = (lo + hi) / 2;
        if (c.times[m] <= t)
            lo = m;
        else
            hi = m;
    }
    if (c.interpolation == 1) return key_value(lo);
    // The floor keeps the division below finite when two keys almost coincide.
    const double d = std::max(static_cast<double>(c.times[hi]) - c.times[lo], 1e-9);
    const double s = (t - c.times[lo]) / d;
    if (cubic) {
        const double s2 = s * s, s3 = s2 * s;
        double len2 = 0;
        for (size_t k = 0; k < n; ++k) {
            // Cubic Hermite blend of lo's value and out-tangent with hi's value and in-tangent.
            // Tangents are per unit of time, hence the factor d. At s = 0.5 the four weights are
            // 0.5, 0.125 d, 0.5 and -0.125 d.
            out[k] = (2 * s3 - 3 * s2 + 1) * value(lo, n, k) +
                     (s3 - 2 * s2 + s) * d * value(lo, 2 * n, k) +
                     (3 * s2 - 2 * s3) * value(hi, n, k) + (s3 - s2) * d * value(hi, 0, k);
            len2 += out[k] * out[k];
        }
        // The spline does not keep unit length, so rotations are normalised again.
        if (n == 4) {
            const double len = std::sqrt(len2);
            for (size_t k = 0; k < 4; ++k) out[k] = len2 > 1e-12 ? out[k] / len : 0.0;
        }
        return;
    }
    if (n == 4) {
        const auto r =
            nlerp_quat({value(lo, 0, 0), value(lo, 0, 1), value(lo, 0, 2), value(lo, 0, 3)},
                       {value(hi, 0, 0), value(hi, 0, 1), value(hi, 0, 2), value(hi, 0, 3)}, s);
        std::memcpy(out, r.data(), sizeof r);
        return;
    }
    for (size_t k = 0; k < 3; ++k) out[k] = value(lo, 0, k) * (1 - s) + value(hi, 0, k) * s;
}

void apply_anim(const R3dModel& model, const AnimClip* clip, double t, bool hold,
                std::vector<ModelNode>& pose) {
    // Starting from rest every time keeps a reused pose vector from carrying over an earlier
    // frame.
    pose = model.nodes;
    if (!clip) return;
    const double D = anim_duration(*clip);
    // The double fmod brings negative times into range: with D = 2, t = -0.5 becomes 1.5. When
    // wrapping, t = D lands on 0, whereas a held clip stays on its last key.
    if (hold)
        t = std::clamp(t, 0.0, D);
    else if (D > 0)
        t = std::fmod(std::fmod(t, D) + D, D);
    for (const auto& c : *clip) {
        if (c.node < 0 || static_cast<size_t>(c.node) >= pose.size()) continue;
        ModelNode& n = pose[static_cast<size_t>(c.node)];
        // Path 1 is the one for which sample_channel writes four doubles, which matches the size
        // of r. If two channels share a node and path, the later one wins.
        sample_channel(c, t, c.path == 0 ? n.t.data() : c.path == 1 ? n.r.data() : n.s.data());
    }
}

void blend_poses(std::vector<ModelNode>& a, const std::vector<ModelNode>& b, double w) {
    // Nodes beyond the shorter pose keep what a holds.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            const auto u = static_cast<size_t>(k);
            a[i].t[u] += (b[i].t[u] - a[i].t[u]) * w;
            a[i].s[u] += (b[i].s[u] - a[i].s[u]) * w;
        }
        a[i].r = nlerp_quat(a[i].r, b[i].r, w);
    }
}

// Builds the clip in a local and stores it after the last channel has passed, so an error leaves
// any earlier clip of that id in place.
Value bi_r3d_anim(Vm&, std::vector<Value>& args, std::string& err) {
    static const char* name = "r3d_anim";
    auto tp = r3d_target_arg(args[0], err, name, false);
    if (!tp || !want_number_arg(args[1], err, name) || !want_number_arg(args[2], err, name) ||
        !want_list_arg(args[3], err, name))
        return make_nil();
    const int64_t model_id = args[1].to_int(), clip_id = args[2].to_int();
    auto found = tp->models.find(model_id);
    if (found == tp->models.end()) {
        err = "r3d_anim(): no model " + std::to_string(model_id);
        return make_nil();
    }
    R3dModel& model = *found->second;
    AnimClip clip;
    const auto& list = args[3].as_list();
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string ch = "r3d_anim(): channel " + std::to_string(i);
        const MapObj* m = list[i].map_obj();
        if (!m) {
            err = ch + " is not a map";
            return make_nil();
        }
        AnimChannel c;
        const Value* node = m->find("node");
        // A missing or non-number node becomes -1 and fails the range test, as NaN does. Fractions
        // are dropped, so 1.9 means node 1.
        const double nd = node && node->is_number() ? std::trunc(node->to_real()) : -1;
        if (!(nd >= 0 && nd < static_cast<double>(model.nodes.size()))) {
            err = ch + "'s node is out of range";
            return make_nil();
        }
        c.node = static_cast<int32_t>(nd);
        const Value* path = m->find("path");
        const std::string p = path && path->tag == ValueTag::String ? path->as_string() : "";
        if (p == "translation")
            c.path = 0;
        else if (p == "rotation")
            c.path = 1;
        else if (p == "scale")
            c.path = 2;
        else {
            err = ch + "'s path \"" + p + "\" (translation, rotation or scale)";
            return make_nil();
        }
        const Value* interp = m->find("interp");
        const std::string ip = interp && interp->tag == ValueTag::String ? interp->as_string() : "";
        // Anything but these two names, a missing field included, means linear.
        c.interpolation = ip == "STEP" ? 1 : ip == "CUBICSPLINE" ? 2 : 0;
        std::vector<uint8_t> st, sv;
        const auto* times = map_bytes_field(*m, "times", st);
        const auto* vals = map_bytes_field(*m, "vals", sv);
        if (!times || !vals || times->size() % 4 != 0 || vals->size() % 4 != 0) {
            err = ch + " needs times and vals (float32 bytes)";
            return make_nil();
        }
        const size_t k = times->size() / 4, v = vals->size() / 4;
        // sample_channel indexes values without bounds checks and relies on this count. A
        // CUBICSPLINE rotation with 2 keys needs 2 * 3 * 4 = 24 floats.
        if (v != k * (c.interpolation == 2 ? 3 : 1) * (c.path == 1 ? 4 : 3)) {
            err = ch + " has " + std::to_string(v) + " values for " + std::to_string(k) + " keys";
            return make_nil();
        }
        c.times.resize(k);
        c.values.resize(v);
        // An empty vector's data() may be null, which memcpy does not allow even for 0 bytes.
        if (k) std::memcpy(c.times.data(), times->data(), 4 * k);
        if (v) std::memcpy(c.values.data(), vals->data(), 4 * v);
        clip.push_back(std::move(c));
    }
    // Taken before the clip is moved away.
    const double duration = anim_duration(clip);
    model.animations[clip_id] = std::move(clip);
    return make_real(duration);
}

}  // namespace ovex::userland::velth
