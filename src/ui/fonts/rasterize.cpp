// Glyph scan conversion: exact span coverage along x, 8 sub-scanlines
// along y, non-zero winding; plus the synthetic bold and oblique styles.
#include <algorithm>
#include <cmath>

#include "ui/fonts/truetype.h"

namespace ovex::userland::velth {

// Turns a glyph outline into an 8-bit coverage bitmap, and can then thicken or lean that bitmap.
// TrueTypeFont::glyph_bitmap fetches the edges in pixels, checks that their box fits GlyphBitmap's
// narrow fields and moves them to the box's corner; rasterize_glyph_coverage then sums spans into
// a float row and converts it to bytes. embolden_glyph and slant_glyph rewrite a finished bitmap.
// The pixels live in the caller's storage vector and GlyphBitmap just points at them, so storage
// must outlive the bitmap.
void add_coverage_span(float* row, float x0, float x1, float weight, int width) {
    if (x0 >= x1) return;
    x0 = std::max(x0, 0.0f);
    x1 = std::min(x1, static_cast<float>(width));
    if (x0 >= x1) return;
    int i0 = static_cast<int>(x0);
    // A span that ends exactly at width would index one past the row, so the last pixel is capped
    // and then gets its full share.
    int i1 = std::min(static_cast<int>(x1), width - 1);
    if (i0 == i1) {
        row[i0] += (x1 - x0) * weight;
        return;
    }
    // The first and last pixels get the part the span covers. A span from 1.25 to 3.5 with weight
    // 0.125 adds 0.09375 to pixel 1, 0.125 to pixel 2 and 0.0625 to pixel 3.
    row[i0] += (static_cast<float>(i0 + 1) - x0) * weight;
    for (int i = i0 + 1; i < i1; ++i) row[i] += weight;
    row[i1] += (x1 - static_cast<float>(i1)) * weight;
}

void rasterize_glyph_coverage(const std::vector<OutlineEdge>& edges, int width, int height,
                              std::vector<uint8_t>& out) {
    out.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    if (width <= 0 || height <= 0) return;
    struct Crossing {
        float x;
        int dir;
    };
    std::vector<float> row(static_cast<size_t>(width));
    std::vector<Crossing> xs;
    // Edges sorted by their top so each row only visits those that reach it.
    std::vector<const OutlineEdge*> order;
    order.reserve(edges.size());
    for (const auto& e : edges) order.push_back(&e);
    std::sort(order.begin(), order.end(), [](const OutlineEdge* a, const OutlineEdge* b) {
        return std::min(a->y0, a->y1) < std::min(b->y0, b->y1);
    });
    std::vector<const OutlineEdge*> active;
    size_t next = 0;
    for (int y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0.0f);
        const float row_bottom = static_cast<float>(y + 1);
        while (next < order.size() && std::min(order[next]->y0, order[next]->y1) < row_bottom)
            active.push_back(order[next++]);
        // Edges that end above this row cannot be crossed again because y only grows, so they
        // leave the active list for good.
        std::erase_if(active, [&](const OutlineEdge* e) {
            return std::max(e->y0, e->y1) < static_cast<float>(y);
        });
        for (int i = 0; i < 8; ++i) {
            // Samples sit in the middle of their eighth of the row: y + 0.0625, y + 0.1875, up to
            // y + 0.9375.
            const float sy = static_cast<float>(y) + (static_cast<float>(i) + 0.5f) * 0.125f;
            xs.clear();
            for (const OutlineEdge* e : active) {
                float top = std::min(e->y0, e->y1), bottom = std::max(e->y0, e->y1);
                // The half-open test counts a vertex shared by two stacked edges once, not twice,
                // which keeps the winding sum balanced. It also rejects horizontal edges, so the
                // divisions below have a non-zero divisor.
                if (!(top <= sy && sy < bottom)) continue;
                float x;
                if (e->y0 <= e->y1) x = e->x0 + (sy - e->y0) * (e->x1 - e->x0) / (e->y1 - e->y0);
                else x = e->x1 + (sy - e->y1) * (e->x0 - e->x1) / (e->y0 - e->y1);
                xs.push_back({x, e->y0 <= e->y1 ? 1 : -1});
            }
            if (xs.size() < 2) continue;
            std::sort(xs.begin(), xs.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
            int winding = 0;
            for (size_t k = 0; k + 1 < xs.size(); ++k) {
                winding += xs[k].dir;
                // Eight samples of weight 0.125 add up to 1.0 for a fully covered pixel.
                if (winding != 0) add_coverage_span(row.data(), xs[k].x, xs[k + 1].x, 0.125f, width);
            }
        }
        uint8_t* dst = out.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            int v = static_cast<int>(row[static_cast<size_t>(x)] * 255.0f + 0.5f);
            dst[x] = static_cast<uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : v));
        }
    }
}

bool TrueTypeFont::glyph_bitmap(uint32_t code_point, float size, int baseline, GlyphBitmap& out,
                                std::vector<uint8_t>& storage, float sub_pixel_x) const {
    uint16_t glyph = glyph_index(code_point);
    if (glyph == 0) return false;
    const float scale = size / static_cast<float>(units_per_em);
    GlyphTransform tr;
    // glyph_outline multiplies by scale at the end, so the shift is given in font units. With 2048
    // units per em at size 16, scale is 1/128 and a shift of 0.25 pixel becomes 32 units.
    tr.e = sub_pixel_x / scale;
    std::vector<OutlineEdge> edges;
    glyph_outline(glyph, tr, scale, edges, 0);
    int advance = static_cast<int>(static_cast<float>(advance_units(glyph)) * scale + 0.5f);
    if (advance < 0) advance = 0;
    if (advance > 255) return false;
    out = GlyphBitmap{};
    out.advance = static_cast<uint8_t>(advance);
    storage.clear();
    // A glyph without edges, such as a space, still succeeds: width and height stay 0 and the
    // advance is set.
    if (edges.empty()) return true;
    float minx = edges[0].x0, maxx = minx, miny = edges[0].y0, maxy = miny;
    for (const auto& e : edges) {
        minx = std::min({minx, e.x0, e.x1});
        maxx = std::max({maxx, e.x0, e.x1});
        miny = std::min({miny, e.y0, e.y1});
        maxy = std::max({maxy, e.y0, e.y1});
    }
    if (!std::isfinite(minx) || !std::isfinite(maxx) || !std::isfinite(miny) || !std::isfinite(maxy))
        return false;
    // The box is rounded outwards and kept in double, so that huge coordinates meet the range
    // checks before any cast to a narrow integer.
    double x0 = std::floor(minx), y0 = std::floor(miny), x1 = std::ceil(maxx), y1 = std::ceil(maxy);
    double w = x1 - x0, h = y1 - y0;
    if (w < 1 || w > 255 || h < 1 || h > 255) return false;
    if (x0 < -128 || x0 > 127 || baseline + y0 < -128 || baseline + y0 > 127) return false;
    const float fx = static_cast<float>(x0), fy = static_cast<float>(y0);
    // The rasteriser works from (0, 0), so the edges move by the same whole pixels that the
    // offsets below record.
    for (auto& e : edges) e.x0 -= fx, e.x1 -= fx, e.y0 -= fy, e.y1 -= fy;
    rasterize_glyph_coverage(edges, static_cast<int>(w), static_cast<int>(h), storage);
    out.width = static_cast<uint8_t>(w);
    out.height = static_cast<uint8_t>(h);
    out.x_offset = static_cast<int8_t>(x0);
    out.y_offset = static_cast<int8_t>(baseline + y0);
    out.data = storage.data();
    return true;
}

// Smears the bitmap to the right by size / 20 pixels, held between 0.5 and 3. At size 30 that is
// 1.5: a pixel becomes the maximum of itself and its left neighbour, plus half of the one before,
// and the bitmap grows by two columns. An empty bitmap, or one that would reach 256 columns, is
// left as it was.
void embolden_glyph(GlyphBitmap& bm, std::vector<uint8_t>& storage, float size) {
    float e = std::clamp(size / 20.0f, 0.5f, 3.0f);
    int g = static_cast<int>(e);
    float f = e - static_cast<float>(g);
    int nw = bm.width + g + (f > 0 ? 1 : 0);
    if (nw >= 256 || bm.width == 0) return;
    std::vector<uint8_t> out(static_cast<size_t>(nw) * bm.height);
    auto src = [&](int r, int c) -> int {
        return c < 0 || c >= bm.width ? 0 : bm.data[static_cast<size_t>(r) * bm.width + c];
    };
    for (int r = 0; r < bm.height; ++r) {
        for (int j = 0; j < nw; ++j) {
            int best = 0;
            for (int c = j - g; c <= j; ++c) best = std::max(best, src(r, c));
            int v = best + static_cast<int>(f * static_cast<float>(src(r, j - g - 1)) + 0.5f);
            out[static_cast<size_t>(r) * nw + j] = static_cast<uint8_t>(std::min(255, v));
        }
    }
    // bm.data may point into storage, so the old pixels are replaced after the loops have finished
    // reading them.
    storage = std::move(out);
    bm.width = static_cast<uint8_t>(nw);
    bm.data = storage.data();
}

void slant_glyph(GlyphBitmap& bm, std::vector<uint8_t>& storage, int baseline) {
    if (bm.width == 0 || bm.height == 0) return;
    // Rows from the bitmap's top down to the baseline. Row r has its centre d - r - 0.5 above the
    // baseline and moves right by a fifth of that; rows below the baseline move left.
    const double d = baseline - bm.y_offset;
    const double mb = (d - bm.height + 1 - 0.5) * 0.2, mt = (d - 0.5) * 0.2;
    // The smallest shift becomes the new left edge. With d and height both 10 the shifts run from
    // 0.1 to 1.9, so t is 0 and the width grows by 3.
    const int t = static_cast<int>(std::floor(std::min(mb, mt)));
    const int nw = bm.width + static_cast<int>(std::ceil(std::max(mb, mt))) - t + 1;
    if (nw >= 256) return;
    std::vector<uint8_t> out(static_cast<size_t>(nw) * bm.height);
    for (int r = 0; r < bm.height; ++r) {
        double B = (d - r - 0.5) * 0.2 - t;
        int C = static_cast<int>(std::floor(B));
        // A fractional shift splits a pixel between two columns: with a shift of 1.9, a tenth goes
        // to column x + 1 and the rest to x + 2.
        double phi = B - C;
        uint8_t* dst = out.data() + static_cast<size_t>(r) * nw;
        for (int x = 0; x < bm.width; ++x) {
            double v = bm.data[static_cast<size_t>(r) * bm.width + x];
            auto add = [&](int col, double amount) {
                if (col < 0 || col >= nw) return;
                int s = static_cast<int>(dst[col] + amount);
                dst[col] = static_cast<uint8_t>(std::min(255, s));
            };
            add(x + C, (1 - phi) * v + 0.5);
            add(x + C + 1, phi * v + 0.5);
        }
    }
    storage = std::move(out);
    bm.width = static_cast<uint8_t>(nw);
    bm.data = storage.data();
    bm.x_offset = static_cast<int8_t>(std::clamp(bm.x_offset + t, -128, 127));
}

}  // namespace ovex::userland::velth
