// The frame renderer's camera and its view-volume test.
#pragma once

#include <string>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct R3dTarget;

struct R3dCam {
    double x = 0, y = 0, z = 0;
    double cos_yaw = 1, sin_yaw = 0;
    double cos_pitch = 1, sin_pitch = 0;
    double cos_roll = 1, sin_roll = 0;
    double pitch = 0;
    // A world direction in view space (x right, y up, z forward).
    void to_view(double dx, double dy, double dz, double out[3]) const;
};

// Set while a thread draws the faces of a cube: the pitch may reach 90.
extern thread_local bool r3d_drawing_cube_faces;

bool read_camera(const Value& v, R3dCam& cam, std::string& err, const char* name);

// True when a view-space sphere lies wholly outside the view volume.
bool sphere_outside(const R3dTarget& t, double focal, double x, double y, double z, double r);

}  // namespace ovex::userland::velth
