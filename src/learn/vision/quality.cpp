/*
 * Rates a picture by brightness, share of dark and clipped pixels, noise and sharpness, all from
 * one grey plane scaled to 0..1. Noise is read from the plane itself, sharpness from a blurred
 * copy so that grain counts for less. The mean brightness is also the level from which contrast is
 * measured.
 */
#include "learn/vision/quality.h"

#include <cmath>
#include <numbers>

#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

Value bi_image_quality(Vm&, std::vector<Value>& args, std::string& err) {
    int32_t W = 0, H = 0;
    std::vector<uint32_t>* src = nullptr;
    if (!canvas_pixels_arg(args[0], W, H, src, err, "image_quality")) return make_nil();
    // The minimum also keeps the inner areas below non-empty: at 8 x 8 the sharpness loop still
    // covers 16 pixels.
    if (W < 8 || H < 8) {
        err = "image_quality(): the picture is smaller than 8x8";
        return make_nil();
    }
    const size_t w = size_t(W), h = size_t(H), total = w * h;
    std::vector<float> g(total);
    size_t dark = 0, clipped = 0;
    double sum = 0;
    for (size_t i = 0; i < total; ++i) {
        const uint32_t p = (*src)[i];
        const float v = (0.587f * float((p >> 8) & 255) + 0.299f * float((p >> 16) & 255) +
                         0.114f * float(p & 255)) / 255.0f;
        g[i] = v;
        // In bytes, a grey of 20 still counts as dark, and clipping starts at 250.
        dark += v < 0.08f;
        clipped += v > 0.98f;
        sum += double(v);
    }
    const double brightness = sum / double(total);
    double lap = 0;
    for (size_t y = 1; y + 1 < h; ++y)
        for (size_t x = 1; x + 1 < w; ++x) {
            const float* a = &g[(y - 1) * w + x];
            const float* b = &g[y * w + x];
            const float* c = &g[(y + 1) * w + x];
            // A second difference taken both across and down, so flat areas and even ramps cancel
            // and mostly grain remains.
            const float v = a[-1] - 2 * a[0] + a[1] - 2 * b[-1] + 4 * b[0] - 2 * b[1] + c[-1] - 2 * c[0] + c[1];
            lap += double(std::fabs(v));
        }
    // The mask's squared weights sum to 36, hence the 6. The root of pi / 2 turns a mean absolute
    // value into a standard deviation for Gaussian noise.
    const double noise = std::sqrt(std::numbers::pi / 2) * lap / (6.0 * double(w - 2) * double(h - 2));
    std::vector<float> bl(total);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            float s = 0;
            int count = 0;
            for (size_t yy = y ? y - 1 : 0; yy <= std::min(h - 1, y + 1); ++yy)
                for (size_t xx = x ? x - 1 : 0; xx <= std::min(w - 1, x + 1); ++xx) s += g[yy * w + xx], ++count;
            // The window is clipped at the border, so a corner averages 4 pixels and an edge 6.
            bl[y * w + x] = s / float(count);
        }
    double sl = 0, sl2 = 0, sc = 0;
    size_t N = 0;
    for (size_t y = 2; y + 2 < h; ++y)
        for (size_t x = 2; x + 2 < w; ++x) {
            const float c = bl[y * w + x];
            // Neighbours two pixels away are used because blurred values next to each other share
            // most of their window.
            const float L = 4 * c - bl[y * w + x - 2] - bl[y * w + x + 2] - bl[(y - 2) * w + x] - bl[(y + 2) * w + x];
            sl += double(L), sl2 += double(L) * double(L);
            sc += (double(c) - brightness) * (double(c) - brightness);
            ++N;
        }
    const double V = sl2 / double(N) - (sl / double(N)) * (sl / double(N));
    const double C = std::sqrt(sc / double(N));
    // Dividing by the contrast keeps a faint picture from rating as soft: doubling the contrast
    // doubles both parts. A flat picture gets 0, and the max catches a variance that rounding made
    // negative.
    const double sharpness = C > 1e-6 ? std::sqrt(std::max(V, 0.0)) / C : 0.0;
    auto m = new_map();
    m->set("brightness", make_real(brightness));
    m->set("dark", make_real(double(dark) / double(total)));
    m->set("clipped", make_real(double(clipped) / double(total)));
    m->set("sharpness", make_real(sharpness));
    m->set("noise", make_real(noise));
    m->set("w", make_int(W));
    m->set("h", make_int(H));
    return make_map_value(std::move(m));
}

}  // namespace ovex::userland::velth
