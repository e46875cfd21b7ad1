// The plot kind: a zoomable picture of dots, lines, areas, circles,
// rectangles and text labels, parsed once from the packed "shapes" text and
// mapped to pixels on every layout.
#include "ui/face/kinds_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "ui/face/paint_routines.h"
#include "ui/face/rasterize.h"

namespace ovex::userland::face {

namespace {

// Parses the packed text into a list of shapes with their bounds, kept per widget id, and turns
// that list into draw items at each layout. PlotMap carries coordinates from data units through a
// fixed-width world, in which zoom and view are expressed, to pixels. Most of the helpers bound
// the work and the numbers: coordinates, radii and widths come from data and may be huge or not
// finite, so shapes are cut or thinned to what can touch the plot. layout_plot emits in paint
// order, areas of colour first and labels last, and also records the drawn dots, the visible part
// and one box for input.
const std::string kNone;

// Pixel positions stay far inside 32 bits, so that sums of a position and
// a size never wrap; a value that is not a number lands on 0.
constexpr double kPixelLimit = 1e9;

std::int32_t to_pixel(double v) {
    // Has to come before the clamp, which hands NaN through; converting NaN to an integer is
    // undefined.
    if (!(v == v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, -kPixelLimit, kPixelLimit));
}
// Nearest, halves away from zero.
std::int32_t nearest(double v) { return to_pixel(std::round(v)); }
// Toward zero.
std::int32_t truncated(double v) { return to_pixel(std::trunc(v)); }

bool finite(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

// Gives at least one piece, a single empty one for empty text, so callers test for that
// themselves. Empty pieces are kept, as shape fields are found by position.
std::vector<std::string> split_at(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(sep, from);
        if (at == std::string::npos) {
            out.push_back(text.substr(from));
            return out;
        }
        out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
}

// Leaves bounds of 0 to 1, so a plot without shapes still has a span to divide by. A drag in
// progress is dropped with the old shapes.
void reset(PlotShapeList& list) {
    list.source.clear();
    list.shapes.clear();
    list.min_x = list.min_y = 0;
    list.max_x = list.max_y = 1;
    list.drag_key.clear();
    list.drag_x = list.drag_y = 0;
}

std::uint32_t panel_backing() { return (current_palette().panel & 0x00ffffffu) | 0xe0000000u; }

// The data-to-pixel mapping of one layout.
struct PlotMap {
    double mx = 0, my = 0, dx = 1, dy = 1, hw = 10000;
    double left = 0, top = 0, vw = 10000, vh = 10000;
    double x0 = 0, y0 = 0, w = 1, h = 1;
    // Two steps: data to world, then world to pixels. With data from 0 to 100, a view of 5000
    // world units from 0 and a plot 600 wide, x = 25 is world 2500 and lands 2500 * 600 / 5000 =
    // 300 from the left. The vertical axis is not flipped: larger y lies lower.
    double sx(double x) const { return ((x - mx) / dx * kPlotWorldWidth - left) * w / vw + x0; }
    double sy(double y) const { return ((y - my) / dy * hw - top) * h / vh + y0; }
};

// A placed label, or the box of a dot that labels keep clear of.
struct Taken {
    double l, t, r, b;
    bool dot = false;
    // Points at the id inside the shape list, so the list must not change while these entries are
    // in use.
    const std::string* key = nullptr;
};

// Draws a stroke as one-pixel outlines that grow outward from radius s, so the width adds to the
// shape and does not cover its fill. ring_span first drops the rings that cannot touch the plot.
void push_rings(Layout& lay, std::int64_t rings, std::int32_t s, std::int32_t px, std::int32_t py,
                std::uint32_t colour, double x0, double y0, double x1, double y1) {
    std::int64_t first = 0, last = 0;
    ring_span(rings, s, px, py, x0, y0, x1, y1, first, last);
    for (std::int64_t i = first; i < last; ++i) {
        const std::int32_t k = static_cast<std::int32_t>(i);
        lay.push_round_outline(px - s - k, py - s - k, 2 * s + 2 * k, 2 * s + 2 * k, s + k, colour);
    }
}

// The farthest corner of the rectangle from (cx, cy).
double farthest(double cx, double cy, double x0, double y0, double x1, double y1) {
    return std::hypot(std::max(std::fabs(cx - x0), std::fabs(cx - x1)), std::max(std::fabs(cy - y0), std::fabs(cy - y1)));
}

// A filled disc of radius s around (px, py). One that covers the whole
// plot paints there what any covering disc paints, so a huge one is drawn
// as the smallest that still covers it: its corners are scanned pixel by
// pixel, and a radius from the data can be anything.
void push_disc(Layout& lay, std::int64_t s, std::int32_t px, std::int32_t py, std::uint32_t colour, double x0,
               double y0, double x1, double y1) {
    const double far = farthest(px, py, x0, y0, x1, y1);
    // Two pixels beyond the farthest corner, the anti-aliased edge is outside the plot too. With
    // that corner 900 away, a radius of 1000000 becomes 902.
    if (static_cast<double>(s) > far + 2) {
        // Shrinking does not help when the centre itself is extremely far off. As the disc covers
        // the whole plot anyway, its centre may move to the middle of the plot.
        if (far + 2 > 5e8) {
            px = static_cast<std::int32_t>((x0 + x1) / 2);
            py = static_cast<std::int32_t>((y0 + y1) / 2);
            s = static_cast<std::int64_t>(std::ceil(farthest(px, py, x0, y0, x1, y1))) + 2;
        } else {
            s = static_cast<std::int64_t>(std::ceil(far)) + 2;
        }
    }
    // Twice the limit is 2000000000, which still fits in 32 bits.
    const std::int32_t r = static_cast<std::int32_t>(std::min<std::int64_t>(s, 1000000000));
    lay.push_round_rect(px - r, py - r, 2 * r, 2 * r, r, colour);
}

// The dashes k of a dashed circle of `dashes` dashes that can reach the
// plot. All of them for an ordinary circle; for a huge one whose centre
// lies outside the plot, only those in the angle the plot covers seen from
// the centre (a dash is about 25 pixels of arc), in rising order.
std::vector<std::int64_t> near_dashes(std::int64_t dashes, double cx, double cy, double R, double n, double x0,
                                      double y0, double x1, double y1) {
    std::vector<std::int64_t> out;
    const bool outside = cx < x0 || cx > x1 || cy < y0 || cy > y1;
    if (dashes <= 4096 || !outside) {
        for (std::int64_t k = 0; k < dashes; ++k) out.push_back(k);
        return out;
    }
    const double nx = std::clamp(cx, x0, x1) - cx, ny = std::clamp(cy, y0, y1) - cy;
    const double reach = n / 2 + 4;
    // Half the line width plus slack. If the circle passes the plot by more than that, outside or
    // around it, no dash can show.
    if (std::hypot(nx, ny) - R > reach || R - farthest(cx, cy, x0, y0, x1, y1) > reach) return out;
    const double mid = std::atan2((y0 + y1) / 2 - cy, (x0 + x1) / 2 - cx);
    double lo = 0, hi = 0;
    for (const auto& [x, y] : {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x0, y1}, std::pair{x1, y1}}) {
        // Measured from the direction of the plot's middle and folded into half a turn either way,
        // so a plot lying across the jump of atan2 from pi to -pi does not split the range.
        const double d = std::remainder(std::atan2(y - cy, x - cx) - mid, 2 * std::numbers::pi);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    // An allowance in pixels turned into an angle by dividing by the radius; it covers dashes that
    // begin beside the plot and reach into it.
    const double margin = (reach + 40) / R;
    const double per = 2 * std::numbers::pi / static_cast<double>(dashes);  // angle from one dash to the next
    const double first = std::floor((mid + lo - margin) / per) - 1, last = std::ceil((mid + hi + margin) / per) + 1;
    // Negated so that NaN takes this branch too and all dashes are kept.
    if (!(last - first < static_cast<double>(dashes))) {
        for (std::int64_t k = 0; k < dashes; ++k) out.push_back(k);
        return out;
    }
    for (double k = first; k <= last; ++k) {
        std::int64_t i = static_cast<std::int64_t>(k) % dashes;
        // The remainder keeps the sign of the dividend: dash -3 of 10000 gives -3 and becomes
        // 9997.
        if (i < 0) i += dashes;
        out.push_back(i);
    }
    // Wrapping round can leave the indexes out of order or doubled, and a doubled dash would paint
    // a translucent colour twice.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

// Reads "x,y;x,y". A piece without a comma is skipped, and a number that cannot be read counts as
// 0. Infinite and NaN values pass through, so callers have to test for them, as the view code
// does.
std::vector<std::pair<double, double>> read_point_list(const std::string& text) {
    std::vector<std::pair<double, double>> out;
    if (text.empty()) return out;
    for (const std::string& piece : split_at(text, ';')) {
        const std::size_t comma = piece.find(',');
        if (comma == std::string::npos) continue;
        out.emplace_back(std::strtod(piece.c_str(), nullptr), std::strtod(piece.c_str() + comma + 1, nullptr));
    }
    return out;
}

void parse_plot_shapes(const std::string& text, PlotShapeList& list) {
    reset(list);
    // Stored even when nothing can be parsed, because layout_plot compares it to decide whether to
    // parse again.
    list.source = text;
    bool any = false;
    // Grows the bounds by one point. The first finite point replaces the default 0 to 1 box;
    // points that are not finite are left out, though their shapes stay in the list and are tested
    // again when drawn.
    auto fold = [&](double x, double y, bool max_too) {
        if (!finite(x, y)) return;
        if (!any) {
            list.min_x = list.max_x = x;
            list.min_y = list.max_y = y;
            any = true;
            return;
        }
        list.min_x = std::min(list.min_x, x);
        list.min_y = std::min(list.min_y, y);
        if (!max_too) return;
        list.max_x = std::max(list.max_x, x);
        list.max_y = std::max(list.max_y, y);
    };
    if (!text.empty()) {
        for (const std::string& record : split_at(text, '\x1E')) {
            const std::vector<std::string> f = split_at(record, '\x1F');
            // Sixteen fields are required and the seventeenth is optional, so the indexes below
            // stay in range.
            if (f.size() < 16) continue;
            PlotShape s;
            s.kind = f[0].empty() ? static_cast<std::uint8_t>('d') : static_cast<std::uint8_t>(f[0][0]);
            s.id = f[1];
            s.x = number_or(f[2], 0);
            s.y = number_or(f[3], 0);
            // Falls back to the first point, so a shape with one position adds nothing more to the
            // bounds.
            s.x2 = number_or(f[4], s.x);
            s.y2 = number_or(f[5], s.y);
            s.radius = number_or(f[6], 5);
            s.colour = f[7];
            s.stroke = f[8];
            s.width = number_or(f[9], 1);
            s.dash = f[10] == "1";
            s.alpha = std::clamp(number_or(f[11], 1), 0.0, 1.0);
            s.label = f[12];
            s.zoom = number_or(f[13], 0);
            const double size = number_or(f[14], 12);
            // Trims to whole sizes from 6 to 48; NaN is handled first because it cannot be
            // converted to an integer.
            s.font_size = std::isnan(size) ? 12 : static_cast<std::int32_t>(std::clamp(std::trunc(size), 6.0, 48.0));
            s.bold = f[15] == "1";
            s.map_units = f.size() > 16 && f[16] == "map";
            if (s.kind == 'c') {
                // A circle's low corner only lowers the minimum; its high corner replaces x2 and
                // y2 and is folded in below. A circle at 5,5 of radius 2 thus spans 3 to 7.
                fold(s.x - s.radius, s.y - s.radius, false);
                s.x2 = s.x + s.radius;
                s.y2 = s.y + s.radius;
            }
            fold(s.x, s.y, true);
            fold(s.x2, s.y2, true);
            list.shapes.push_back(std::move(s));
        }
    }
    // A margin of 4 percent on each side: 0 to 100 becomes -4 to 104. The floor gives a lone point
    // a small span of its own.
    const double pad_x = std::max((list.max_x - list.min_x) * 0.04, 1e-6);
    const double pad_y = std::max((list.max_y - list.min_y) * 0.04, 1e-6);
    list.min_x -= pad_x;
    list.max_x += pad_x;
    list.min_y -= pad_y;
    list.max_y += pad_y;
}

// Cuts the segment to the rectangle by narrowing the share u1 to u2 of it that lies inside all
// four edges. From -10,5 to 10,5 in a box from 0 to 10, the left edge gives u1 = 0.5 and the right
// u2 = 1, leaving 0,5 to 10,5. When it returns false the ends are unchanged.
bool clip_segment(double& ax, double& ay, double& bx, double& by, double left, double top, double right,
                  double bottom) {
    if (!finite(ax, ay) || !finite(bx, by)) return false;
    const double dx = bx - ax, dy = by - ay;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax - left, right - ax, ay - top, bottom - ay};
    double u1 = 0, u2 = 1;
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            // Parallel to this edge: either wholly on the wrong side of it, or not limited by it.
            // This also avoids a division by zero.
            if (q[i] < 0) return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0) {
            u1 = std::max(u1, r);
        } else {
            u2 = std::min(u2, r);
        }
        if (u1 > u2) return false;
    }
    // The start is saved because ax and ay are overwritten before the far end is computed from
    // them.
    const double sx = ax, sy = ay;
    ax = sx + u1 * dx;
    ay = sy + u1 * dy;
    bx = sx + u2 * dx;
    by = sy + u2 * dy;
    return true;
}

// Gives at least one ring: 0.3 rounds to 0 and becomes 1, while 2.5 rounds to 3. A width that is
// not finite also counts as 1.
std::int64_t stroke_rings(double width) {
    if (!std::isfinite(width)) return 1;
    // Beyond 2^40 the count is only ever cut down by ring_span.
    return std::max<std::int64_t>(static_cast<std::int64_t>(std::round(std::clamp(width, -1e12, 1e12))), 1);
}

void ring_span(std::int64_t rings, std::int64_t s, double cx, double cy, double x0, double y0, double x1, double y1,
               std::int64_t& first, std::int64_t& last) {
    // A ring of radius s + i touches the rectangle only between the
    // nearest and the farthest point of it from the centre; two pixels of
    // slack cover the anti-aliased edge. At most diagonal + 5 rings remain.
    const double nx = std::clamp(cx, x0, x1) - cx, ny = std::clamp(cy, y0, y1) - cy;
    const double fx = std::max(std::fabs(cx - x0), std::fabs(cx - x1));
    const double fy = std::max(std::fabs(cy - y0), std::fabs(cy - y1));
    const double near = std::hypot(nx, ny), far = std::hypot(fx, fy);
    // For a plot from 0 to 100 with the centre at 50,50, s = 40 and 1000 rings, the far corner is
    // 70.7 away, hi is 31 + 3 = 34 and the rings 0 to 33 remain.
    const double lo = std::floor(near - static_cast<double>(s)) - 2, hi = std::ceil(far - static_cast<double>(s)) + 3;
    first = 0;
    last = rings;
    if (!(lo == lo) || !(hi == hi)) {
        last = std::min<std::int64_t>(rings, 1);
        return;
    }
    if (lo > 0) first = static_cast<std::int64_t>(std::min(lo, static_cast<double>(rings)));
    // Never below first, so a circle wholly out of reach gives an empty range and not a negative
    // one.
    if (hi < static_cast<double>(rings)) last = std::max<std::int64_t>(static_cast<std::int64_t>(hi), first);
}

std::int32_t layout_plot(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t, std::uint32_t) {
    Runtime::Impl& st = *lay.rt.impl;
    const Palette& pal = current_palette();
    const std::string& id = w.opt("id", kNone);
    const std::string& shapes = w.opt("shapes", kNone);

    // 1. Parse only when the text changed.
    auto found = st.plot_shapes.find(id);
    const bool fresh = found == st.plot_shapes.end();
    PlotShapeList& list = fresh ? st.plot_shapes[id] : found->second;
    // A new entry is parsed even for empty text, which sets its padded bounds. Parsing also clears
    // a drag, so a change of the text ends one.
    if (fresh || list.source != shapes || (list.shapes.empty() && !shapes.empty())) parse_plot_shapes(shapes, list);

    // 2. Size: the world is 10000 wide and as high as the data's aspect
    // asks, within a quarter and three times that.
    PlotMap m;
    m.mx = list.min_x;
    m.my = list.min_y;
    // The floor matters for very large coordinates, where the padding can vanish in rounding and
    // leave no span.
    m.dx = std::max(list.max_x - list.min_x, 1e-9);
    m.dy = std::max(list.max_y - list.min_y, 1e-9);
    const double ratio = kPlotWorldWidth * m.dy / m.dx;
    // Data 108 wide and 54 high gives a world 5000 high, and a width of 800 then a height of 400.
    // Outside the limits the data is stretched to fit. NaN falls back to a square.
    m.hw = ratio == ratio ? std::clamp(ratio, 2500.0, 30000.0) : 10000.0;
    std::int32_t W = std::max(width, 1);
    std::int32_t H = std::max(nearest(W * m.hw / kPlotWorldWidth), 1);
    std::int32_t x0 = x;
    const std::int32_t y0 = y;
    const std::int32_t cap = opt_int(w, "height", 0);
    if (cap > 0 && cap < H) {
        H = cap;
        W = std::max(nearest(H * kPlotWorldWidth / m.hw), 1);
        x0 += (width - W) / 2;
    }

    // 3. Zoom, 1 to 16.
    std::string zoom_text;
    // The subscript creates the entry when it is missing; empty text counts as not set, here and
    // for the view.
    if (!id.empty()) zoom_text = st.fields[id + "@zoom"];
    if (zoom_text.empty()) zoom_text = w.opt("zoom", "1");
    double z = std::strtod(zoom_text.c_str(), nullptr);
    if (z > 16) z = 16;
    if (!(z >= 1)) z = 1;
    m.vw = kPlotWorldWidth / z;
    m.vh = m.hw / z;

    // 4. View centre, clamped so the view stays inside the world.
    double cx = kPlotWorldWidth / 2, cy = m.hw / 2;
    if (!id.empty()) {
        const auto pts = read_point_list(st.fields[id + "@view"]);
        if (!pts.empty() && finite(pts[0].first, pts[0].second)) {
            // The centre is in world units, not data units, so it depends on the height chosen
            // above.
            cx = pts[0].first;
            cy = pts[0].second;
        }
    }
    auto clamp_hi_first = [](double v, double lo, double hi) { return v > hi ? hi : v < lo ? lo : v; };
    // At zoom 4 the view is 2500 wide; a centre of 9500 asks for 8250 and is held at 7500. At zoom
    // 1 both limits are 0.
    m.left = clamp_hi_first(cx - m.vw / 2, 0, kPlotWorldWidth - m.vw);
    m.top = clamp_hi_first(cy - m.vh / 2, 0, m.hw - m.vh);
    st.content_sizes[id] = {static_cast<std::int32_t>(kPlotWorldWidth), static_cast<std::int32_t>(m.hw)};
    st.visible_parts[id] = {m.left, m.top, m.vw, m.vh};
    m.x0 = x0;
    m.y0 = y0;
    m.w = W;
    m.h = H;

    // 5. Frame.
    const std::string& background = w.opt("background", kNone);
    lay.push_round_rect(x0, y0, W, H, 10, colour_by_name(background, pal.panel));
    lay.push_round_outline(x0, y0, W, H, 10, pal.edge);
    const double X0 = x0, Y0 = y0, X1 = static_cast<double>(x0) + W, Y1 = static_cast<double>(y0) + H;
    std::vector<PlotDot>& dots = st.plot_dots[id];
    // Refilled in step 9, so the list matches the dots drawn in this layout.
    dots.clear();
    const std::vector<PlotShape>& all = list.shapes;

    // Used for dots, their obstacle boxes and the shape labels, so the three move together in a
    // drag. An empty drag key means no drag and must not match shapes without an id.
    auto position = [&](const PlotShape& s, double& px, double& py) {
        const bool dragged = !list.drag_key.empty() && list.drag_key == s.id;
        px = m.sx(dragged ? list.drag_x : s.x);
        py = m.sy(dragged ? list.drag_y : s.y);
    };

    // 6. Rectangles.
    for (const PlotShape& s : all) {
        if (s.kind != 'r') continue;
        double ax = m.sx(s.x), ay = m.sy(s.y), bx = m.sx(s.x2), by = m.sy(s.y2);
        if (!finite(ax, ay) || !finite(bx, by)) continue;
        // The corners may come in either order. The rectangle is cut to the plot before rounding,
        // so huge ones stay small in pixels.
        const double l = std::max(std::min(ax, bx), X0), r = std::min(std::max(ax, bx), X1);
        const double t = std::max(std::min(ay, by), Y0), b = std::min(std::max(ay, by), Y1);
        if (l >= r || t >= b) continue;
        const std::int32_t L = nearest(l), T = nearest(t);
        // The size is the difference of two rounded edges, so neighbours sharing an edge meet:
        // edges at 10.4 and 20.6 give 10 and a width of 11, and the next one starts at 21.
        const std::int32_t RW = std::max(nearest(r) - L, 1), RH = std::max(nearest(b) - T, 1);
        lay.push_round_rect(L, T, RW, RH, 0, fade_colour(colour_by_name(s.colour, pal.dim), s.alpha));
        if (!s.stroke.empty())
            lay.push_round_outline(L, T, RW, RH, 0, fade_colour(colour_by_name(s.stroke, pal.dim), s.alpha));
    }

    // 7. Circles: the radius follows the horizontal scale.
    for (const PlotShape& s : all) {
        if (s.kind != 'c') continue;
        const double ccx = m.sx(s.x), ccy = m.sy(s.y);
        const double R = std::fabs(m.sx(s.x + s.radius) - ccx);
        if (!finite(ccx, ccy) || !std::isfinite(R)) continue;
        // Tests the bounding box, so a circle near a corner may pass without touching the plot.
        // Those under half a pixel are dropped.
        if (X0 > ccx + R || ccx - R > X1 || Y0 > ccy + R || ccy - R > Y1 || R < 0.5) continue;
        const std::int32_t S = nearest(R), px = nearest(ccx), py = nearest(ccy);
        if (!s.colour.empty())
            push_disc(lay, S, px, py, fade_colour(colour_by_name(s.colour, pal.accent), s.alpha), X0, Y0, X1, Y1);
        if (s.stroke.empty()) continue;
        // The fade applies to the stroke only if there is no fill; around a filled circle it keeps
        // its full strength.
        const std::uint32_t c = fade_colour(colour_by_name(s.stroke, pal.dim), s.colour.empty() ? s.alpha : 1.0);
        const std::int64_t n = stroke_rings(s.width);
        if (s.dash) {
            std::int64_t segs = static_cast<std::int64_t>(std::min(R * 0.25, 4e18));
            // An even count of at least 12, as each dash is paired with a gap. A radius of 200
            // gives 50 arcs, so 25 dashes; a radius of 30 gives 7, raised to 12.
            segs = segs < 13 ? 12 : segs & ~std::int64_t{1};
            const std::int32_t lw = static_cast<std::int32_t>(std::min<std::int64_t>(n, 1 << 20));
            for (const std::int64_t k : near_dashes(segs / 2, ccx, ccy, R, lw, X0, Y0, X1, Y1)) {
                const double a = 4.0 * static_cast<double>(k) * std::numbers::pi / static_cast<double>(segs);
                const double e = (4.0 * static_cast<double>(k) + 2) * std::numbers::pi / static_cast<double>(segs);
                push_line(lay.items, nearest(ccx + R * std::cos(a)), nearest(ccy + R * std::sin(a)),
                          nearest(ccx + R * std::cos(e)), nearest(ccy + R * std::sin(e)), lw, c, 0);
            }
        } else {
            push_rings(lay, n, S, px, py, c, X0, Y0, X1, Y1);
        }
    }

    // 8. Lines and area outlines, cut to the plot.
    for (const PlotShape& s : all) {
        if (s.kind != 'l' && s.kind != 'a') continue;
        // An area's own colour is for its label, so without a stroke its outline uses the dim
        // fallback.
        const std::string& name = !s.stroke.empty() ? s.stroke : s.kind == 'l' ? s.colour : kNone;
        const std::uint32_t c = fade_colour(colour_by_name(name, pal.dim), s.alpha);
        const double px_width = s.map_units ? std::fabs(m.sx(s.x + s.width) - m.sx(s.x)) : s.width;
        // A segment kept is inside the plot, so a band wider than twice the
        // diagonal covers all of it whatever its width.
        const std::int64_t wide = stroke_rings(px_width);
        // In a plot of 300 x 400 the diagonal is 500 and the limit 1004.
        const std::int32_t n = static_cast<std::int32_t>(
            std::min<std::int64_t>(wide, 2 * static_cast<std::int64_t>(std::ceil(std::hypot(W, H))) + 4));
        // Gives thick lines in map units round ends. The discs take the uncapped width, so an end
        // outside the plot can still reach into it.
        if (s.kind == 'l' && s.map_units && wide >= 3) {
            const std::int64_t S = wide / 2;
            for (const auto& [ex, ey] : {std::pair{s.x, s.y}, std::pair{s.x2, s.y2}}) {
                const double mxp = m.sx(ex), myp = m.sy(ey);
                if (!finite(mxp, myp)) continue;
                const std::int32_t px = nearest(mxp), py = nearest(myp);
                // In floating point, so that position plus radius cannot overflow an integer.
                const double fs = static_cast<double>(S);
                if (px + fs >= X0 && px - fs <= X1 && py + fs >= Y0 && py - fs <= Y1)
                    push_disc(lay, S, px, py, c, X0, Y0, X1, Y1);
            }
        }
        auto segment = [&](double ax, double ay, double bx, double by) {
            double a = m.sx(ax), b = m.sy(ay), e = m.sx(bx), f = m.sy(by);
            // Cut to the last pixel column and row, since the right and bottom edges of the plot
            // are exclusive.
            if (!clip_segment(a, b, e, f, X0, Y0, X1 - 1, Y1 - 1)) return;
            push_line(lay.items, truncated(a), truncated(b), truncated(e), truncated(f), n, c, 1);
        };
        if (s.kind == 'l') {
            segment(s.x, s.y, s.x2, s.y2);
        } else {
            // The four sides are cut one by one, so a side outside the plot is not drawn at all.
            segment(s.x, s.y, s.x2, s.y);
            segment(s.x2, s.y, s.x2, s.y2);
            segment(s.x2, s.y2, s.x, s.y2);
            segment(s.x, s.y2, s.x, s.y);
        }
    }

    // 9. Dots, only when wholly inside; their radius is in pixels.
    for (const PlotShape& s : all) {
        if (s.kind != 'd') continue;
        double dcx, dcy;
        position(s, dcx, dcy);
        const double R = std::max(s.radius, 1.0);
        if (!finite(dcx, dcy) || !std::isfinite(R)) continue;
        if (!(X0 <= dcx - R && dcx + R <= X1 && Y0 <= dcy - R && dcy + R <= Y1)) continue;
        const std::int32_t S = nearest(R), px = nearest(dcx), py = nearest(dcy);
        if (!s.colour.empty())
            lay.push_round_rect(px - S, py - S, 2 * S, 2 * S, S,
                                fade_colour(colour_by_name(s.colour, pal.accent), s.alpha));
        if (!s.stroke.empty()) {
            const std::uint32_t c = fade_colour(colour_by_name(s.stroke, pal.ink), s.alpha);
            const std::int64_t n = stroke_rings(s.width);
            if (s.dash) {
                const std::int32_t lw = static_cast<std::int32_t>(std::min<std::int64_t>(n, 1 << 20));
                // Six dashes of 30 degrees with equal gaps, whatever the radius.
                for (int k = 0; k <= 10; k += 2) {
                    const double a = k * std::numbers::pi / 6, e = (k + 1) * std::numbers::pi / 6;
                    push_line(lay.items, nearest(dcx + R * std::cos(a)), nearest(dcy + R * std::sin(a)),
                              nearest(dcx + R * std::cos(e)), nearest(dcy + R * std::sin(e)), lw, c, 0);
                }
            } else {
                push_rings(lay, n, S, px, py, c, X0, Y0, X1, Y1);
            }
        }
        // Kept relative to the plot's corner, and only for dots that were drawn and have an id.
        if (!s.id.empty()) dots.push_back(PlotDot{s.id, static_cast<double>(px - x0), static_cast<double>(py - y0)});
    }

    std::vector<Taken> taken;
    // Labels need two pixels to the side of a taken box but may touch it above or below. Dot boxes
    // are passed over when the caller says so, or when the dot carries the caller's own id.
    auto collides = [&](double lx, double ty, double tw, double th, bool ignore_dots, const std::string* own) {
        for (const Taken& b : taken) {
            if (b.dot && (ignore_dots || (own && !own->empty() && b.key && *b.key == *own))) continue;
            if (lx < b.r + 2 && lx + tw > b.l - 2 && ty < b.b && ty + th > b.t) return true;
        }
        return false;
    };
    bool cut = false;

    // 10. Area labels, from their zoom on.
    for (const PlotShape& s : all) {
        if (s.kind != 'a' || s.label.empty() || s.zoom > z + 1e-9) continue;
        const double ax = m.sx(s.x), ay = m.sy(s.y), bx = m.sx(s.x2), by = m.sy(s.y2);
        if (!finite(ax, ay) || !finite(bx, by)) continue;
        const double minx = std::min(ax, bx), maxx = std::max(ax, bx);
        const double miny = std::min(ay, by), maxy = std::max(ay, by);
        if (X0 > maxx || minx > X1 || Y0 > maxy || miny > Y1) continue;
        const FontKey font = ui_font(s.font_size, s.bold != 0, false);
        const double tw = text_width(s.label, font), th = line_height(font) + 2;
        const double LX = std::max(X0, minx) + 4;
        double LY = miny - th - 2;
        // Above the area if there is room, otherwise just inside its visible top edge, where the
        // next test requires it to fit the visible height.
        if (Y0 > LY) LY = std::max(Y0, miny) + 4;
        if (LY + th > std::min(Y1, maxy)) continue;
        const double avail = std::min(X1 - 4, maxx) - LX;
        if (avail < 16) continue;
        const double lw = std::min(avail, tw);
        // Areas are taken in list order, so on a clash the earlier label stays and the later is
        // left out.
        if (collides(LX, LY, lw, th, false, nullptr)) continue;
        taken.push_back({LX - 2, LY, LX + lw + 2, LY + th});
        lay.push_round_rect(truncated(LX - 3), truncated(LY - 1), truncated(lw + 6), truncated(th + 2), 4,
                            panel_backing());
        lay.push_text_fit(s.label, truncated(LX), truncated(LY), truncated(avail), font,
                          colour_by_name(s.colour, pal.dim), nullptr, cut);
    }

    // 11. Every dot whose box meets the plot keeps labels off it, drawn
    // or not.
    for (const PlotShape& s : all) {
        if (s.kind != 'd') continue;
        double dcx, dcy;
        position(s, dcx, dcy);
        const double R = std::max(s.radius, 1.0);
        if (!finite(dcx, dcy) || !std::isfinite(R)) continue;
        if (X0 > dcx + R || dcx - R > X1 || Y0 > dcy + R || dcy - R > Y1) continue;
        // Added after the area labels, which therefore ignore dots; only the labels of step 12 see
        // these boxes.
        taken.push_back({dcx - R, dcy - R, dcx + R, dcy + R, true, &s.id});
    }

    // 12. Shape labels, the last shape first; a text shape may move up,
    // down or to the left to keep clear of the labels placed before it.
    for (std::size_t i = all.size(); i-- > 0;) {
        const PlotShape& s = all[i];
        if (s.kind == 'l' || s.kind == 'a' || s.label.empty() || s.zoom > z + 1e-9) continue;
        double scx, scy;
        position(s, scx, scy);
        if (!finite(scx, scy)) continue;
        const FontKey font = ui_font(s.font_size, s.bold != 0, false);
        const std::int32_t tw = text_width(s.label, font), th = line_height(font) + 2;
        const bool is_text = s.kind == 't';
        // Beside a dot the text starts three pixels past its rim; for other kinds it starts at the
        // shape's own point.
        const double LX = s.kind == 'd' ? scx + std::max(s.radius, 1.0) + 3 : scx;
        const double LY = scy - th / 2;
        // For a label 18 high the shifts are 19.8 and 39.6 up and down, then left past the point
        // by its width and 6. Other kinds try the first place only.
        const double offsets[6][2] = {{0, 0}, {0, -1.1 * th}, {0, 1.1 * th}, {0, -2.2 * th}, {0, 2.2 * th},
                                      {-static_cast<double>(tw) - 6, 0}};
        const int tries = is_text ? 6 : 1;
        for (int k = 0; k < tries; ++k) {
            const double cx2 = LX + offsets[k][0], cy2 = LY + offsets[k][1];
            if (!(X0 <= cx2 && cx2 + tw <= X1 - 4 && Y0 <= cy2 && cy2 + th <= Y1)) continue;
            if (collides(cx2, cy2, tw, th, is_text, &s.id)) continue;
            taken.push_back({cx2 - 2, cy2, cx2 + tw + 2, cy2 + th});
            if (is_text)
                lay.push_round_rect(truncated(cx2 - 3), truncated(cy2 - 1), tw + 6, th + 2, 4, panel_backing());
            lay.push_text_fit(s.label, truncated(cx2), truncated(cy2), tw + 4, font,
                              is_text ? colour_by_name(s.colour, pal.ink) : pal.ink, nullptr, cut);
            // The first free place wins. If none is free the label is left out in this layout.
            break;
        }
    }

    // 13. One box over the whole plot for taps, drags, wheel and pinch.
    lay.widget_box(w, x0, y0, W, H);
    return H;
}

void register_plot_kinds() {
    set_kind_layout("plot", layout_plot);
    set_kind_layout("photo", layout_photo);
}

}  // namespace ovex::userland::face
