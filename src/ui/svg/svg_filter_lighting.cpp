// feDiffuseLighting and feSpecularLighting: the input's alpha as a height
// field, lit by a distant, point or spot light.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/svg/svg_filter_internal.h"

namespace ovex::userland::velth::svg_fx {

namespace {

// Shades a surface whose height is the input's alpha, writing one lit pixel for each pixel of the
// subregion. The light, its colour and the pixel spacing are worked out first and stay fixed while
// the rows run, possibly on several threads. For a pixel, the alpha differences around it give a
// normal, the light gives a direction and strength, and the two are combined into a diffuse or
// specular colour. Heights are read from the input and results go to a separate image, so no pixel
// sees a neighbour that is already lit.
float number_or(const SvgNode& el, std::string_view name, float fallback) {
    const std::string& v = el.attr_ref(name);
    return v.empty() ? fallback : float(svg_atof(v));
}

}  // namespace

// Diffuse or specular Phong shading of the input's alpha taken as a height
// field, with Sobel normals that go one-sided at the canvas edges.
FilterImage filter_lighting(const FilterImage& in, const SvgNode& p, bool specular, const FilterContext& ctx) {
    const int32_t w = ctx.w, h = ctx.h;
    FilterImage out = new_image(ctx);
    const float surface = number_or(p, "surfacescale", 1);
    const float constant = number_or(p, specular ? "specularconstant" : "diffuseconstant", 1);
    const float spec_exp = number_or(p, "specularexponent", 1);
    uint32_t colour = 0xFFFFFFFFu;
    const std::string lc = svg_property(p, "lighting-color");
    // A missing or unreadable colour means white light.
    if (lc.empty() || !svg_read_colour(lc, colour)) colour = 0xFFFFFFFFu;
    const float cr = float((colour >> 16) & 255) / 255.0f, cg = float((colour >> 8) & 255) / 255.0f,
                cb = float(colour & 255) / 255.0f;
    // Only the first light child counts; later ones are ignored.
    const SvgNode* light = nullptr;
    for (const auto& child : p.children)
        if (child->element &&
            (child->name == "fedistantlight" || child->name == "fepointlight" || child->name == "fespotlight")) {
            light = child.get();
            break;
        }
    // Without a light the result is clear, for diffuse as well as specular.
    if (!light) return out;
    const int kind = light->name == "fedistantlight" ? 0 : light->name == "fepointlight" ? 1 : 2;
    float dir[3] = {0, 0, 0}, pos[3] = {0, 0, 0}, aim[3] = {0, 0, 0};
    // No cosine is below -1, so a cone of -2 means no limit.
    float spot_exp = 1, cone = -2;
    if (kind == 0) {
        // The two angles give a vector of length 1, so it is never normalised later. Elevation 90
        // gives (0, 0, 1), straight out of the surface.
        const double az = svg_atof(light->attr_ref("azimuth")) * 0.017453292519943295;
        const double el = svg_atof(light->attr_ref("elevation")) * 0.017453292519943295;
        dir[0] = float(std::cos(az) * std::cos(el));
        dir[1] = float(std::sin(az) * std::cos(el));
        dir[2] = float(std::sin(el));
    } else {
        pos[0] = float(svg_atof(light->attr_ref("x")));
        pos[1] = float(svg_atof(light->attr_ref("y")));
        pos[2] = float(svg_atof(light->attr_ref("z")));
        if (kind == 2) {
            spot_exp = number_or(*light, "specularexponent", 1);
            const float d[3] = {float(svg_atof(light->attr_ref("pointsatx"))) - pos[0],
                                float(svg_atof(light->attr_ref("pointsaty"))) - pos[1],
                                float(svg_atof(light->attr_ref("pointsatz"))) - pos[2]};
            const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // If the light sits on the point it aims at there is no direction, and aim stays zero
            // instead of being divided by zero.
            if (len > 0)
                for (int k = 0; k < 3; ++k) aim[k] = d[k] / len;
            // The limit is stored as a cosine to compare with a dot product: 60 degrees becomes
            // 0.5, and narrower angles give larger values.
            if (light->has_attr("limitingconeangle"))
                cone = float(std::cos(svg_atof(light->attr_ref("limitingconeangle")) * 0.017453292519943295));
        }
    }
    const SvgMatrix& t = ctx.filter_transform;
    SvgMatrix q;
    // q takes canvas pixels back to the space the light's position is given in. A transform that
    // is nearly flat or cannot be inverted is replaced by the identity.
    if (std::fabs(t.a * t.d - t.b * t.c) < 1e-12f || !t.invert(q)) q = SvgMatrix();
    const std::vector<float> units = parse_number_list(p.attr_ref("kernelunitlength"));
    float kx = 0, ky = 0;
    if (!units.empty() && units[0] > 0) {
        kx = units[0];
        // A missing or non-positive second number takes the first one's value, before either is
        // scaled by the box.
        ky = units.size() > 1 && units[1] > 0 ? units[1] : kx;
        if (!ctx.primitive_user) {
            kx *= ctx.bbox_width;
            ky *= ctx.bbox_height;
        }
    } else {
        // The length of one pixel step after the inverse transform: under a scale of 2, q.a is 0.5
        // and so is kx.
        kx = std::sqrt(q.a * q.a + q.b * q.b);
        ky = std::sqrt(q.c * q.c + q.d * q.d);
    }
    // Both spacings are divisors below. Written this way, the test also catches NaN.
    if (!(kx > 0)) kx = 1;
    if (!(ky > 0)) ky = 1;
    // Reads outside the canvas repeat the edge pixel. This also covers a canvas one pixel wide or
    // high, where the neighbour on the far side does not exist. Pixels beyond the subregion are
    // still read as neighbours.
    auto alpha = [&](int64_t y, int64_t x) {
        x = std::clamp<int64_t>(x, 0, w - 1);
        y = std::clamp<int64_t>(y, 0, h - 1);
        return kByte.of[in[size_t(y) * size_t(w) + size_t(x)] >> 24];
    };
    for_subregion(ctx, 16, [&](int32_t i, int32_t j0, int32_t j1) {
        const int rc = i == 0 ? 0 : i == h - 1 ? 2 : 1;  // top, middle, bottom
        for (int32_t j = j0; j < j1; ++j) {
            const int cc = j == 0 ? 0 : j == w - 1 ? 2 : 1;  // left, middle, right
            // Columns (or rows) differenced, and the weights across them.
            const int64_t lo_x = cc == 0 ? j : j - 1, hi_x = cc == 2 ? j : j + 1;
            const int64_t lo_y = rc == 0 ? i : i - 1, hi_y = rc == 2 ? i : i + 1;
            // Away from the edges no index needs clamping: the same sums
            // straight from the three rows.
            auto inner = [&](int64_t y, int64_t x) { return kByte.of[in[size_t(y) * size_t(w) + size_t(x)] >> 24]; };
            // Sums one column with weights 1, 2, 1, or 2, 1 when the top or bottom row has no
            // neighbour on one side.
            auto column_weighted = [&](int64_t x) {
                if (rc == 1 && cc == 1) return inner(i - 1, x) + 2 * inner(i, x) + inner(i + 1, x);
                if (rc == 0) return 2 * alpha(i, x) + alpha(i + 1, x);
                if (rc == 2) return alpha(i - 1, x) + 2 * alpha(i, x);
                return alpha(i - 1, x) + 2 * alpha(i, x) + alpha(i + 1, x);
            };
            auto row_weighted = [&](int64_t y) {
                if (rc == 1 && cc == 1) return inner(y, j - 1) + 2 * inner(y, j) + inner(y, j + 1);
                if (cc == 0) return 2 * alpha(y, j) + alpha(y, j + 1);
                if (cc == 2) return alpha(y, j - 1) + 2 * alpha(y, j);
                return alpha(y, j - 1) + 2 * alpha(y, j) + alpha(y, j + 1);
            };
            // Right minus left, and below it lower minus upper, so a positive sum means the height
            // rises along the axis.
            const float sumx = column_weighted(hi_x) - column_weighted(lo_x);
            const float sumy = row_weighted(hi_y) - row_weighted(lo_y);
            const bool corner = rc != 1 && cc != 1;
            // Each factor is 2 divided by the weight sum times the pixel distance: 2 / (4 * 2) =
            // 0.25 inside, 2 / (3 * 1) in a corner. This keeps a slope equally steep at the edges,
            // where fewer pixels are summed.
            const float fx = corner ? 2.0f / 3 : rc != 1 ? 1.0f / 3 : cc != 1 ? 0.5f : 0.25f;
            const float fy = corner ? 2.0f / 3 : rc != 1 ? 0.5f : cc != 1 ? 1.0f / 3 : 0.25f;
            // The normal leans away from rising height. With surface and kx at 1 and alpha going
            // from 0 on the left to 1 on the right, sumx is 4 and the normal is (-1, 0, 1) before
            // normalising.
            float n[3] = {-surface * fx / kx * sumx, -surface * fy / ky * sumy, 1};
            // On a flat surface the normal is already (0, 0, 1): its length
            // is exactly 1 and the division would change nothing.
            if (sumx != 0 || sumy != 0) {
                const float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                for (float& v : n) v /= nl;
            }
            float l[3] = {dir[0], dir[1], dir[2]};
            float lr = cr, lg = cg, lb = cb;
            if (kind != 0) {
                float px, py;
                // Half a pixel is added to measure from the pixel's centre.
                q.apply(float(j) + 0.5f, float(i) + 0.5f, px, py);
                l[0] = pos[0] - px;
                l[1] = pos[1] - py;
                l[2] = pos[2] - surface * alpha(i, j);
                const double len = std::sqrt(double(l[0]) * l[0] + double(l[1]) * l[1] + double(l[2]) * l[2]);
                // The light lies exactly on the surface point and has no direction. Diffuse output
                // is opaque black there, while specular output stays clear.
                if (!(len > 0)) {
                    if (!specular) out[size_t(i) * size_t(w) + size_t(j)] = 0xFF000000u;
                    continue;
                }
                for (float& v : l) v = float(v / len);
                if (kind == 2) {
                    // l points towards the light and aim away from it, hence the minus: c is 1 on
                    // the spot's axis and falls with the angle.
                    const float c = -(aim[0] * l[0] + aim[1] * l[1] + aim[2] * l[2]);
                    // A negative c is a point behind the spot. Sorting it out here also keeps a
                    // negative base away from pow.
                    if (c < 0 || c < cone) {
                        lr = lg = lb = 0;
                    } else {
                        const float k = std::pow(c, spot_exp);
                        lr *= k;
                        lg *= k;
                        lb *= k;
                    }
                }
            }
            PremulColour px;
            if (!specular) {
                // A surface turned away from the light gives a negative v, which the clamp makes
                // black. On a flat surface with a distant light at elevation 30, v is half the
                // constant.
                const float v = constant * (n[0] * l[0] + n[1] * l[1] + n[2] * l[2]);
                px = {std::clamp(v * lr, 0.0f, 1.0f), std::clamp(v * lg, 0.0f, 1.0f), std::clamp(v * lb, 0.0f, 1.0f),
                      1};
            } else {
                // The vector halfway between the light and a viewer looking straight down the z
                // axis.
                const float hv[3] = {l[0], l[1], l[2] + 1};
                const float hl = std::sqrt(hv[0] * hv[0] + hv[1] * hv[1] + hv[2] * hv[2]);
                float d = 0;
                // The length is zero when the light points exactly away from the viewer; there is
                // then no highlight.
                if (hl > 0) {
                    const float x = (n[0] * hv[0] + n[1] * hv[1] + n[2] * hv[2]) / hl;
                    if (x > 0) d = constant * std::pow(x, spec_exp);
                }
                const float sr = d * lr, sg = d * lg, sb = d * lb;
                // The brightest channel becomes the alpha, so dark parts of a highlight are
                // transparent.
                const float a = std::clamp(std::max({sr, sg, sb}), 0.0f, 1.0f);
                // Multiplying by a is undone by the division in pack_premul. With sr = 0.5 and sg
                // = 0.25, a is 0.5, the stored alpha is half, and the straight colours come out as
                // 0.5 and 0.25 again.
                px = {a * sr, a * sg, a * sb, a};
            }
            out[size_t(i) * size_t(w) + size_t(j)] = pack_premul(px);
        }
    });
    return out;
}

}  // namespace ovex::userland::velth::svg_fx
