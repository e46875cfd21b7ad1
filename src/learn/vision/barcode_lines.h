// The line scan of one direction: parallel lines sampled from the grey
// picture, thresholded into runs, read forward and backward by the
// one-dimensional decoders, and tallied.
#pragma once

#include <vector>

#include "learn/vision/barcode_records.h"

namespace ovex::userland::velth {

// Work item 0..23 scans the direction item * pi / 24.
void scan_angle(const GreyImage& image, int item, float step, TallyMap& tally);

RunProfile profile_runs(const std::vector<float>& profile);
RunProfile reverse_runs(const RunProfile& runs);
// Minimum and maximum of the samples k - r .. k + r inside the profile.
void window_min_max(const std::vector<float>& profile, int r, std::vector<float>& lo, std::vector<float>& hi);

}  // namespace ovex::userland::velth
