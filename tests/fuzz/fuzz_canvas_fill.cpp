// Polygons of any coordinates through the scan converter, its paint and
// clip sinks and a sink that checks each span.
#include "fuzz_canvas_input.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    canvas_fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    RasterPath path;
    while (in.more() && path.points.size() < 4096) {
        int n = in.byte() % 12;
        for (int k = 0; k < n && in.more(); ++k) path.points.push_back({in.number(), in.number()});
        // Now and then an end that repeats or runs past the points.
        uint8_t e = in.byte();
        if (e == 255)
            path.contour_ends.push_back(static_cast<uint32_t>(path.points.size() + 3));
        else
            path.close_contour();
    }
    const bool even_odd = flags & 1;
    canvas_fuzz::CheckingSink check;
    fill_path_coverage(path, canvas_fuzz::kWidth, canvas_fuzz::kHeight, check, even_odd);

    VelthCanvas c = canvas_fuzz::make_target();
    c.composite = flags >> 1 & 3;
    c.global_alpha = (flags >> 3 & 3) / 3.0;
    if (flags & 32) {
        c.clip_rect_on = true;
        c.clip_x0 = 5, c.clip_y0 = 3, c.clip_x1 = 200, c.clip_y1 = 20;  // wider than the canvas
    }
    if (flags & 64) c.clip_path(path, !even_odd);
    if (flags & 128) {
        c.fill_gradient = make_gradient();
        c.fill_gradient->kind = flags & 4 ? 1 : 0;
        c.fill_gradient->x1 = c.fill_gradient->r = in.number();
        c.fill_gradient->stops = {{0, 0x80FF0000u}, {1, 0xFF00FF00u}};
    }
    c.fill_path(path, 0xC0FFFFFFu, even_odd);
    return 0;
}
