// The primitives that work pixel by pixel on colour: flood, composite,
// merge, blend, colour matrix and component transfer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/svg/svg_filter_internal.h"

namespace ovex::userland::velth::svg_fx {

// Works out colour results pixel by pixel over the context's subregion, writing them into a new
// canvas-sized image that stays clear elsewhere. Pixels are stored as straight colour with alpha
// in the top byte; most of the arithmetic runs on premultiplied floats between unpack_premul and
// pack_premul, while layering and the colour matrix read the straight bytes. Attributes are turned
// into plain numbers before the rows start, because the row functions may run on several threads
// at once. Those functions share only read-only inputs and tables, keep their caches of the last
// pixel local to a row, and write nothing but their own row.
FilterImage fe_flood(const SvgNode& p, const FilterContext& ctx) {
    uint32_t colour = 0xFF000000u;
    const std::string text = svg_property(p, "flood-color");
    // The colour is set again on failure, so the opaque black default holds whatever a failed read
    // left behind.
    if (!text.empty() && !svg_read_colour(text, colour)) colour = 0xFF000000u;
    const float opacity = parse_opacity(svg_property(p, "flood-opacity"), 1);
    // Opacity scales the alpha byte alone, because the stored colour is straight. For example
    // 0xFF336699 at opacity 0.2 has alpha 255 * 0.2 = 51 and becomes 0x33336699.
    const uint32_t pixel = svg_round_byte(float(colour >> 24) * opacity) << 24 | (colour & 0x00FFFFFFu);
    FilterImage out = new_image(ctx);
    // The fill indexes straight from these bounds, so the rectangle must lie within the canvas
    // with x0 no greater than x1.
    const PixelRect& r = ctx.subregion_pixels;
    for (int32_t y = r.y0; y < r.y1; ++y)
        std::fill(out.begin() + (size_t(y) * size_t(ctx.w) + size_t(r.x0)),
                  out.begin() + (size_t(y) * size_t(ctx.w) + size_t(r.x1)), pixel);
    return out;
}

namespace {

// Both images must be canvas-sized, as one index serves a, b and the result. fn takes two
// premultiplied colours and returns a packed pixel; it must depend on nothing else and be callable
// from several threads, or the reuse of earlier answers would go wrong.
template <typename Fn>
FilterImage per_pixel(const FilterContext& ctx, const FilterImage& a, const FilterImage& b, Fn fn) {
    FilterImage out = new_image(ctx);
    // Most of a layer is empty: both inputs empty give one answer, made once.
    const uint32_t empty = fn(PremulColour{}, PremulColour{});
    for_subregion(ctx, 4, [&](int32_t y, int32_t x0, int32_t x1) {
        // The result depends on the two pixels alone: a run of equal pairs
        // (a flat shape over a flat fill) is worked out once.
        uint32_t last_a = 0, last_b = 0, last_out = empty;
        // The row starts as if the previous pair had been two clear pixels, whose answer is
        // already known, so no separate flag is needed for the first pixel.
        for (int32_t x = x0; x < x1; ++x) {
            const size_t i = size_t(y) * size_t(ctx.w) + size_t(x);
            if (a[i] != last_a || b[i] != last_b) {
                last_a = a[i];
                last_b = b[i];
                last_out = last_a == 0 && last_b == 0 ? empty : fn(unpack_premul(last_a), unpack_premul(last_b));
            }
            out[i] = last_out;
        }
    });
    return out;
}

// Puts a in front of b. With a at alpha 0.5 and b opaque, b keeps half its strength and the alpha
// is 0.5 + 1 * 0.5 = 1.
PremulColour over(PremulColour a, PremulColour b) { return add(a, scale(b, 1 - a.a)); }

// The factors come from the document and can push the sum out of range: with k2 = k3 = 1, inputs
// 0.75 and 0.5 give 1.25, which is held at 1.
float arithmetic_channel(const float k[4], float i1, float i2) {
    return std::clamp(k[0] * i1 * i2 + k[1] * i1 + k[2] * i2 + k[3], 0.0f, 1.0f);
}

}  // namespace

// Combines "in" as the front image with "in2" as the back one. An operator that matches no name
// below is treated as plain over.
FilterImage fe_composite(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    const std::string op = squash_lower(p.attr_ref("operator"));
    // These refer to images held by the inputs and are not copies, so the inputs must stay
    // unchanged until the rows are done.
    const FilterImage& a_img = input_of(p, in, "in");
    const FilterImage& b_img = input_of(p, in, "in2");
    if (op == "arithmetic") {
        float k[4];
        const char* names[4] = {"k1", "k2", "k3", "k4"};
        for (int i = 0; i < 4; ++i) k[i] = parse_float_or(p.attr_ref(names[i]), 0);
        FilterImage out = new_image(ctx);
        for_subregion(ctx, 4, [&](int32_t y, int32_t x0, int32_t x1) {
            uint32_t last_a = 0, last_b = 0, last_out = 0;
            // A clear pair has no preset answer here, because the constant term can make it
            // visible: k4 = 0.5 alone turns it into half-transparent white. The flag sends the
            // first pixel of each row through the formula.
            bool have = false;
            for (int32_t x = x0; x < x1; ++x) {
                const size_t i = size_t(y) * size_t(ctx.w) + size_t(x);
                if (!have || a_img[i] != last_a || b_img[i] != last_b) {
                    last_a = a_img[i];
                    last_b = b_img[i];
                    have = true;
                    const PremulColour a = unpack_premul(last_a), b = unpack_premul(last_b);
                    // Alpha goes through the same formula as the colours, so a colour can end up
                    // larger than its alpha; pack_premul then limits it to full strength when it
                    // divides.
                    last_out = pack_premul({arithmetic_channel(k, a.r, b.r), arithmetic_channel(k, a.g, b.g),
                                            arithmetic_channel(k, a.b, b.b), arithmetic_channel(k, a.a, b.a)});
                }
                out[i] = last_out;
            }
        });
        return out;
    }
    // The operator becomes a number once, which spares a string comparison for each pixel.
    int mode = 0;
    if (op == "in") mode = 1;
    if (op == "out") mode = 2;
    if (op == "atop") mode = 3;
    if (op == "xor") mode = 4;
    return per_pixel(ctx, a_img, b_img, [mode](PremulColour a, PremulColour b) {
        switch (mode) {
        case 1:
            // Keeps a only as far as b covers the pixel: a at alpha 0.8 with b at 0.5 leaves alpha
            // 0.4.
            return pack_premul(scale(a, b.a));
        case 2:
            return pack_premul(scale(a, 1 - b.a));
        case 3: {
            PremulColour c = add(scale(a, b.a), scale(b, 1 - a.a));
            // The sum a.a * b.a + b.a * (1 - a.a) equals b.a on paper; setting it directly keeps
            // float rounding out of the alpha.
            c.a = b.a;
            return pack_premul(c);
        }
        case 4:
            // Each side survives where the other is absent, so two opaque pixels cancel to clear,
            // while a at 0.5 with b opaque leaves alpha 0 + 0.5.
            return pack_premul(add(scale(a, 1 - b.a), scale(b, 1 - a.a)));
        default:
            return pack_premul(over(a, b));
        }
    });
}

namespace {

// Lays s over d directly on packed straight colours. It weights by alpha and divides by the joint
// alpha ao, so the result is straight again.
uint32_t merge_over(uint32_t d, uint32_t s) {
    const uint32_t sa8 = s >> 24;
    if (sa8 == 0) return d;
    // An opaque s hides d and a clear d adds nothing, so s is returned with its exact bytes and no
    // rounding.
    if (sa8 == 255 || (d >> 24) == 0) return s;
    // The early returns leave as above 0, so ao is too and the division is defined. With s at
    // alpha 51 (0.2) over an opaque d, ao is 1, and channel values 200 over 100 give 100 * 0.8 +
    // 200 * 0.2 = 120.
    const float as = float(sa8) / 255.0f, ad = float(d >> 24) / 255.0f, ao = as + ad * (1 - as);
    auto channel = [&](int shift) {
        return svg_round_byte((float((d >> shift) & 255) * ad * (1 - as) + float((s >> shift) & 255) * as) / ao)
               << shift;
    };
    return svg_round_byte(ao * 255) << 24 | channel(16) | channel(8) | channel(0);
}

}  // namespace

// Stacks the merge nodes in document order, the first lowest. With no nodes the image stays clear.
FilterImage fe_merge(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    FilterImage out = new_image(ctx);
    std::vector<const FilterImage*> nodes;
    // Each node names its own input, and the same image may appear more than once. Only pointers
    // are kept, so no layer is copied.
    for (const auto& child : p.children)
        if (child->element && child->name == "femergenode") nodes.push_back(&input_of(*child, in, "in"));
    // The cost per pixel grows with the number of layers; the extra 1 keeps it above zero when
    // there are none.
    for_subregion(ctx, 2 * nodes.size() + 1, [&](int32_t y, int32_t x0, int32_t x1) {
        const size_t row = size_t(y) * size_t(ctx.w);
        // out holds the backdrop built so far for this row, so the layers must be applied in this
        // order.
        for (const FilterImage* src : nodes)
            for (size_t i = row + size_t(x0); i < row + size_t(x1); ++i)
                if ((*src)[i] >> 24) out[i] = merge_over(out[i], (*src)[i]);
    });
    return out;
}

// Blends "in" over "in2". A mode that matches no name below stays 0 and gives the plain over
// result.
FilterImage fe_blend(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    const std::string m = squash_lower(p.attr_ref("mode"));
    int mode = 0;
    if (m == "multiply") mode = 1;
    if (m == "screen") mode = 2;
    if (m == "darken") mode = 3;
    if (m == "lighten") mode = 4;
    return per_pixel(ctx, input_of(p, in, "in"), input_of(p, in, "in2"), [mode](PremulColour a, PremulColour b) {
        if (mode == 0) return pack_premul(over(a, b));
        auto channel = [&](float ca, float cb) {
            // term is the colour where both inputs overlap, still premultiplied by both alphas.
            float term = 0;
            switch (mode) {
            case 1:
                term = ca * cb;
                break;
            case 2:
                // For two opaque pixels this is ca + cb - ca * cb, so 0.5 with 0.5 gives 0.75.
                term = ca * b.a + cb * a.a - ca * cb;
                break;
            case 3:
                // Each colour is multiplied by the other pixel's alpha first, which puts both on
                // the scale a.a * b.a; comparing them unscaled would favour the more transparent
                // pixel.
                term = std::min(ca * b.a, cb * a.a);
                break;
            default:
                term = std::max(ca * b.a, cb * a.a);
            }
            // The first two parts are the areas covered by one input alone. With both opaque they
            // vanish and term is the whole result.
            return (1 - b.a) * ca + (1 - a.a) * cb + term;
        };
        // The joint alpha is the same for these four modes: 0.5 with 0.5 gives 0.75.
        return pack_premul({channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), a.a + b.a - a.a * b.a});
    });
}

// Brings matrix, saturate and huerotate to one 4 by 5 matrix applied by a shared loop. Luminance
// has its own loop, and input that no case handles is passed through within the subregion.
FilterImage fe_color_matrix(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    const std::string type = squash_lower(p.attr_ref("type"));
    const std::vector<float> values = parse_number_list(p.attr_ref("values"));
    const FilterImage& src = input_of(p, in, "in");
    if (type == "luminancetoalpha") {
        FilterImage out = new_image(ctx);
        for_subregion(ctx, 2, [&](int32_t y, int32_t x0, int32_t x1) {
            for (size_t i = size_t(y) * size_t(ctx.w) + size_t(x0); i < size_t(y) * size_t(ctx.w) + size_t(x1); ++i) {
                const PremulColour c = unpack_premul(src[i]);
                // The weights add up to 1, so opaque white gives alpha 1 and opaque black gives 0.
                // The colour channels of the result are black.
                out[i] = pack_premul({0, 0, 0, 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b});
            }
        });
        return out;
    }
    // Four rows for r, g, b and a, each with four factors and a constant, so row k starts at k *
    // 5.
    float m[20] = {0};
    if (type == "matrix") {
        // Exactly 20 numbers are required, which also keeps the copy below within m.
        if (values.size() != 20) return copy_subregion(src, ctx);
        std::copy(values.begin(), values.end(), m);
    } else if (type == "saturate" || type == "huerotate") {
        float rows[3][3];
        if (type == "saturate") {
            // At s = 1 the rows form the identity, and at s = 0 all three become 0.213, 0.715,
            // 0.072, which gives grey.
            const float s = values.empty() ? 1 : values[0];
            const float r[3][3] = {{0.213f + 0.787f * s, 0.715f - 0.715f * s, 0.072f - 0.072f * s},
                                   {0.213f - 0.213f * s, 0.715f + 0.285f * s, 0.072f - 0.072f * s},
                                   {0.213f - 0.213f * s, 0.715f - 0.715f * s, 0.072f + 0.928f * s}};
            std::copy(&r[0][0], &r[0][0] + 9, &rows[0][0]);
        } else {
            const float angle = (values.empty() ? 0 : values[0]) * 3.1415927f / 180;
            const float c = std::cos(angle), s = std::sin(angle);
            // At angle 0, c is 1 and s is 0, leaving the identity. In each row the c and s factors
            // add up to zero, so a grey keeps its value at any angle, apart from rounding.
            const float r[3][3] = {
                {0.213f + 0.787f * c - 0.213f * s, 0.715f - 0.715f * c - 0.715f * s, 0.072f - 0.072f * c + 0.928f * s},
                {0.213f - 0.213f * c + 0.143f * s, 0.715f + 0.285f * c + 0.140f * s, 0.072f - 0.072f * c - 0.283f * s},
                {0.213f - 0.213f * c - 0.787f * s, 0.715f - 0.715f * c + 0.715f * s, 0.072f + 0.928f * c + 0.072f * s}};
            std::copy(&r[0][0], &r[0][0] + 9, &rows[0][0]);
        }
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) m[k * 5 + j] = rows[k][j];
        // Index 18 is row 3, column 3: alpha is passed through unchanged.
        m[18] = 1;
    } else {
        return copy_subregion(src, ctx);
    }
    FilterImage out = new_image(ctx);
    for_subregion(ctx, 4, [&](int32_t y, int32_t x0, int32_t x1) {
        // A pixel's result depends on it alone: runs of one colour are worked out once.
        uint32_t last_in = 0, last_out = 0;
        // The constant column can make a clear pixel visible, so pixel value 0 may not be assumed
        // to give 0.
        bool have = false;
        for (size_t i = size_t(y) * size_t(ctx.w) + size_t(x0); i < size_t(y) * size_t(ctx.w) + size_t(x1); ++i) {
            // The matrix works on straight colour.
            const uint32_t px = src[i];
            if (have && px == last_in) {
                out[i] = last_out;
                continue;
            }
            const float c[4] = {kByte.of[(px >> 16) & 255], kByte.of[(px >> 8) & 255], kByte.of[px & 255],
                                kByte.of[px >> 24]};
            float o[4];
            for (int k = 0; k < 4; ++k)
                o[k] = std::clamp(m[k * 5] * c[0] + m[k * 5 + 1] * c[1] + m[k * 5 + 2] * c[2] + m[k * 5 + 3] * c[3] +
                                      m[k * 5 + 4],
                                  0.0f, 1.0f);
            // pack_premul divides by alpha, so the straight results are multiplied by the new
            // alpha first.
            out[i] = pack_premul({o[0] * o[3], o[1] * o[3], o[2] * o[3], o[3]});
            last_in = px;
            last_out = out[i];
            have = true;
        }
    });
    return out;
}

namespace {

// One channel's curve. The defaults are the identity, so a channel without a function element
// keeps its values.
struct TransferFunction {
    int type = 0;  // identity, table, discrete, linear, gamma
    std::vector<float> table_values;
    float slope = 1, intercept = 0, amplitude = 1, exponent = 1, offset = 0;

    // A table or discrete type with no values falls through every branch and returns the input,
    // clamped.
    float evaluate(float c) const {
        const size_t n = table_values.size();
        float v = c;
        if (type == 1 && n == 1) {
            v = table_values[0];
        } else if (type == 1 && n > 1) {
            // n values bound n - 1 equal intervals. For values 0, 1, 0.5 and c = 0.75, pos is 1.5
            // and k is 1, giving 1 + 0.5 * (0.5 - 1) = 0.75.
            const float pos = c * float(n - 1);
            // At c = 1, pos is n - 1; stopping k at n - 2 keeps k + 1 inside the table, and the
            // fraction of 1 then lands on the last value.
            size_t k = pos <= 0 ? 0 : size_t(std::min(std::floor(pos), float(n - 2)));
            k = std::min(k, n - 2);
            v = table_values[k] + (pos - float(k)) * (table_values[k + 1] - table_values[k]);
        } else if (type == 2 && n > 0) {
            // Here the range splits into n steps without blending: with four values, c = 0.6 gives
            // pos 2.4 and picks index 2. The cap catches c = 1, which would index past the end.
            const float pos = c * float(n);
            const size_t k = pos <= 0 ? 0 : size_t(std::min(std::floor(pos), float(n - 1)));
            v = table_values[std::min(k, n - 1)];
        } else if (type == 3) {
            v = slope * c + intercept;
        } else if (type == 4) {
            v = amplitude * std::pow(c, exponent) + offset;
        }
        return std::clamp(v, 0.0f, 1.0f);
    }
};

}  // namespace

// Reads up to four channel curves, then applies them to straight colour. Opaque pixels are
// answered from tables and the others are evaluated in full.
FilterImage fe_component_transfer(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    TransferFunction f[4];  // r, g, b, a
    static const char* const kNames[4] = {"fefuncr", "fefuncg", "fefuncb", "fefunca"};
    for (const auto& child : p.children) {
        if (!child->element) continue;
        int ch = -1;
        for (int k = 0; k < 4; ++k)
            if (child->name == kNames[k]) ch = k;
        if (ch < 0) continue;
        const std::string type = squash_lower(child->attr_ref("type"));
        TransferFunction& t = f[ch];
        if (type == "table" || type == "discrete") {
            t.type = type == "table" ? 1 : 2;
            t.table_values = parse_number_list(child->attr_ref("tablevalues"));
        } else if (type == "linear") {
            t.type = 3;
            t.slope = parse_float_or(child->attr_ref("slope"), 1);
            t.intercept = parse_float_or(child->attr_ref("intercept"), 0);
        } else if (type == "gamma") {
            t.type = 4;
            t.amplitude = parse_float_or(child->attr_ref("amplitude"), 1);
            t.exponent = parse_float_or(child->attr_ref("exponent"), 1);
            t.offset = parse_float_or(child->attr_ref("offset"), 0);
        }
    }
    const FilterImage& src = input_of(p, in, "in");
    // An opaque pixel's alpha, and so what its channels are scaled by, is
    // the same for all: each channel's result then depends on its own byte
    // alone (the packing treats the channels apart), worked out here once
    // per byte value by the same steps as below.
    const float one = kByte.of[255], opaque_a = f[3].evaluate(one);
    // Filled before the rows start and only read by them, so the threads can share it.
    uint32_t opaque[3][256];
    uint32_t opaque_alpha = 0;
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 3; ++k) {
            // Multiplying and dividing by one repeats what unpacking and straightening do to an
            // opaque pixel, so table entries round the same way as the full path.
            const float x = f[k].evaluate(one > 0 ? kByte.of[v] * one / one : 0) * opaque_a;
            const uint32_t packed = pack_premul({x, x, x, opaque_a});
            const int shift = 16 - 8 * k;
            // All three channels hold the same x, so only channel k's byte is kept, already in its
            // place: k = 0 uses shift 16, k = 2 uses shift 0. The parts can then simply be joined
            // with or.
            opaque[k][v] = ((packed >> shift) & 255u) << shift;
            opaque_alpha = packed & 0xFF000000u;
        }
    FilterImage out = new_image(ctx);
    for_subregion(ctx, 8, [&](int32_t y, int32_t x0, int32_t x1) {
        // A pixel's result depends on it alone: runs of one colour are worked out once.
        uint32_t last_in = 0, last_out = 0;
        bool have = false;
        for (size_t i = size_t(y) * size_t(ctx.w) + size_t(x0); i < size_t(y) * size_t(ctx.w) + size_t(x1); ++i) {
            const uint32_t px = src[i];
            if (have && px == last_in) {
                out[i] = last_out;
                continue;
            }
            // This path leaves the cached pair alone; last_in and last_out still belong together
            // for the next translucent pixel.
            if ((px >> 24) == 255) {
                out[i] = opaque_alpha | opaque[0][(px >> 16) & 255] | opaque[1][(px >> 8) & 255] | opaque[2][px & 255];
                continue;
            }
            const PremulColour c = unpack_premul(px);
            // Alpha is evaluated first because each colour is multiplied by the new alpha, not the
            // old one.
            const float a = f[3].evaluate(c.a);
            // The curves expect straight colour, hence the division. A clear pixel feeds 0 into
            // them, so an intercept can still colour it if the alpha curve lifts its alpha.
            auto colour = [&](const TransferFunction& t, float v) { return t.evaluate(c.a > 0 ? v / c.a : 0) * a; };
            out[i] = pack_premul({colour(f[0], c.r), colour(f[1], c.g), colour(f[2], c.b), a});
            last_in = src[i];
            last_out = out[i];
            have = true;
        }
    });
    return out;
}

}  // namespace ovex::userland::velth::svg_fx
