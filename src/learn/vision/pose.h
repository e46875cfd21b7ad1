// Camera pose from a plane's homography, refined on the reprojection error.
#pragma once

#include <array>
#include <vector>

#include "learn/vision/camera.h"
#include "learn/vision/vision_args.h"

namespace ovex::userland::velth {

// The focal length that makes the homography's first two columns an
// orthonormal pair; 0 when none can be had.
double focal_from_homography(const Homography& h, double cx, double cy);
// Writes rot and t from the homography and the camera's focal, cx and cy.
bool pose_from_homography(const Homography& h, Camera& cam);
std::array<double, 3> rotation_to_vector(const std::array<double, 9>& R);
double reprojection_residuals(const Camera& cam, const std::vector<std::array<double, 3>>& world,
                              const std::vector<Point2>& picture, std::vector<double>& residuals);
// Levenberg-Marquardt over rotation, translation and optionally the focal;
// returns the RMS pixel distance per point.
double refine_pose(Camera& cam, const std::vector<std::array<double, 3>>& world,
                   const std::vector<Point2>& picture, bool refine_focal);
Value camera_value(const Camera& cam, double rms);

}  // namespace ovex::userland::velth
