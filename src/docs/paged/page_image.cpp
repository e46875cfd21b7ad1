/*
 * Rasterizes one laid-out page into an opaque ARGB buffer. render_page_image checks the page index
 * and size, fills the buffer with white and wraps it in a PagePicture; draw_items then paints the
 * page's display items in list order, and the header and footer go on top. Layout pixels become
 * points through the layout's scale, and points become picture pixels through the picture's scale.
 * Fills and pictures end in put_pixel, which clips and blends, while text goes to draw_text_run.
 */
#include "docs/paged/page_image.h"

#include <algorithm>
#include <cmath>

#include "docs/paged/paged_layout.h"
#include "ui/fonts/text_run.h"
#include "ui/images/decoded_image.h"

namespace ovex::userland::velth {

namespace {

using web::DisplayItem;

struct Picture {
    std::string url;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// Points off the canvas are dropped, so callers may pass any coordinates. The pixel below is taken
// as opaque and the result is too: black at alpha 128 over white gives (255 * 127 + 0) / 255 = 127
// per channel.
void put_pixel(PagePicture& pic, int64_t x, int64_t y, uint32_t color) {
    if (x < 0 || y < 0 || x >= pic.width || y >= pic.height) return;
    uint32_t& p = (*pic.pixels)[size_t(y) * size_t(pic.width) + size_t(x)];
    const uint32_t a = color >> 24;
    if (a == 255) {
        p = color;
        return;
    }
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t old = (p >> shift) & 0xFF, now = (color >> shift) & 0xFF;
        out |= ((old * (255 - a) + now * a) / 255) << shift;
    }
    p = out;
}

// Box filter: each target pixel averages its block of source pixels,
// weighted by alpha.
void draw_scaled(PagePicture& pic, const Picture& src, int64_t x0, int64_t y0, int64_t dw,
                 int64_t dh) {
    const int64_t sw = src.width, sh = src.height;
    for (int64_t i = 0; i < dh; ++i) {
        const int64_t ty = y0 + i;
        if (ty < 0 || ty >= pic.height) continue;
        // The block is never empty: enlarging 2 rows to 3 reads source rows 0, 0 and 1, and
        // shrinking 4 to 2 averages rows 0-1 and 2-3.
        const int64_t ya = i * sh / dh, yb = std::max(ya + 1, (i + 1) * sh / dh);
        for (int64_t j = 0; j < dw; ++j) {
            const int64_t tx = x0 + j;
            if (tx < 0 || tx >= pic.width) continue;
            const int64_t xa = j * sw / dw, xb = std::max(xa + 1, (j + 1) * sw / dw);
            uint64_t n = 0, sa = 0, sr = 0, sg = 0, sb = 0;
            for (int64_t y = ya; y < yb && y < sh; ++y)
                for (int64_t x = xa; x < xb && x < sw; ++x) {
                    const uint32_t p = src.pixels[size_t(y * sw + x)];
                    const uint64_t a = p >> 24;
                    ++n;
                    sa += a;
                    sr += a * ((p >> 16) & 0xFF);
                    sg += a * ((p >> 8) & 0xFF);
                    sb += a * (p & 0xFF);
                }
            if (n == 0 || sa == 0) continue;
            // Alpha is averaged over all pixels but colour only by alpha weight, so clear pixels
            // do not tint the result: one opaque red and one clear pixel give full red at alpha
            // 127.
            const uint32_t color = uint32_t(sa / n) << 24 | uint32_t(sr / sa) << 16 |
                                   uint32_t(sg / sa) << 8 | uint32_t(sb / sa);
            if ((color >> 24) != 0) put_pixel(pic, tx, ty, color);
        }
    }
}

thread_local uint64_t decodes = 0;

// The result points into the cache, whose next growth may move it, so use it before the next call.
// Null means that the picture is not in the layout or did not decode.
const Picture* picture_for(const PagedLayout& layout, std::vector<Picture>& cache,
                           const std::string& src) {
    for (const Picture& p : cache)
        if (p.url == src) return &p;
    for (const PagedImage& image : layout.images) {
        if (image.url != src) continue;
        ++decodes;
        DecodedImage decoded = decode_image(image.image.source);
        if (!decoded.ok || decoded.width < 1 || decoded.height < 1 || decoded.pixels.empty())
            return nullptr;
        cache.push_back(
            {src, int32_t(decoded.width), int32_t(decoded.height), std::move(decoded.pixels)});
        return &cache.back();
    }
    return nullptr;
}

void draw_items(PagePicture& pic, const PagedLayout& layout, int32_t k) {
    // L is picture pixels per layout pixel. With s 2 and sc 0.5 it is 1, and an item at x 100 with
    // a 24-point margin lands at (100 * 0.5 + 24) * 2 = 148.
    const double s = pic.scale, sc = layout.scale, L = s * sc;
    const int32_t start = page_start(layout, k);
    std::vector<Picture> cache;
    for (const DisplayItem& item : layout.document.items) {
        if (!item_on_page(layout, item, k)) continue;
        const double P = (item.x * sc + layout.margin_left) * s;
        const double Q = ((double(item.y) - start) * sc + layout.margin_top) * s;
        const bool shows = (item.color >> 24) != 0;
        switch (item.kind) {
            case web::kItemText:
                if (item.text.empty()) break;
                // P and Q are already pixels, but size and spacing stay in points because
                // draw_page_text applies the picture's scale itself.
                draw_page_text(pic, item.text, P, Q, (item.font.px > 0 ? item.font.px : 10.0) * sc,
                               item.font.bold, item.font.italic, print_color(layout.document, item),
                               item.font.letter_spacing * sc);
                break;
            case web::kItemFill:
            case web::kItemRule:
                if (shows && item.width > 0 && item.height > 0)
                    fill_page_rect(pic, P, Q, item.width * L, item.height * L, item.color);
                break;
            case web::kItemBorder: {
                // A border's text holds its edge widths as four bytes, top, right, bottom, left;
                // reading them unsigned keeps widths above 127 from turning negative.
                if (!shows || item.width <= 0 || item.height <= 0 || item.text.size() < 4) break;
                const double top = uint8_t(item.text[0]) * L, right = uint8_t(item.text[1]) * L;
                const double bottom = uint8_t(item.text[2]) * L, left = uint8_t(item.text[3]) * L;
                const double w = item.width * L, h = item.height * L;
                if (top > 0) fill_page_rect(pic, P, Q, w, top, item.color);
                if (bottom > 0) fill_page_rect(pic, P, Q + h - bottom, w, bottom, item.color);
                if (left > 0) fill_page_rect(pic, P, Q, left, h, item.color);
                if (right > 0) fill_page_rect(pic, P + w - right, Q, right, h, item.color);
                break;
            }
            case web::kItemImage: {
                if (item.width <= 0 || item.height <= 0) break;
                const Picture* picture = picture_for(layout, cache, item.src);
                if (!picture) break;
                draw_scaled(pic, *picture, std::lround(P), std::lround(Q),
                            std::max<int64_t>(1, std::lround(item.width * L)),
                            std::max<int64_t>(1, std::lround(item.height * L)));
                break;
            }
            default:
                break;
        }
    }
}


}  // namespace

uint64_t page_picture_decodes() {
    return decodes;
}

void fill_page_rect(PagePicture& pic, double x, double y, double w, double h, uint32_t color) {
    if ((color >> 24) == 0) return;
    // Both edges are rounded rather than the width, so rectangles that touch before rounding still
    // touch after it: 0.4 to 1.4 and 1.4 to 2.4 become 0 to 1 and 1 to 2.
    const int64_t x0 = std::lround(x), y0 = std::lround(y);
    const int64_t x1 = std::max<int64_t>(std::lround(x + w), x0 + (w > 0 ? 1 : 0));
    const int64_t y1 = std::max<int64_t>(std::lround(y + h), y0 + (h > 0 ? 1 : 0));
    for (int64_t py = std::max<int64_t>(0, y0); py < std::min<int64_t>(y1, pic.height); ++py)
        for (int64_t px = std::max<int64_t>(0, x0); px < std::min<int64_t>(x1, pic.width); ++px)
            put_pixel(pic, px, py, color);
}

void draw_page_text(PagePicture& pic, const std::string& text, double x, double y, double size,
                    bool bold, bool italic, uint32_t color, double letter_spacing) {
    web::FontKey key{float(size * pic.scale),          uint8_t(bold), uint8_t(italic), 0, 0, 1,
                     float(letter_spacing * pic.scale)};
    const ClipRect clip{-268435456, -268435456, 268435456, 268435456};
    draw_text_run(*pic.pixels, pic.width, pic.height, int(std::lround(x)), int(std::lround(y)),
                  text, color, key, clip);
}

bool render_page_image(const PagedLayout& layout, int index, double scale, int32_t& width,
                       int32_t& height, std::vector<uint32_t>& pixels, std::string& err) {
    if (index < 0 || index >= layout.page_count) {
        err = "pdf_page_image(): the document has " + std::to_string(layout.page_count) +
              " page(s), asked for page " + std::to_string(int64_t(index) + 1);
        return false;
    }
    // An unusable scale is replaced by 1, not clamped to the nearest bound: 10 gives 1, not 8.
    const double s = (scale <= 0.05 || scale > 8 || !std::isfinite(scale)) ? 1.0 : scale;
    // Kept as doubles until the limits are checked, so a huge page cannot overflow int32_t.
    const double w = std::max(1.0, std::round(layout.page_width * s)),
                 h = std::max(1.0, std::round(layout.page_height * s));
    // The page options are unbounded; the picture stays within what the
    // image decoders accept.
    if (w > double(max_image_side) || h > double(max_image_side) ||
        w * h > double(max_image_pixels)) {
        err = "pdf_page_image(): a page picture is at most 8192 pixels a side";
        return false;
    }
    width = int32_t(w);
    height = int32_t(h);
    // put_pixel blends onto opaque pixels, so the paper must be filled in before anything is
    // drawn.
    pixels.assign(size_t(width) * size_t(height), 0xFFFFFFFFu);
    PagePicture pic{s, &pixels, width, height};
    draw_items(pic, layout, index);
    const PagedLayout& l = layout;
    if (!l.header.empty()) {
        // With a 24-point margin the text's top is at 16 - 7.2 = 8.8 points and the rule at 19.5.
        draw_page_text(pic, l.header, l.margin_left * s, ((2 * l.margin_top) / 3 - 7.2) * s, 9,
                       true, false, 0xFF333333u, 0);
        fill_page_rect(pic, l.margin_left * s, (l.margin_top - 4.5) * s, l.content_width * s,
                       0.5 * s, 0xFFBFBFBFu);
    }
    if (!l.footer.empty()) {
        // On a 612-point page with a 24-point margin the text starts at 593.6 points and the rule
        // at 583.5.
        draw_page_text(pic, footer_text(l, index), l.margin_left * s,
                       (l.page_height - l.margin_bottom * 0.5 - 6.4) * s, 8, false, false,
                       0xFF595959u, 0);
        fill_page_rect(pic, l.margin_left * s, (l.page_height - l.margin_bottom - 4.5) * s,
                       l.content_width * s, 0.5 * s, 0xFFBFBFBFu);
    }
    return true;
}


}  // namespace ovex::userland::velth
