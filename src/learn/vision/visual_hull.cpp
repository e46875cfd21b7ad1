/*
 * Turns a list of silhouette views and a box into a map of packed mesh bytes with counts, bounds
 * and volume. The views are checked first, then a single voxel grid is carved, cut down to its
 * largest piece, smoothed, repaired and made into a surface, which is coloured from the same
 * views. The steps share the grid and drop its big arrays as they go, so their order matters. A
 * failure sets err and returns nil.
 */
#include "learn/vision/visual_hull.h"

#include <algorithm>
#include <cmath>

#include "learn/vision/hull_carve.h"
#include "learn/vision/hull_colour.h"
#include "learn/vision/hull_surface.h"
#include "learn/vision/mesh_bytes.h"
#include "learn/vision/vision_args.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

namespace {

// A whole-number option clamped to [lo, hi]; NaN takes the default.
int32_t whole_option(const MapObj* opts, const char* key, double def, double lo, double hi) {
    double v = opt_number(opts, key, def);
    if (std::isnan(v)) v = def;
    // The clamp comes before the cast, so a huge or infinite option cannot overflow int32_t. The
    // cast cuts fractions: with res bounded to 16..512, 200.7 gives 200 and 4 gives 16.
    return int32_t(std::clamp(v, lo, hi));
}

// Fills view from one map, or sets err and returns false. The mask and image pointers are borrowed
// from the argument values, not copied, so a view is good only while those values live and stay
// unchanged.
bool read_view(const Value& item, HullView& view, std::string& err) {
    const MapObj* m = item.map_obj();
    if (!m) {
        err = "visual_hull(): each view is a map {mask, w, h, camera, image}";
        return false;
    }
    const Value* cam = m->find("camera");
    if (!camera_arg(cam ? *cam : make_nil(), view.camera, err, "visual_hull")) return false;
    const Value* w = m->find("w");
    const Value* h = m->find("h");
    const Value* mask = m->find("mask");
    if (!w || !h || !mask || !w->is_number() || !h->is_number() || mask->tag != ValueTag::Bytes) {
        err = "visual_hull(): each view needs mask (bytes), w and h";
        return false;
    }
    int64_t mw = whole_value(*w), mh = whole_value(*h);
    const auto& bytes = mask->bytes_obj()->data;
    // A negative or absurd size is a mismatch too, and keeps the product in range.
    if (mw < 0 || mh < 0 || mw > INT32_MAX || mh > INT32_MAX || uint64_t(mw) * uint64_t(mh) != bytes.size()) {
        err = "visual_hull(): a view's mask is not w*h bytes";
        return false;
    }
    view.mask_w = int32_t(mw), view.mask_h = int32_t(mh), view.mask = bytes.data();
    const Value* image = m->find("image");
    // The image is optional: missing or nil skips it, and the view still takes part through its
    // mask and camera.
    if (image && !image->is_nil()) {
        std::vector<uint32_t>* px = nullptr;
        if (!canvas_pixels_arg(*image, view.image_w, view.image_h, px, err, "visual_hull")) return false;
        view.image = px->data();
    }
    return true;
}

// Narrows each double to a float and packs the triples end to end at 12 bytes each, so 100 points
// take 1200 bytes.
Value triples_bytes(const std::vector<std::array<double, 3>>& v) {
    std::vector<uint8_t> out;
    out.reserve(v.size() * 12);
    for (const auto& p : v)
        for (double x : p) append_float(out, float(x));
    return make_bytes(std::move(out));
}

}  // namespace

// Needs at least two arguments, the views and the box, since both are indexed directly; the
// options map comes third.
Value visual_hull_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    const ListObj* list = args[0].list_obj();
    if (!list || list->items.empty()) {
        err = "visual_hull() wants a list of views";
        return make_nil();
    }
    Box box;
    if (!box_arg(args[1], box, err, "visual_hull")) return make_nil();
    const MapObj* opts = map_arg_at(args, 2);
    const int32_t res = whole_option(opts, "res", 160, 16, 512);
    const int32_t misses = whole_option(opts, "misses", 0, 0, 100);
    const int32_t smooth = whole_option(opts, "smooth", 1, 0, 8);
    std::vector<HullView> views(list->items.size());
    for (size_t i = 0; i < views.size(); ++i)
        if (!read_view(list->items[i], views[i], err)) return make_nil();

    HullGrid grid = carve_hull(views, box, res, misses);
    const uint64_t voxels = keep_largest_component(grid);
    // An empty grid ends here, before any smoothing or surface work.
    if (voxels == 0) {
        err = "visual_hull(): the silhouettes leave nothing in the box (are the cameras and the box right?)";
        return make_nil();
    }
    smooth_density(grid, smooth);
    // Swapping with an empty vector gives the memory back at once, which clear() would not do.
    // Nothing below may read the occupancy again.
    std::vector<uint8_t>().swap(grid.occupancy);  // the density carries on alone
    repair_density(grid);
    HullMesh mesh;
    if (!extract_hull_surface(grid, mesh)) {
        err = "visual_hull(): what is left is too small to make a surface of";
        return make_nil();
    }
    const double cell = grid.cell;
    std::vector<float>().swap(grid.density);
    std::vector<std::array<double, 3>> colours;
    const uint64_t coloured = colour_hull_vertices(views, mesh, cell, colours);
    std::vector<uint8_t> idx;
    idx.reserve(mesh.indices.size() * 4);
    for (uint32_t k : mesh.indices) append_u32(idx, k);
    const auto bounds = mesh_bounds(mesh);
    auto out = new_map();
    out->set("positions", triples_bytes(mesh.positions));
    out->set("normals", triples_bytes(mesh.normals));
    out->set("colors", triples_bytes(colours));
    out->set("indices", make_bytes(std::move(idx)));
    out->set("vertex_count", make_int(int64_t(mesh.positions.size())));
    out->set("tris", make_int(int64_t(mesh.indices.size() / 3)));
    out->set("volume_mm3", make_real(mesh_volume(mesh)));
    out->set("voxels", make_int(int64_t(voxels)));
    out->set("cell_mm", make_real(cell));
    out->set("coloured", make_int(int64_t(coloured)));
    // The bounds hold three minima, then three maxima, so the second triple starts at offset 3.
    out->set("min", reals_value(bounds.data(), 3));
    out->set("max", reals_value(bounds.data() + 3, 3));
    return make_map_value(std::move(out));
}

}  // namespace ovex::userland::velth
