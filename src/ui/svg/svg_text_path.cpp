// Text on a path: the glyphs of textPath content walked along the measured
// path, each turned to the path's direction at its middle.
#include <algorithm>
#include <cmath>

#include "ui/svg/svg_text.h"

namespace ovex::userland::velth {

namespace {

// Draws text along paths by walking a distance along the measured outline and setting each glyph
// square to the path at its middle. draw_text_on_path splits the chunks into groups that share a
// path and offset, measures each group for anchoring and then runs it again to draw. Glyphs are
// marked straight onto the canvas, without a buffer in between, and their user-space bounds gather
// in one PathBox across the groups. That box serves the single paint at the end, so painting must
// wait until the last group has been placed.
struct PathBox {
    float min_x = 1e30f, min_y = 1e30f, max_x = -1e30f, max_y = -1e30f;
    bool marked = false;
};

// f is not limited to 0..1; point_at_length passes a negative one to continue a segment backwards.
SvgPoint lerp(SvgPoint a, SvgPoint b, float f) { return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f}; }

// Holds references to the caller's locals, so it must not outlive the loop pass that builds it.
// The box is shared by the groups, while path belongs to one.
struct PathLayout {
    SvgCanvas& canvas;
    const SvgPathMeasure& path;
    const SvgMatrix& transform;
    const SvgMatrix& inverse;
    const std::string& baseline;
    float s;
    PathBox& box;

    // The advance of the group's chunks from `start`; draws when asked.
    float run(const std::vector<TextChunk>& chunks, size_t first, size_t last, float start, bool draw) {
        float x = start;
        for (size_t k = first; k < last; ++k) {
            const TextChunk& ch = chunks[k];
            ChunkFont cf;
            if (!chunk_font(ch, s, cf)) continue;
            const FontChoice& font = cf.font;
            const float size = cf.size, A = cf.ascent;
            // The distance across the path, along its normal, that takes the baseline off the line
            // itself.
            const float u = ch.dy + baseline_shift(baseline, A, cf.descent);
            size_t pos = 0;
            uint32_t c = 0, prev = 0;
            bool has_prev = false;
            while (utf8_next(ch.text, pos, c)) {
                if (has_prev) x += font_pair_kerning(font, size, prev, c) / s;
                const float e = font_glyph_advance(font, size, c) / s;
                const float step = e + ch.style.letter_spacing;
                const float mid = x + step / 2;
                // A glyph is left out when its middle falls off either end of the path, but the
                // pen moves on regardless, so text starting before 0 comes into view at the right
                // place.
                if (draw && mid >= 0 && mid <= path.total) place(font, size, c, x, step, mid, e, u, A);
                x += step;
                prev = c;
                has_prev = true;
            }
        }
        return x - start;
    }

    void place(const FontChoice& font, float size, uint32_t c, float x, float step, float mid, float e, float u,
               float A) {
        // The direction is the chord between the glyph's two ends, which evens out small corners
        // beneath it. Either end may lie past the path, where point_at_length carries on in a
        // straight line.
        const SvgPoint p0 = point_at_length(path, x), p1 = point_at_length(path, x + step);
        const SvgPoint m = point_at_length(path, mid);
        float tx = p1.x - p0.x, ty = p1.y - p0.y;
        const float len = std::sqrt(tx * tx + ty * ty);
        // Where both ends meet, as with a zero step, there is no direction to normalise, so the
        // glyph stands upright instead of dividing by zero.
        if (len <= 1e-9f) {
            tx = 1, ty = 0;
        } else {
            tx /= len, ty /= len;
        }
        const float nx = -ty, ny = tx;
        // The glyph's origin on its baseline: from the middle, half the advance back along the
        // tangent. On a level path at y = 20 with mid = 50, e = 10 and u = 0 it is (45, 20).
        const SvgPoint o = {m.x - e / 2 * tx + u * nx, m.y - e / 2 * ty + u * ny};
        const GlyphBitmap* bm = font_glyph(font, size, c, 0);
        if (!bm || bm->width == 0 || bm->height == 0) return;
        const float left = float(bm->x_offset) / s, right = float(bm->x_offset + bm->width) / s;
        const float top = float(bm->y_offset) / s - A, bottom = float(bm->y_offset + bm->height) / s - A;
        float lo_x = 1e30f, lo_y = 1e30f, hi_x = -1e30f, hi_y = -1e30f;
        for (float lx : {left, right})
            for (float ly : {top, bottom}) {
                const float ux = o.x + lx * tx + ly * nx, uy = o.y + lx * ty + ly * ny;
                // The same corners feed two boxes: the user-space one for the paint, and below it
                // the canvas one that limits the pixel loop.
                box.min_x = std::min(box.min_x, ux), box.max_x = std::max(box.max_x, ux);
                box.min_y = std::min(box.min_y, uy), box.max_y = std::max(box.max_y, uy);
                float cx, cy;
                transform.apply(ux, uy, cx, cy);
                lo_x = std::min(lo_x, cx), hi_x = std::max(hi_x, cx);
                lo_y = std::min(lo_y, cy), hi_y = std::max(hi_y, cy);
            }
        const int32_t x0 = svg_pixel_index(std::floor(lo_x), 0, canvas.width);
        const int32_t x1 = svg_pixel_index(std::ceil(hi_x), 0, canvas.width);
        const int32_t y0 = svg_pixel_index(std::floor(lo_y), 0, canvas.height);
        const int32_t y1 = svg_pixel_index(std::ceil(hi_y), 0, canvas.height);
        for (int32_t py = y0; py < y1; ++py)
            for (int32_t px = x0; px < x1; ++px) {
                float qx, qy;
                inverse.apply(float(px) + 0.5f, float(py) + 0.5f, qx, qy);
                const float dx = qx - o.x, dy = qy - o.y;
                // The tangent and normal are unit vectors at right angles, so these two products
                // undo the glyph's turn; s and the offsets then give the bitmap's column and row.
                const float col = std::floor((dx * tx + dy * ty) * s - float(bm->x_offset));
                const float row = std::floor(((dx * nx + dy * ny) + A) * s - float(bm->y_offset));
                if (!(col >= 0 && row >= 0 && col < float(bm->width) && row < float(bm->height))) continue;
                if (bm->data[size_t(row) * bm->width + size_t(col)] <= 95) continue;
                canvas.mark_pixel(px, py);
                box.marked = true;
            }
    }
};

}  // namespace

// Joins the contours into one line of points with running lengths. The jump between contours adds
// nothing: two contours of length 10 give 0, 10, 10, 20. A closed contour of three or more points
// gets its closing edge as an extra point.
SvgPathMeasure measure_path(const std::vector<SvgContour>& contours) {
    SvgPathMeasure m;
    for (const SvgContour& c : contours) {
        for (size_t i = 0; i < c.points.size(); ++i) {
            if (i > 0) {
                const float dx = c.points[i].x - c.points[i - 1].x, dy = c.points[i].y - c.points[i - 1].y;
                m.total += std::sqrt(dx * dx + dy * dy);
            }
            m.points.push_back(c.points[i]);
            m.lengths.push_back(m.total);
        }
        if (c.closed && c.points.size() >= 3) {
            const float dx = c.points.front().x - c.points.back().x, dy = c.points.front().y - c.points.back().y;
            m.total += std::sqrt(dx * dx + dy * dy);
            m.points.push_back(c.points.front());
            m.lengths.push_back(m.total);
        }
    }
    return m;
}

SvgPoint point_at_length(const SvgPathMeasure& m, float len) {
    const size_t n = m.points.size();
    const auto& P = m.points;
    const auto& L = m.lengths;
    if (n == 0) return {0, 0};
    if (n == 1) return P[0];
    if (len <= 0) {
        // Carries the first segment of real length on backwards. From (0, 0) to (10, 0), a len of
        // -5 gives f = -0.5 and the point (-5, 0). Zero-length segments are passed over because
        // they have no direction.
        for (size_t j = 1; j < n; ++j)
            if (L[j] - L[j - 1] > 0) return lerp(P[j - 1], P[j], len / (L[j] - L[j - 1]));
        return P[0];
    }
    if (len >= m.total) {
        for (size_t i = n - 1; i >= 1; --i)
            if (L[i] - L[i - 1] > 0) {
                // The same past the end: f is the overshoot as a share of the last real segment,
                // added from its end point.
                const float f = (len - L[i]) / (L[i] - L[i - 1]);
                return {P[i].x + (P[i].x - P[i - 1].x) * f, P[i].y + (P[i].y - P[i - 1].y) * f};
            }
        return P[n - 1];
    }
    size_t j = 0;
    for (size_t k = 0; k < n; ++k)
        if (L[k] <= len) j = k;
    if (j + 1 >= n) return P[n - 1];
    const float d = L[j + 1] - L[j];
    return lerp(P[j], P[j + 1], d > 0 ? (len - L[j]) / d : 0);
}

void draw_text_on_path(SvgCanvas& canvas, const SvgNode& text, const std::vector<TextChunk>& chunks,
                       const SvgState& state, SvgViewport& viewport, float anchor) {
    const SvgMatrix& m = state.transform;
    const float s = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
    if (!(s > 0)) return;
    SvgMatrix inverse;
    if (!m.invert(inverse)) return;
    const std::string baseline = squash_lower(svg_property(text, "dominant-baseline"));
    PathBox box;
    for (size_t first = 0; first < chunks.size();) {
        size_t last = first + 1;
        // Only neighbours are joined, so chunks of one path that are split by those of another are
        // anchored as separate groups.
        while (last < chunks.size() && chunks[last].path_id == chunks[first].path_id &&
               chunks[last].start_offset == chunks[first].start_offset &&
               chunks[last].start_offset_percent == chunks[first].start_offset_percent)
            ++last;
        const TextChunk& head = chunks[first];
        const SvgNode* p = head.path_id.empty() || !viewport.root
                               ? nullptr
                               : find_element_by_id(*viewport.root, head.path_id, 0);
        // A group whose id is empty, is not found or names something other than a path element
        // draws nothing, and the loop goes on to the next.
        if (p && p->name == "path") {
            const SvgPathMeasure path = measure_path(parse_path_data(p->attr_ref("d")));
            if (path.total > 0 && path.points.size() >= 2) {
                PathLayout layout{canvas, path, m, inverse, baseline, s, box};
                // This pass yields the advance alone, which the anchor needs before anything is
                // drawn. At 50% of a path of 200, with an advance of 60 and a middle anchor, the
                // text starts at 100 - 30 = 70.
                const float t = layout.run(chunks, first, last, 0, false);
                const float start = head.start_offset_percent ? head.start_offset / 100 * path.total : head.start_offset;
                layout.run(chunks, first, last, start - t * anchor, true);
            }
        }
        first = last;
    }
    if (!box.marked) return;
    paint_coverage(canvas, state.fill, state.fill_opacity * state.opacity, state, viewport, box.min_x, box.min_y,
                   box.max_x, box.max_y);
}

}  // namespace ovex::userland::velth
