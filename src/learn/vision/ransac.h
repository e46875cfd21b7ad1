// Robust homography fitting: four-pair samples scored by their inliers,
// then least-squares refits on a shrinking tolerance. Deterministic: the
// random state is seeded from the pair count alone.
#pragma once

#include <vector>

#include "learn/vision/vision_args.h"

namespace ovex::userland::velth {

size_t collect_inliers(const std::vector<Point2>& a, const std::vector<Point2>& b, const Homography& h,
                       double tolerance, std::vector<size_t>* indices);
// Rejects maps that fold, mirror or collapse the W x H frame.
bool homography_plausible(const Homography& h, double W, double H);
bool ransac_homography(const std::vector<Point2>& a, const std::vector<Point2>& b, double W, double H,
                       double tolerance, int64_t iterations, int64_t min_inliers, Homography& h,
                       std::vector<size_t>& inliers);

}  // namespace ovex::userland::velth
