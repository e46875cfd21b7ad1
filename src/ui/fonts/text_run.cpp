// Drawing and measuring one line of text with the baked and TrueType
// fonts.
#include "ui/fonts/text_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "hal/thread_exit.h"
#include "ui/fonts/builtin_fonts.h"
#include "ui/fonts/font_cache.h"

namespace ovex::userland::velth {

namespace {

// Walks a line one code point at a time to draw or measure it, stopping at the first newline.
// Utf8Lookahead decodes the bytes, next_code_point merges ligatures that GlyphProbe can find, and
// the loops add kerning, place the glyph and move a fractional pen. draw_text_run uses the key's
// TrueType slot and hands single missing glyphs, or the whole line when there is no slot, to
// draw_text_plain. measure_text_direct repeats the same steps without pixels, so a change to
// advances or ligatures must be made in both. measure_text_width puts a per-thread cache in front
// of it.
int round_half_away(float v) { return static_cast<int>(std::lround(v)); }

struct Utf8Lookahead {
    std::string_view text;
    size_t pos = 0;
    // Three entries are enough for the longest ligatures looked for, ffi and ffl.
    uint32_t wait[3] = {0, 0, 0};
    int waiting = 0;

    void fill() {
        while (waiting < 3 && pos < text.size()) {
            uint8_t b = static_cast<uint8_t>(text[pos++]);
            uint32_t cp;
            int more;
            // The lead byte gives the first bits and the number of bytes to follow; a byte that
            // cannot start a sequence becomes '?'. E2 82 AC starts as 0x02, grows to 0x82 and ends
            // as 0x20AC.
            if (b < 0x80) cp = b, more = 0;
            else if ((b & 0xE0) == 0xC0) cp = b & 0x1F, more = 1;
            else if ((b & 0xF0) == 0xE0) cp = b & 0x0F, more = 2;
            else if ((b & 0xF8) == 0xF0) cp = b & 0x07, more = 3;
            else cp = '?', more = 0;
            for (; more > 0 && pos < text.size(); --more) cp = cp << 6 | (static_cast<uint8_t>(text[pos++]) & 0x3F);
            wait[waiting++] = cp;
        }
    }
    // Drops the n oldest entries and shifts the rest down. The caller must have checked that n are
    // waiting.
    void take(int n) {
        for (int i = n; i < waiting; ++i) wait[i - n] = wait[i];
        waiting -= n;
    }
};

// Tells whether a ligature can be drawn, asking the slot first, then the baked font and its
// fallback. Without this test an "fi" pair could turn into a code point that no font here has.
struct GlyphProbe {
    const BakedFont* font;
    int slot;  // -1: none
    int size;
    bool has(uint32_t cp) const {
        if (slot >= 0 && slot_glyph_bitmap(slot, size, cp, 0)) return true;
        if (font->find_glyph(cp)) return true;
        return baked_font_fallback_glyph(*font, cp) != nullptr;
    }
};

// The next code point after ligatures; false at the end.
bool next_code_point(Utf8Lookahead& in, const web::FontKey& key, const GlyphProbe& probe, uint32_t& out) {
    in.fill();
    if (in.waiting == 0) return false;
    const uint32_t c0 = in.wait[0];
    // Monospaced text keeps its letters apart, since a ligature would take one cell where the
    // reader expects two or three.
    if (!key.mono && c0 == 'f') {
        // The three-letter forms are tried first, or "ffi" would be taken as "ff" and "i". That
        // pairing is still the outcome when the font has the ff ligature but not the ffi one.
        if (in.waiting == 3 && in.wait[1] == 'f' && (in.wait[2] == 'i' || in.wait[2] == 'l')) {
            uint32_t lig = in.wait[2] == 'i' ? 0xFB03 : 0xFB04;
            if (probe.has(lig)) {
                in.take(3);
                out = lig;
                return true;
            }
        }
        if (in.waiting >= 2) {
            uint32_t c1 = in.wait[1];
            uint32_t lig = c1 == 'f' ? 0xFB00 : c1 == 'i' ? 0xFB01 : c1 == 'l' ? 0xFB02 : 0;
            if (lig && probe.has(lig)) {
                in.take(2);
                out = lig;
                return true;
            }
        }
    }
    in.take(1);
    out = c0;
    return true;
}

// Text colours give alpha 0 for opaque; blend_pixel stores a full-coverage
// colour as given, so hand it the opaque form lest solid pixels turn clear.
uint32_t opaque_form(uint32_t color) { return (color >> 24) == 0 ? color | 0xFF000000u : color; }

// Gamma is applied to the coverage before the colour's alpha scales it: a corrected coverage of
// 128 with alpha 128 blends at 64. The clip's right and bottom edges are exclusive.
void put(std::vector<uint32_t>& px, int w, int h, int x, int y, uint32_t color, int alpha, int coverage,
         const ClipRect& clip) {
    int c = font_gamma_table(coverage);
    if (c <= 0) return;
    if (x < clip.x0 || x >= clip.x1 || y < clip.y0 || y >= clip.y1) return;
    blend_pixel(px, w, h, x, y, color, c * alpha / 255);
}

// The reverse of Utf8Lookahead, needed because draw_text_plain takes text rather than a code
// point. U+FB01 becomes EF AC 81.
void encode_utf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) out += static_cast<char>(0xC0 | cp >> 6), out += static_cast<char>(0x80 | (cp & 0x3F));
    else if (cp < 0x10000)
        out += static_cast<char>(0xE0 | cp >> 12), out += static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
            out += static_cast<char>(0x80 | (cp & 0x3F));
    else
        out += static_cast<char>(0xF0 | cp >> 18), out += static_cast<char>(0x80 | (cp >> 12 & 0x3F)),
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
}

// Falls back to the baked glyph's advance, scaled by m, when the slot has none. Drawing and
// measuring both come here, which keeps the pen and the reported width in step.
float glyph_advance(int slot, const BakedChoice& choice, float m, uint32_t cp, const web::FontKey& key) {
    float adv;
    if (slot_advance(slot, key.px, cp, adv)) return adv + key.letter_spacing;
    return find_baked_glyph(*choice.font, cp).glyph.advance * m + key.letter_spacing;
}

}  // namespace

int sample_bilinear(const uint8_t* bm, const BakedGlyph& g, float fx, float fy) {
    // The cast truncates towards zero, so negative values are lowered by one first. An exact -1
    // gives -2 with a fraction of 1, which still yields the sample at -1.
    int ix = fx < 0 ? static_cast<int>(fx - 1) : static_cast<int>(fx);
    int iy = fy < 0 ? static_cast<int>(fy - 1) : static_cast<int>(fy);
    auto at = [&](int x, int y) -> float {
        // Samples outside the glyph count as 0, so scaled edges fade out and no read leaves the
        // bitmap.
        return x < 0 || y < 0 || x >= g.width || y >= g.height ? 0.0f : bm[y * g.width + x];
    };
    float tx = fx - static_cast<float>(ix), ty = fy - static_cast<float>(iy);
    float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
    float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
    int v = round_half_away(top + (bottom - top) * ty);
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

void draw_text_plain(std::vector<uint32_t>& px, int w, int h, int x, int y, std::string_view text, uint32_t color,
                     const web::FontKey& key, const ClipRect& clip) {
    const BakedChoice choice = baked_font_for(key);
    const float g = key.px / static_cast<float>(choice.size);
    // Within 3% of the baked size the bitmap is copied pixel for pixel, which avoids the blur of
    // resampling. The advance is still scaled by g.
    const bool one_to_one = g > 0.97f && g < 1.03f;
    const int alpha = (color >> 24) ? static_cast<int>(color >> 24) : 255;
    color = opaque_form(color);
    float pen = static_cast<float>(x);
    bool have_prev = false;
    uint32_t prev = 0, cp;
    Utf8Lookahead in{text, 0, {0, 0, 0}, 0};
    const GlyphProbe probe{choice.font, -1, 0};
    while (next_code_point(in, key, probe, cp)) {
        if (cp == '\n') break;
        if (have_prev) pen += baked_kerning(prev, cp, key);
        const FoundGlyph f = find_baked_glyph(*choice.font, cp);
        const BakedGlyph& gl = f.glyph;
        if (gl.width && gl.height && f.bitmap) {
            if (one_to_one) {
                const int ox = gl.x_offset + round_half_away(pen), oy = y + gl.y_offset;
                for (int j = 0; j < gl.height; ++j)
                    for (int i = 0; i < gl.width; ++i)
                        put(px, w, h, ox + i, oy + j, color, alpha, f.bitmap[j * gl.width + i], clip);
            } else {
                // Adding 0.999 rounds up, so a partly covered last row is kept: 10 rows at a scale
                // of 1.25 give 12.5 and become 13.
                const int rows = std::max(1, static_cast<int>(gl.height * g + 0.999f));
                const int cols = std::max(1, static_cast<int>(gl.width * g + 0.999f));
                const int left = round_half_away(gl.x_offset * g + pen);
                const int top = y + round_half_away(gl.y_offset * g);
                // The lean is added when italic is wanted and the chosen baked font is upright; a
                // font that is already italic would otherwise lean twice.
                const bool slant = key.italic && !choice.italic;
                // Only the rows and columns that can land in the buffer and
                // the clip are sampled: a glyph of a huge size is mostly
                // outside, and visiting all of it would take hours.
                const std::int64_t y0 = std::max(0, clip.y0), y1 = std::min(h, clip.y1);
                const std::int64_t x0 = std::max(0, clip.x0), x1 = std::min(w, clip.x1);
                // The subtractions are done in 64 bits because top and left can be far outside the
                // buffer, where an int difference could overflow.
                const int r_lo = static_cast<int>(std::clamp<std::int64_t>(y0 - top, 0, rows));
                const int r_hi = static_cast<int>(std::clamp<std::int64_t>(y1 - top, 0, rows));
                for (int r = r_lo; r < r_hi; ++r) {
                    // Rows lean by 0.21 pixel per row above the bottom: with 20 rows the top one
                    // moves 4 pixels and the last one none. The visible columns therefore have to
                    // be worked out again for each row.
                    const int shift = slant ? static_cast<int>((rows - r) * 0.21f) : 0;
                    const std::int64_t at = std::int64_t{left} + shift;
                    const int c_lo = static_cast<int>(std::clamp<std::int64_t>(x0 - at, 0, cols));
                    const int c_hi = static_cast<int>(std::clamp<std::int64_t>(x1 - at, 0, cols));
                    for (int c = c_lo; c < c_hi; ++c) {
                        // Pixel centres map to pixel centres, hence the two halves. At a scale of
                        // 2, column 0 samples at -0.25 and column 1 at 0.25.
                        int v = sample_bilinear(f.bitmap, gl, (c + 0.5f) / g - 0.5f, (r + 0.5f) / g - 0.5f);
                        put(px, w, h, left + c + shift, top + r, color, alpha, v, clip);
                    }
                }
            }
        }
        pen += gl.advance * g + key.letter_spacing;
        prev = cp;
        have_prev = true;
    }
}

void draw_text_run(std::vector<uint32_t>& px, int w, int h, int x, int y, std::string_view text, uint32_t color,
                   const web::FontKey& key, const ClipRect& clip) {
    if (key.px < 1) return;
    int slot;
    if (!key.truetype_slot(slot)) {
        draw_text_plain(px, w, h, x, y, text, color, key, clip);
        return;
    }
    const int alpha = (color >> 24) ? static_cast<int>(color >> 24) : 255;
    const uint32_t solid = opaque_form(color);
    const BakedChoice choice = baked_font_for(key);
    const float m = key.px / static_cast<float>(choice.size);
    VMetrics vm;
    const int shift = (slot_vmetrics(slot, key.px, vm) ? round_half_away(vm.ascent) : 0) -
                      round_half_away(choice.font->ascent * m);
    const int size = round_half_away(key.px);
    float pen = static_cast<float>(x);
    bool have_prev = false;
    uint32_t prev = 0, cp;
    Utf8Lookahead in{text, 0, {0, 0, 0}, 0};
    const GlyphProbe probe{choice.font, slot, static_cast<int>(key.px)};
    while (next_code_point(in, key, probe, cp)) {
        if (cp == '\n') break;
        if (have_prev) pen += slot_kerning(slot, key.px, prev, cp);
        // The pen splits into a whole pixel and a fraction that is rendered into the glyph. floor
        // keeps the fraction in 0 to 1 left of the origin too: -0.25 becomes pixel -1 and 0.75.
        const int ix = static_cast<int>(std::floor(pen));
        const GlyphBitmap* bm = slot_glyph_bitmap(slot, size, cp, pen - static_cast<float>(ix));
        if (!bm) {
            std::string one;
            encode_utf8(cp, one);
            draw_text_plain(px, w, h, ix, y + shift, one, color, key, clip);
        } else if (bm->width && bm->height && bm->data) {
            for (int j = 0; j < bm->height; ++j)
                for (int i = 0; i < bm->width; ++i)
                    put(px, w, h, ix + bm->x_offset + i, y + bm->y_offset + j, solid, alpha,
                        bm->data[j * bm->width + i], clip);
        }
        pen += glyph_advance(slot, choice, m, cp, key);
        prev = cp;
        have_prev = true;
    }
}

int measure_text_direct(std::string_view text, const web::FontKey& key) {
    const BakedChoice choice = baked_font_for(key);
    const float m = key.px / static_cast<float>(choice.size);
    int slot;
    const bool tt = key.truetype_slot(slot);
    // The probe matches the one in draw_text_run, so both choose the same ligatures.
    const GlyphProbe probe{choice.font, tt ? slot : -1, static_cast<int>(key.px)};
    Utf8Lookahead in{text, 0, {0, 0, 0}, 0};
    float sum = 0;
    bool have_prev = false;
    uint32_t prev = 0, cp;
    while (next_code_point(in, key, probe, cp)) {
        if (cp == '\n') break;
        if (tt) {
            if (have_prev) sum += slot_kerning(slot, key.px, prev, cp);
            sum += glyph_advance(slot, choice, m, cp, key);
        } else {
            if (have_prev) sum += baked_kerning(prev, cp, key);
            sum += find_baked_glyph(*choice.font, cp).glyph.advance * m + key.letter_spacing;
        }
        prev = cp;
        have_prev = true;
    }
    // Rounds up, so that the text fits the width: 12.3 gives 13, 12.0 stays 12.
    return static_cast<int>(sum + 0.999f);
}

namespace {
struct WidthCache {
    std::unordered_map<std::string, int> widths;
    // The lookup key is built in this string, which keeps its capacity between calls and saves an
    // allocation on most hits.
    std::string key;
};
}  // namespace

size_t text_width_cache_size() { return hal::thread_owned<WidthCache>().widths.size(); }

int measure_text_width(std::string_view text, const web::FontKey& key) {
    if (key.px < 1) return 0;
    // Long texts are measured afresh and leave no entry, which bounds the size of a cached key.
    if (text.size() > 200) return measure_text_direct(text, key);
    WidthCache& cache = hal::thread_owned<WidthCache>();
    std::unordered_map<std::string, int>& t_width_cache = cache.widths;
    std::string& k = cache.key;
    // Size, spacing and flags take nine bytes in front of the text, so the fixed length rules out
    // two different inputs giving the same key. Any new FontKey field that affects width has to be
    // added here.
    k.assign(reinterpret_cast<const char*>(&key.px), 4);
    k.append(reinterpret_cast<const char*>(&key.letter_spacing), 4);
    // fonts_ready() is part of the key because a width measured before the fonts are ready may
    // differ from one measured after.
    k += static_cast<char>((key.bold ? 1 : 0) | (key.italic ? 2 : 0) | (key.mono ? 4 : 0) | (key.serif ? 8 : 0) |
                           (fonts_ready() ? 16 : 0) | (key.document ? 32 : 0));
    k.append(text);
    if (auto it = t_width_cache.find(k); it != t_width_cache.end()) return it->second;
    // The whole cache is dropped once it passes 40000 entries; no order of use is tracked.
    if (t_width_cache.size() > 40000) t_width_cache.clear();
    int width = measure_text_direct(text, key);
    t_width_cache.emplace(k, width);
    return width;
}

int text_line_height(const web::FontKey& key) {
    if (key.px < 1) return 0;
    int slot;
    VMetrics vm;
    int h;
    if (key.truetype_slot(slot) && slot_vmetrics(slot, key.px, vm))
        h = round_half_away(vm.ascent + vm.descent + vm.line_gap);
    else {
        const BakedChoice c = baked_font_for(key);
        h = round_half_away(c.font->line_height * key.px / static_cast<float>(c.size));
    }
    // Even a tiny font gets 6 pixels, while a size below 1 has already returned 0.
    return std::max(h, 6);
}

}  // namespace ovex::userland::velth
