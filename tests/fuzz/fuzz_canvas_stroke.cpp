// Polylines of any coordinates, widths, caps, joins and mitre limits
// through the outline builder, then filled through the checking sink; and
// the exact rounded-rectangle band on numbers of the same kinds.
#include "fuzz_canvas_input.h"
#include "ui/canvas/round_rect_band.h"
#include "ui/canvas/stroke.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    canvas_fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    const double width = in.number(), limit = in.number();
    PointList pts;
    while (in.more() && pts.size() < 2048) pts.push_back({in.number(), in.number()});
    RasterPath out;
    stroke_path_outline(pts.data(), pts.size(), flags & 1, width, flags >> 1 & 3, flags >> 3 & 3,
                        limit, out);
    canvas_fuzz::check_outline(out);
    canvas_fuzz::CheckingSink check;
    fill_path_coverage(out, canvas_fuzz::kWidth, canvas_fuzz::kHeight, check, false);
    VelthCanvas c = canvas_fuzz::make_target();
    c.line_cap = flags >> 1 & 3;
    c.line_join = flags >> 3 & 3;
    c.miter_limit = limit;
    c.stroke_polyline(pts.data(), pts.size(), flags & 1, 0xFF00FFFFu, width);
    // The exact rounded-rectangle band (or its stroker fallback) on the
    // first numbers of the polyline. Finite radii stay below 100: a huge
    // corner flattened into thousands of points, stroked with round joins
    // of a huge width (4096 points each), is a legitimate outline too large
    // for the fuzzer's memory limit, not a fault.
    if (pts.size() >= 3) {
        c.line_dash.clear();
        if (flags & 128) c.line_dash = {3, 1};
        double r = pts[2].x;
        if (std::isfinite(r)) r = std::fmod(r, 100.0);
        // Dashed, an infinite radius takes the stroker like a huge finite one.
        if (std::isinf(r) && c.line_dash.size()) r = std::copysign(99.0, r);
        fill_round_rect_smooth(c, pts[0].x, pts[0].y, pts[1].x, pts[1].y, r, 0x80FFFFFFu, width);
    }
    return 0;
}
