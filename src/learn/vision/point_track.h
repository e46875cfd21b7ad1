// Pyramidal point tracking with a gain and bias fitted to each window, and
// a forward-backward check. The grey pyramid of a picture is immutable once
// built and shared, so a script can hand the second picture's pyramid to
// the next call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/value/value.h"
#include "learn/vision/grey_resample.h"

namespace ovex::userland::velth {

struct GreyPyr {
    std::vector<GreyPlane> levels;  // level 0 first, each half the last
    std::vector<int32_t> widths;
    std::vector<int32_t> heights;
};

// The number of levels build_grey_pyramid makes from a w0 x h0 level 0.
size_t pyramid_depth(int32_t w0, int32_t h0, int64_t levels);
std::shared_ptr<const GreyPyr> build_grey_pyramid(const uint32_t* pixels, int32_t width, int32_t height,
                                                  double scale, int64_t levels);

// Bilinear sample of a level, pixel centres at the integers, clamped.
float pyramid_sample(const GreyPlane& img, int32_t w, int32_t h, double x, double y);

// Tracks (x, y), in level-0 pixels of `from`, into `to`. The outputs are
// written once the search reaches level 0; true when the result lies in
// the picture.
bool track_point(const GreyPyr& from, const GreyPyr& to, double x, double y, int32_t window, int32_t iterations,
                 double& out_x, double& out_y, double& out_error);

Value image_track_builtin(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
