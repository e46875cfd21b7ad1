/*
 * Ends a pending frame and prepares the next one. post_chain resets the effect timings, lets
 * close_frame move the camera, transforms and poses into their previous-frame slots, and then
 * grades the bytes of a target without HDR.
 */
#include "r3d/post_chain.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "r3d/resolve.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

// Mirrors the digits of n behind the point: 6 is 110 in base 2 and gives 1/4 + 1/8 = 0.375.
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
    // Without a camera this frame, the older one stays in place.
    if (t.frame_has_camera) {
        const auto& v = t.view_to_world;
        t.prev_right = {v[0], v[4], v[8]};
        t.prev_up = {v[1], v[5], v[9]};
        t.prev_forward = {v[2], v[6], v[10]};
        t.prev_position = {v[3], v[7], v[11]};
        t.prev_focal = t.focal;
        t.prev_camera_valid = true;
    }
    t.prev_transforms.clear();
    const size_t n = std::min(t.frame_ids.size(), t.frame_transforms.size());
    for (size_t i = 0; i < n; ++i) t.prev_transforms[t.frame_ids[i]] = t.frame_transforms[i];
    t.frame_ids.clear();
    t.frame_transforms.clear();
    t.pose_previous.swap(t.pose_current);
    t.pose_current.clear();
    t.motion_tris.clear();
    t.frame_drawn = false;
    t.frame_has_camera = false;
    if (t.taa) {
        t.frame_counter = (t.frame_counter + 1) % 8;
        // Starts at 1 because halton(0) is 0, which would put the jitter in the pixel's corner.
        const uint32_t k = static_cast<uint32_t>(t.frame_counter) + 1;
        if (t.fill_step > 1)
            t.taa_jitter = {0, 0};
        else
            t.taa_jitter = {halton(k, 2) - 0.5, halton(k, 3) - 0.5};
    }
}

}  // namespace

void post_chain(R3dTarget& t) {
    t.motion_ms = t.taa_ms = t.dof_ms = t.blur_ms = t.bloom_ms = 0;
    close_frame(t);
    if (!t.hdr && t.grade_on) grade_pass(t);
}

}  // namespace ovex::userland::velth
