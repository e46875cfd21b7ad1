// Lines, points and boxes drawn from tensor rows: the projection they share
// with r3d_project, the items the line and point rasteriser draws, and the
// argument readers the tensor-row builtins share.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/value/value.h"
#include "r3d/frame/camera.h"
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

// One line or point to draw. Its fields are left unset when it is made:
// the row kernels fill every field of the items they keep.
struct LItem {
    uint32_t first_piece;
    uint32_t piece_count;
    double x, y, radius, inv_z;
    double r, g, b, alpha;
    int32_t id;
    double key;  // larger is nearer
    double x_min, x_max, y_min, y_max;
    const float* row;
    uint32_t row_len;
};

// Vectors whose new elements are left unset, so that a million of them
// cost no serial pass over fresh memory before the parallel kernels touch
// them.
template <class T>
struct unset_allocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = unset_allocator<U>;
    };
    unset_allocator() = default;
    template <class U>
    unset_allocator(const unset_allocator<U>&) noexcept {}
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        if constexpr (sizeof...(A) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using ItemList = std::vector<LItem, unset_allocator<LItem>>;
using PieceList = std::vector<LPiece, unset_allocator<LPiece>>;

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
Value draw_items(R3dTarget& t, ItemList& items, PieceList& pieces,
                 const LOpts& opts, bool points, std::chrono::steady_clock::time_point start);

// The drawing order: item indices by key ascending, equal keys by their
// rows' values, then by index.
std::vector<uint32_t> item_order(const ItemList& items);
bool item_row_less(const ItemList& items, uint32_t a, uint32_t b);

// Cuts a piece with an end beyond reach to the screen widened by its pad;
// a piece left with nothing is moved off screen.
LPiece clip_piece_to_screen(const LPiece& p, int32_t width, int32_t height, double factor);

}  // namespace ovex::userland::velth
