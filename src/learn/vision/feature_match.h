// Pairs the keypoints of two image_features maps by descriptor distance
// (mutual best matches passing a ratio test) and fits a homography from
// the first picture to the second.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value/value.h"
#include "learn/vision/features.h"
#include "learn/vision/vision_args.h"

namespace ovex::userland::velth {

// Hamming distance of two 32-byte descriptors.
int32_t descriptor_distance(const uint8_t* a, const uint8_t* b);

// Reads x, y and desc of each point and the map's w and h.
bool read_features_arg(const Value& v, std::vector<Keypoint>& out, double& w, double& h, std::string& err,
                       const char* name);

// Mutual matches of a to b; appends pair positions to the two lists.
void match_keypoints(const std::vector<Keypoint>& a, const std::vector<Keypoint>& b, double ratio,
                     int32_t max_distance, std::vector<Point2>& from, std::vector<Point2>& to);

Value image_match_builtin(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
