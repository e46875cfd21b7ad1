#include "ui/face/theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/canvas/colors.h"
#include "ui/face/face.h"

namespace ovex::userland::face {

std::uint32_t mix_colour(std::uint32_t a, std::uint32_t b, double t) {
    std::uint32_t out = a & 0xff000000u;
    for (int shift : {16, 8, 0}) {
        const double ca = (a >> shift) & 0xffu, cb = (b >> shift) & 0xffu;
        const long v = std::lround(ca * (1.0 - t) + cb * t);
        out |= static_cast<std::uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v) << shift;
    }
    return out;
}

std::uint32_t ink_on(std::uint32_t colour) {
    const double r = (colour >> 16) & 0xffu, g = (colour >> 8) & 0xffu, b = colour & 0xffu;
    return 0.587 * g + 0.299 * r + 0.114 * b > 150 ? 0xff0b1620u : 0xffffffffu;
}

namespace {

double contrast(std::uint32_t a, std::uint32_t b) {
    const double la = ovex::userland::velth::relative_luminance(a);
    const double lb = ovex::userland::velth::relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

std::uint32_t readable_colour(std::uint32_t colour, std::uint32_t background) {
    if (contrast(colour, background) >= 4.5) return colour;
    const std::uint32_t ink = current_palette().ink;
    for (int i = 1; i <= 10; ++i) {
        const std::uint32_t c = mix_colour(colour, ink, i / 10.0);
        if (contrast(c, background) >= 4.5) return c;
    }
    return (ink & 0xffffffu) | (colour & 0xff000000u);
}

std::string css_hex(std::uint32_t colour) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06x", colour & 0xffffffu);
    return buf;
}

std::string css_rgba(std::uint32_t colour, double alpha) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.2f)", (colour >> 16) & 0xffu, (colour >> 8) & 0xffu,
                  colour & 0xffu, alpha);
    return buf;
}

std::string theme_vars_css(bool light, std::uint32_t accent) {
    const Palette& p = light ? light_palette : dark_palette;
    const std::uint32_t a = accent != 0 ? (accent | 0xff000000u) : p.accent;
    const std::uint32_t ai = accent != 0 ? ink_on(accent) : p.accent_ink;
    const double glow = light ? 0.22 : 0.30;
    auto own_alpha = [](std::uint32_t c) { return css_rgba(c, static_cast<double>(c >> 24) / 255.0); };
    std::string out;
    auto put = [&](const char* name, const std::string& value) {
        if (!out.empty()) out += ';';
        out += name;
        out += value;
    };
    put("--bg:", css_hex(p.bg));
    put("--panel:", css_hex(p.panel));
    put("--panel-solid:", css_hex(p.panel));
    put("--ink:", css_hex(p.ink));
    put("--dim:", css_hex(p.dim));
    put("--line:", css_hex(p.edge));
    put("--line-strong:", css_hex(p.line_strong));
    put("--field:", css_hex(p.field));
    put("--zebra:", css_hex(p.zebra));
    put("--accent:", css_hex(a));
    put("--accent-ink:", css_hex(ai));
    put("--accent-glow:", css_rgba(a, glow));
    put("--ok:", css_hex(p.ok));
    put("--ok-glow:", css_rgba(p.ok, glow));
    put("--warn:", css_hex(p.warn));
    put("--bad:", css_hex(p.bad));
    put("--shadow:", own_alpha(p.shadow));
    put("--veil:", own_alpha(p.veil));
    put("color-scheme:", light ? "light" : "dark");
    return out;
}

std::string theme_page_css(std::uint32_t light_accent, std::uint32_t dark_accent) {
    const std::string d = theme_vars_css(false, dark_accent);
    const std::string l = theme_vars_css(true, light_accent);
    return ":root{" + d + "}@media (prefers-color-scheme:light){:root{" + l + "}}body.theme-dark{" + d +
           "}body.theme-light{" + l + "}\n";
}

}  // namespace ovex::userland::face
