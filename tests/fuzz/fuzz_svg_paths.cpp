// Path data and raw device-space polygons through the SVG rasteriser:
// fills under both rules, strokes and dots, with coordinates anywhere up to
// the float limits, infinities and NaN included. Every covered byte must lie
// inside the canvas and inside the coverage bounds the producers report.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "ui/svg/svg_internal.h"

using namespace ovex::userland::velth;

namespace {

// Scales that carry ordinary path data out to the float limits and past them.
constexpr float kScales[8] = {1.0f, 3.0f, 0.001f, 1e19f, 1e30f, 1e38f, -1e38f, 3.4e38f};
constexpr float kWidths[8] = {0.0f, 0.11f, 1.0f, 7.5f, 1e10f, 2e19f, 1e38f, 3.4e38f};

void check_coverage(SvgCanvas& c) {
    for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x) {
            uint8_t& b = c.coverage[size_t(y) * size_t(c.width) + size_t(x)];
            if (!b) continue;
            if (b != 1 || x < c.cover_x0 || x >= c.cover_x1 || y < c.cover_y0 || y >= c.cover_y1) std::abort();
            b = 0;
        }
    if (c.cover_x0 < c.cover_x1 &&
        (c.cover_x0 < 0 || c.cover_y0 < 0 || c.cover_x1 > c.width || c.cover_y1 > c.height))
        std::abort();
    c.cover_x0 = c.cover_y0 = c.cover_x1 = c.cover_y1 = 0;
}

void rasterise(SvgCanvas& canvas, const std::vector<SvgContour>& contours, uint8_t flags) {
    canvas.cover_polygons(contours, flags & 1);
    check_coverage(canvas);
    stroke_contours(canvas, contours, kWidths[(flags >> 1) & 7]);
    check_coverage(canvas);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    SvgCanvas canvas(37, 23);

    // The rest as path data, each point scaled.
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<SvgContour> parsed = parse_path_data(text);
    const float scale = kScales[(flags >> 4) & 7];
    for (auto& c : parsed)
        for (auto& p : c.points) {
            p.x *= scale;
            p.y *= scale;
        }
    rasterise(canvas, parsed, flags);

    // The same bytes as raw floats: pairs of points, a new contour at each
    // pair whose bit pattern has its lowest byte zero.
    std::vector<SvgContour> raw(1);
    for (size_t at = 1; at + 8 <= size && raw.size() < 8; at += 8) {
        float xy[2];
        std::memcpy(xy, data + at, sizeof xy);
        raw.back().push(xy[0], xy[1]);
        if (data[at] == 0) raw.emplace_back();
    }
    rasterise(canvas, raw, flags ^ 1);
    for (const auto& c : raw)
        for (const auto& p : c.points) {
            canvas.cover_disc(p.x, p.y, kWidths[(flags >> 5) & 7]);
            check_coverage(canvas);
        }
    return 0;
}
