/*
 * Turns the candidate squares of find_marker_squares into script values in two ways.
 * image_find_marker filters them by shape, picks the largest and measures how blurred its outer
 * edge is. markers_find reads each square's cells through a homography, matches the bits against
 * the table of codes in four orientations, and reports one marker per id. Both sample the original
 * pixels for their measurements, since the squares' corners are already in picture coordinates.
 */
#include "learn/vision/marker_builtins.h"

#include <algorithm>
#include <cmath>

#include "learn/vision/homography.h"
#include "learn/vision/marker_code.h"
#include "learn/vision/marker_squares.h"
#include "learn/vision/picture_routines.h"
#include "learn/vision/vision_args.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

namespace {

// Takes the option from the map in the second argument; def applies when it is absent, and the
// result is held to 128 to 4096.
int32_t max_side_option(const std::vector<Value>& args, double def) {
    return int32_t(std::clamp(opt_number(map_arg_at(args, 1), "max_side", def), 128.0, 4096.0));
}

Value centre_value(const Point2* c) {
    const double xy[2] = {(c[0].x + c[1].x + c[2].x + c[3].x) / 4, (c[0].y + c[1].y + c[2].y + c[3].y) / 4};
    return reals_value(xy, 2);
}

// The median width of the frame's outer edge, in pixels from the 10 % to
// the 90 % rise of grey across it; false when no line had the contrast.
bool edge_width(const uint32_t* px, int32_t w, int32_t h, const MarkerSquare& sq, double& out) {
    std::vector<double> widths;
    for (int k = 0; k < 4; ++k) {
        const Point2 a = sq.corners[k], b = sq.corners[(k + 1) % 4];
        const double L = std::hypot(b.x - a.x, b.y - a.y);
        // Sides under 8 pixels are too short to give useful profiles.
        if (L < 8) continue;
        // The unit normal points out of the square, as the corners run clockwise on screen: a top
        // side going right gives (0, -1), which is up. Grey should therefore rise along it from
        // the dark frame to the light surroundings.
        const double nx = (b.y - a.y) / L, ny = -(b.x - a.x) / L;
        for (int i = 1; i <= 12; ++i) {
            // The 12 lines cross the side between about 25 % and 75 % of its length, away from the
            // corners, where two edges would mix.
            const double t = 0.2 + 0.6 * i / 13;
            const double px0 = a.x + t * (b.x - a.x), py0 = a.y + t * (b.y - a.y);
            double v[49], lo = 1e300, hi = -1e300;
            for (int j = 0; j < 49; ++j) {
                // Samples run from 6 pixels inside to 6 outside in quarter-pixel steps, 49 in all.
                const double u = -6 + 0.25 * j;
                v[j] = sample_grey(px, w, h, px0 + u * nx, py0 + u * ny);
                lo = std::min(lo, v[j]), hi = std::max(hi, v[j]);
            }
            if (hi - lo < 30) continue;
            double lo_at = -1, hi_at = -1;
            for (int j = 0; j < 49; ++j) {
                // Grey is scaled to 0 to 1 per profile, so the width does not depend on contrast.
                // First reaching 0.1 at j = 20 and 0.9 at j = 28 gives 7 - 5 = 2 pixels.
                const double z = (v[j] - lo) / (hi - lo);
                if (lo_at < 0 && z >= 0.1) lo_at = 0.25 * j;
                if (z >= 0.9) {
                    hi_at = 0.25 * j;
                    break;
                }
            }
            // A profile that falls from light to dark reaches 0.9 at once and records a width near
            // 0.
            if (hi_at >= 0 && hi_at >= lo_at) widths.push_back(hi_at - lo_at);
        }
    }
    if (widths.empty()) return false;
    median_select(widths);
    out = widths[widths.size() / 2];
    return true;
}

struct FoundMarker {
    int64_t id = 0;
    Point2 corners[4];
    double side = 0;
    int64_t errors = 0;
};

// The marker a square holds, read from its 6 x 6 cells; false when the
// cells do not make one.
bool read_marker(const uint32_t* px, int32_t w, int32_t h, const MarkerSquare& sq,
                 const std::vector<uint16_t>& codes, FoundMarker& out) {
    if (sq.inside_ratio < 0.04 || sq.side < 12) return false;
    // The homography maps cell units to the picture, so cell (r, c) has its centre at (c + 0.5, r
    // + 0.5) whatever the perspective.
    const Point2 cells[4] = {{0, 0}, {6, 0}, {6, 6}, {0, 6}};
    Homography H;
    if (!homography_from_4(cells, sq.corners, H)) return false;
    double mean[36], lo = 1e300, hi = -1e300;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
            double sum = 0;
            // Nine samples near the middle of the cell average out noise, and stay 0.28 of a cell
            // from its borders, where a slightly wrong corner would pick up the neighbour.
            for (double dv : {-0.22, 0.0, 0.22})
                for (double du : {-0.22, 0.0, 0.22}) {
                    const double u = c + 0.5 + du, v = r + 0.5 + dv;
                    const double wq = H[6] * u + H[7] * v + H[8];
                    sum += sample_grey(px, w, h, (H[0] * u + H[1] * v + H[2]) / wq, (H[3] * u + H[4] * v + H[5]) / wq);
                }
            mean[r * 6 + c] = sum / 9;
            lo = std::min(lo, mean[r * 6 + c]), hi = std::max(hi, mean[r * 6 + c]);
        }
    // Without this contrast a uniform patch would be split into black and white by noise alone.
    if (hi - lo < 40) return false;
    const double threshold = (hi + lo) / 2;
    int frame_errors = 0;
    uint16_t code = 0;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
            const bool white = mean[r * 6 + c] > threshold;
            // Frame cells should all be black, so a white one is an error; the inner 4 x 4 cells
            // fill the code, with row 1, column 1 as bit 0.
            if (r == 0 || r == 5 || c == 0 || c == 5)
                frame_errors += white;
            else if (white)
                code = uint16_t(code | 1u << (4 * (r - 1) + (c - 1)));
        }
    if (frame_errors > 1) return false;
    int best = 99, id = -1, turns = 0;
    for (int j = 0; j < 4; ++j) {
        for (size_t k = 0; k < codes.size(); ++k) {
            const int d = marker_code_distance(code, codes[k]);
            // The strict comparison keeps the first of equal matches. That cannot matter for an
            // accepted one: the codes differ by at least 5 bits from each other and 4 from their
            // own turns, so at most one match lies within 1 bit.
            if (d < best) best = d, id = int(k), turns = j;
        }
        code = rotate_marker_code(code);
    }
    if (id < 0 || best > 1) return false;
    out.id = id;
    // Each turn brings the top right cell to the top left, so the corner list starts that many
    // places later. Corner 0 is then the marker's own top left, however it lies in the picture.
    for (int k = 0; k < 4; ++k) out.corners[k] = sq.corners[(turns + k) % 4];
    out.side = sq.side;
    out.errors = frame_errors + best;
    return true;
}

}  // namespace

Value image_find_marker_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    int32_t w = 0, h = 0;
    std::vector<uint32_t>* px = nullptr;
    if (!canvas_pixels_arg(args[0], w, h, px, err, "image_find_marker")) return make_nil();
    const auto squares = find_marker_squares(px->data(), w, h, max_side_option(args, 1200));
    const MarkerSquare* chosen = nullptr;
    double chosen_score = 0;
    int64_t passed = 0;
    for (const MarkerSquare& sq : squares) {
        // A centred hole of half the side covers 0.25 of the square; the limits allow for blur and
        // thresholding around that.
        if (!sq.inside_brighter || sq.inside_ratio < 0.13 || sq.inside_ratio > 0.42 || sq.centre_offset > 0.12)
            continue;
        ++passed;
        // Each factor is 1 for the ideal shape: fill 1, inside ratio 0.35 and offset 0.1 give 1 *
        // 0.9 * 0.9 = 0.81.
        const double score =
            (1 - std::fabs(sq.fill - 1)) * (1 - std::fabs(sq.inside_ratio - 0.25)) * (1 - sq.centre_offset);
        // The largest wins, not the best scored: a script aims at the near target.
        if (!chosen || sq.side > chosen->side) chosen = &sq, chosen_score = score;
    }
    if (!chosen) return make_nil();
    auto m = new_map();
    m->set("corners", points_value(std::vector<Point2>(chosen->corners, chosen->corners + 4)));
    m->set("centre", centre_value(chosen->corners));
    m->set("side_px", make_real(chosen->side));
    m->set("score", make_real(chosen_score));
    m->set("found", make_int(passed));
    double edge = 0;
    // The key is left out when the blur could not be measured, so a script must test for it.
    if (edge_width(px->data(), w, h, *chosen, edge)) m->set("edge_px", make_real(edge));
    return make_map_value(std::move(m));
}

Value markers_find_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    int32_t w = 0, h = 0;
    std::vector<uint32_t>* px = nullptr;
    if (!canvas_pixels_arg(args[0], w, h, px, err, "markers_find")) return make_nil();
    const int32_t max_side = max_side_option(args, 1600);
    const auto& codes = marker_codes();
    const auto squares = find_marker_squares(px->data(), w, h, max_side);
    std::vector<FoundMarker> found;
    for (const MarkerSquare& sq : squares) {
        FoundMarker fm;
        if (read_marker(px->data(), w, h, sq, codes, fm)) found.push_back(fm);
    }
    // Within one id the largest square comes first, and the loop below keeps that one and skips
    // the rest.
    std::stable_sort(found.begin(), found.end(), [](const FoundMarker& a, const FoundMarker& b) {
        return a.id != b.id ? a.id < b.id : a.side > b.side;
    });
    std::vector<Value> out;
    for (size_t i = 0; i < found.size(); ++i) {
        if (i > 0 && found[i].id == found[i - 1].id) continue;
        const FoundMarker& f = found[i];
        auto m = new_map();
        m->set("id", make_int(f.id));
        m->set("corners", points_value(std::vector<Point2>(f.corners, f.corners + 4)));
        m->set("centre", centre_value(f.corners));
        m->set("side_px", make_real(f.side));
        m->set("errors", make_int(f.errors));
        out.push_back(make_map_value(std::move(m)));
    }
    return make_list(std::move(out));
}

}  // namespace ovex::userland::velth
