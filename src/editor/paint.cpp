/*
 * Draws text and simple shapes into a caller's row-major vector of 32-bit ARGB pixels. Text is
 * taken apart one code point at a time by next_code_point, a glyph is looked up for it, and
 * paint_glyph clips and blends its bitmap before the pen moves on. Measuring goes through the same
 * decoder, so layout code can ask for widths before drawing. PixelTarget ties these functions to
 * one buffer and adds pills, capital labels and panels. The toolbar stores no layout: painting and
 * hit testing each walk the labels again.
 */
#include "editor/paint.h"

#include <algorithm>
#include <cmath>

#include "ui/fonts/baked_fonts.h"
#include "ui/fonts/builtin_fonts.h"

namespace ovex::userland {

namespace {

using velth::BakedFont;
using velth::BakedGlyph;

constexpr std::uint32_t kCommandSign = 0x2318;

// Metrics paired with their pixels, so that baked glyphs and fallback bitmaps go through the same
// painter. With a null bitmap the text loop paints nothing but still moves the pen.
struct Glyph {
    BakedGlyph g{};
    const std::uint8_t* bitmap = nullptr;  // start of this glyph's coverage rows
};

const BakedFont& font_named(const char* name) {
    const BakedFont* f = velth::baked_font_named(name);
    return f ? *f : velth::kBakedFonts[0];
}

// A character outside the font's range becomes a space, so the range has to include the space
// itself or the index would leave the table.
const BakedGlyph& direct_glyph(const BakedFont& f, unsigned char c) {
    if (c < f.first || c >= f.first + f.count) c = ' ';
    return f.glyphs[c - f.first];
}

Glyph atlas_glyph(const BakedFont& f, const BakedGlyph& g) {
    const std::uint8_t* atlas = velth::baked_font_atlas(f);
    return {g, atlas ? atlas + g.atlas_offset : nullptr};
}

// Baked record, then the extra table, then the TrueType font behind the baked
// one, then an ASCII stand-in.
Glyph find_glyph(const BakedFont& f, std::uint32_t cp) {
    if (cp < 128) return atlas_glyph(f, direct_glyph(f, static_cast<unsigned char>(cp)));
    const velth::BakedExtra* end = f.extra + f.extra_count;
    // The extra table has to stay sorted by code point, because the binary search finds the first
    // entry that is not below cp. That entry may be a larger one, hence the equality test that
    // follows.
    const velth::BakedExtra* it = std::lower_bound(
        f.extra, end, cp, [](const velth::BakedExtra& e, std::uint32_t c) { return e.code_point < c; });
    if (it != end && it->code_point == cp) return atlas_glyph(f, it->glyph);
    if (const velth::GlyphBitmap* b = velth::baked_font_fallback_glyph(f, cp)) {
        Glyph out;
        out.g = {0, b->width, b->height, b->x_offset, b->y_offset, b->advance};
        out.bitmap = b->data;
        return out;
    }
    return atlas_glyph(f, direct_glyph(f, static_cast<unsigned char>(fallback_char(cp))));
}

// One step of the UTF-8 walk shared by drawing and measuring: the code point
// at p, or -1 for a byte that is skipped with no advance.
std::int64_t next_code_point(const std::string& s, std::size_t& p) {
    // The index moves before anything is decided, so each call consumes at least one byte and the
    // callers' loops end even on malformed text.
    const auto b = static_cast<unsigned char>(s[p++]);
    if (b < 0x80) return b;
    int more = 0;
    std::uint32_t cp = 0;
    // The high bits of the lead byte tell how many bytes follow, and its low bits start the value.
    // For E2 8C 98 it grows from 0x2 to 0x8C to 0x2318, which is kCommandSign.
    if ((b & 0xE0) == 0xC0) {
        more = 1;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        more = 2;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        more = 3;
        cp = b & 0x07;
    } else {
        return -1;
    }
    for (int i = 0; i < more && p < s.size(); ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(s[p++]) & 0x3F);
    return cp;
}

// Mixes the text colour into one pixel in linear light and returns it fully opaque. c is the
// coverage from 0 to 255: a linear channel of 65535 over black at c = 128 gives 65535 * 128 / 255
// = 32896, which the second table turns back into an sRGB byte.
std::uint32_t blend_linear(std::uint32_t pixel, const std::uint16_t lin[3], int c,
                           const velth::GammaTables& gt) {
    std::uint32_t out = 0xFF000000;
    for (int k = 0; k < 3; ++k) {
        const int shift = 16 - 8 * k;
        const std::uint32_t bg = gt.to_linear[(pixel >> shift) & 0xFF];
        const std::uint32_t v = (lin[k] * static_cast<std::uint32_t>(c) + bg * (255u - c)) / 255u;
        out |= static_cast<std::uint32_t>(gt.to_srgb[std::min<std::uint32_t>(v, 65535)]) << shift;
    }
    return out;
}

// Expects a non-null bitmap with gw coverage bytes per row and a buffer that has passed holds; it
// clips to width and height but does not look at the vector's size.
void paint_glyph(std::vector<std::uint32_t>& pixels, std::int32_t width, std::int32_t height,
                 std::int32_t gx, std::int32_t gy, const Glyph& glyph, std::uint32_t color,
                 const std::uint16_t lin[3], const velth::GammaTables& gt) {
    const std::int32_t gw = glyph.g.width, gh = glyph.g.height;
    for (std::int32_t row = 0; row < gh; ++row) {
        const std::int32_t py = gy + row;
        if (py < 0 || py >= height) continue;
        const std::uint8_t* cov = glyph.bitmap + static_cast<std::size_t>(row) * gw;
        std::uint32_t* line = pixels.data() + static_cast<std::size_t>(py) * width;
        // Clips the columns once per row instead of per pixel. With gx = -3, gw = 8 and width =
        // 100 the loop runs from 3 to 7 and lands on pixels 0 to 4.
        const std::int32_t c0 = std::max(0, -gx), c1 = std::min(gw, width - gx);
        for (std::int32_t col = c0; col < c1; ++col) {
            const int c = gt.coverage_gamma[cov[col]];
            if (c == 0) continue;
            std::uint32_t& px = line[gx + col];
            px = c == 255 ? color : blend_linear(px, lin, c, gt);
        }
    }
}

// The command-key sign, drawn as a fixed 11 x 11 pattern.
void paint_command_sign(std::vector<std::uint32_t>& pixels, std::int32_t width,
                        std::int32_t height, std::int32_t x, std::int32_t y, std::uint32_t color) {
    static const char* const rows[11] = {
        "...........", ".###...###.", ".#.#...#.#.", ".#########.", "...#...#...", "...#...#...",
        "...#...#...", ".#########.", ".#.#...#.#.", ".###...###.", "..........."};
    for (int r = 0; r < 11; ++r)
        for (int c = 0; c < 11; ++c)
            if (rows[r][c] == '#' && x + c >= 0 && x + c < width && y + r >= 0 && y + r < height)
                pixels[static_cast<std::size_t>(y + r) * width + x + c] = color;
}

// The sign tests run first, because a negative size cast to size_t would turn into a huge number.
// A vector larger than needed passes.
bool holds(const std::vector<std::uint32_t>& pixels, std::int32_t width, std::int32_t height) {
    return width > 0 && height > 0 &&
           pixels.size() >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

std::int32_t ascii_advance(const BakedFont& f, unsigned char c) {
    if (c < 32 || c > 126) c = ' ';
    return direct_glyph(f, c).advance;
}

}  // namespace

// The four lookups by name run once, on the first call, and the references are kept. A kind
// outside the enum gets the body font.
const velth::BakedFont& editor_font(EditorFont kind) {
    static const BakedFont& body = font_named("UI");
    static const BakedFont& bold = font_named("UI_BOLD");
    static const BakedFont& small = font_named("UI_SMALL");
    static const BakedFont& mono = font_named("MONO");
    switch (kind) {
        case EditorFont::Bold: return bold;
        case EditorFont::Small: return small;
        case EditorFont::Mono: return mono;
        default: return body;
    }
}

std::int32_t font_line_height(EditorFont kind) {
    switch (kind) {
        case EditorFont::Small: return 15;
        case EditorFont::Mono: return 19;
        default: return 21;
    }
}

// The last resort of find_glyph. Each answer is plain ASCII, so it needs no further fallback, and
// unlisted code points show as a question mark.
char fallback_char(std::uint32_t cp) {
    switch (cp) {
        case 0xA0: return ' ';
        case 0xAB: case 0x2039: case 0x2190: return '<';
        case 0xB7: case 0x2022: case 0x2026: case 0x22C5: return '.';
        case 0xBB: case 0x203A: case 0x2192: return '>';
        case 0x2013: case 0x2014: case 0x2500: return '-';
        case 0x2018: case 0x2019: return '\'';
        case 0x201C: case 0x201D: return '"';
        case 0x2502: case 0x2503: return '|';
        case 0x25B2: case 0x25B4: case 0x25B6: return '^';
        case 0x25BC: case 0x25BE: case 0x2713: case 0x2714: return 'v';
        case 0x2690: case 0x2699: return '*';
        case 0x1F4CE: return '@';
        default: return '?';
    }
}

std::int32_t text_width(const std::string& text, EditorFont kind) {
    const BakedFont& f = editor_font(kind);
    std::int32_t w = 0;
    std::size_t p = 0;
    while (p < text.size()) {
        if (text[p] == '\n') break;
        const std::int64_t cp = next_code_point(text, p);
        if (cp < 0) continue;
        if (cp < 128)
            w += ascii_advance(f, static_cast<unsigned char>(cp));
        else if (cp == kCommandSign)
            w += 14;
        else
            w += find_glyph(f, static_cast<std::uint32_t>(cp)).g.advance;
    }
    return w;
}

// Adds the spacing after each byte and takes the last one off again: three letters 6 wide with
// spacing 1 sum to 21 and give 20. Empty text gives 0. Lowercase is raised first because draw_caps
// paints capitals.
std::int32_t caps_width(const std::string& text, std::int32_t spacing) {
    const BakedFont& f = editor_font(EditorFont::Small);
    std::int32_t sum = 0;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        sum += ascii_advance(f, c) + spacing;
    }
    return sum > spacing ? sum - spacing : 0;
}

std::string fit_text(const std::string& text, std::int32_t max_width, EditorFont kind) {
    if (max_width <= 0) return {};
    if (text_width(text, kind) <= max_width) return text;
    const BakedFont& f = editor_font(kind);
    // Room for the two dots is held back from the start. With advances of 7 and max_width 40, e is
    // 14, so three characters fit (21 + 14 = 35) and a fourth would need 42.
    const std::int32_t e = 2 * ascii_advance(f, '.');
    std::int32_t run = 0;
    std::size_t taken = 0;
    while (taken < text.size()) {
        const std::int32_t a = ascii_advance(f, static_cast<unsigned char>(text[taken]));
        if (run + a + e > max_width) break;
        run += a;
        ++taken;
    }
    if (taken > 0) return text.substr(0, taken) + "..";
    // Not even one character fits beside two dots here, so a single dot is tried before giving up
    // with an empty string.
    return ascii_advance(f, '.') <= max_width ? "." : "";
}

void draw_text_pixels(std::vector<std::uint32_t>& pixels, std::int32_t width, std::int32_t height,
                      std::int32_t x, std::int32_t y, const std::string& text, std::uint32_t color,
                      EditorFont kind) {
    if (!holds(pixels, width, height)) return;
    const BakedFont& f = editor_font(kind);
    const velth::GammaTables& gt = velth::gamma_tables();
    const std::uint16_t lin[3] = {gt.to_linear[(color >> 16) & 0xFF],
                                  gt.to_linear[(color >> 8) & 0xFF], gt.to_linear[color & 0xFF]};
    const std::int32_t line_step = font_line_height(kind) + 1;
    const std::uint8_t* atlas = velth::baked_font_atlas(f);
    std::int32_t pen = x;
    std::size_t p = 0;
    while (p < text.size()) {
        if (text[p] == '\n') {
            ++p;
            pen = x;
            y += line_step;
            continue;
        }
        const std::int64_t cp = next_code_point(text, p);
        if (cp < 0) continue;
        Glyph glyph;
        if (cp < 128) {
            glyph.g = direct_glyph(f, static_cast<unsigned char>(cp));
            glyph.bitmap = atlas ? atlas + glyph.g.atlas_offset : nullptr;
        } else if (cp == kCommandSign) {
            // Centres the 11-pixel sign in the line: Body text is 21 high, so the sign starts 5
            // pixels below y.
            paint_command_sign(pixels, width, height, pen, y + (font_line_height(kind) - 11) / 2,
                               color);
            pen += 15;
            if (pen >= width) return;
            continue;
        } else {
            glyph = find_glyph(f, static_cast<std::uint32_t>(cp));
        }
        if (glyph.g.width && glyph.g.height && glyph.bitmap)
            paint_glyph(pixels, width, height, pen + glyph.g.x_offset, y + glyph.g.y_offset, glyph,
                        color, lin, gt);
        pen += glyph.g.advance;
        if (pen >= width) return;
    }
}

void fill_gradient_pixels(std::vector<std::uint32_t>& pixels, std::int32_t width,
                          std::int32_t height, std::int32_t x, std::int32_t y, std::int32_t w,
                          std::int32_t h, std::uint32_t top, std::uint32_t bottom) {
    if (w < 1 || h < 1 || !holds(pixels, width, height)) return;
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    // Only the loop bounds are clipped. The blend below still counts from the unclipped y, so a
    // gradient partly above the buffer keeps the shades it would have in full view.
    const std::int32_t c0 = std::max(x, 0), c1 = std::min(x + w, width);
    const std::int32_t r0 = std::max(y, 0), r1 = std::min(y + h, height);
    for (std::int32_t r = r0; r < r1; ++r) {
        // t stops short of 1: with h = 4 the rows take 0, 0.25, 0.5 and 0.75, so the bottom colour
        // is approached but not reached.
        const double t = static_cast<double>(r - y) / h;
        double ch[4];
        for (int k = 0; k < 4; ++k) {
            const double a = (top >> (8 * k)) & 0xFF, b = (bottom >> (8 * k)) & 0xFF;
            ch[k] = a + t * (b - a);
        }
        std::uint32_t* line = pixels.data() + static_cast<std::size_t>(r) * width;
        for (std::int32_t c = c0; c < c1; ++c) {
            // The offset lies between 0 and 15/16 and is added before truncation. A channel at
            // 100.5 becomes 101 in the half of the cells whose entry is 8 or more and 100 in the
            // others, which hides banding; a whole value stays as it is.
            const double d = bayer[r & 3][c & 3] / 16.0 - 0.5 + 0.5;
            std::uint32_t v = 0;
            for (int k = 0; k < 4; ++k) {
                const auto n = std::clamp(static_cast<int>(ch[k] + d), 0, 255);
                v |= static_cast<std::uint32_t>(n) << (8 * k);
            }
            line[c] = v;
        }
    }
}

// Also sizes the caller's vector to exactly width * height, so that holds passes afterwards for
// positive sizes. Negative sizes count as 0 and leave the vector empty.
void PixelTarget::clear(std::uint32_t color) {
    const std::size_t n = static_cast<std::size_t>(std::max(width, 0)) *
                          static_cast<std::size_t>(std::max(height, 0));
    if (pixels.size() != n) pixels.resize(n);
    std::fill(pixels.begin(), pixels.end(), color);
}

void PixelTarget::fill_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                            std::uint32_t color) {
    velth::fill_rect_pixels(pixels, width, height, x, y, w, h, color);
}

void PixelTarget::stroke_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                              std::uint32_t color) {
    velth::stroke_rect_pixels(pixels, width, height, x, y, w, h, color);
}

void PixelTarget::fill_round_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                                  std::int32_t radius, std::uint32_t color) {
    if (!holds(pixels, width, height)) return;
    velth::fill_round_rect_pixels(pixels, width, height, x, y, w, h, radius, color);
}

void PixelTarget::stroke_round_rect(std::int32_t x, std::int32_t y, std::int32_t w,
                                    std::int32_t h, std::int32_t radius, std::uint32_t color) {
    if (!holds(pixels, width, height)) return;
    velth::stroke_round_rect_pixels(pixels, width, height, x, y, w, h, radius, color);
}

void PixelTarget::pill(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                       std::uint32_t fill, std::uint32_t outline) {
    // A colour of 0 means leave that part out, so one call can give a plain fill, a bare outline
    // or both. The outline goes last to lie on top of the fill.
    if (fill != 0) fill_round_rect(x, y, w, h, h / 2, fill);
    if (outline != 0) stroke_round_rect(x, y, w, h, h / 2, outline);
}

void PixelTarget::fill_gradient(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                                std::uint32_t top, std::uint32_t bottom) {
    fill_gradient_pixels(pixels, width, height, x, y, w, h, top, bottom);
}

void PixelTarget::draw_text(std::int32_t x, std::int32_t y, const std::string& text,
                            std::uint32_t color, EditorFont kind) {
    draw_text_pixels(pixels, width, height, x, y, text, color, kind);
}

void PixelTarget::draw_caps(std::int32_t x, std::int32_t y, const std::string& text,
                            std::uint32_t color, std::int32_t spacing) {
    std::int32_t pen = x;
    std::size_t p = 0;
    while (p < text.size()) {
        const auto b = static_cast<unsigned char>(text[p]);
        // The lead byte gives the character's length, so it is drawn whole and the spacing falls
        // between characters; 0xE2, for instance, takes three bytes.
        std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (p + n > text.size()) n = 1;
        std::string ch = text.substr(p, n);
        if (n == 1 && b >= 'a' && b <= 'z') ch[0] = static_cast<char>(b - 'a' + 'A');
        draw_text(pen, y, ch, color, EditorFont::Small);
        pen += text_width(ch, EditorFont::Small) + spacing;
        p += n;
    }
}

void PixelTarget::panel(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                        const std::string& title) {
    fill_round_rect(x, y, w, h, 10, 0xFF101010);
    stroke_round_rect(x, y, w, h, 10, 0xFF232323);
    if (!title.empty()) draw_caps(x + 12, y + 9, title, 0xFF8E8E8E, 1);
}

void draw_toolbar(PixelTarget& t, const char* const* labels, std::int32_t count,
                  const char* active, std::int32_t px, std::int32_t py) {
    // toolbar_hit repeats this walk, so the start at 22, the padding of 16, the step of lw + 22
    // and the measuring font have to change in both. With lw = 40 a button spans 22 to 78 and the
    // next starts at 84.
    std::int32_t pen = 22;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string label = labels[i];
        const std::int32_t lw = text_width(label, EditorFont::Body);
        // The first label that would cross the 12-pixel right margin ends the row, even if a
        // later, shorter one would fit.
        if (pen + lw + 16 > t.width - 12) return;
        const bool lit = (pen <= px && px < pen + lw + 16 && 38 <= py && py <= 61) ||
                         (active && label == active);
        t.fill_round_rect(pen, 38, lw + 16, 24, 12, lit ? 0xFF1E1E1E : 0xFF101010);
        t.stroke_round_rect(pen, 38, lw + 16, 24, 12, lit ? 0xFF767676 : 0xFF2A2A2A);
        t.draw_text(pen + 8, 43, label, lit ? 0xFFF4F4F4 : 0xFFB2B2B2, EditorFont::Small);
        pen += lw + 22;
    }
}

std::optional<std::string> toolbar_hit(const char* const* labels, std::int32_t count,
                                       std::int32_t width, std::int32_t x, std::int32_t y) {
    if (y < 38 || y > 62) return std::nullopt;
    std::int32_t pen = 22;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t lw = text_width(labels[i], EditorFont::Body);
        // Stops where draw_toolbar stops, so a button that was not painted for this width cannot
        // be hit.
        if (pen + lw + 16 > width - 12) return std::nullopt;
        if (pen <= x && x <= pen + lw + 16) return std::string(labels[i]);
        pen += lw + 22;
    }
    return std::nullopt;
}

}  // namespace ovex::userland
