/*
 * Finishes a frame by running the enabled effects in a fixed order and then preparing the target
 * for the next one. post_chain lets run_effects work on the float frame, or on a float copy of the
 * 8-bit one, and afterwards close_frame turns the current camera, transforms and poses into the
 * previous ones. That order matters, since motion_pass needs both sets side by side.
 */
#include "r3d/post/post_chain.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "r3d/post/bloom.h"
#include "r3d/post/dof.h"
#include "r3d/post/motion.h"
#include "r3d/post/motion_blur.h"
#include "r3d/post/resolve.h"
#include "r3d/post/taa.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

// Mirrors the digits of n in the given base behind the point, which fills 0 to 1 evenly. In base
// 2, n = 6 is 110 and gives 0.011, or 0.375. The base must be at least 2, as n would never shrink
// with 1.
double halton(uint32_t n, uint32_t base) {
    double r = 0, f = 1;
    while (n > 0) {
        f /= base;
        r += f * (n % base);
        n /= base;
    }
    return r;
}

namespace {

// Keeps what the next frame measures its motion against, and moves the
// jitter on.
void close_frame(R3dTarget& t) {
    // A frame without a camera leaves the last known one in place.
    if (t.frame_has_camera) {
        const auto& v = t.view_to_world;
        t.prev_right = {v[0], v[4], v[8]};
        t.prev_up = {v[1], v[5], v[9]};
        t.prev_forward = {v[2], v[6], v[10]};
        t.prev_position = {v[3], v[7], v[11]};
        t.prev_focal = t.focal;
        t.prev_camera_valid = true;
    }
    // Emptied first, so an instance missing from this frame has no earlier transform when it
    // returns. If an id occurs twice, its last transform is kept.
    t.prev_transforms.clear();
    const size_t n = std::min(t.frame_ids.size(), t.frame_transforms.size());
    for (size_t i = 0; i < n; ++i) t.prev_transforms[t.frame_ids[i]] = t.frame_transforms[i];
    t.frame_ids.clear();
    t.frame_transforms.clear();
    // The swap hands the poses over without copying them; what comes back is two frames old and is
    // dropped.
    t.pose_previous.swap(t.pose_current);
    t.pose_current.clear();
    t.motion_tris.clear();
    t.frame_drawn = false;
    t.frame_has_camera = false;
    if (t.taa) {
        t.frame_counter = (t.frame_counter + 1) % 8;
        // Counts from 1 to 8, because index 0 would give 0 in both bases. Subtracting 0.5 centres
        // the offset on the pixel: k = 2 gives -0.25 and about 0.167.
        const uint32_t k = static_cast<uint32_t>(t.frame_counter) + 1;
        if (t.fill_step > 1)
            t.taa_jitter = {0, 0};
        else
            t.taa_jitter = {halton(k, 2) - 0.5, halton(k, 3) - 0.5};
    }
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void run_effects(R3dTarget& t) {
    const size_t n = static_cast<size_t>(t.width) * static_cast<size_t>(t.height);
    // motion_pass, dof_pass and blur_pass index the depth without checking its size, so it is
    // settled here.
    if (n == 0 || t.color.size() < n || t.depth.size() < n) return;
    const bool hdr = t.hdr && t.hdr_color.size() >= 3 * n;
    // An 8-bit frame is worked on as floats of byte / 255, not decoded.
    std::vector<float> bytes_as_floats;
    if (!hdr) {
        bytes_as_floats.resize(3 * n);
        const uint32_t* px = t.color.data();
        for (size_t i = 0; i < n; ++i) {
            bytes_as_floats[3 * i] = static_cast<float>(px[i] >> 16 & 0xFF) / 255.0f;
            bytes_as_floats[3 * i + 1] = static_cast<float>(px[i] >> 8 & 0xFF) / 255.0f;
            bytes_as_floats[3 * i + 2] = static_cast<float>(px[i] & 0xFF) / 255.0f;
        }
    }
    std::vector<float>& colour = hdr ? t.hdr_color : bytes_as_floats;
    auto timed = [](double& into, auto&& pass) {
        const auto start = std::chrono::steady_clock::now();
        pass();
        into = ms_since(start);
    };
    // Motion comes first because blur_pass reads the vectors it leaves in the target.
    if (t.taa || t.motion_blur_on) timed(t.motion_ms, [&] { motion_pass(t); });
    if (t.taa) timed(t.taa_ms, [&] { taa_pass(t, colour); });
    if (t.dof_on) timed(t.dof_ms, [&] { dof_pass(t, colour); });
    if (t.motion_blur_on) timed(t.blur_ms, [&] { blur_pass(t, colour); });
    if (t.bloom_on && hdr) timed(t.bloom_ms, [&] { bloom_pass(t, colour); });
    // The float frame was changed in place, so the packed colours are now behind it and the flag
    // says so.
    if (hdr) {
        t.hdr_dirty = true;
        return;
    }
    uint32_t* px = t.color.data();
    auto byte = [](float v) {
        const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN gives 0
        return static_cast<uint32_t>(std::lround(c * 255.0f));
    };
    for (size_t i = 0; i < n; ++i)
        px[i] = (px[i] & 0xFF000000u) | byte(colour[3 * i]) << 16 | byte(colour[3 * i + 1]) << 8 |
                byte(colour[3 * i + 2]);
}

}  // namespace

void post_chain(R3dTarget& t) {
    // Reset up front so that a skipped pass reports 0 rather than an earlier frame's time.
    t.motion_ms = t.taa_ms = t.dof_ms = t.blur_ms = t.bloom_ms = 0;
    // close_frame clears frame_drawn, so calling again without drawing does not apply the effects
    // twice.
    if (t.wants_post() && t.frame_drawn) run_effects(t);
    close_frame(t);
    if (!t.hdr && t.grade_on) grade_pass(t);
}

}  // namespace ovex::userland::velth
