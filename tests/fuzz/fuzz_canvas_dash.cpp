// Dash lists as the dash builtin accepts them (finite, 0 or more), any
// scale, and polylines of any coordinates through the dash splitter. Every
// input must come back: no pattern may keep the splitter going.
#include <vector>

#include "fuzz_canvas_input.h"
#include "ui/canvas/stroke.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    canvas_fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    const double width = in.number(), scale = in.number();
    std::vector<double> dash;
    int n = 1 + in.byte() % 8;
    for (int k = 0; k < n; ++k) {
        double d = std::fabs(in.number());
        dash.push_back(std::isfinite(d) ? d : 1.0);
    }
    PointList pts;
    while (in.more() && pts.size() < 256) pts.push_back({in.number(), in.number()});
    RasterPath out;
    dash_outline(pts.data(), pts.size(), flags & 1, width, flags >> 1 & 3, flags >> 3 & 3, 10, dash,
                 scale, out);
    canvas_fuzz::check_outline(out);
    canvas_fuzz::CheckingSink check;
    fill_path_coverage(out, canvas_fuzz::kWidth, canvas_fuzz::kHeight, check, false);
    return 0;
}
