/*
 * Turns colour text into a packed 32-bit value with alpha in the top byte. Text is trimmed and
 * lowered once, then sent by its prefix to a hex, rgb, hsl, light-dark or general function parser,
 * and last to the name table. light-dark() and color-mix() come back to the same entry for their
 * inner colours, carrying a Nesting that bounds the recursion. Lab-like forms go through linear
 * sRGB and are gamma-encoded and clamped only when packed. A failed parse leaves the caller's
 * colour unchanged.
 */
#include "docs/css/color.h"

#include <cmath>
#include <string>
#include <vector>

#include "docs/css/css_text.h"
#include "docs/css/length.h"
#include "hal/number_text.h"

namespace ovex::userland::web {

namespace {

struct NamedColor {
    const char* name;
    uint32_t argb;
};

// Searched in order with an exact comparison against lowered text, so a new entry must be spelled
// in lower case.
constexpr NamedColor kNamed[] = {
    {"black", 0xFF000000},        {"white", 0xFFFFFFFF},          {"red", 0xFFFF0000},
    {"lime", 0xFF00FF00},         {"blue", 0xFF0000FF},           {"yellow", 0xFFFFFF00},
    {"cyan", 0xFF00FFFF},         {"aqua", 0xFF00FFFF},           {"magenta", 0xFFFF00FF},
    {"fuchsia", 0xFFFF00FF},      {"silver", 0xFFC0C0C0},         {"gray", 0xFF808080},
    {"grey", 0xFF808080},         {"maroon", 0xFF800000},         {"olive", 0xFF808000},
    {"green", 0xFF008000},        {"purple", 0xFF800080},         {"teal", 0xFF008080},
    {"navy", 0xFF000080},         {"orange", 0xFFFFA500},         {"gold", 0xFFFFD700},
    {"pink", 0xFFFFC0CB},         {"brown", 0xFFA52A2A},          {"beige", 0xFFF5F5DC},
    {"ivory", 0xFFFFFFF0},        {"khaki", 0xFFF0E68C},          {"salmon", 0xFFFA8072},
    {"crimson", 0xFFDC143C},      {"indigo", 0xFF4B0082},         {"violet", 0xFFEE82EE},
    {"orchid", 0xFFDA70D6},       {"plum", 0xFFDDA0DD},           {"tan", 0xFFD2B48C},
    {"coral", 0xFFFF7F50},        {"tomato", 0xFFFF6347},         {"turquoise", 0xFF40E0D0},
    {"skyblue", 0xFF87CEEB},      {"steelblue", 0xFF4682B4},      {"royalblue", 0xFF4169E1},
    {"dodgerblue", 0xFF1E90FF},   {"deepskyblue", 0xFF00BFFF},    {"cornflowerblue", 0xFF6495ED},
    {"midnightblue", 0xFF191970}, {"slateblue", 0xFF6A5ACD},      {"slategray", 0xFF708090},
    {"slategrey", 0xFF708090},    {"lightgray", 0xFFD3D3D3},      {"lightgrey", 0xFFD3D3D3},
    {"darkgray", 0xFFA9A9A9},     {"darkgrey", 0xFFA9A9A9},       {"dimgray", 0xFF696969},
    {"dimgrey", 0xFF696969},      {"whitesmoke", 0xFFF5F5F5},     {"gainsboro", 0xFFDCDCDC},
    {"seagreen", 0xFF2E8B57},     {"forestgreen", 0xFF228B22},    {"limegreen", 0xFF32CD32},
    {"darkgreen", 0xFF006400},    {"lightgreen", 0xFF90EE90},     {"darkred", 0xFF8B0000},
    {"firebrick", 0xFFB22222},    {"darkorange", 0xFFFF8C00},     {"goldenrod", 0xFFDAA520},
    {"chocolate", 0xFFD2691E},    {"sienna", 0xFFA0522D},         {"peru", 0xFFCD853F},
    {"lavender", 0xFFE6E6FA},     {"linen", 0xFFFAF0E6},          {"snow", 0xFFFFFAFA},
    {"azure", 0xFFF0FFFF},        {"aliceblue", 0xFFF0F8FF},      {"transparent", 0x00000000},
    {"lightblue", 0xFFADD8E6},    {"lightyellow", 0xFFFFFFE0},    {"lightpink", 0xFFFFB6C1},
    {"darkblue", 0xFF00008B},     {"rebeccapurple", 0xFF663399},
};

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A 0..255 channel to a byte: half away from zero, then clamped.
uint32_t to_byte(float c) {
    // The cast below truncates, so half is added first: a 50% channel is 127.5 and becomes 128.
    const float r = c < 0 ? c - 0.5f : c + 0.5f;
    if (!(r > 0)) return 0;  // NaN too
    if (r >= 255) return 255;
    return static_cast<uint32_t>(static_cast<int32_t>(r));
}

// A 0..1 channel to a byte: clamped, scaled, half up.
uint32_t unit_byte(float c) {
    // Written as a negated test so that NaN also becomes 0 before the cast.
    if (!(c > 0)) c = 0;
    if (c > 1) c = 1;
    return static_cast<uint32_t>(c * 255.0f + 0.5f);
}

// The caller keeps each channel within 0..255; a larger one would spill into its neighbour.
uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// Position of the first comma outside parentheses, so the commas in "rgb(1, 2, 3), red" before the
// closing one are passed over.
size_t top_level_comma(std::string_view s) {
    int level = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '(') ++level;
        else if (s[i] == ')') --level;
        else if (s[i] == ',' && level == 0) return i;
    }
    return std::string_view::npos;
}

// Splits at commas outside parentheses: "in srgb, rgb(1, 2, 3), red" gives three parts. There is
// at least one part, empty parts are kept, and the views point into s, which must outlive them.
std::vector<std::string_view> split_top_level(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t from = 0;
    int level = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '(') ++level;
        else if (s[i] == ')') --level;
        else if (s[i] == ',' && level == 0) {
            parts.push_back(s.substr(from, i - from));
            from = i + 1;
        }
    }
    parts.push_back(s.substr(from));
    return parts;
}

// Lower case only, since parse_color_at has already lowered the text.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Takes the digits after '#', in 3, 4, 6 or 8 places. Alpha is written last in the text but packed
// first, and is 255 when absent.
bool parse_hex(std::string_view h, uint32_t& out) {
    const size_t n = h.size();
    if (n != 3 && n != 4 && n != 6 && n != 8) return false;
    uint32_t d[8];
    for (size_t i = 0; i < n; ++i) {
        const int v = hex_digit(h[i]);
        if (v < 0) return false;
        d[i] = static_cast<uint32_t>(v);
    }
    if (n <= 4) {
        // Multiplying by 17 doubles a digit: 8 becomes 136, which is 0x88, so "f80" reads as
        // "ff8800".
        out = argb(n == 4 ? d[3] * 17 : 255, d[0] * 17, d[1] * 17, d[2] * 17);
    } else {
        out = argb(n == 8 ? d[6] << 4 | d[7] : 255, d[0] << 4 | d[1], d[2] << 4 | d[3], d[4] << 4 | d[5]);
    }
    return true;
}

// Up to four numbers after the first '(' of rgb() or hsl(); `pct` marks
// those written with '%'. hsl skips "deg" after its hue.
int read_channels(std::string_view s, float (&v)[4], bool (&pct)[4], bool hue_deg) {
    // Returns the count read, or -1 without a parenthesis or on a malformed number. Spaces, commas
    // and slashes separate alike, so the old and new notations share this loop. Entries past the
    // count keep the caller's defaults.
    size_t p = s.find('(');
    if (p == std::string_view::npos) return -1;
    ++p;
    int count = 0;
    while (count < 4) {
        while (p < s.size() && (css_space(s[p]) || s[p] == ',' || s[p] == '/')) ++p;
        if (p >= s.size() || s[p] == ')') break;
        if (!parse_css_number(s, p, v[count])) return -1;
        pct[count] = p < s.size() && s[p] == '%';
        if (pct[count]) ++p;
        if (hue_deg && count == 0 && s.substr(p, 3) == "deg") p += 3;
        ++count;
    }
    return count;
}

// Colour channels run 0..255 and alpha 0..1, so percentages are brought to those ranges first. The
// default alpha of 1 stands when only three values are given; a fourth of 0.5 gives 127.5 and
// packs as 128.
bool parse_rgb(std::string_view s, uint32_t& out) {
    float v[4] = {0, 0, 0, 1};
    bool pct[4] = {};
    const int n = read_channels(s, v, pct, false);
    if (n < 3) return false;
    for (int i = 0; i < 3; ++i)
        if (pct[i]) v[i] = v[i] * 255.0f / 100.0f;
    if (n == 4 && pct[3]) v[3] /= 100.0f;
    out = argb(to_byte(v[3] * 255.0f), to_byte(v[0]), to_byte(v[1]), to_byte(v[2]));
    return true;
}

bool parse_hsl(std::string_view s, uint32_t& out) {
    float v[4] = {0, 0, 0, 1};
    bool pct[4] = {};
    const int n = read_channels(s, v, pct, true);
    if (n < 3) return false;
    // Without '%' a saturation or lightness is taken as a fraction of 1.
    float sat = pct[1] ? v[1] / 100.0f : v[1];
    float light = pct[2] ? v[2] / 100.0f : v[2];
    float alpha = n == 4 && pct[3] ? v[3] / 100.0f : v[3];
    float h = v[0] / 360.0f;
    // Dropping whole turns keeps the sign, so a hue of -90 is -0.25 here and the next step makes
    // it 0.75.
    h -= std::trunc(h);
    if (h < 0) h += 1;
    sat = sat < 0 ? 0 : sat > 1 ? 1 : sat;
    light = light < 0 ? 0 : light > 1 ? 1 : light;
    float r = light, g = light, b = light;
    // With almost no saturation the colour stays the grey set above. Otherwise p and q are the
    // lowest and highest channel values. For hsl(120, 100%, 25%) q is 0.5 and p is 0; green lands
    // on the plateau at q and packs as 128, while red and blue come out as 0.
    if (sat > 0.0001f) {
        const float q = light < 0.5f ? light * (1 + sat) : light + sat - light * sat;
        const float p = 2 * light - q;
        r = hue_to_rgb(p, q, h + 1.0f / 3.0f);
        g = hue_to_rgb(p, q, h);
        b = hue_to_rgb(p, q, h - 1.0f / 3.0f);
    }
    alpha = alpha < 0 ? 0 : alpha > 1 ? 1 : alpha;
    out = argb(to_byte(alpha * 255.0f), to_byte(r * 255.0f), to_byte(g * 255.0f), to_byte(b * 255.0f));
    return true;
}

// How deep colours nest, and whether some part went past the bound: then
// the whole text is no colour, whatever fallback light-dark() would take.
struct Nesting {
    int depth = 0;
    bool too_deep = false;
    // The child starts with a clear flag; nested_color carries a set one back up.
    Nesting inner() const { return {depth + 1, false}; }
};

bool parse_color_at(std::string_view text, uint32_t& out, Nesting& n);
bool color_function_at(std::string_view text, uint32_t& out, Nesting& n);

// A nested colour; a too-deep one marks its parent too.
bool nested_color(std::string_view text, uint32_t& out, Nesting& parent) {
    // out may be written even when this returns false, so callers pass scratch storage rather than
    // the final result.
    Nesting n = parent.inner();
    const bool ok = parse_color_at(text, out, n);
    if (n.too_deep) parent.too_deep = true;
    return ok && !n.too_deep;
}

bool parse_light_dark(std::string_view s, uint32_t& out, Nesting& n) {
    // Eleven bytes of "light-dark(" and the closing parenthesis are cut off; parse_color_at has
    // checked both, so the text has at least 12 bytes.
    const std::string_view inner = s.substr(11, s.size() - 12);
    const size_t comma = top_level_comma(inner);
    if (comma == std::string_view::npos) return false;
    // The environment is always dark, so the second colour wins when it reads.
    uint32_t c = 0;
    // The first colour is tried only when the second is unreadable for a reason other than depth.
    // Without the too_deep test, an overly nested second colour would quietly yield the first.
    if (nested_color(inner.substr(comma + 1), c, n) || (!n.too_deep && nested_color(inner.substr(0, comma), c, n))) {
        out = c;
        return true;
    }
    return false;
}

bool parse_color_at(std::string_view raw, uint32_t& out, Nesting& n) {
    // Tested before any work, so hostile or accidental nesting ends here instead of exhausting the
    // stack.
    if (n.depth > kMaxColorNesting) {
        n.too_deep = true;
        return false;
    }
    // s and all the views cut from it point into this string, so it has to live until the parse
    // returns.
    const std::string lowered = css_lower(css_trim(raw));
    const std::string_view s = lowered;
    if (s.empty()) return false;
    if (s[0] == '#') return parse_hex(s.substr(1), out);
    if (s.size() > 10 && starts(s, "light-dark(") && s.back() == ')') return parse_light_dark(s, out, n);
    if (starts(s, "rgb")) return parse_rgb(s, out);
    if (starts(s, "hsl")) return parse_hsl(s, out);
    // A function that is not recognised falls through to the name table, where nothing ends in a
    // parenthesis.
    if (s.back() == ')' && color_function_at(s, out, n)) return true;
    if (n.too_deep) return false;
    for (const NamedColor& c : kNamed) {
        if (s == c.name) {
            out = c.argb;
            return true;
        }
    }
    return false;
}

// One complete decimal number, exponent allowed, nothing after it.
bool read_decimal(std::string_view t, float& out) {
    size_t p = 0;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    size_t digits = 0;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p, ++digits;
    if (p < t.size() && t[p] == '.') {
        ++p;
        while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p, ++digits;
    }
    if (digits == 0) return false;
    if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
        ++p;
        if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
        size_t exp = 0;
        while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p, ++exp;
        if (exp == 0) return false;
    }
    if (p != t.size()) return false;
    // The view is a slice of a longer text without a terminator, so it is copied before c_str() is
    // used.
    const std::string z(t);
    out = static_cast<float>(ovex::hal::parse_double(z.c_str()));
    return true;
}

// One argument of a colour function. The percent flag is kept apart from the value because what
// 100% means depends on the function and the position.
struct Token {
    float v = 0;
    bool pct = false;
};

// t must not be empty; the splitting in parse_space_form never yields an empty token. Angles come
// out in degrees, so "0.5turn" gives 180. "none" counts as a plain 0.
bool read_token(std::string_view t, Token& out) {
    if (t == "none") {
        out = {};
        return true;
    }
    float scale = 1;
    if (t.back() == '%') {
        out.pct = true;
        t.remove_suffix(1);
    } else if (t.size() > 3 && t.substr(t.size() - 3) == "deg") {
        t.remove_suffix(3);
    } else if (t.size() > 4 && t.substr(t.size() - 4) == "turn") {
        t.remove_suffix(4);
        scale = 360;
    } else if (t.size() > 3 && t.substr(t.size() - 3) == "rad") {
        t.remove_suffix(3);
        scale = 57.29578f;
    }
    if (!read_decimal(t, out.v)) return false;
    out.v *= scale;
    return true;
}

float hue_degrees(float h) {
    // fmod keeps the sign of its input, hence the added turn: -90 becomes 270, and 450 becomes 90.
    h = std::fmod(h, 360.0f);
    return h < 0 ? h + 360.0f : h;
}

// CIE Lab with lightness 0..100 to linear sRGB, by way of XYZ. Each axis uses a cube above a small
// threshold and a straight line below it. Results may lie outside 0..1 for colours sRGB cannot
// show; the clamp comes in from_linear.
void lab_to_linear_srgb(float l, float a, float b, float rgb[3]) {
    const float fy = (l + 16) / 116;
    const float fx = fy + a / 500;
    const float fz = fy - b / 200;
    const float fx3 = fx * fx * fx, fz3 = fz * fz * fz;
    const float x = fx3 > 0.008856452f ? fx3 : (116 * fx - 16) * 27 / 24389;
    // The same threshold as for x and z, stated on lightness: at l = 8, fy is 24/116 and its cube
    // about 0.008856.
    const float y = l > 8 ? fy * fy * fy : l * 27 / 24389;
    const float z = fz3 > 0.008856452f ? fz3 : (116 * fz - 16) * 27 / 24389;
    // Scales by the D50 white, whose Y is 1, so l = 100 with a = b = 0 gives exactly that white.
    const float X = x * 0.3457f / 0.3585f, Y = y, Z = z * 0.29579997f / 0.3585f;
    // Bradford adaptation from the D50 white to D65.
    const float X65 = 0.9554734527f * X - 0.0230985369f * Y + 0.0632593087f * Z;
    const float Y65 = -0.0283697070f * X + 1.0099954580f * Y + 0.0210413990f * Z;
    const float Z65 = 0.0123140017f * X - 0.0205076964f * Y + 1.3303659366f * Z;
    rgb[0] = 3.2409699419f * X65 - 1.5373831776f * Y65 - 0.4986107603f * Z65;
    rgb[1] = -0.9692436363f * X65 + 1.8759675015f * Y65 + 0.0415550574f * Z65;
    rgb[2] = 0.0556300797f * X65 - 0.2039769589f * Y65 + 1.0569715142f * Z65;
}

// Undoes linear_srgb_to_oklab: the first matrix gives cone responses in cube-root form, cubing
// makes them linear, and the second matrix leads to sRGB. Lightness runs 0..1, so (1, 0, 0) is
// white.
void oklab_to_linear_srgb(float l, float a, float b, float rgb[3]) {
    float lc = l + 0.3963377774f * a + 0.2158037573f * b;
    float mc = l - 0.1055613458f * a - 0.0638541728f * b;
    float sc = l - 0.0894841775f * a - 1.2914855480f * b;
    lc = lc * lc * lc;
    mc = mc * mc * mc;
    sc = sc * sc * sc;
    rgb[0] = 4.0767416621f * lc - 3.3077115913f * mc + 0.2309699292f * sc;
    rgb[1] = -1.2684380046f * lc + 2.6097574011f * mc - 0.3413193965f * sc;
    rgb[2] = -0.0041960863f * lc - 0.7034186147f * mc + 1.7076147010f * sc;
}

// The cube root is taken between the two matrices; equal channels of 1 give a lightness of 1 with
// a and b close to 0.
void linear_srgb_to_oklab(const float rgb[3], float lab[3]) {
    const float l = std::cbrt(0.4122214708f * rgb[0] + 0.5363325363f * rgb[1] + 0.0514459929f * rgb[2]);
    const float m = std::cbrt(0.2119034982f * rgb[0] + 0.6806995451f * rgb[1] + 0.1073969566f * rgb[2]);
    const float s = std::cbrt(0.0883024619f * rgb[0] + 0.2817188376f * rgb[1] + 0.6299787005f * rgb[2]);
    lab[0] = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
    lab[1] = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
    lab[2] = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
}

// Alpha is not light, so it skips the gamma encoding. unit_byte clamps after encoding, which cuts
// out-of-range channels one by one.
uint32_t from_linear(const float rgb[3], float alpha) {
    return argb(unit_byte(alpha), unit_byte(css_linear_to_srgb(rgb[0])), unit_byte(css_linear_to_srgb(rgb[1])),
                unit_byte(css_linear_to_srgb(rgb[2])));
}

bool parse_space_form(std::string_view name, std::string_view args, uint32_t& out) {
    std::vector<std::string_view> tokens;
    size_t from = std::string_view::npos;
    // The index runs one past the end so that the last token is closed too. Runs of separators
    // yield no empty tokens.
    for (size_t i = 0; i <= args.size(); ++i) {
        const bool sep = i == args.size() || args[i] == ' ' || args[i] == '\t' || args[i] == ',' || args[i] == '/';
        if (sep) {
            if (from != std::string_view::npos) tokens.push_back(args.substr(from, i - from));
            from = std::string_view::npos;
        } else if (from == std::string_view::npos) {
            from = i;
        }
    }
    // Three components and an optional alpha are accepted; the relative syntax starting with
    // "from" is refused.
    if (tokens.size() < 3 || tokens.size() > 4 || tokens[0] == "from") return false;
    Token t[4];
    for (size_t i = 0; i < tokens.size(); ++i)
        if (!read_token(tokens[i], t[i])) return false;
    float alpha = 1;
    if (tokens.size() == 4) alpha = t[3].pct ? t[3].v / 100 : t[3].v;
    float rgb[3];
    if (name == "hwb") {
        const float h = hue_degrees(t[0].v);
        // Whiteness and blackness are divided by 100 whether or not '%' was written.
        float w = t[1].v / 100, k = t[2].v / 100;
        w = w < 0 ? 0 : w;
        k = k < 0 ? 0 : k;
        // White and black fill the whole colour, so the hue drops out and only their ratio counts:
        // 100% and 100% give a grey of 0.5. This branch also keeps 1 - w - k below from going
        // negative.
        if (w + k >= 1) {
            rgb[0] = rgb[1] = rgb[2] = w / (w + k);
        } else {
            const float kk = h / 60;
            // Pure-hue channel as a clamped triangle wave over six sectors. At 120 degrees kk is
            // 2, so f(0) is 0, f(4) is 1 and f(2) is 0: green. The factor 1 - w - k then makes
            // room for white and black.
            auto f = [&](float n) {
                float v = std::fabs(std::fmod(kk + n, 6.0f) - 3) - 1;
                return v < 0 ? 0 : v > 1 ? 1 : v;
            };
            rgb[0] = w + (1 - w - k) * f(0);
            rgb[1] = w + (1 - w - k) * f(4);
            rgb[2] = w + (1 - w - k) * f(2);
        }
        out = argb(unit_byte(alpha), unit_byte(rgb[0]), unit_byte(rgb[1]), unit_byte(rgb[2]));
        return true;
    }
    if (name == "lab" || name == "lch") {
        const float l = t[0].v;
        float a, b;
        if (name == "lab") {
            // 100% stands for 125 on the a and b axes and for 150 in the chroma of lch; lightness
            // needs no scaling because 100% is 100.
            a = t[1].pct ? t[1].v * 1.25f : t[1].v;
            b = t[2].pct ? t[2].v * 1.25f : t[2].v;
        } else {
            const float c = t[1].pct ? t[1].v * 1.5f : t[1].v;
            const float h = hue_degrees(t[2].v) * 3.1415927f / 180;
            a = c * std::cos(h);
            b = c * std::sin(h);
        }
        lab_to_linear_srgb(l, a, b, rgb);
        out = from_linear(rgb, alpha);
        return true;
    }
    if (name == "oklab" || name == "oklch") {
        // Here 100% lightness is 1, and 100% of an axis or of chroma is 0.4.
        const float l = t[0].pct ? t[0].v / 100 : t[0].v;
        float a, b;
        if (name == "oklab") {
            a = t[1].pct ? t[1].v * 0.4f / 100 : t[1].v;
            b = t[2].pct ? t[2].v * 0.4f / 100 : t[2].v;
        } else {
            const float c = t[1].pct ? t[1].v * 0.4f / 100 : t[1].v;
            const float h = hue_degrees(t[2].v) * 3.1415927f / 180;
            a = c * std::cos(h);
            b = c * std::sin(h);
        }
        oklab_to_linear_srgb(l, a, b, rgb);
        out = from_linear(rgb, alpha);
        return true;
    }
    return false;
}

// One colour of a color-mix() with its share; parse_color_mix fills in a share left at -1.
struct MixPart {
    uint32_t color = 0;
    float pct = -1;  // negative: not given
};

// The share may follow the colour, as in "red 30%", or lead it, as in "30% red". The trailing form
// is tested first, and the slice between the last space and '%' must be a plain number. A leading
// digit marks the other form, where the colour is what follows the last space.
bool read_mix_part(std::string_view part, MixPart& out, Nesting& n) {
    part = css_trim(part);
    std::string_view color = part;
    const size_t last_space = part.find_last_of(' ');
    if (last_space != std::string_view::npos && !part.empty() && part.back() == '%') {
        float p = 0;
        if (!parse_plain_number(part.substr(last_space + 1, part.size() - last_space - 2), p)) return false;
        out.pct = p;
        color = css_trim(part.substr(0, last_space));
    } else if (last_space != std::string_view::npos && part[0] >= '0' && part[0] <= '9') {
        size_t pos = 0;
        float p = 0;
        if (!parse_css_number(part, pos, p)) return false;
        out.pct = p;
        color = css_trim(part.substr(last_space + 1));
    }
    return nested_color(color, out.color, n);
}

float channel(uint32_t c, int shift) { return static_cast<float>((c >> shift) & 0xFF) / 255.0f; }

// Expects "in <space>" and two colours. Shares are settled first, then the colours are mixed in
// the chosen space and packed. A colour that is nested too deeply fails the whole mix.
bool parse_color_mix(std::string_view args, uint32_t& out, Nesting& n) {
    const std::vector<std::string_view> parts = split_top_level(args);
    if (parts.size() != 3) return false;
    const std::string_view space = css_trim(parts[0]);
    if (!starts(space, "in ")) return false;
    MixPart a, b;
    if (!read_mix_part(parts[1], a, n) || !read_mix_part(parts[2], b, n)) return false;
    float p1 = a.pct, p2 = b.pct;
    // Without shares each colour gets half; a single share leaves the rest to the other, so "red
    // 30%, blue" mixes 30 to 70.
    if (p1 < 0 && p2 < 0) p1 = p2 = 50;
    else if (p1 < 0) p1 = 100 - p2;
    else if (p2 < 0) p2 = 100 - p1;
    const float total = p1 + p2;
    // Two shares of 0 leave nothing to weigh and would divide by zero below.
    if (total <= 0) return false;
    const float w1 = p1 / total, w2 = p2 / total;
    // Weights are normalised to a sum of 1, but a total under 100 also thins the result: 20% and
    // 30% give weights 0.4 and 0.6 and halve the alpha. A total above 100 is only normalised.
    const float m = total < 100 ? total / 100 : 1;
    const float a1 = channel(a.color, 24), a2 = channel(b.color, 24);
    const float alpha = w1 * a1 + w2 * a2;
    float rgb[3];
    const int shifts[3] = {16, 8, 0};
    // A space name containing "lab" or "lch" takes this path: both colours go to Oklab, are
    // blended in a straight line there by share, and come back through linear light.
    if (space.find("lab") != std::string_view::npos || space.find("lch") != std::string_view::npos) {
        float c1[3], c2[3], l1[3], l2[3], mixed[3];
        for (int i = 0; i < 3; ++i) {
            c1[i] = css_srgb_to_linear(channel(a.color, shifts[i]));
            c2[i] = css_srgb_to_linear(channel(b.color, shifts[i]));
        }
        linear_srgb_to_oklab(c1, l1);
        linear_srgb_to_oklab(c2, l2);
        for (int i = 0; i < 3; ++i) mixed[i] = w1 * l1[i] + w2 * l2[i];
        oklab_to_linear_srgb(mixed[0], mixed[1], mixed[2], rgb);
        for (float& c : rgb) c = css_linear_to_srgb(c);
    } else {
        const bool linear = space.find("linear") != std::string_view::npos;
        for (int i = 0; i < 3; ++i) {
            float c1 = channel(a.color, shifts[i]), c2 = channel(b.color, shifts[i]);
            if (linear) {
                c1 = css_srgb_to_linear(c1);
                c2 = css_srgb_to_linear(c2);
            }
            // Channels are weighted by alpha and divided by the mixed alpha, so a transparent
            // colour lends no tint. Opaque red mixed evenly with transparent keeps red at 0.5 /
            // 0.5 = 1 with alpha 0.5; a plain average would darken it to 0.5. The test covers two
            // fully transparent colours.
            float c = alpha > 0 ? (w1 * a1 * c1 + w2 * a2 * c2) / alpha : 0;
            rgb[i] = linear ? css_linear_to_srgb(c) : c;
        }
    }
    out = argb(unit_byte(m * alpha), unit_byte(rgb[0]), unit_byte(rgb[1]), unit_byte(rgb[2]));
    return true;
}

bool color_function_at(std::string_view text, uint32_t& out, Nesting& n) {
    const size_t open = text.find('(');
    // The text has to end in ')', which puts at least two bytes from the open parenthesis on and
    // keeps the length below from wrapping.
    if (open == std::string_view::npos || text.empty() || text.back() != ')') return false;
    const std::string_view name = text.substr(0, open);
    const std::string_view args = text.substr(open + 1, text.size() - open - 2);
    if (name == "color-mix") return parse_color_mix(args, out, n);
    return parse_space_form(name, args, out);
}

}  // namespace

bool parse_style_color(std::string_view text, uint32_t& out) {
    Nesting n;
    return parse_color_at(text, out, n);
}

// Neither trims nor lowers its text, so the function name must already be in lower case and end
// the text with its parenthesis. Colours nested in a color-mix() are still lowered, since they
// pass through parse_color_at.
bool parse_color_function(std::string_view text, uint32_t& out) {
    Nesting n;
    return color_function_at(text, out, n);
}

// One channel at hue h in turns: a rise from p to q over the first sixth, q up to a half, a fall
// until two thirds, then p. With p = 0 and q = 1, h = 1/12 gives 0.5. One wrap in each direction
// is enough because parse_hsl shifts a hue of 0..1 by a third at most.
float hue_to_rgb(float p, float q, float h) {
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
    if (h < 1.0f / 6.0f) return p + (q - p) * 6 * h;
    if (h < 0.5f) return q;
    if (h < 2.0f / 3.0f) return p + (q - p) * (2.0f / 3.0f - h) * 6;
    return p;
}

// The sRGB transfer curve, linear near black. It works on the magnitude and restores the sign,
// because a negative base with a fractional exponent would make pow return NaN.
float css_srgb_to_linear(float x) {
    const float m = std::fabs(x);
    const float v = m <= 0.04045f ? m / 12.92f : std::pow((m + 0.055f) / 1.055f, 2.4f);
    return x < 0 ? -v : v;
}

// Inverse of css_srgb_to_linear; the exponent is 1/2.4. Mirroring matters here because the Lab and
// Oklab matrices can produce negative channels, which stay negative until unit_byte clamps them to
// 0.
float css_linear_to_srgb(float x) {
    const float m = std::fabs(x);
    const float v = m <= 0.0031308f ? 12.92f * m : 1.055f * std::pow(m, 0.41666666f) - 0.055f;
    return x < 0 ? -v : v;
}

}  // namespace ovex::userland::web
