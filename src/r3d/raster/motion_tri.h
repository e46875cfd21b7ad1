// One drawn triangle's motion: where its vertices landed on the screen
// this frame and where they stood in the world the frame before, so the
// motion pass can follow a skinned or moving surface pixel by pixel.
#pragma once

namespace ovex::userland::velth {

struct MotionTri {
    double sx[3] = {0, 0, 0};                      // screen x of the three vertices
    double sy[3] = {0, 0, 0};                      // screen y
    double iz[3] = {0, 0, 0};                      // 1 / view depth
    double prev[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};  // previous world x y z of each vertex
};

}  // namespace ovex::userland::velth
