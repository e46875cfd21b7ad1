// Lines, points and boxes drawn from tensor rows: the projection they share
// with r3d_project, the items the line and point rasteriser draws, and the
// argument readers the tensor-row builtins share.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/value/value.h"
#include "r3d/frame.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

struct TensorObj;

inline constexpr double item_near = 0.05;

// The options of r3d_lines and r3d_points.
struct LOpts {
    bool blend_add = true;
    bool glow = false;
    int32_t segments = 18;
    double min_px = 0;
    double max_px = 0;  // 0: no limit
};

// One line or point to draw.
struct LItem {
    uint32_t first_piece = 0;
    uint32_t piece_count = 0;
    double x = 0, y = 0, radius = 0, inv_z = 0;
    double r = 0, g = 0, b = 0, alpha = 0;
    int32_t id = 0;
    double key = 0;  // larger is nearer
    double x_min = 0, x_max = -1, y_min = 0, y_max = -1;
    const float* row = nullptr;
    uint32_t row_len = 0;
};

// The camera and screen mapping of one call.
struct ItemView {
    R3dCam cam;
    double focal = 0, cx = 0, cy = 0, focal_y = 0;

    // World point to camera space: right, up, depth.
    void to_camera(double x, double y, double z, double& right, double& up, double& depth) const {
        double o[3];
        cam.to_view(x - cam.x, y - cam.y, z - cam.z, o);
        right = o[0];
        up = o[1];
        depth = o[2];
    }
    double screen_x(double right, double depth) const { return cx + right * focal / depth; }
    double screen_y(double up, double depth) const { return cy - up * focal_y / depth; }
};

// The view of a call with the given camera and fov on target t; with
// jitter the frame's sub-pixel offset is added to the centre.
ItemView item_view(const R3dTarget& t, const R3dCam& cam, double fov_deg, bool jitter);

// The fov argument: a number strictly between 1 and 179.
bool read_fov(const Value& v, double& fov, std::string& err, const char* name);

// The CPU tensor of a row builtin. `noun` names the rows in messages ("the
// boxes as a "), `shape_text` the accepted shapes ("[N, 9] or [N, 10]").
// Null with err set.
const TensorObj* read_row_tensor(const Value& v, std::string& err, const char* name,
                                 const std::string& wants, const std::string& gpu_text);
// Checks the id column (the last) of every row: finite ids must be whole
// numbers 0..16777216.
bool check_row_ids(const TensorObj& rows, std::string& err, const char* name);
// An id column value as the id drawn: truncated, 0 when not finite.
inline int32_t row_id(float v) {
    return v == v && v >= 0 && v <= 16777216.0f ? static_cast<int32_t>(v) : 0;
}

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b);

// Orders the items far to near (ties by their rows), rasterises them into
// the target, records those with ids for picking and returns the target's
// "filled" count.
Value draw_items(R3dTarget& t, std::vector<LItem>& items, std::vector<LPiece>& pieces,
                 const LOpts& opts, bool points, std::chrono::steady_clock::time_point start);

// The drawing order: item indices by key ascending, equal keys by their
// rows' values, then by index.
std::vector<uint32_t> item_order(const std::vector<LItem>& items);
bool item_row_less(const std::vector<LItem>& items, uint32_t a, uint32_t b);

// Cuts a piece with an end beyond reach to the screen widened by its pad;
// a piece left with nothing is moved off screen.
LPiece clip_piece_to_screen(const LPiece& p, int32_t width, int32_t height, double factor);

}  // namespace ovex::userland::velth
