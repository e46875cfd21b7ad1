// r3d_fog: exponential height fog with a sun glow laid over the 8-bit
// frame that the last draw left, for any camera and field of view.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "core/lang/builtin_args.h"
#include "core/parallel/chunk_pool.h"
#include "r3d/frame/camera.h"
#include "r3d/r3d_builtins.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

// Blends height fog and a sun glow over the colours already in the frame, using the depth buffer
// to find how far each pixel's ray travels. The builtin checks the options and camera, packs them
// once into a float parameter block, and hands ranges of rows to the chunk pool. The row worker
// only reads that block and the depths, and writes the colours of its own rows, so chunks can run
// in any order. Colour is overwritten in place, so a second call fogs the fogged frame again.
struct FogParams {
    float cam[3];
    float right[3], up[3], forward[3];
    float cx, cy, f, fy;
    float density, base, inv_height, far;
    float sun[3];
    float colour[3];
    float sun_colour[3];
    float glow, strength;
};

void fog_rows(R3dTarget& t, const FogParams& q, uint64_t from, uint64_t end) {
    const size_t w = static_cast<size_t>(t.width);
    // Fog thickness at the camera relative to the base height: 1 at the base, and about 0.37 one
    // height above it.
    const float J = std::exp(-(q.cam[2] - q.base) * q.inv_height);
    for (uint64_t y = from; y < end; ++y) {
        // Rows count downwards while b points up, hence the minus sign.
        const float b = -(static_cast<float>(y) + 0.5f - q.cy) / q.fy;
        for (size_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const float a = (static_cast<float>(x) + 0.5f - q.cx) / q.f;
            const float k = std::sqrt(a * a + b * b + 1.0f);
            const float depth = t.depth[i];
            // The buffer holds reciprocal view depth, with 0 where nothing was drawn. k stretches
            // depth to distance along the ray: 0.01 with k = 1.25 gives 125.
            const float s = depth > 0 ? (1.0f / depth) * k : q.far;
            float d[3];
            for (int c = 0; c < 3; ++c) d[c] = (a * q.right[c] + b * q.up[c] + q.forward[c]) / k;
            // Bounds the exponent, as exp of a large value overflows a float when looking steeply
            // down a long way.
            const float F = std::clamp(d[2] * s * q.inv_height, -60.0f, 60.0f);
            // Mean density along the ray relative to its start: 1 for a level ray, about 0.63 at F
            // = 1. Near zero a series replaces the division of zero by zero.
            const float I = std::fabs(F) < 1e-4f ? 1.0f - F / 2.0f : (1.0f - std::exp(-F)) / F;
            const float P =
                std::clamp((1.0f - std::exp(-J * q.density * s * I)) * q.strength, 0.0f, 1.0f);
            // Directions facing away from the sun are held at 0, since pow of a negative base may
            // give NaN; a higher glow narrows the halo.
            const float G = std::pow(
                std::max(d[0] * q.sun[0] + d[1] * q.sun[1] + d[2] * q.sun[2], 0.0f), q.glow);
            const uint32_t old = t.color[i];
            // The top byte passes through unchanged; the loop fills the other three.
            uint32_t out = old & 0xFF000000u;
            for (int c = 0; c < 3; ++c) {
                const int sh = 16 - 8 * c;
                const float fc = std::min(q.colour[c] + G * q.sun_colour[c], 1.0f);
                const float o = static_cast<float>(old >> sh & 0xFF);
                // Blends and rounds to nearest: old 100 under full white at P = 0.5 gives
                // floor(127.5 + 50 + 0.5) = 178.
                const float v = std::floor(fc * 255.0f * P + o * (1.0f - P) + 0.5f);
                out |= static_cast<uint32_t>(std::clamp(v, 0.0f, 255.0f)) << sh;
            }
            t.color[i] = out;
        }
    }
}

bool read_three(const MapObj* m, const char* key, double out[3], std::string& err) {
    const Value* v = m->find(key);
    // An absent key counts as success and leaves the caller's default in out.
    if (!v) return true;
    bool ok = v->tag == ValueTag::List && v->as_list().size() == 3;
    for (size_t i = 0; ok && i < 3; ++i) {
        ok = v->as_list()[i].is_number();
        if (ok) out[i] = v->as_list()[i].to_real();
    }
    if (!ok) err = std::string("r3d_fog(): ") + key + " wants 3 numbers";
    return ok;
}

}  // namespace

Value bi_r3d_fog(Vm&, std::vector<Value>& args, std::string& err) {
    static const char* name = "r3d_fog";
    auto tp = r3d_target_arg(args[0], err, name, true);
    if (!tp) return make_nil();
    R3dTarget& t = *tp;
    // Refused because the pass writes the 8-bit colours alone.
    if (t.hdr) {
        err = "r3d_fog(): an hdr target takes r3d_options' atmosphere for its fog";
        return make_nil();
    }
    const MapObj* m = args[1].map_obj();
    if (!m) {
        err =
            "r3d_fog(): opts is a map {density, base, height, color, sun, sun_color, glow, far, "
            "strength}";
        return make_nil();
    }
    if (!want_number_arg(args[3], err, name)) return make_nil();
    double colour[3] = {0.7, 0.75, 0.8}, sun[3] = {0, 0, 1}, sun_colour[3] = {0, 0, 0};
    if (!read_three(m, "color", colour, err) || !read_three(m, "sun", sun, err) ||
        !read_three(m, "sun_color", sun_colour, err))
        return make_nil();
    // A scalar option of the wrong type quietly takes its default, whereas a malformed colour or
    // sun list is an error.
    auto number = [&](const char* key, double fallback) {
        const Value* v = m->find(key);
        return v && v->is_number() ? v->to_real() : fallback;
    };
    const double density = number("density", 0.0006), base = number("base", 0),
                 height = number("height", 250), far = number("far", 40000),
                 strength = number("strength", 1), glow = number("glow", 8);
    // Written as negated tests so that NaN fails them too. height and the ray scale are divided by
    // later, so zero must not get through.
    if (!(density >= 0) || !(height > 0) || !(far > 0) || !(glow > 0)) {
        err = "r3d_fog(): density is at least 0; height, far and glow above 0";
        return make_nil();
    }
    const double fov = args[3].to_real();
    if (!(fov > 1 && fov < 179)) {
        err = "r3d_fog(): fov_deg must be between 1 and 179";
        return make_nil();
    }
    R3dCam cam;
    if (!read_camera(args[2], cam, err, name)) return make_nil();
    FogParams q{};
    q.cam[0] = static_cast<float>(cam.x);
    q.cam[1] = static_cast<float>(cam.y);
    q.cam[2] = static_cast<float>(cam.z);
    // The camera's axes in world space: the rows of its world-to-view turn.
    double ax[3][3];
    cam.to_view(1, 0, 0, ax[0]);
    cam.to_view(0, 1, 0, ax[1]);
    cam.to_view(0, 0, 1, ax[2]);
    // ax[c] holds world axis c as seen by the camera, so taking one component across all c gives a
    // camera axis in world space.
    for (int c = 0; c < 3; ++c) {
        q.right[c] = static_cast<float>(ax[c][0]);
        q.up[c] = static_cast<float>(ax[c][1]);
        q.forward[c] = static_cast<float>(ax[c][2]);
    }
    // fov is the full horizontal angle, and dividing by 360 halves it while turning it to radians:
    // 90 degrees at width 640 gives f = 320.
    const double f = t.width * 0.5 / std::tan(fov * std::numbers::pi / 360);
    q.cx = static_cast<float>(t.width * 0.5);
    q.cy = static_cast<float>(t.height * t.center_y);
    q.f = static_cast<float>(f);
    q.fy = static_cast<float>(f * t.y_scale);
    q.density = static_cast<float>(density);
    q.base = static_cast<float>(base);
    q.inv_height = static_cast<float>(1 / height);
    q.far = static_cast<float>(far);
    const double sl = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    for (int c = 0; c < 3; ++c) {
        // A sun vector of almost no length is left as it is to avoid dividing by zero.
        q.sun[c] = static_cast<float>(sl > 1e-9 ? sun[c] / sl : sun[c]);
        q.colour[c] = static_cast<float>(std::clamp(colour[c], 0.0, 1.0));
        q.sun_colour[c] = static_cast<float>(std::clamp(sun_colour[c], 0.0, 1.0));
    }
    q.glow = static_cast<float>(glow);
    q.strength = static_cast<float>(std::clamp(strength, 0.0, 1.0));
    const uint64_t rows = static_cast<uint64_t>(t.height);
    // The rows index both buffers with one i, so the pass runs when both hold exactly width x
    // height entries.
    if (t.color.size() == t.depth.size() &&
        t.color.size() == static_cast<size_t>(t.width) * static_cast<size_t>(t.height))
        velth_for_chunks(rows, 32, rows * static_cast<uint64_t>(t.width),
                         [&](uint64_t from, uint64_t end, uint64_t) { fog_rows(t, q, from, end); });
    t.fog_on = "cpu";
    return args[0];
}

}  // namespace ovex::userland::velth
