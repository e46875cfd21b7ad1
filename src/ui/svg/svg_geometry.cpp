// Shapes and path data flattened to polygons in user units.
#include <algorithm>
#include <cmath>

#include "ui/svg/svg_internal.h"

namespace ovex::userland::velth {

namespace {

// Turns shape elements and path data into contours, which are lists of points joined by straight
// edges, by sampling curves at fixed step counts. shape_contours chooses the builder by element
// name, and path data goes through parse_path_data, which keeps a current point, a subpath start
// and the last control points from one command to the next. The curve helpers append to a contour
// that must already hold the curve's starting point. element_bounds runs the same shape code over
// a subtree and boxes the transformed points, charging each resolved use element to a count owned
// by the caller.
constexpr float kPi = 3.14159265358979f;

float attr_num(const SvgNode& el, std::string_view name) { return parse_length_or(el.attr_ref(name), 0); }

void ellipse_points(SvgContour& c, float cx, float cy, float rx, float ry) {
    // Steps of 9 degrees: i = 0 gives (cx + rx, cy) and i = 10 gives (cx, cy + ry). The first
    // point is not repeated at the end, since the closed flag stands for the last edge.
    for (int i = 0; i < 40; ++i) {
        const float t = float(i) * 2 * kPi / 40;
        c.push(cx + rx * std::cos(t), cy + ry * std::sin(t));
    }
    c.closed = 1;
}

std::vector<SvgContour> points_contour(const SvgNode& el, bool closed) {
    std::vector<float> nums;
    const std::string& text = el.attr_ref("points");
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_svg_separator(text[pos])) ++pos;
        const size_t start = pos;
        while (pos < text.size() && !is_svg_separator(text[pos])) ++pos;
        // Trailing separators leave an empty token at the end of the text, which must not be
        // counted as a number.
        if (pos > start) nums.push_back(float(svg_atof(std::string_view(text).substr(start, pos - start))));
    }
    SvgContour c;
    // A number left without a partner is dropped: "0,0 10,0 10" gives two points.
    for (size_t i = 0; i + 1 < nums.size(); i += 2) c.push(nums[i], nums[i + 1]);
    if (c.points.size() < 2) return {};
    c.closed = closed ? 1 : 0;
    return {std::move(c)};
}

std::vector<SvgContour> rect_contour(const SvgNode& el) {
    const float x = attr_num(el, "x"), y = attr_num(el, "y"), w = attr_num(el, "width"), h = attr_num(el, "height");
    // Written as a negated comparison so that NaN is rejected along with zero and negative sizes.
    if (!(w > 0) || !(h > 0)) return {};
    float rx = attr_num(el, "rx"), ry = attr_num(el, "ry");
    // A radius that is not positive takes the other one's value, and this must come before the
    // limits below. With w = 4, h = 20 and only rx = 5 given, ry becomes 5 and rx is then cut to
    // 2; limiting first would make ry 2 as well.
    if (!(rx > 0)) rx = ry;
    if (!(ry > 0)) ry = rx;
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    SvgContour c;
    c.closed = 1;
    if (rx <= 0.01f) {
        c.push(x, y);
        c.push(x + w, y);
        c.push(x + w, y + h);
        c.push(x, y + h);
    } else {
        // The arcs run top right, bottom right, bottom left, top left, with y pointing down. The
        // straight sides need no points of their own: each is the edge from one arc's last point
        // to the next arc's first.
        corner_arc(c, x + w - rx, y + ry, rx, ry, -kPi / 2);
        corner_arc(c, x + w - rx, y + h - ry, rx, ry, 0);
        corner_arc(c, x + rx, y + h - ry, rx, ry, kPi / 2);
        corner_arc(c, x + rx, y + ry, rx, ry, kPi);
    }
    return {std::move(c)};
}

// Signed angle from u to v, positive when the cross product is not negative: (1, 0) to (0, 1)
// gives +pi/2. A zero-length vector gives 0. The clamp matters because rounding can push the
// quotient just past 1, where acos returns NaN.
float vector_angle(float ux, float uy, float vx, float vy) {
    const float lu = std::sqrt(ux * ux + uy * uy), lv = std::sqrt(vx * vx + vy * vy);
    if (lu == 0 || lv == 0) return 0;
    const float a = std::acos(std::clamp((ux * vx + uy * vy) / (lu * lv), -1.0f, 1.0f));
    return ux * vy - uy * vx < 0 ? -a : a;
}

// Reads exactly one character, because arc flags may be written with nothing between them and the
// next number. In "0110" the two flags are 0 and 1 and the x coordinate is 10, which a number
// reader would take as one value.
bool read_flag(std::string_view d, NumberCursor& cur, bool& flag) {
    cur.skip_separators();
    if (cur.pos >= d.size() || (d[cur.pos] != '0' && d[cur.pos] != '1')) return false;
    flag = d[cur.pos] == '1';
    ++cur.pos;
    return true;
}

}  // namespace

void corner_arc(SvgContour& c, float cx, float cy, float rx, float ry, float start) {
    // Nine points over a quarter turn, both ends included.
    for (int i = 0; i <= 8; ++i) {
        const float t = start + float(i) * (kPi / 2) / 8;
        c.push(cx + rx * std::cos(t), cy + ry * std::sin(t));
    }
}

// Appends 16 points after p0, which is not pushed. The step of 1/16 is exact in binary, so the
// last t is exactly 1 and the curve ends on p3 itself.
void cubic_to(SvgContour& c, SvgPoint p0, SvgPoint p1, SvgPoint p2, SvgPoint p3) {
    for (int i = 1; i <= 16; ++i) {
        const float t = float(i) * 0.0625f, u = 1 - t;
        const float k0 = u * u * u, k1 = 3 * u * u * t, k2 = 3 * u * t * t, k3 = t * t * t;
        c.push(k0 * p0.x + k1 * p1.x + k2 * p2.x + k3 * p3.x, k0 * p0.y + k1 * p1.y + k2 * p2.y + k3 * p3.y);
    }
}

// Converts the endpoint form of an arc to a centre, a start angle and a sweep, then samples 24
// steps. Like cubic_to, it does not push the starting point.
void SvgContour::arc_to(float x0, float y0, float rx, float ry, float rotation, bool large, bool sweep, float x,
                        float y) {
    if (rx == 0 || ry == 0) {
        push(x, y);
        return;
    }
    const float phi = rotation * kPi / 180;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    const float cp = std::cos(phi), sp = std::sin(phi);
    // Half the chord, turned into the ellipse's own axes, so the centre can be solved without the
    // rotation.
    const float x1 = cp * (x0 - x) / 2 + sp * (y0 - y) / 2;
    const float y1 = -sp * (x0 - x) / 2 + cp * (y0 - y) / 2;
    const float l = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    // Above 1 the ellipse is too small to reach both ends, so both radii grow by the same factor.
    // From (0, 0) to (20, 0) with radii 5, l is 100 / 25 = 4 and the radii become 10.
    if (l > 1) {
        rx *= std::sqrt(l);
        ry *= std::sqrt(l);
    }
    const float den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // Zero when both ends coincide, which would divide by zero below.
    if (den == 0) {
        push(x, y);
        return;
    }
    // After the radii have been enlarged the difference should be 0, but rounding can leave it
    // slightly negative, so it is limited before the square root.
    float coef = std::sqrt(std::max(0.0f, rx * rx * ry * ry - den) / den);
    // Two ellipses fit the same ends and radii; the sign selects which centre is used.
    if (large == sweep) coef = -coef;
    const float cxp = coef * rx * y1 / ry, cyp = -coef * ry * x1 / rx;
    const float cx = cp * cxp - sp * cyp + (x0 + x) / 2, cy = sp * cxp + cp * cyp + (y0 + y) / 2;
    const float ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry;
    const float theta1 = vector_angle(1, 0, ux, uy);
    float dtheta = vector_angle(ux, uy, (-x1 - cxp) / rx, (-y1 - cyp) / ry);
    // vector_angle gives the shorter way round, so a full turn is added or taken off when that
    // runs against the sweep flag: -pi/2 with sweep set becomes 3pi/2.
    if (sweep && dtheta < 0) dtheta += 2 * kPi;
    if (!sweep && dtheta > 0) dtheta -= 2 * kPi;
    for (int i = 1; i <= 24; ++i) {
        const float t = theta1 + float(i) * dtheta / 24;
        push(cx + rx * std::cos(t) * cp - ry * std::sin(t) * sp, cy + rx * std::cos(t) * sp + ry * std::sin(t) * cp);
    }
}

// Stops at the first malformed command and returns the contours finished before it.
std::vector<SvgContour> parse_path_data(std::string_view d) {
    std::vector<SvgContour> done;
    SvgContour cur;
    SvgPoint pt, start, last_c2, last_q;
    char prev = 0;
    NumberCursor nc(d);
    auto flush = [&] {
        // A single point makes no edge, so a lone M, or the point that Z leaves behind, disappears
        // here.
        if (cur.points.size() >= 2) done.push_back(cur);
        cur = SvgContour{};
    };
    auto is_letter = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
    while (true) {
        nc.skip_separators();
        if (nc.pos >= d.size()) break;
        char cmd = 0;
        if (is_letter(d[nc.pos])) {
            cmd = d[nc.pos++];
        } else {
            if (prev == 0 || prev == 'Z' || prev == 'z') {
                // After Z only a command letter may follow.
                if (prev == 0) break;
                return done;
            }
            // Numbers without a letter repeat the last command, except that further pairs after M
            // are lines: "M0 0 10 0 10 10" is one contour of three points.
            cmd = prev == 'M' ? 'L' : prev == 'm' ? 'l' : prev;
        }
        const bool rel = cmd >= 'a' && cmd <= 'z';
        // Taken once per command, so every pair in a relative curve is measured from the point
        // where the curve starts, not from the pair before it.
        const float ox = rel ? pt.x : 0, oy = rel ? pt.y : 0;
        float v[7] = {};
        auto read = [&](int n) {
            for (int i = 0; i < n; ++i)
                if (!nc.next_number(v[i])) return false;
            return true;
        };
        const char up = char(rel ? cmd - 'a' + 'A' : cmd);
        bool ok = true;
        switch (up) {
        case 'M':
            if ((ok = read(2))) {
                flush();
                pt = start = {v[0] + ox, v[1] + oy};
                cur.push(pt.x, pt.y);
            }
            break;
        case 'L':
            if ((ok = read(2))) {
                pt = {v[0] + ox, v[1] + oy};
                cur.push(pt.x, pt.y);
            }
            break;
        case 'H':
            if ((ok = read(1))) {
                pt.x = v[0] + ox;
                cur.push(pt.x, pt.y);
            }
            break;
        case 'V':
            if ((ok = read(1))) {
                pt.y = v[0] + oy;
                cur.push(pt.x, pt.y);
            }
            break;
        case 'C':
        case 'S': {
            SvgPoint c1, c2, end;
            if (up == 'C') {
                if (!(ok = read(6))) break;
                c1 = {v[0] + ox, v[1] + oy};
                c2 = {v[2] + ox, v[3] + oy};
                end = {v[4] + ox, v[5] + oy};
            } else {
                if (!(ok = read(4))) break;
                const bool smooth = prev == 'C' || prev == 'c' || prev == 'S' || prev == 's';
                // The first control point mirrors the previous cubic's second one about the
                // current point: at (10, 0) after a control at (8, 4) it is (12, -4). After a
                // command of another kind it is the current point.
                c1 = smooth ? SvgPoint{2 * pt.x - last_c2.x, 2 * pt.y - last_c2.y} : pt;
                c2 = {v[0] + ox, v[1] + oy};
                end = {v[2] + ox, v[3] + oy};
            }
            // Empty only when no M has come first; the helper needs the starting point in place.
            if (cur.points.empty()) cur.push(pt.x, pt.y);
            cubic_to(cur, pt, c1, c2, end);
            pt = end;
            last_c2 = c2;
            break;
        }
        case 'Q':
        case 'T': {
            SvgPoint q, end;
            if (up == 'Q') {
                if (!(ok = read(4))) break;
                q = {v[0] + ox, v[1] + oy};
                end = {v[2] + ox, v[3] + oy};
            } else {
                if (!(ok = read(2))) break;
                const bool smooth = prev == 'Q' || prev == 'q' || prev == 'T' || prev == 't';
                q = smooth ? SvgPoint{2 * pt.x - last_q.x, 2 * pt.y - last_q.y} : pt;
                end = {v[0] + ox, v[1] + oy};
            }
            // Raises the quadratic to an equivalent cubic by moving each end two thirds of the way
            // to the control point. Ends (0, 0) and (6, 0) with control (3, 3) give (2, 2) and (4,
            // 2).
            const float k = 0.6666667f;
            const SvgPoint c1{pt.x + k * (q.x - pt.x), pt.y + k * (q.y - pt.y)};
            const SvgPoint c2{end.x + k * (q.x - end.x), end.y + k * (q.y - end.y)};
            if (cur.points.empty()) cur.push(pt.x, pt.y);
            cubic_to(cur, pt, c1, c2, end);
            pt = end;
            // Stored even when it was itself mirrored, so a run of T commands keeps reflecting
            // from one to the next.
            last_q = q;
            break;
        }
        case 'A': {
            bool large = false, sweep = false;
            // The flags bypass the number reader, so v[3] and v[4] stay unused and the end point
            // lands in v[5] and v[6].
            if (!(ok = read(3) && read_flag(d, nc, large) && read_flag(d, nc, sweep) && nc.next_number(v[5]) &&
                       nc.next_number(v[6])))
                break;
            const SvgPoint end{v[5] + ox, v[6] + oy};
            if (cur.points.empty()) cur.push(pt.x, pt.y);
            cur.arc_to(pt.x, pt.y, v[0], v[1], v[2], large, sweep, end.x, end.y);
            // Uses the end point as written, not the last sampled one, so rounding in the arc does
            // not carry into later commands.
            pt = end;
            break;
        }
        case 'Z':
            if (cur.points.size() >= 2) {
                done.push_back(cur);
                done.back().closed = 1;
            }
            // Drawing may go on after Z without an M, so a new contour is seeded at the subpath's
            // start. If an M or the end of the data follows, flush discards it.
            cur = SvgContour{};
            pt = start;
            cur.push(pt.x, pt.y);
            break;
        default:
            ok = false;
        }
        if (!ok) return done;  // the contour in progress is dropped
        prev = cmd;
    }
    flush();
    return done;
}

std::vector<SvgContour> shape_contours(const SvgNode& el) {
    const std::string& n = el.name;
    if (n == "path") return parse_path_data(el.attr_ref("d"));
    if (n == "rect") return rect_contour(el);
    if (n == "circle" || n == "ellipse") {
        const float cx = attr_num(el, "cx"), cy = attr_num(el, "cy");
        const float rx = attr_num(el, n == "circle" ? "r" : "rx"), ry = n == "circle" ? rx : attr_num(el, "ry");
        if (!(rx > 0) || !(ry > 0)) return {};
        SvgContour c;
        ellipse_points(c, cx, cy, rx, ry);
        return {std::move(c)};
    }
    if (n == "line") {
        SvgContour c;
        c.push(attr_num(el, "x1"), attr_num(el, "y1"));
        c.push(attr_num(el, "x2"), attr_num(el, "y2"));
        return {std::move(c)};
    }
    if (n == "polyline") return points_contour(el, false);
    if (n == "polygon") return points_contour(el, true);
    // Names without geometry give no contours; BoundsWalk still goes on to their children.
    return {};
}

namespace {

struct BoundsWalk {
    const SvgNode& root;
    int32_t& use_count;
    bool any = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    void extend(const SvgMatrix& m, float x, float y) {
        float tx = 0, ty = 0;
        m.apply(x, y, tx, ty);
        // The first point sets the box, since starting from the zero fields would stretch it to
        // the origin.
        if (!any) {
            x0 = x1 = tx;
            y0 = y1 = ty;
            any = true;
            return;
        }
        x0 = std::min(x0, tx);
        x1 = std::max(x1, tx);
        y0 = std::min(y0, ty);
        y1 = std::max(y1, ty);
    }

    void walk(const SvgNode& el, const SvgMatrix& m, int depth) {
        // Bounds the recursion, which also ends use elements that refer back to their own
        // ancestors.
        if (depth > 16) return;
        for (const auto& c : shape_contours(el))
            for (const auto& p : c.points) extend(m, p.x, p.y);
        for (const auto& child : el.children) {
            if (!child->element) continue;
            SvgMatrix mc =
                child->has_attr("transform") ? m.multiply(parse_transform(child->attr_ref("transform"))) : m;
            const SvgNode* target = child.get();
            if (child->name == "use") {
                target = find_element_by_id(root, href_id(*child), 0);
                if (!target) continue;
                // Shared with the walk: a use bomb under a bounding-box clip or
                // mask must not multiply the work here either.
                if (++use_count > kSvgUseBudget) continue;
                // Multiplied in after the use element's transform, so x and y are in its scaled
                // units: with scale(2), x = 10 shifts the content by 20.
                mc = mc.multiply(SvgMatrix(1, 0, 0, 1, float(svg_length(child->attr_ref("x"))),
                                           float(svg_length(child->attr_ref("y")))));
            }
            walk(*target, mc, depth + 1);
        }
    }
};

}  // namespace

// Returns false and leaves the four outputs untouched when the subtree yields no points. The box
// covers the geometry alone, without stroke width, and m is applied to el as given, without
// reading el's own transform.
bool element_bounds(const SvgNode& el, const SvgMatrix& m, float& min_x, float& min_y, float& max_x, float& max_y,
                    const SvgNode& root, int depth, int32_t& use_count) {
    BoundsWalk w{root, use_count};
    w.walk(el, m, depth);
    if (!w.any) return false;
    min_x = w.x0;
    min_y = w.y0;
    max_x = w.x1;
    max_y = w.y1;
    return true;
}

}  // namespace ovex::userland::velth
