/*
 * Turns script values into 0xAARRGGBB colours, converts between RGB and HSL, and supplies the
 * lookup tables used for blending. Numbers and strings enter through parse_css_color; a string is
 * tried as hex digits, then as an rgb or rgba form, then against a fixed name list, and the
 * caller's fallback is the answer when nothing fits. The tables sit in one static object that
 * canvas_gamma fills on its first call, using an exponent read during static initialisation. Later
 * calls return the same tables unchanged.
 */
#include "ui/canvas/colors.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hal/number_text.h"

namespace ovex::userland::velth {

double coverage_gamma_exponent(const char* setting) {
    if (!setting) return 1.25;
    double g = ovex::hal::parse_double(setting, nullptr);
    // Written so that NaN fails the test and gets the default as well.
    return (g > 0.2 && g < 4.0) ? g : 1.25;
}

void build_canvas_gamma_tables(CanvasGammaTables& out, double exponent) {
    for (int i = 0; i < 256; ++i)
        out.to_linear[i] = static_cast<uint16_t>(std::round(std::pow(i / 255.0, 2.2) * 65535.0));
    // Linear values below the midpoint threshold of byte j map to j - 1.
    int j = 1;
    // The sweep needs a power only when it moves to the next byte, not for each of the 65536
    // entries. Rounding the threshold up changes no comparison, because v is an integer.
    double threshold = std::ceil(std::pow(0.5 / 255.0, 2.2) * 65535.0);
    for (int v = 0; v < 65536; ++v) {
        // A loop, because one linear step can pass several dark bytes: the first two thresholds
        // are both 1 and the third is 3, so entry 0 maps to 0 and entry 1 straight to 2.
        while (j <= 255 && !(v < threshold)) {
            ++j;
            if (j <= 255) threshold = std::ceil(std::pow((j - 0.5) / 255.0, 2.2) * 65535.0);
        }
        out.to_srgb[v] = static_cast<uint8_t>(j <= 255 ? j - 1 : 255);
    }
    // Zero coverage must stay zero, so that empty glyph pixels are never painted.
    out.coverage_gamma[0] = 0;
    for (int i = 1; i < 256; ++i) {
        // Exponents above 1 thin the edges and those below 1 thicken them. With 1.25, a coverage
        // of 128 becomes 108.
        double c = std::round(std::pow(i / 255.0, exponent) * 255.0);
        out.coverage_gamma[i] = static_cast<uint8_t>(c > 255.0 ? 255.0 : c);
    }
}

namespace {

// The local static reads the environment once and also works if another file's initialiser asks
// for the tables before the constant below is set.
double start_exponent() {
    static const double g = coverage_gamma_exponent(std::getenv("OVEX_FONT_GAMMA"));
    return g;
}

// The setting is read at start-up, before any script can change the
// environment; the tables are built at first use, so a program that never
// draws does not pay for them.
[[maybe_unused]] const double g_start_exponent = start_exponent();

// Static storage keeps more than 64 KB of tables off the stack and alive for the whole run.
CanvasGammaTables* make_process_tables() {
    static CanvasGammaTables tables;
    build_canvas_gamma_tables(tables, start_exponent());
    return &tables;
}

}  // namespace

const CanvasGammaTables& canvas_gamma() {
    // Initialising a local static happens once even when several threads arrive together, so the
    // tables are complete before anyone gets the reference.
    static const CanvasGammaTables* tables = make_process_tables();
    return *tables;
}

namespace {

struct NamedColor {
    const char* name;
    uint32_t color;
};

// Names are in lower case because parse_color_text folds its input before comparing.
constexpr NamedColor kNames[] = {
    {"black", 0xFF000000u},    {"white", 0xFFFFFFFFu},       {"red", 0xFFFF0000u},
    {"green", 0xFF00FF00u},    {"blue", 0xFF0000FFu},        {"yellow", 0xFFFFFF00u},
    {"cyan", 0xFF00FFFFu},     {"aqua", 0xFF00FFFFu},        {"magenta", 0xFFFF00FFu},
    {"fuchsia", 0xFFFF00FFu},  {"gray", 0xFF808080u},        {"grey", 0xFF808080u},
    {"silver", 0xFFC0C0C0u},   {"maroon", 0xFF800000u},      {"olive", 0xFF808000u},
    {"purple", 0xFF800080u},   {"teal", 0xFF008080u},        {"navy", 0xFF000080u},
    {"orange", 0xFFFFA500u},   {"transparent", 0x00000000u}, {"darkgray", 0xFFA9A9A9u},
    {"darkgrey", 0xFFA9A9A9u}, {"lightgray", 0xFFD3D3D3u},   {"lightgrey", 0xFFD3D3D3u},
};

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The subset of sscanf the colour functions use: "%d", "%f", whitespace
// (any run, also none) and literal characters. Answers the number of
// conversions made, as sscanf does.
int scan_pattern(const char* s, const char* pattern, long long* ints, double* real) {
    // n counts all conversions and ni only the integers, so ints needs room for each %d in the
    // pattern.
    int n = 0, ni = 0;
    for (const char* p = pattern; *p; ++p) {
        if (*p == ' ') {
            while (is_c_space(*s)) ++s;
        } else if (*p == '%' && p[1] == 'd') {
            ++p;
            while (is_c_space(*s)) ++s;
            const char* t = s;
            bool neg = false;
            if (*t == '+' || *t == '-') neg = *t++ == '-';
            if (!std::isdigit(static_cast<unsigned char>(*t))) return n;
            unsigned long long v = 0;
            while (std::isdigit(static_cast<unsigned char>(*t))) {
                if (v < (1ull << 62)) v = v * 10 + static_cast<unsigned>(*t - '0');
                ++t;
            }
            ints[ni++] = neg ? -static_cast<long long>(v) : static_cast<long long>(v);
            s = t;
            ++n;
        } else if (*p == '%' && p[1] == 'f') {
            ++p;
            while (is_c_space(*s)) ++s;
            char* end = nullptr;
            double v = ovex::hal::parse_double(s, &end);
            // Nothing was consumed, so there is no number here; real keeps its old value.
            if (end == s) return n;
            *real = v;
            s = end;
            ++n;
        } else {
            // A mismatch after the last conversion still returns the full count, so "rgb(1,2,3"
            // passes without its closing bracket.
            if (*s != *p) return n;
            ++s;
        }
    }
    return n;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

uint32_t alpha_of_fraction(double f) {
    double a = std::trunc(f * 255.0);
    // The negated test also catches NaN, which must not reach the integer conversion. Fractions
    // are cut: 0.5 gives 127.
    if (!(a > 0)) return 0;
    return a >= 255 ? 255u : static_cast<uint32_t>(a);
}

uint32_t parse_color_text(const std::string& raw, uint32_t fallback) {
    size_t b = 0, e = raw.size();
    while (b < e && (raw[b] == ' ' || raw[b] == '\t')) ++b;
    while (e > b && (raw[e - 1] == ' ' || raw[e - 1] == '\t')) --e;
    if (b == e) return fallback;
    std::string t = raw.substr(b, e - b);
    if (t[0] == '#') {
        uint32_t d[8];
        size_t n = t.size() - 1;
        // Checked before the loop, because d has room for eight digits.
        if (n > 8) return fallback;
        for (size_t i = 0; i < n; ++i) {
            int h = hex_digit(t[i + 1]);
            if (h < 0) return fallback;
            d[i] = static_cast<uint32_t>(h);
        }
        switch (n) {
            case 3:
                // Times 17 doubles a hex digit: A is 10 and gives 170, which is 0xAA.
                return 0xFF000000u | (d[0] * 17) << 16 | (d[1] * 17) << 8 | d[2] * 17;
            case 4:
                return (d[3] * 17) << 24 | (d[0] * 17) << 16 | (d[1] * 17) << 8 | d[2] * 17;
            case 6:
                return 0xFF000000u | d[0] << 20 | d[1] << 16 | d[2] << 12 | d[3] << 8 | d[4] << 4 |
                       d[5];
            case 8:
                // Alpha comes last in the text but goes into the top byte: #11223380 gives
                // 0x80112233.
                return (d[6] << 4 | d[7]) << 24 | d[0] << 20 | d[1] << 16 | d[2] << 12 | d[3] << 8 |
                       d[4] << 4 | d[5];
            default:
                return fallback;
        }
    }
    long long v[3] = {0, 0, 0};
    double alpha = 0;
    auto low8 = [](long long x) { return static_cast<uint32_t>(static_cast<uint64_t>(x) & 0xFF); };
    if (t.compare(0, 4, "rgb(") == 0) {
        // %d skips blanks in front of a number, so the first pattern already reads "rgb(1, 2, 3)".
        // The second adds blanks before the commas and fills v again from the start.
        if (scan_pattern(t.c_str(), "rgb(%d,%d,%d)", v, &alpha) < 3 &&
            scan_pattern(t.c_str(), "rgb(%d , %d , %d)", v, &alpha) < 3)
            return fallback;
        return 0xFF000000u | low8(v[0]) << 16 | low8(v[1]) << 8 | low8(v[2]);
    }
    if (t.compare(0, 5, "rgba(") == 0) {
        if (scan_pattern(t.c_str(), "rgba(%d,%d,%d,%f)", v, &alpha) < 4 &&
            scan_pattern(t.c_str(), "rgba(%d , %d , %d , %f)", v, &alpha) < 4)
            return fallback;
        return alpha_of_fraction(alpha) << 24 | low8(v[0]) << 16 | low8(v[1]) << 8 | low8(v[2]);
    }
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const NamedColor& n : kNames)
        if (t == n.name) return n.color;
    return fallback;
}

// Lets scripts write 0x336699 and get 0xFF336699. Plain 0 is left alone, so it stays fully
// transparent.
uint32_t opaque_if_bare(uint32_t c) {
    return (c >> 24) == 0 && c != 0 ? c | 0xFF000000u : c;
}

uint8_t channel_byte(double v) {
    double x = v * 255.0;
    if (!(x > 0)) return 0;
    if (x >= 255) return 255;
    return static_cast<uint8_t>(x);
}

}  // namespace

uint32_t parse_css_color(const Value& v, uint32_t fallback) {
    switch (v.tag) {
        case ValueTag::Int:
            // Going through the unsigned 64-bit type keeps the low 32 bits of a negative number
            // too: -1 becomes opaque white.
            return opaque_if_bare(static_cast<uint32_t>(static_cast<uint64_t>(v.as_int())));
        case ValueTag::Real:
            return opaque_if_bare(static_cast<uint32_t>(static_cast<uint64_t>(v.to_int())));
        case ValueTag::String:
            return parse_color_text(v.as_string(), fallback);
        default:
            return fallback;
    }
}

Rgb8 hsl_to_rgb(double hue, double saturation, double lightness) {
    double h = std::fmod(hue, 360.0);
    // fmod keeps the sign of its input, so -30 has to be lifted to 330.
    if (h < 0) h += 360.0;
    // Exactly 1 counts as the full fraction, not as one percent.
    double s = saturation > 1 ? saturation / 100.0 : saturation;
    double l = lightness > 1 ? lightness / 100.0 : lightness;
    s = s < 0 ? 0 : (s > 1 ? 1 : s);
    l = l < 0 ? 0 : (l > 1 ? 1 : l);
    // c is the spread between the strongest and weakest channel, x the middle channel and m the
    // amount added to all three. Hue 120 with saturation 1 and lightness 0.5 gives c 1, x 0 and m
    // 0, so pure green.
    double c = (1 - std::fabs(2 * l - 1)) * s;
    double hh = h / 60.0;
    double x = c * (1 - std::fabs(std::fmod(hh, 2.0) - 1));
    double m = l - c / 2;
    double r = 0, g = 0, b = 0;
    if (hh >= 0 && hh < 1)
        r = c, g = x;
    else if (hh >= 1 && hh < 2)
        r = x, g = c;
    else if (hh >= 2 && hh < 3)
        g = c, b = x;
    else if (hh >= 3 && hh < 4)
        g = x, b = c;
    else if (hh >= 4 && hh < 5)
        r = x, b = c;
    else if (hh >= 5 && hh < 6)
        r = c, b = x;
    return Rgb8{channel_byte(r + m), channel_byte(g + m), channel_byte(b + m)};
}

Hsl rgb_to_hsl(uint8_t rb, uint8_t gb, uint8_t bb) {
    double r = rb / 255.0, g = gb / 255.0, b = bb / 255.0;
    double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
    Hsl out;
    out.l = (mx + mn) / 2;
    double d = mx - mn;
    // Greys have no hue. They return with h and s at 0, before the divisions by d and by the sums
    // that reach zero for black and white.
    if (d < 0.000001) return out;
    out.s = out.l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
    // mx is a copy of one of the channels, so exact comparison works. The added 6 keeps the hue
    // from going negative: 255, 0, 51 gives -0.2 + 6, which is 348 degrees.
    if (mx == r)
        out.h = 60 * ((g - b) / d + (g < b ? 6 : 0));
    else if (mx == g)
        out.h = 60 * ((b - r) / d + 2);
    else
        out.h = 60 * ((r - g) / d + 4);
    return out;
}

// Uses the piecewise sRGB curve, not the 2.2 power of the blend tables. The weights add up to 1,
// so white gives 1 and black 0.
double relative_luminance(uint32_t color) {
    auto lin = [](uint32_t byte) {
        double c = byte / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(color >> 16 & 0xFF) + 0.7152 * lin(color >> 8 & 0xFF) +
           0.0722 * lin(color & 0xFF);
}

}  // namespace ovex::userland::velth
