// The color_ and palette_ builtins.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "ui/canvas/builtin_util.h"
#include "ui/canvas/canvas_builtins.h"
#include "ui/canvas/colors.h"

namespace ovex::userland::velth {

namespace {

using Args = std::vector<Value>;
constexpr uint32_t kBlack = 0xFF000000u;

// Clamps to 0..255, so a channel cannot spill into its neighbour when it is shifted: 300 gives 255
// and -5 gives 0.
uint32_t byte_of(const Value& v) {
    return static_cast<uint32_t>(std::clamp<int64_t>(int_arg(v), 0, 255));
}

uint32_t pack(uint32_t a, Rgb8 c) {
    return a << 24 | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
}

// The alpha is dropped here, so callers that build a new colour put it back with pack(c >> 24,
// ...).
Hsl hsl_of(uint32_t c) {
    return rgb_to_hsl(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF);
}

// The type of the fourth argument picks its scale: a real is a fraction of 1, an integer or
// decimal is a byte. So 1.0 is opaque while 1 is almost transparent, and 0.5 gives trunc(127.5) =
// 127. Any other type gives alpha 0, not an error.
Value rgb_common(Args& args, std::string& err, const char* name) {
    if (!want_numbers(args, 0, 2, err, name)) return make_nil();
    uint32_t a = 255;
    if (has_arg(args, 3)) {
        const Value& v = args[3];
        if (v.tag == ValueTag::Real) {
            double t = std::trunc(v.as_real() * 255);
            // Testing t > 0 sends NaN to 0, and out-of-range values are limited before the cast,
            // which would be undefined for them.
            a = t > 0 ? (t < 255 ? static_cast<uint32_t>(t) : 255u) : 0u;
        } else if (v.tag == ValueTag::Int || v.tag == ValueTag::Decimal) {
            a = byte_of(v);
        } else {
            a = 0;
        }
    }
    return make_int(a << 24 | byte_of(args[0]) << 16 | byte_of(args[1]) << 8 | byte_of(args[2]));
}

Value bi_color_rgb(Vm&, Args& args, std::string& err) {
    return rgb_common(args, err, "color_rgb");
}
Value bi_color_rgba(Vm&, Args& args, std::string& err) {
    return rgb_common(args, err, "color_rgba");
}

// Unlike in rgb_common, the size of the alpha and not its type picks the scale: up to 1 it is a
// fraction, above 1 it is divided by 255 first, so an integer 1 is opaque here. An alpha that is
// not a number leaves the colour opaque.
Value hsl_common(Args& args, std::string& err, const char* name) {
    if (!want_numbers(args, 0, 2, err, name)) return make_nil();
    uint32_t a = 255;
    if (has_arg(args, 3) && args[3].is_number()) {
        double f = real_arg(args[3]);
        if (f > 1) f /= 255;
        double t = std::trunc(f * 255);
        a = t > 0 ? (t < 255 ? static_cast<uint32_t>(t) : 255u) : 0u;
    }
    return make_int(pack(a, hsl_to_rgb(real_arg(args[0]), real_arg(args[1]), real_arg(args[2]))));
}

Value bi_color_hsl(Vm&, Args& args, std::string& err) {
    return hsl_common(args, err, "color_hsl");
}
Value bi_color_hsla(Vm&, Args& args, std::string& err) {
    return hsl_common(args, err, "color_hsla");
}

Value bi_color_hex(Vm&, Args& args, std::string& err) {
    if (!want_string_arg(args[0], err, "color_hex")) return make_nil();
    return make_int(parse_css_color(args[0], kBlack));
}

Value bi_color_parse(Vm&, Args& args, std::string&) {
    return make_int(parse_css_color(args[0], kBlack));
}

// Writes the alpha last, unlike the packed order, and leaves it out when it is 255: 0xFFFF0000
// gives "#ff0000" and 0x80FF0000 gives "#ff000080". A plain 0xFF0000 has alpha 0 and so gives
// "#ff000000".
Value bi_color_to_hex(Vm&, Args& args, std::string& err) {
    if (!want_number_arg(args[0], err, "color_to_hex")) return make_nil();
    uint32_t c = static_cast<uint32_t>(static_cast<uint64_t>(int_arg(args[0])));
    char buf[16];
    if (c >= 0xFF000000u)
        std::snprintf(buf, sizeof buf, "#%06x", c & 0xFFFFFFu);
    else
        std::snprintf(buf, sizeof buf, "#%06x%02x", c & 0xFFFFFFu, c >> 24);
    return make_string(buf);
}

Value bi_color_to_hsl(Vm&, Args& args, std::string&) {
    uint32_t c = parse_css_color(args[0], kBlack);
    Hsl h = hsl_of(c);
    auto m = new_map();
    m->set("h", make_real(h.h));
    m->set("s", make_real(h.s));
    m->set("l", make_real(h.l));
    m->set("a", make_real((c >> 24) / 255.0));
    return make_map_value(std::move(m));
}

// Mixes all four channels, alpha included, on the stored bytes and not in linear light. Black and
// white at 0.5 give trunc(127.5) = 127 in each colour channel.
Value bi_color_blend(Vm&, Args& args, std::string&) {
    uint32_t a = parse_css_color(args[0], kBlack), b = parse_css_color(args[1], kBlack);
    double t = 0.5;
    if (has_arg(args, 2) && args[2].is_number()) {
        t = real_arg(args[2]);
        // With t held to 0..1 the result stays between the two bytes, so no channel overflows into
        // the next. NaN becomes 0, which is the first colour.
        t = t > 0 ? (t < 1 ? t : 1) : 0;
    }
    uint32_t out = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        double ca = a >> shift & 0xFF, cb = b >> shift & 0xFF;
        out |= static_cast<uint32_t>(std::trunc(ca + (cb - ca) * t)) << shift;
    }
    return make_int(out);
}

Value shift_lightness(Args& args, double sign) {
    uint32_t c = parse_css_color(args[0], kBlack);
    double amount = 0.1;
    if (has_arg(args, 1) && args[1].is_number()) amount = real_arg(args[1]);
    // An amount above 1 is read as a percentage: 20 becomes 0.2, while 1 itself is the full range.
    if (amount > 1) amount /= 100;
    Hsl h = hsl_of(c);
    double l = std::clamp(h.l + sign * amount, 0.0, 1.0);
    return make_int(pack(c >> 24, hsl_to_rgb(h.h, h.s, l)));
}

Value bi_color_lighten(Vm&, Args& args, std::string&) {
    return shift_lightness(args, 1);
}
Value bi_color_darken(Vm&, Args& args, std::string&) {
    return shift_lightness(args, -1);
}

Value bi_color_invert(Vm&, Args& args, std::string&) {
    uint32_t c = parse_css_color(args[0], kBlack);
    return make_int((c & 0xFF000000u) | (~c & 0xFFFFFFu));
}

Value bi_color_luminance(Vm&, Args& args, std::string&) {
    return make_real(relative_luminance(parse_css_color(args[0], kBlack)));
}

Value bi_color_contrast(Vm&, Args& args, std::string&) {
    double a = relative_luminance(parse_css_color(args[0], kBlack));
    double b = relative_luminance(parse_css_color(args[1], kBlack));
    // The brighter colour goes on top, so the order of the arguments does not matter, and 0.05
    // keeps the divisor above zero. Luminances 1 and 0 give 1.05 / 0.05 = 21.
    return make_real((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
}

// Room for a palette; a count past what a vector can hold is the same
// exhausted allocation as one the machine cannot give.
void reserve_colors(std::vector<Value>& out, int64_t count) {
    // reserve would throw std::length_error for such a count, so it is tested first, in 64 bits
    // and before the cast to size_t could cut it down.
    if (static_cast<uint64_t>(count) > out.max_size()) throw std::bad_alloc();
    out.reserve(static_cast<size_t>(count));
}

// A count argument: a number as an integer, else the default.
int64_t count_arg(const Args& args, size_t i, int64_t fallback) {
    return has_arg(args, i) && args[i].is_number() ? int_arg(args[i]) : fallback;
}

Value bi_palette_analogous(Vm&, Args& args, std::string&) {
    uint32_t c = parse_css_color(args[0], kBlack);
    int64_t count = std::max<int64_t>(count_arg(args, 1, 3), 1);
    double step = has_arg(args, 2) && args[2].is_number() ? real_arg(args[2]) : 30;
    Hsl h = hsl_of(c);
    std::vector<Value> out;
    reserve_colors(out, count);
    for (int64_t i = 0; i < count; ++i) {
        // Spreads the hues evenly around the base: 3 with a step of 30 give h - 30, h and h + 30,
        // while 2 give h - 15 and h + 15 without the base itself. A hue outside 0..360 is passed
        // on as it is.
        double hue =
            h.h - static_cast<double>(count - 1) * step / 2 + static_cast<double>(i) * step;
        out.push_back(make_int(pack(c >> 24, hsl_to_rgb(hue, h.s, h.l))));
    }
    return make_list(std::move(out));
}

Value bi_palette_monochromatic(Vm&, Args& args, std::string&) {
    uint32_t c = parse_css_color(args[0], kBlack);
    // At least 2, as the loop divides by count - 1.
    int64_t count = std::max<int64_t>(count_arg(args, 1, 5), 2);
    Hsl h = hsl_of(c);
    std::vector<Value> out;
    reserve_colors(out, count);
    for (int64_t i = 0; i < count; ++i) {
        // Replaces the base lightness with even steps from 0.15 to 0.85: five give 0.15, 0.325,
        // 0.5, 0.675 and 0.85.
        double l = 0.15 + 0.7 * static_cast<double>(i) / static_cast<double>(count - 1);
        out.push_back(make_int(pack(c >> 24, hsl_to_rgb(h.h, h.s, l))));
    }
    return make_list(std::move(out));
}

Value bi_palette_triadic(Vm&, Args& args, std::string&) {
    uint32_t c = parse_css_color(args[0], kBlack);
    Hsl h = hsl_of(c);
    std::vector<Value> out;
    for (double d : {0.0, 120.0, 240.0})
        out.push_back(make_int(pack(c >> 24, hsl_to_rgb(h.h + d, h.s, h.l))));
    return make_list(std::move(out));
}

}  // namespace

// The handlers index their required arguments without a size check, so the minimum counts here
// must cover them. rgb and rgba are aliases whose errors carry the long name.
VELTH_STARTUP_CODE void register_color_builtins(Vm& vm) {
    vm.register_native("color_rgb", 3, 3, bi_color_rgb);
    vm.register_native("rgb", 3, 3, bi_color_rgb);
    vm.register_native("color_rgba", 3, 4, bi_color_rgba);
    vm.register_native("rgba", 3, 4, bi_color_rgba);
    vm.register_native("color_hsl", 3, 3, bi_color_hsl);
    vm.register_native("color_hsla", 3, 4, bi_color_hsla);
    vm.register_native("color_hex", 1, 1, bi_color_hex);
    vm.register_native("color_parse", 1, 1, bi_color_parse);
    vm.register_native("color_to_hex", 1, 1, bi_color_to_hex);
    vm.register_native("color_to_hsl", 1, 1, bi_color_to_hsl);
    vm.register_native("color_blend", 2, 3, bi_color_blend);
    vm.register_native("color_lighten", 1, 2, bi_color_lighten);
    vm.register_native("color_darken", 1, 2, bi_color_darken);
    vm.register_native("color_invert", 1, 1, bi_color_invert);
    vm.register_native("color_luminance", 1, 1, bi_color_luminance);
    vm.register_native("color_contrast", 2, 2, bi_color_contrast);
    vm.register_native("palette_analogous", 1, 3, bi_palette_analogous);
    vm.register_native("palette_monochromatic", 1, 2, bi_palette_monochromatic);
    vm.register_native("palette_triadic", 1, 1, bi_palette_triadic);
}

}  // namespace ovex::userland::velth
