// Animation clips of models: r3d_anim stores them, and the sampling that
// poses a model from one clip or a blend of two.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/value/value.h"
#include "r3d/scene/assets.h"

namespace ovex::userland::velth {

class Vm;

using AnimClip = std::vector<AnimChannel>;

// The clip of the integer part of id, or null when id < 0 or there is none.
const AnimClip* find_anim(const R3dModel& model, double id);
// The largest key time of the clip, never below 0.
double anim_duration(const AnimClip& clip);
// The model's nodes, then every channel of the clip (when any) sampled at
// the clip's time for t: clamped when held, else wrapped.
void apply_anim(const R3dModel& model, const AnimClip* clip, double t, bool hold,
                std::vector<ModelNode>& pose);
// 3 or 4 doubles of the channel's path at time t; nothing for no keys.
void sample_channel(const AnimChannel& c, double t, double* out);
// The normalised linear blend of two quaternions, along the short way.
std::array<double, 4> nlerp_quat(const std::array<double, 4>& q0, const std::array<double, 4>& q1,
                                 double s);
// Pose a toward pose b by w in 0..1.
void blend_poses(std::vector<ModelNode>& a, const std::vector<ModelNode>& b, double w);

Value bi_r3d_anim(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
