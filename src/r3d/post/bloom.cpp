/*
 * Adds a wide, soft copy of a frame to the frame itself. bloom_pass averages the frame down into a
 * chain of ever smaller levels, then walks back up from the smallest, blurring a level with
 * tent_blur3 before upsample_add mixes it into the next larger one. Level 1 thus gathers the whole
 * chain, and its sum is scaled, enlarged to full size, blurred once more and added to the caller's
 * colours. Images are row-major RGB floats, three a texel, with no padding between rows.
 */
#include "r3d/post/bloom.h"

#include <algorithm>

#include "r3d/target.h"

namespace ovex::userland::velth {

void tent_blur3(int32_t w, int32_t h, std::vector<float>& image) {
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (n == 0) return;
    // The weights (2 - |dx|)(2 - |dy|) are 1 2 1 by 1 2 1, and a texel's
    // sum E over the neighbours that exist is the product of its row and
    // column sums: each texel is divided by its E first, then spread by
    // one pass along the rows and one down the columns.
    std::vector<float> a(3 * n), b(3 * n);
    for (int32_t y = 0; y < h; ++y) {
        const float ey = (y > 0 ? 1.0f : 0.0f) + 2.0f + (y + 1 < h ? 1.0f : 0.0f);
        for (int32_t x = 0; x < w; ++x) {
            const float ex = (x > 0 ? 1.0f : 0.0f) + 2.0f + (x + 1 < w ? 1.0f : 0.0f);
            // A corner has ex = ey = 3 and is divided by 9, an inner texel by 16. In a one-texel
            // image both are 2: a quarter is kept and the two passes double it twice, which gives
            // the input back.
            const float inv = 1.0f / (ex * ey);
            const size_t i = 3 * (static_cast<size_t>(y) * w + x);
            for (int k = 0; k < 3; ++k) a[i + k] = image[i + k] * inv;
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        const float* r = &a[3 * static_cast<size_t>(y) * w];
        float* o = &b[3 * static_cast<size_t>(y) * w];
        for (int32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                float v = 2.0f * r[3 * x + k];
                if (x > 0) v += r[3 * (x - 1) + k];
                if (x + 1 < w) v += r[3 * (x + 1) + k];
                o[3 * x + k] = v;
            }
    }
    const size_t row = 3 * static_cast<size_t>(w);
    for (int32_t y = 0; y < h; ++y) {
        const float* c = &b[row * y];
        // The rows above and below, when there are any (an index below the
        // row's start would wrap as an unsigned offset).
        const float* up = y > 0 ? c - row : nullptr;
        const float* down = y + 1 < h ? c + row : nullptr;
        // Writing over image is fine by now, since this pass reads from b alone.
        float* o = &image[row * y];
        for (size_t e = 0; e < row; ++e) {
            float v = 2.0f * c[e];
            if (up) v += up[e];
            if (down) v += down[e];
            o[e] = v;
        }
    }
}

void upsample_add(const std::vector<float>& source, int32_t source_w, int32_t w, int32_t h,
                  double weight, std::vector<float>& destination) {
    const float k = static_cast<float>(weight);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Integer halving gives a 2 x 2 block the same source texel: x = 4 and x = 5 both read
            // column 2. The source must therefore hold at least (w + 1) / 2 columns and (h + 1) /
            // 2 rows.
            const float* s = &source[3 * (static_cast<size_t>(y / 2) * source_w + x / 2)];
            float* d = &destination[3 * (static_cast<size_t>(y) * w + x)];
            d[0] += k * s[0];
            d[1] += k * s[1];
            d[2] += k * s[2];
        }
}

namespace {

struct Level {
    int32_t w = 0, h = 0;
    std::vector<float> colour;
};

}  // namespace

void bloom_pass(R3dTarget& t, std::vector<float>& colour) {
    const int32_t W = t.width, H = t.height;
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
    // A buffer longer than 3 * n is accepted; its tail is neither read nor changed.
    if (n == 0 || colour.size() < 3 * n) return;
    const double strength = t.bloom[0], radius = t.bloom[1];
    std::vector<Level> levels(1);
    levels[0] = {W, H, std::vector<float>(colour.begin(), colour.begin() + 3 * n)};
    // Sizes round up, so a width of 5 goes 5, 3, 2, 1. A side already at 1 stays there while the
    // other shrinks, and the chain ends at 1 x 1 or at seven levels, the frame included.
    while ((levels.back().w >= 2 || levels.back().h >= 2) && levels.size() < 7) {
        const Level& a = levels.back();
        Level b{(a.w + 1) / 2, (a.h + 1) / 2, {}};
        b.colour.assign(3 * static_cast<size_t>(b.w) * b.h, 0.0f);
        for (int32_t y = 0; y < b.h; ++y)
            for (int32_t x = 0; x < b.w; ++x) {
                float sum[3] = {0, 0, 0};
                int count = 0;
                for (int32_t j = 0; j < 2; ++j)
                    for (int32_t i = 0; i < 2; ++i) {
                        const int32_t X = 2 * x + i, Y = 2 * y + j;
                        // An odd side leaves the last block short. Its first texel is still
                        // inside, so count is at least 1 and the average covers just the texels
                        // that exist.
                        if (X >= a.w || Y >= a.h) continue;
                        const float* c = &a.colour[3 * (static_cast<size_t>(Y) * a.w + X)];
                        for (int k = 0; k < 3; ++k) sum[k] += c[k];
                        ++count;
                    }
                float* o = &b.colour[3 * (static_cast<size_t>(y) * b.w + x)];
                for (int k = 0; k < 3; ++k) o[k] = sum[k] / static_cast<float>(count);
            }
        // a refers into levels, and push_back may move the elements, so this has to come after the
        // last read through a.
        levels.push_back(std::move(b));
    }
    const size_t L = levels.size();
    if (L < 2) return;
    // Smallest first: a level already holds what came from the smaller ones when it is blurred, so
    // level l's own share reaches level 1 multiplied by radius l - 1 times.
    for (size_t l = L - 1; l >= 2; --l) {
        tent_blur3(levels[l].w, levels[l].h, levels[l].colour);
        upsample_add(levels[l].colour, levels[l].w, levels[l - 1].w, levels[l - 1].h, radius,
                     levels[l - 1].colour);
    }
    tent_blur3(levels[1].w, levels[1].h, levels[1].colour);
    // S is the total weight gathered in level 1: 1 + radius + radius squared and so on, one term
    // for each level below the frame. With L = 4 and radius = 0.5 it is 1.75, and dividing by it
    // keeps the overall gain at strength however deep the chain is.
    double S = 0, p = 1;
    for (size_t k = 0; k + 1 < L; ++k) {
        S += p;
        p *= radius;
    }
    const double k = strength / std::max(S, 1e-9);
    // The enlarged level gets a buffer of its own, so that the last blur softens its 2 x 2 blocks
    // without touching the sharp frame.
    std::vector<float> full(3 * n, 0.0f);
    upsample_add(levels[1].colour, levels[1].w, W, H, k, full);
    tent_blur3(W, H, full);
    for (size_t i = 0; i < 3 * n; ++i) colour[i] += full[i];
}

}  // namespace ovex::userland::velth
