// Markers: the content of "marker" elements drawn at the vertices of a
// shape's contours, turned along them and scaled by the stroke width.
#include <cmath>

#include "ui/svg/svg_internal.h"

namespace ovex::userland::velth {

namespace {

// Places marker content along flattened contours. draw_markers looks up the start, mid and end
// markers of an element, walks each contour's vertices and works out a direction for each one.
// marker_orient_angle turns that direction into the marker's rotation, and draw_marker builds a
// fresh transform and renders the marker's children through render_element. The count in the
// viewport is shared by these calls, so it bounds the work across elements as well as within one.
constexpr float kPi = 3.1415927f;
// One document draws at most this many marker instances: a finely flattened
// outline has a vertex every few pixels, and marker content can carry markers.
constexpr int32_t kSvgMarkerBudget = 128;

// The reader lowers attribute names; a tree built elsewhere may not.
const std::string& marker_attr(const SvgNode& m, std::string_view lower, std::string_view camel) {
    // Both lookups return references to strings that outlive the call, so callers may keep the
    // result or a view of it. An attribute that is present but empty counts as missing.
    const std::string& v = m.attr_ref(lower);
    return v.empty() ? m.attr_ref(camel) : v;
}

// Dereferences vp.root, so draw_markers must rule out a null root first. An id that belongs to
// some other kind of element gives null.
const SvgNode* find_marker(const SvgViewport& vp, const std::string& id) {
    if (id.empty()) return nullptr;
    const SvgNode* m = find_element_by_id(*vp.root, id, 0);
    return m && m->name == "marker" ? m : nullptr;
}

void draw_marker(SvgCanvas& canvas, const SvgNode& m, SvgPoint p, float angle, float scale, const SvgState& state,
                 SvgViewport& vp, int depth) {
    // Counted before anything is drawn, and vp is passed on to the children, so markers nested in
    // marker content use up the same budget.
    if (++vp.marker_count > kSvgMarkerBudget) return;
    const std::string& mw_text = marker_attr(m, "markerwidth", "markerWidth");
    const std::string& mh_text = marker_attr(m, "markerheight", "markerHeight");
    const float mw = mw_text.empty() ? 3 : float(svg_length(mw_text));
    const float mh = mh_text.empty() ? 3 : float(svg_length(mh_text));
    const float ref_x = float(svg_length(marker_attr(m, "refx", "refX")));
    const float ref_y = float(svg_length(marker_attr(m, "refy", "refY")));
    SvgMatrix v;
    float vb[4];
    NumberCursor cur(marker_attr(m, "viewbox", "viewBox"));
    bool have = true;
    // Once one read fails the rest are skipped, and v stays the identity unless all four numbers
    // are there with a positive width and height.
    for (float& x : vb) have = have && cur.next_number(x);
    if (have && vb[2] > 0 && vb[3] > 0)
        v = viewbox_transform(vb[0], vb[1], vb[2], vb[3], mw, mh,
                              marker_attr(m, "preserveaspectratio", "preserveAspectRatio"));
    const float c = std::cos(angle), s = std::sin(angle);
    SvgState st = state;
    // The rightmost matrix acts on a point first: shift by the reference point, viewBox mapping,
    // scale, rotation, then the move to p. The element's own transform is replaced, not extended,
    // so p must already be in canvas coordinates and scale must carry the element's scaling.
    st.transform = SvgMatrix(1, 0, 0, 1, p.x, p.y)
                       .multiply(SvgMatrix(c, s, -s, c, 0, 0))
                       .multiply(SvgMatrix(scale, 0, 0, scale, 0, 0))
                       .multiply(v)
                       .multiply(SvgMatrix(1, 0, 0, 1, -ref_x, -ref_y));
    const std::string fill = svg_property(m, "fill");
    if (!fill.empty()) parse_paint(fill, st.color, st.fill);
    const std::string stroke = svg_property(m, "stroke");
    if (!stroke.empty()) parse_paint(stroke, st.color, st.stroke);
    const std::string sw = svg_property(m, "stroke-width");
    if (!sw.empty()) {
        const float w = float(svg_length(sw));
        // A negative width is ignored and the one copied from the element's state stays.
        if (w >= 0) st.stroke_width = w;
    }
    for (const auto& child : m.children) render_element(canvas, *child, st, vp, depth + 1, true);
}

}  // namespace

float marker_orient_angle(const SvgNode& m, float direction, bool is_start) {
    const std::string o = squash_lower(m.attr_ref("orient"));
    if (o == "auto") return direction;
    if (o == "auto-start-reverse") return is_start ? direction + kPi : direction;
    if (o.empty()) return 0;
    return float(svg_atof(o)) * kPi / 180;
}

void draw_markers(SvgCanvas& canvas, const SvgNode& el, const std::vector<SvgContour>& contours,
                  const SvgState& state, SvgViewport& vp, int depth) {
    if (!vp.root) return;
    const std::string all = url_reference_id(svg_property(el, "marker"));
    std::string ids[3] = {url_reference_id(svg_property(el, "marker-start")),
                          url_reference_id(svg_property(el, "marker-mid")),
                          url_reference_id(svg_property(el, "marker-end"))};
    const SvgNode* markers[3];
    // The shorthand fills in only for a position whose own property gives no id.
    for (int k = 0; k < 3; ++k) markers[k] = find_marker(vp, ids[k].empty() ? all : ids[k]);
    if (!markers[0] && !markers[1] && !markers[2]) return;
    const SvgMatrix& t = state.transform;
    // The root of the area factor gives one uniform scale even under skew or uneven scaling. A
    // scale of 2 has determinant 4 and gives 2, so with a stroke width of 3 the marker is scaled
    // by 6.
    const float element_scale = std::sqrt(std::fabs(t.a * t.d - t.b * t.c));
    auto place = [&](int kind, SvgPoint p, float direction) {
        const SvgNode* m = markers[kind];
        if (!m) return;
        const float units =
            squash_lower(marker_attr(*m, "markerunits", "markerUnits")) == "userspaceonuse" ? 1 : state.stroke_width;
        draw_marker(canvas, *m, p, marker_orient_angle(*m, direction, kind == 0), element_scale * units, state, vp,
                    depth);
    };
    auto dir = [](SvgPoint from, SvgPoint to) { return std::atan2(to.y - from.y, to.x - from.x); };
    for (const SvgContour& contour : contours) {
        std::vector<SvgPoint> p = contour.points;
        // A closed contour may repeat its first point at the end. Left in, the repeat would add a
        // vertex and a segment of almost no length with a meaningless direction.
        if (contour.closed && p.size() >= 2 && std::fabs(p.back().x - p.front().x) <= 0.01f &&
            std::fabs(p.back().y - p.front().y) <= 0.01f)
            p.pop_back();
        const size_t n = p.size();
        if (n < 2) continue;
        for (size_t i = 0; i < n; ++i) {
            if (vp.marker_count >= kSvgMarkerBudget) return;
            if (i == 0) {
                place(0, p[0], dir(p[0], p[1]));
            } else if (i < n - 1 || contour.closed) {
                const float a_in = dir(p[(i + n - 1) % n], p[i]);
                const float a_out = dir(p[i], p[(i + 1) % n]);
                // Adding unit vectors bisects the turn without trouble where angles wrap:
                // directions of 170 and -170 degrees give 180, where averaging the angles would
                // give 0. When the path doubles back the sum is nearly zero and has no direction,
                // so the outgoing one is used.
                const float sx = std::cos(a_out) + std::cos(a_in), sy = std::sin(a_out) + std::sin(a_in);
                place(1, p[i], sx * sx + sy * sy < 1e-6f ? a_out : std::atan2(sy, sx));
            } else {
                place(2, p[i], dir(p[n - 2], p[n - 1]));
            }
        }
        // A closed contour ends where it began: a square gets its start marker at p[0], mid
        // markers at the other three corners and its end marker at p[0] again, along the closing
        // edge.
        if (contour.closed && markers[2]) place(2, p[0], dir(p[n - 1], p[0]));
    }
}

}  // namespace ovex::userland::velth
