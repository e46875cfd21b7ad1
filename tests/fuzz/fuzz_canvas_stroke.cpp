// Polylines of any coordinates, widths, caps, joins and mitre limits
// through the outline builder, then filled through the checking sink.
#include "fuzz_canvas_input.h"
#include "ui/canvas/stroke.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    canvas_fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    const double width = in.number(), limit = in.number();
    PointList pts;
    while (in.more() && pts.size() < 2048) pts.push_back({in.number(), in.number()});
    RasterPath out;
    stroke_path_outline(pts.data(), pts.size(), flags & 1, width, flags >> 1 & 3, flags >> 3 & 3, limit, out);
    canvas_fuzz::check_outline(out);
    canvas_fuzz::CheckingSink check;
    fill_path_coverage(out, canvas_fuzz::kWidth, canvas_fuzz::kHeight, check, false);
    VelthCanvas c = canvas_fuzz::make_target();
    c.line_cap = flags >> 1 & 3;
    c.line_join = flags >> 3 & 3;
    c.miter_limit = limit;
    c.stroke_polyline(pts.data(), pts.size(), flags & 1, 0xFF00FFFFu, width);
    return 0;
}
