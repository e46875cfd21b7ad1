// Skinned models: r3d_model and r3d_model_drop, and the small 3x4 matrix
// routines that building and drawing a model share.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/value/value.h"
#include "r3d/scene/assets.h"

namespace ovex::userland::velth {

class Vm;

// Twelve doubles, row by row: three rows of four, the fourth column the
// translation; products treat it as 4x4 with the last row 0 0 0 1.
using Mat34 = std::array<double, 12>;

inline constexpr Mat34 mat34_identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// T·R·S from a translation, a quaternion x y z w (not normalised) and a scale.
Mat34 trs_matrix(const std::array<double, 3>& t, const std::array<double, 4>& q,
                 const std::array<double, 3>& s);
Mat34 mat34_mul(const Mat34& a, const Mat34& b);
std::array<double, 3> mat34_apply(const Mat34& m, const double p[3]);
// Unit length, or (0, 0, 1) when the length is not above 1e-12.
std::array<double, 3> normalized(const std::array<double, 3>& v);

// World matrices of every node of a pose, built in the model's order.
std::vector<Mat34> node_worlds(const R3dModel& model, const std::vector<ModelNode>& pose);
// Joint j's inverse bind matrix.
Mat34 inverse_bind(const R3dModel& model, size_t joint);

// A bytes value, or a string's raw bytes; null for anything else.
const std::vector<uint8_t>* map_bytes_field(const MapObj& m, const char* key,
                                            std::vector<uint8_t>& scratch);

Value bi_r3d_model(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_r3d_model_drop(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
