// Canvas text: the baked fonts one to one or scaled, and outline glyphs
// from the font cache for other sizes and for fonts loaded by name.
#include "ui/canvas/canvas_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/canvas/colors.h"
#include "ui/fonts/baked_fonts.h"
#include "ui/fonts/font_cache.h"

namespace ovex::userland::velth {

namespace {

// Folds only A to Z, so the bytes of multi-byte characters pass through unchanged and the result
// does not depend on the locale.
std::string lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool has(const std::string& s, const char* w) { return s.find(w) != std::string::npos; }

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
int round_half_away(double v) { return static_cast<int>(std::lround(v)); }

// Next code point; `outline` decides what an undecodable byte gives
// (U+FFFD there, skipped on the baked path: returns false with skip set).
bool next_cp(std::string_view t, size_t& pos, bool outline, uint32_t& cp, bool& skip) {
    // False means the end of the text and nothing else. A byte that is to be skipped returns true
    // with skip set, so a caller must test skip before it uses cp.
    skip = false;
    if (pos >= t.size()) return false;
    uint8_t b = static_cast<uint8_t>(t[pos++]);
    int more;
    if (b < 0x80) cp = b, more = 0;
    else if ((b & 0xE0) == 0xC0) cp = b & 0x1F, more = 1;
    else if ((b & 0xF0) == 0xE0) cp = b & 0x0F, more = 2;
    else if ((b & 0xF8) == 0xF0) cp = b & 0x07, more = 3;
    else {
        cp = 0xFFFD;
        skip = !outline;
        return true;
    }
    // Each following byte adds its low six bits: E2 82 AC starts as 2, becomes 0x82 and ends as
    // 0x20AC. The size test keeps a sequence cut off by the end of the text from reading past the
    // view.
    for (; more > 0 && pos < t.size(); --more) cp = cp << 6 | (static_cast<uint8_t>(t[pos++]) & 0x3F);
    return true;
}

// One lookup result, whichever source it came from. The bitmap is borrowed from the font data, and
// scale is the stretching still left to do, so it is 1.0 for a bitmap already made at the
// requested size.
struct BakedHit {
    BakedGlyph glyph;
    const uint8_t* bitmap;  // null: nothing to draw
    double scale;
    bool found;
};

// Sources are tried in order: an outline bitmap at the wanted size, the ASCII table, the font's
// other glyphs, then the fallback glyph. A caller that has already tried the first source clears
// outline_wanted.
BakedHit baked_hit(const CanvasFontChoice& c, int size, uint32_t cp) {
    if (c.outline_wanted)
        if (const GlyphBitmap* b = baked_font_fallback_bitmap(*c.font, size, cp))
            return {{0, b->width, b->height, b->x_offset, b->y_offset, b->advance}, b->data, 1.0, true};
    if (cp < 0x80) {
        // Control characters and DEL turn into a space, so the index below stays within 32 to 126.
        // The glyph table has to cover that range from c.font->first on.
        if (cp < 32 || cp > 126) cp = 32;
        const BakedGlyph& g = c.font->glyphs[cp - c.font->first];
        return {g, baked_font_atlas(*c.font) + g.atlas_offset, c.scale, true};
    }
    if (const BakedGlyph* g = c.font->find_glyph(cp))
        return {*g, baked_font_atlas(*c.font) + g->atlas_offset, c.scale, true};
    // This lookup takes no size, so unlike the outline bitmap above its result still carries the
    // choice's scale.
    if (const GlyphBitmap* b = baked_font_fallback_glyph(*c.font, cp))
        return {{0, b->width, b->height, b->x_offset, b->y_offset, b->advance}, b->data, c.scale, true};
    return {{}, nullptr, c.scale, false};
}

// The fill gradient's colour at a pixel centre.
uint32_t gradient_at(VelthGradient& g, int x, int y) {
    if (g.stops.empty()) return 0xFF000000u;
    if (g.stops.size() == 1) return g.stops[0].color;
    const double px = x + 0.5, py = y + 0.5;
    double t = 0;
    // Kind 0 projects the pixel centre onto the line from (x0, y0) to (x1, y1); other kinds use
    // the distance from the centre over the radius. A line or radius of almost no length leaves t
    // at 0, the start of the gradient, and avoids a division by zero.
    if (g.kind == 0) {
        const double dx = g.x1 - g.x0, dy = g.y1 - g.y0, len2 = dx * dx + dy * dy;
        if (len2 > 0.000001) t = ((px - g.x0) * dx + (py - g.y0) * dy) / len2;
    } else if (g.r > 0.000001) {
        t = std::hypot(px - g.cx, py - g.cy) / g.r;
    }
    t = std::clamp(t, 0.0, 1.0);
    // The table is built on first use, and its size is the only thing tested here: changed stops
    // show up only once the table has been emptied or rebuilt.
    if (g.lut.size() != 1024) g.build_lut();
    // Rounds to the nearest of 1024 entries. On a horizontal line from 0 to 10, pixel 4 has its
    // centre at 4.5, so t is 0.45 and the index is 460; t of 1 gives 1023, the last entry.
    return g.lut[static_cast<size_t>(std::floor(t * 1023 + 0.5))];
}

// Blends one pixel of a baked glyph. c is raw coverage from 0 to 255 and is used as a table index,
// so it must stay in that range; factor carries the opacity that is common to the whole text.
void blend_text_pixel(VelthCanvas& cv, int x, int y, uint32_t color, double factor, int c) {
    if (x < 0 || y < 0 || x >= cv.width || y >= cv.height) return;
    // The clip rectangle is half open: x0 and y0 are inside, x1 and y1 are outside.
    if (cv.clip_rect_on && (x < cv.clip_x0 || x >= cv.clip_x1 || y < cv.clip_y0 || y >= cv.clip_y1)) return;
    const auto& gm = canvas_gamma();
    int g = gm.coverage_gamma[static_cast<size_t>(c)];
    if (g <= 0) return;
    // Opacity is applied after the coverage curve: a curve value of 200 with a factor of 0.5 gives
    // 100.
    int p = std::clamp(static_cast<int>(g * factor), 0, 255);
    if (p <= 0) return;
    // Marked before the clip mask is consulted, so the dirty area can include pixels that the mask
    // then leaves untouched.
    cv.mark_dirty(x, y, x + 1, y + 1);
    const size_t i = static_cast<size_t>(y) * static_cast<size_t>(cv.width) + static_cast<size_t>(x);
    p = p * cv.clip_coverage(i) / 255;
    if (p <= 0) return;
    uint32_t& px = cv.pixels[i];
    if (cv.fill_gradient) color = gradient_at(*cv.fill_gradient, x, y);
    // Mode 0 blends with the colour's channels already converted to linear light; the other modes
    // go through one function that is told whether the mode is 2.
    if (cv.composite == 0)
        px = blend_argb(px, color, gm.to_linear[color >> 16 & 0xFF], gm.to_linear[color >> 8 & 0xFF],
                        gm.to_linear[color & 0xFF], p);
    else
        px = blend_argb_mode(px, color, p, cv.composite == 2);
}

}  // namespace

// Picks a baked font from substrings of the name plus the size. A number in the name can ask for
// the larger cut even when the size is small.
CanvasFontChoice canvas_font_choice(const std::string& name, int size) {
    const std::string n = lower(name);
    const bool mono = has(n, "mono") || has(n, "code") || has(n, "courier") || has(n, "console");
    const bool bold = has(n, "bold") || has(n, "heavy") || has(n, "semibold") || has(n, "strong");
    const bool italic = has(n, "italic") || has(n, "oblique");
    const char* pick;
    // Fixed-width names are tested first, so a name with both "mono" and "bold" gets the
    // fixed-width font.
    if (mono) pick = size >= 19 || has(n, "21") ? "MONO_21" : "MONO";
    else if (bold && italic) pick = "UI_BOLD_ITALIC";
    else if (bold)
        pick = size >= 26 || has(n, "30")   ? "UI_BOLD_30"
               : size >= 19 || has(n, "21") ? "UI_BOLD_21"
               : size <= 13 || has(n, "small") ? "UI_SMALL"
                                               : "UI_BOLD";
    else if (italic) pick = size >= 19 || has(n, "21") ? "UI_ITALIC_21" : "UI_ITALIC";
    else pick = size >= 26 || has(n, "30") ? "UI_30" : size >= 19 || has(n, "21") ? "UI_21" : "UI";
    // The result is dereferenced at once, so each name that can be picked above must be known to
    // baked_font_named.
    const BakedFont* f = baked_font_named(pick);
    // A font baked at 16 and asked for at 24 gives 1.5. A size below 1 means the baked size
    // itself, with scale 1.
    const double scale = size >= 1 && f->px >= 1 ? static_cast<double>(size) / f->px : 1.0;
    const bool text_name = n.size() >= 4 && n.compare(0, 4, "text") == 0;
    // Within three percent of the baked size the bitmap is good enough as it is. Names starting
    // with "text" ask for outlines at any positive size.
    return {f, scale, size > 0 && (text_name || scale < 0.97 || scale > 1.03)};
}

// Gives the outline font id to draw with, or -1 for the baked path. Measuring and drawing both
// branch on this result, so they agree on the font.
int canvas_font_style(const std::string& name, int size, double scale) {
    // A name known to the font cache wins at every size, before any guess is made from the words
    // in it.
    if (int id = font_id_by_name(name); id >= 0) return id;
    const std::string n = lower(name);
    const bool text_name = n.size() >= 4 && n.compare(0, 4, "text") == 0;
    // The same test as in canvas_font_choice, fed with the scale that function returned; the two
    // have to change together.
    if (!(size > 0 && (text_name || scale < 0.97 || scale > 1.03))) return -1;
    const bool mono = has(n, "mono") || has(n, "code");
    const bool bold = has(n, "bold") || has(n, "heavy") || has(n, "semibold") || has(n, "strong");
    const bool italic = has(n, "italic") || has(n, "oblique");
    // Slots 0 to 3 add 1 for bold and 2 for italic, so bold italic is 3. Fixed-width fonts use 4
    // and 5 and have no italic slot.
    const int slot = mono ? (bold ? 5 : 4) : (bold ? 1 : 0) + (italic ? 2 : 0);
    return font_slot_present(slot) ? slot : -1;
}

// Bilinear sample of one glyph at a fractional position. The pointer must be at the glyph's own
// first byte, as atlas_offset is not added here and rows lie g.width bytes apart.
int baked_glyph_coverage(const uint8_t* atlas, const BakedGlyph& g, double fx, double fy) {
    // A cast cuts towards zero, so negative positions are lowered by one first: -0.25 becomes -1,
    // with a weight of 0.75 for column 0.
    const int x0 = fx < 0 ? static_cast<int>(fx - 1) : static_cast<int>(fx);
    const int y0 = fy < 0 ? static_cast<int>(fy - 1) : static_cast<int>(fy);
    auto at = [&](int x, int y) -> double {
        // Outside the glyph counts as empty, which fades the edges and keeps neighbouring atlas
        // data out of the sample.
        return x < 0 || y < 0 || x >= g.width || y >= g.height ? 0.0 : atlas[y * g.width + x];
    };
    const double tx = fx - x0, ty = fy - y0;
    // Blends along x in two rows, then between the rows along y: values 0 and 200 at tx 0.25 give
    // 50.
    const double top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * tx;
    const double bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * tx;
    return std::clamp(round_half_away(top + (bottom - top) * ty), 0, 255);
}

// Walks the text as draw_canvas_text does, adding up advances instead of drawing. The width is
// that of the widest line and stays fractional; the other values are rounded up to whole pixels.
CanvasTextMetrics measure_canvas_text_metrics(std::string_view text, const std::string& name, int size,
                                              double spacing) {
    const CanvasFontChoice c = canvas_font_choice(name, size);
    const int id = canvas_font_style(name, size, c.scale);
    CanvasTextMetrics m;
    int lines = 1;
    double line = 0, widest = 0;
    size_t pos = 0;
    uint32_t cp;
    bool skip;
    if (id >= 0) {
        VMetrics vm;
        if (!font_vmetrics(id, static_cast<float>(size), vm)) vm = VMetrics{};
        bool have_prev = false;
        uint32_t prev = 0;
        while (next_cp(text, pos, true, cp, skip)) {
            if (cp == '\n') {
                ++lines;
                widest = std::max(widest, line);
                line = 0;
                // Kerning works on pairs within a line, so the first character of a new line has
                // no partner.
                have_prev = false;
                continue;
            }
            if (have_prev) line += font_kerning(id, static_cast<float>(size), prev, cp);
            float adv;
            if (font_advance(id, static_cast<float>(size), cp, adv)) line += adv + spacing;
            prev = cp;
            have_prev = true;
        }
        // Spacing belongs between characters, so the one after the last is taken back: two
        // advances of 8 with spacing 2 measure 18. After a final newline the line is empty and
        // there is nothing to take back.
        if (!text.empty() && text.back() != '\n') line -= spacing;
        m.width = std::max(widest, line);
        m.line_height = static_cast<int32_t>(std::ceil(vm.ascent + vm.descent + vm.line_gap));
        m.height = static_cast<int32_t>(std::ceil(lines * static_cast<double>(m.line_height)));
        m.ascent = static_cast<int32_t>(std::ceil(vm.ascent));
        m.descent = static_cast<int32_t>(std::ceil(vm.descent));
        return m;
    }
    while (next_cp(text, pos, false, cp, skip)) {
        if (skip) continue;
        if (cp == '\n') {
            ++lines;
            widest = std::max(widest, line);
            line = 0;
            continue;
        }
        if (c.outline_wanted)
            if (const GlyphBitmap* b = baked_font_fallback_bitmap(*c.font, size, cp)) {
                line += b->advance;
                continue;
            }
        // The outline bitmap was already tried above, so this copy makes baked_hit go straight to
        // the baked glyphs.
        CanvasFontChoice plain = c;
        plain.outline_wanted = false;
        BakedHit h = baked_hit(plain, size, cp);
        if (h.found) line += h.glyph.advance * c.scale;
        line += spacing;
    }
    m.width = std::max(widest, line);
    // Rounded once over all lines: three lines of 20.4 give 62, not three times 21.
    m.height = static_cast<int32_t>(std::ceil(lines * c.font->line_height * c.scale));
    m.ascent = static_cast<int32_t>(std::ceil(c.font->ascent * c.scale));
    m.line_height = static_cast<int32_t>(std::ceil(c.font->line_height * c.scale));
    // Baked fonts report no descent here; -1 tells metrics_map to leave the key out.
    m.descent = -1;
    return m;
}

// y is the top that the glyphs' y offsets count from, not a baseline passed by the caller. Each
// newline returns the pen to x.
void draw_canvas_text(VelthCanvas& cv, std::string_view text, double x, double y, uint32_t color,
                      const std::string& name, int size, double spacing) {
    const CanvasFontChoice c = canvas_font_choice(name, size);
    const int id = canvas_font_style(name, size, c.scale);
    size_t pos = 0;
    uint32_t cp;
    bool skip;
    double pen = x, top = y;
    if (id >= 0) {
        VMetrics vm;
        if (!font_vmetrics(id, static_cast<float>(size), vm)) return;
        // The same sum, rounded the same way, as the line height that measuring reports for
        // outline fonts.
        const double advance_line = std::ceil(vm.ascent + vm.descent + vm.line_gap);
        bool have_prev = false;
        uint32_t prev = 0;
        while (next_cp(text, pos, true, cp, skip)) {
            if (cp == '\n') {
                pen = x;
                top += advance_line;
                have_prev = false;
                continue;
            }
            if (cp < 32) continue;
            if (have_prev) pen += font_kerning(id, static_cast<float>(size), prev, cp);
            // The whole part of the pen places the bitmap and the remainder goes to the
            // rasteriser: a pen at 10.3 gives column 10 and a shift of 0.3.
            const double gx = std::floor(pen);
            const GlyphBitmap* b = font_glyph_bitmap(id, size, cp, static_cast<float>(pen - gx));
            if (b && b->width && b->height && b->data) {
                const int ox = static_cast<int>(gx) + b->x_offset, oy = round_half_away(top) + b->y_offset;
                for (int j = 0; j < b->height; ++j)
                    for (int i = 0; i < b->width; ++i) {
                        int cov = b->data[j * b->width + i];
                        // Empty and off-canvas pixels are dropped before the gradient is evaluated
                        // for them.
                        if (!cov || ox + i < 0 || oy + j < 0 || ox + i >= cv.width || oy + j >= cv.height) continue;
                        const uint32_t paint =
                            cv.fill_gradient ? gradient_at(*cv.fill_gradient, ox + i, oy + j) : color;
                        cv.blend_pixel(ox + i, oy + j, paint,
                                       canvas_gamma().coverage_gamma[static_cast<size_t>(cov)] / 255.0);
                    }
            }
            // When the font gives no advance, the bitmap's own moves the pen; with neither, the
            // pen stays where it is.
            float adv;
            if (font_advance(id, static_cast<float>(size), cp, adv)) pen += adv + spacing;
            else if (b) pen += b->advance + spacing;
            prev = cp;
            have_prev = true;
        }
        return;
    }
    const bool one_to_one = c.scale > 0.97 && c.scale < 1.03;
    // Colour alpha and canvas alpha multiply: alpha 0x80 on a canvas at 0.5 gives about 0.25.
    const double factor = (color >> 24) / 255.0 * cv.global_alpha;
    const double advance_line = c.font->line_height * c.scale + 1;
    while (next_cp(text, pos, false, cp, skip)) {
        if (skip) continue;
        if (cp == '\n') {
            pen = x;
            top += advance_line;
            continue;
        }
        BakedHit h = baked_hit(c, size, cp);
        if (!h.found) continue;
        const BakedGlyph& g = h.glyph;
        if (g.width && g.height && h.bitmap) {
            // The second test catches outline bitmaps, which are already at the wanted size
            // although the font's own scale is not near 1.
            if (one_to_one || h.scale == 1.0) {
                const int ox = round_half_away(pen) + g.x_offset, oy = round_half_away(top) + g.y_offset;
                for (int j = 0; j < g.height; ++j)
                    for (int i = 0; i < g.width; ++i)
                        if (int cov = h.bitmap[j * g.width + i]) blend_text_pixel(cv, ox + i, oy + j, color, factor, cov);
            } else {
                // Rounded up so a partly covered last column is kept: 7 columns at 1.5 are 10.5
                // and become 11. At least one pixel remains however small the scale.
                const int w = std::max(1, static_cast<int>(g.width * h.scale + 0.999));
                const int hh = std::max(1, static_cast<int>(g.height * h.scale + 0.999));
                const int ox = round_half_away(g.x_offset * h.scale + pen);
                const int oy = round_half_away(g.y_offset * h.scale + top);
                for (int j = 0; j < hh; ++j)
                    for (int i = 0; i < w; ++i) {
                        // Maps the centre of a target pixel back into the glyph: at scale 2,
                        // columns 0 and 1 sample at -0.25 and 0.25.
                        int cov = baked_glyph_coverage(h.bitmap, g, (i + 0.5) / h.scale - 0.5, (j + 0.5) / h.scale - 0.5);
                        if (cov > 0) blend_text_pixel(cv, ox + i, oy + j, color, factor, cov);
                    }
            }
        }
        pen += g.advance * h.scale + spacing;
        if (pen >= cv.width) break;
    }
}

}  // namespace ovex::userland::velth

namespace ovex::userland::velth {

// Measures and draws with no letter spacing, so the canvas setting has no effect here. Very narrow
// widths draw nothing at all.
void draw_canvas_text_fit(VelthCanvas& cv, std::string_view text, double x, double y, double max_width,
                          uint32_t color, const std::string& name, int size) {
    if (max_width <= 8) return;
    auto width = [&](std::string_view t) { return std::ceil(measure_canvas_text_metrics(t, name, size, 0).width); };
    if (max_width >= width(text)) {
        draw_canvas_text(cv, text, x, y, color, name, size, 0);
        return;
    }
    const double e = width("...");
    if (max_width <= e + 4) return;
    std::string_view rest = text;
    // Drops one character per round and measures again. If no character fits beside the dots, rest
    // ends up empty and the dots are drawn alone.
    while (!rest.empty()) {
        // Steps back over UTF-8 continuation bytes so that no character is split: from "a" plus a
        // three-byte character, cut moves from 3 to 1.
        size_t cut = rest.size() - 1;
        while (cut > 0 && (static_cast<uint8_t>(rest[cut]) & 0xC0) == 0x80) --cut;
        rest = rest.substr(0, cut);
        if (max_width >= e + width(rest)) break;
    }
    draw_canvas_text(cv, std::string(rest) + "...", x, y, color, name, size, 0);
}

}  // namespace ovex::userland::velth
