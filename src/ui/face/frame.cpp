/*
 * Brings the pixel buffer up to date with the current draw list, repainting as little as it can.
 * render compares the list it painted last with the new one; frame_damage turns the difference
 * into rectangles, and each is rasterized into a small tile and copied into the frame. Pixels
 * outside the rectangles are left alone, so the caller must pass the same buffer back with its
 * content kept. The list, size and scale saved after a paint are the base for the next comparison.
 */
#include "ui/face/frame.h"

#include <algorithm>
#include <cmath>

#include "ui/face/rasterize.h"

namespace ovex::userland::face {

// A field added to DrawItem that affects drawing must be compared here too, or frame_damage takes
// the changed item for an unchanged one and its old pixels stay on screen.
bool same_item(const DrawItem& a, const DrawItem& b) {
    return a.kind == b.kind && a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h && a.radius == b.radius &&
           a.extra == b.extra && a.colour == b.colour && a.extra2 == b.extra2 && a.flags == b.flags &&
           a.font == b.font && a.picture == b.picture && a.src_x == b.src_x && a.src_y == b.src_y &&
           a.src_w == b.src_w && a.src_h == b.src_h && a.text == b.text;
}

namespace {

// The 8 pixel gap is inclusive and must hold on both axes: a rectangle ending at x1 = 10 is near
// one starting at x0 = 18, but not at 19.
bool near(const DamageRect& a, const DamageRect& b) {
    return a.x0 <= b.x1 + 8 && b.x0 <= a.x1 + 8 && a.y0 <= b.y1 + 8 && b.y0 <= a.y1 + 8;
}

}  // namespace

std::vector<DamageRect> frame_damage(const std::vector<DrawItem>& before, const std::vector<DrawItem>& after,
                                     double scale, std::int32_t width, std::int32_t height) {
    std::vector<DamageRect> rects;
    const std::size_t n = before.size(), m = after.size();
    std::size_t p = 0;
    while (p < n && p < m && same_item(before[p], after[p])) ++p;
    if (p == n && p == m) return rects;
    // The suffix stops where the prefix ended, so no item is counted in both. From A B C to A X B
    // C, p is 1 and q is 2, and only X causes damage.
    std::size_t q = 0;
    while (q < n - p && q < m - p && same_item(before[n - 1 - q], after[m - 1 - q])) ++q;
    // Old items damage the places they must vanish from, new items the places they appear in.
    for (std::size_t i = p; i < n - q; ++i) add_damage(before[i], scale, width, height, rects);
    for (std::size_t i = p; i < m - q; ++i) add_damage(after[i], scale, width, height, rects);
    // A pair that merges can bring its union near earlier ones, so merging
    // starts over after each union.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < rects.size() && !merged; ++i) {
            for (std::size_t j = i + 1; j < rects.size(); ++j) {
                if (!near(rects[i], rects[j])) continue;
                rects[i] = {std::min(rects[i].x0, rects[j].x0), std::min(rects[i].y0, rects[j].y0),
                            std::max(rects[i].x1, rects[j].x1), std::max(rects[i].y1, rects[j].y1)};
                rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
                merged = true;
                break;
            }
        }
    }
    double area = 0;
    for (const DamageRect& r : rects) area += static_cast<double>(r.x1 - r.x0) * (r.y1 - r.y0);
    // After merging no two rectangles overlap, so the sum counts no pixel twice. In a 100 x 100
    // frame an area of 6000 stays split and 6001 repaints everything.
    if (10 * area > 6.0 * width * height) rects.assign(1, DamageRect{0, 0, width, height});
    return rects;
}

bool Runtime::render(std::vector<std::uint32_t>& pixels, std::int32_t w, std::int32_t h, double scale) {
    set_theme_colours(light != 0, light ? accent_light : accent_dark);
    // Written as a negated test so that NaN also falls back to 1.0.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
    if (!impl) impl = std::make_shared<Impl>();
    Impl& st = *impl;
    if (w <= 0 || h <= 0) {
        dirty_rect[0] = dirty_rect[1] = dirty_rect[2] = dirty_rect[3] = 0;
        return false;
    }
    const bool full = !st.layout_valid || st.last_width != static_cast<std::uint32_t>(w) ||
                      st.last_height != static_cast<std::uint32_t>(h) || st.last_scale != scale ||
                      st.paint_laid_out || pixels.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (full) {
        pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0u);
        rasterize(*this, pixels, w, h, 0, 0, scale);
        dirty_rect[0] = 0;
        dirty_rect[1] = 0;
        dirty_rect[2] = w;
        dirty_rect[3] = h;
    } else {
        const std::vector<DamageRect> rects = frame_damage(st.last_draw_list, st.draw_list, scale, w, h);
        if (rects.empty()) {
            dirty_rect[0] = dirty_rect[1] = dirty_rect[2] = dirty_rect[3] = 0;
            return false;
        }
        DamageRect box = rects.front();
        std::vector<std::uint32_t> tile;
        for (const DamageRect& r : rects) {
            const std::int32_t tw = r.x1 - r.x0, th = r.y1 - r.y0;
            tile.assign(static_cast<std::size_t>(tw) * static_cast<std::size_t>(th), 0u);
            // The negative origin moves the rectangle's top left corner to the tile's 0, 0; a
            // rectangle at x0 = 40 is drawn with an offset of -40.
            rasterize(*this, tile, tw, th, -r.x0, -r.y0, scale);
            for (std::int32_t row = 0; row < th; ++row) {
                std::copy_n(tile.begin() + static_cast<std::ptrdiff_t>(row) * tw, tw,
                            pixels.begin() + static_cast<std::ptrdiff_t>(r.y0 + row) * w + r.x0);
            }
            box = {std::min(box.x0, r.x0), std::min(box.y0, r.y0), std::max(box.x1, r.x1), std::max(box.y1, r.y1)};
        }
        dirty_rect[0] = box.x0;
        dirty_rect[1] = box.y0;
        dirty_rect[2] = box.x1;
        dirty_rect[3] = box.y1;
    }
    st.last_draw_list = st.draw_list;
    st.last_width = static_cast<std::uint32_t>(w);
    st.last_height = static_cast<std::uint32_t>(h);
    st.last_scale = scale;
    // A paint with paint_laid_out set leaves the layout invalid, which forces a full repaint next
    // time.
    st.layout_valid = st.paint_laid_out ? 0 : 1;
    return true;
}

}  // namespace ovex::userland::face
