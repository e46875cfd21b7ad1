// Homographies from point pairs: the exact four-point solution and a
// normalised least-squares fit. Both return h8 = 1 and leave the output
// untouched on failure.
#pragma once

#include <vector>

#include "learn/vision/vision_args.h"

namespace ovex::userland::velth {

struct Similarity {
    double s = 1;
    double tx = 0;
    double ty = 0;
};

bool homography_from_4(const Point2* from, const Point2* to, Homography& h);
Similarity normalising_similarity(const std::vector<Point2>& points);
bool homography_least_squares(const std::vector<Point2>& from, const std::vector<Point2>& to,
                              Homography& h);

}  // namespace ovex::userland::velth
