// Registering the compiled-in fonts, the gamma tables and the pixel
// primitives under text and widget drawing.
#include "ui/fonts/builtin_fonts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "ui/fonts/builtin_blobs.h"
#include "ui/fonts/font_cache.h"

namespace ovex::userland::velth {

// Registers the embedded fonts with the font cache and provides the gamma tables and pixel writers
// used for drawing. ensure_builtin_fonts runs the registration once per process and raises the
// ready flag on success. Antialiased pixels pass through blend_pixel, which checks bounds, to
// blend_coverage, which mixes colours in linear light using tables built on first use. Rectangles
// overwrite pixels directly, while rounded boxes combine such fills for their straight parts with
// blended pixels for their corners.
const BuiltinFontInfo kBuiltinFonts[9] = {
    {"Inter-Regular.ttf", 0, "inter"},
    {"Inter-Medium.ttf", -1, "inter_medium"},
    {"Inter-SemiBold.ttf", 1, "inter_semibold"},
    {"InterDisplay-SemiBold.ttf", -1, "inter_display"},
    {"JetBrainsMono-Regular.ttf", 4, "jetbrains_mono"},
    {"LiberationSans-Regular.ttf", 6, "liberation_sans"},
    {"LiberationSans-Bold.ttf", 7, "liberation_sans_bold"},
    {"LiberationSans-Italic.ttf", 8, "liberation_sans_italic"},
    {"LiberationSans-BoldItalic.ttf", 9, "liberation_sans_bold_italic"},
};

namespace {
std::atomic<bool> g_fonts_ready{false};
}

// Blobs and font infos are paired by index, so both arrays must keep the same order. A failure
// does not stop the loops; the remaining fonts are still registered and the result reports false.
bool register_builtin_fonts() {
    bool ok = true;
    for (int i = 0; i < 9; ++i) {
        const BuiltinBlob& b = kBuiltinBlobs[i];
        if (kBuiltinFonts[i].slot >= 0)
            ok &= register_slot_font(b.bytes, b.compressed, b.inflated, kBuiltinFonts[i].file_name,
                                     kBuiltinFonts[i].slot);
    }
    // Named ids follow the order of registration, so this loop's order decides them. Both loops
    // pass file_name, the name under which the cache looks for an already parsed font, so a slot
    // and a key name can share one parse.
    for (int i = 0; i < 9; ++i) {
        const BuiltinBlob& b = kBuiltinBlobs[i];
        ok &= register_named_font(b.bytes, b.compressed, b.inflated, kBuiltinFonts[i].key_name,
                                  kBuiltinFonts[i].file_name) >= 0;
    }
    return ok;
}

// The static initialiser runs once even when threads arrive together, and the others wait for it.
// A failed result is kept as well, so later calls do not try again.
bool ensure_builtin_fonts() {
    static const bool ok = [] {
        bool r = register_builtin_fonts();
        if (r) g_fonts_ready.exchange(true);
        return r;
    }();
    return ok;
}

// Only reads the flag and never starts the registration.
bool fonts_ready() { return g_fonts_ready.load(); }

// strtod gives 0 when no number is found and ignores trailing text, so "abc" ends up as 1.25 and
// "1.8x" as 1.8. A NaN fails both comparisons and also gives 1.25.
double parse_font_gamma(const char* text) {
    double g = text ? std::strtod(text, nullptr) : 0;
    return g > 0.2 && g < 4 ? g : 1.25;
}

double font_gamma_exponent() {
    static const double g = parse_font_gamma(std::getenv("OVEX_FONT_GAMMA"));
    return g;
}

namespace {

GammaTables build_gamma() {
    GammaTables t{};
    for (int i = 0; i < 256; ++i) t.to_linear[i] = static_cast<uint16_t>(std::lround(std::pow(i / 255.0, 2.2) * 65535));
    int from = 0;
    // Inverts the 2.2 curve by thresholds: th is the first linear value that belongs to level j,
    // taken at the midpoint between levels j-1 and j. Linear 0 maps to 0, 1 and 2 map to 2, and 3
    // to 5 map to 3. Level 1 gets no entry because the thresholds for 1 and 2 both round up to 1.
    for (int j = 1; j <= 255; ++j) {
        double v = std::ceil(std::pow((j - 0.5) / 255.0, 2.2) * 65535);
        int th = static_cast<int>(std::clamp(v, 0.0, 65536.0));
        for (int k = from; k < th; ++k) t.to_srgb[k] = static_cast<uint8_t>(j - 1);
        from = std::max(from, th);
    }
    // Everything from the last threshold upwards is full brightness, which leaves no entry unset.
    for (int k = from; k < 65536; ++k) t.to_srgb[k] = 255;
    const double g = font_gamma_exponent();
    t.coverage_gamma[0] = 0;
    // An exponent above 1 thins partial coverage: with 1.25, 128 becomes 108, while 255 stays 255.
    for (int i = 1; i < 256; ++i)
        t.coverage_gamma[i] = static_cast<uint8_t>(std::min(255l, std::lround(std::pow(i / 255.0, g) * 255)));
    return t;
}

// The setting is read at start-up, before any script can change the
// environment; the tables are built at first use, so a program that never
// draws does not pay for them.
[[maybe_unused]] const double g_gamma_exponent_at_start = font_gamma_exponent();

}  // namespace

const GammaTables& gamma_tables() {
    // Allocated once and never freed, so the reference stays usable even while other static
    // objects are being destroyed at exit.
    static const GammaTables* t = new GammaTables(build_gamma());
    return *t;
}

// Keeps a small table of its own, so a caller that needs only this curve does not build the
// 65536-entry one. Just the low eight bits of coverage select the entry.
uint8_t font_gamma_table(int coverage) {
    static const auto table = [] {
        std::array<uint8_t, 256> a{};
        const double g = font_gamma_exponent();
        for (int i = 0; i < 256; ++i) a[i] = static_cast<uint8_t>(static_cast<int>(std::pow(i / 255.0, g) * 255 + 0.5));
        return a;
    }();
    return table[static_cast<size_t>(coverage & 0xFF)];
}

// Expects c to be non-negative, which blend_pixel ensures. Full coverage stores the colour as
// given, top byte included; partial coverage sets the top byte to 0xFF. White over black at 128
// gives the linear value 32896, which reads back as 186 rather than 128.
void blend_coverage(uint32_t& pixel, uint32_t color, int c) {
    if (c >= 255) {
        pixel = color;
        return;
    }
    const GammaTables& t = gamma_tables();
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t d = t.to_linear[(pixel >> shift) & 0xFF], s = t.to_linear[(color >> shift) & 0xFF];
        uint32_t v = (d * static_cast<uint32_t>(255 - c) + static_cast<uint32_t>(c) * s) / 255;
        out |= static_cast<uint32_t>(t.to_srgb[std::min<uint32_t>(v, 65535)]) << shift;
    }
    pixel = out;
}

void blend_pixel(std::vector<uint32_t>& pixels, int width, int height, int x, int y, uint32_t color,
                 int coverage) {
    // x is tested against the width before the index is formed, because a column past the edge
    // would otherwise land in the next row.
    if (coverage <= 0 || x < 0 || y < 0 || x >= width || y >= height) return;
    size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
    // The buffer may be smaller than width times height claims.
    if (i >= pixels.size()) return;
    blend_coverage(pixels[i], color, coverage);
}

void fill_rect_pixels(std::vector<uint32_t>& pixels, int width, int height, int x, int y, int w, int h,
                      uint32_t color) {
    if (w <= 0 || h <= 0 || width <= 0 || height <= 0) return;
    // Clips the box to the canvas: x = -3 with w = 5 leaves columns 0 and 1.
    long x0 = std::max(0l, static_cast<long>(x)), y0 = std::max(0l, static_cast<long>(y));
    long x1 = std::min(static_cast<long>(width), static_cast<long>(x) + w);
    long y1 = std::min(static_cast<long>(height), static_cast<long>(y) + h);
    if (x0 >= x1 || y0 >= y1) return;
    // A buffer too small for the canvas gets nothing drawn, which keeps the row iterators below in
    // range.
    if (pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) return;
    for (long r = y0; r < y1; ++r) {
        auto row = pixels.begin() + r * width;
        std::fill(row + x0, row + x1, color);
    }
}

// The four lines lie inside the box and share its corner pixels. That is harmless because fills
// overwrite instead of blending.
void stroke_rect_pixels(std::vector<uint32_t>& pixels, int width, int height, int x, int y, int w, int h,
                        uint32_t color) {
    fill_rect_pixels(pixels, width, height, x, y, w, 1, color);
    fill_rect_pixels(pixels, width, height, x, y + h - 1, w, 1, color);
    fill_rect_pixels(pixels, width, height, x, y, 1, h, color);
    fill_rect_pixels(pixels, width, height, x + w - 1, y, 1, h, color);
}

namespace {

// Sides and corners go through 64-bit sums, as a box far off the canvas may
// sit near the ends of int. Corner loops walk only the part on the canvas:
// a radius of a billion must not cost a billion squared steps.
void fill_clipped(std::vector<uint32_t>& px, int width, int height, long long x, long long y, long long w,
                  long long h, uint32_t color) {
    const long long x0 = std::max(x, 0ll), y0 = std::max(y, 0ll);
    const long long x1 = std::min(x + w, static_cast<long long>(width));
    const long long y1 = std::min(y + h, static_cast<long long>(height));
    // An empty or negative width or height also ends here, so round_rect can pass strips that a
    // large radius has shrunk to nothing.
    if (x0 >= x1 || y0 >= y1) return;
    fill_rect_pixels(px, width, height, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                     static_cast<int>(y1 - y0), color);
}

void round_rect(std::vector<uint32_t>& px, int width, int height, int x, int y, int w, int h, int radius,
                uint32_t color, bool outline) {
    if (w <= 0 || h <= 0) return;
    // A negative radius counts as 0, and a large one shrinks to half the shorter side: a 10 by 6
    // box with radius 8 goes to 5, then to 3.
    long long r = std::max(radius, 0);
    if (w < 2 * r) r = w / 2;
    if (h < 2 * r) r = h / 2;
    const long long X = x, Y = y, W = w, H = h;
    // The straight parts stop where the r by r corner squares begin. In the filled case the strips
    // and squares cover the box without overlap, so no corner pixel is blended over an earlier
    // fill.
    if (outline) {
        fill_clipped(px, width, height, X + r, Y, W - 2 * r, 1, color);
        fill_clipped(px, width, height, X + r, Y + H - 1, W - 2 * r, 1, color);
        fill_clipped(px, width, height, X, Y + r, 1, H - 2 * r, color);
        fill_clipped(px, width, height, X + W - 1, Y + r, 1, H - 2 * r, color);
    } else {
        fill_clipped(px, width, height, X + r, Y, W - 2 * r, H, color);
        fill_clipped(px, width, height, X, Y + r, r, H - 2 * r, color);
        fill_clipped(px, width, height, X + W - r, Y + r, r, H - 2 * r, color);
    }
    if (r == 0) return;
    // Each corner: the square it covers, then the centre of its arc.
    const long long corners[4][4] = {{X, Y, X + r, Y + r},
                                     {X + W - r, Y, X + W - r, Y + r},
                                     {X, Y + H - r, X + r, Y + H - r},
                                     {X + W - r, Y + H - r, X + W - r, Y + H - r}};
    for (const auto& c : corners) {
        const long long qx0 = std::max(c[0], 0ll), qx1 = std::min(c[0] + r, static_cast<long long>(width));
        const long long py0 = std::max(c[1], 0ll), py1 = std::min(c[1] + r, static_cast<long long>(height));
        for (long long py = py0; py < py1; ++py)
            for (long long qx = qx0; qx < qx1; ++qx) {
                // Measures from the pixel's centre to the arc's centre. With r = 4, the outermost
                // corner pixel lies at 4.95 and is skipped; the one beside it lies at 4.30, which
                // gives about 0.20 and a coverage of 51. In outline mode coverage peaks at
                // distance r - 0.5, the middle of a one-pixel line.
                double d = std::hypot(static_cast<double>(qx - c[2]) + 0.5, static_cast<double>(py - c[3]) + 0.5);
                double a = outline ? 1 - std::fabs(d - (static_cast<double>(r) - 0.5))
                                   : static_cast<double>(r) + 0.5 - d;
                if (a <= 0) continue;
                int cov = static_cast<int>(std::min(a, 1.0) * 255 + 0.5);
                blend_pixel(px, width, height, static_cast<int>(qx), static_cast<int>(py), color, cov);
            }
    }
}

}  // namespace

void fill_round_rect_pixels(std::vector<uint32_t>& pixels, int width, int height, int x, int y, int w, int h,
                            int radius, uint32_t color) {
    round_rect(pixels, width, height, x, y, w, h, radius, color, false);
}

void stroke_round_rect_pixels(std::vector<uint32_t>& pixels, int width, int height, int x, int y, int w,
                              int h, int radius, uint32_t color) {
    round_rect(pixels, width, height, x, y, w, h, radius, color, true);
}

}  // namespace ovex::userland::velth
