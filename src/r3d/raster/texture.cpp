// Texture levels: texel fetch, the sampler, mip halving and the 2x
// upscaler.
#include <cmath>

#include "r3d/scene/assets.h"

namespace ovex::userland::velth {

namespace {

// The mask handles negative indices as well: -1 & 7 is 7. For other sizes the remainder takes the
// sign of i, so with n = 6 an index of -1 gives -1 and is lifted to 5. n must be positive.
int64_t wrap_index(int64_t i, int32_t n) {
    if ((n & (n - 1)) == 0) return i & (n - 1);
    const int64_t m = i % n;
    return m < 0 ? m + n : m;
}

// Large coordinates are reduced so that the integer parts stay exact.
double tame(double c, int32_t n) {
    // NaN fails this comparison and, like the infinities, becomes 0 below. The remainder keeps its
    // sign, so the result may be negative and still needs wrapping.
    if (std::fabs(c) < 1e9) return c;
    if (!std::isfinite(c)) return 0.0;
    return std::fmod(c, static_cast<double>(n));
}

}  // namespace

// Columns wrap in either mode; wrap decides the rows only. Without it a row outside the picture
// reads as transparent black.
uint32_t TexImage::texel(int64_t column, int64_t row, bool wrap) const {
    const int64_t c = wrap_index(column, width);
    int64_t r = row;
    if (wrap) {
        r = wrap_index(row, height);
    } else if (r < 0 || r >= height) {
        return 0;
    }
    return pixels[static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c)];
}

uint32_t TexImage::sample(double u, double v, bool wrap, bool bilinear) const {
    // Without wrapping, a huge or NaN row must be rejected before tame(), which would fold it back
    // into the picture.
    if (!wrap && !(std::fabs(v) < 1e9)) return 0;
    u = tame(u, width);
    v = tame(v, height);
    if (!bilinear)
        return texel(static_cast<int64_t>(std::floor(u)), static_cast<int64_t>(std::floor(v)),
                     wrap);
    // Texel centres lie at half coordinates. For u = 2.75, su is 2.25, so the sample starts at
    // column 2 and fx is 64, a quarter of the way to column 3.
    const double su = u - 0.5, sv = v - 0.5;
    const double fu = std::floor(su), fv = std::floor(sv);
    const int64_t x0 = static_cast<int64_t>(fu), y0 = static_cast<int64_t>(fv);
    const uint32_t fx = static_cast<uint32_t>((su - fu) * 256.0);
    const uint32_t fy = static_cast<uint32_t>((sv - fv) * 256.0);
    const int64_t c0 = wrap_index(x0, width);
    const int64_t c1 = c0 + 1 == width ? 0 : c0 + 1;
    int64_t r0 = y0, r1 = y0 + 1;
    if (wrap) {
        r0 = wrap_index(y0, height);
        r1 = r0 + 1 == height ? 0 : r0 + 1;
    }
    // The rows are already wrapped if they had to be, so false is right in both modes. In the
    // other mode a row outside yields 0 and the picture fades out at its top and bottom edges.
    const uint32_t t00 = texel(c0, r0, false), t10 = texel(c1, r0, false);
    const uint32_t t01 = texel(c0, r1, false), t11 = texel(c1, r1, false);
    const uint64_t w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w01 = (256 - fx) * fy,
                   w11 = fx * fy;
    // The AND of the four alphas is 0xFF only when each one is. The weights add up to 65536, hence
    // the shift by 16.
    if ((t00 & t10 & t01 & t11) >> 24 == 0xFF) {
        uint32_t out = 0xFF000000u;
        for (int sh = 0; sh <= 16; sh += 8) {
            const uint64_t s = w00 * (t00 >> sh & 0xFF) + w10 * (t10 >> sh & 0xFF) +
                               w01 * (t01 >> sh & 0xFF) + w11 * (t11 >> sh & 0xFF);
            out |= static_cast<uint32_t>(s >> 16) << sh;
        }
        return out;
    }
    // Colours are weighted by alpha too, so transparent texels don't tint the result. Halfway
    // between opaque red and a transparent texel the alpha is 127, but red stays 255.
    const uint64_t k00 = w00 * (t00 >> 24), k10 = w10 * (t10 >> 24), k01 = w01 * (t01 >> 24),
                   k11 = w11 * (t11 >> 24);
    const uint64_t K = k00 + k10 + k01 + k11;
    if (K == 0) return 0;
    const uint64_t a = K >> 16;
    uint32_t out = static_cast<uint32_t>(a > 255 ? 255 : a) << 24;
    for (int sh = 0; sh <= 16; sh += 8) {
        const uint64_t s = k00 * (t00 >> sh & 0xFF) + k10 * (t10 >> sh & 0xFF) +
                           k01 * (t01 >> sh & 0xFF) + k11 * (t11 >> sh & 0xFF);
        out |= static_cast<uint32_t>(s / K) << sh;
    }
    return out;
}

void TexImage::half(const TexImage& src, TexImage& out) {
    const int64_t W = src.width, H = src.height;
    const int32_t w = src.width / 2 > 0 ? src.width / 2 : 1;
    const int32_t h = src.height / 2 > 0 ? src.height / 2 : 1;
    out.width = w;
    out.height = h;
    out.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int64_t y = 0; y < h; ++y) {
        // The start rounds down and the end rounds up, so odd sizes lose no row. With H = 5 and h
        // = 2 the boxes are rows 0..2 and 2..4, sharing row 2.
        const int64_t r0 = H * y / h, r1 = (H * (y + 1) + h - 1) / h;
        for (int64_t x = 0; x < w; ++x) {
            const int64_t c0 = W * x / w, c1 = (W * (x + 1) + w - 1) / w;
            const uint32_t* p = src.pixels.data();
            uint32_t& dst = out.pixels[static_cast<size_t>(y * w + x)];
            if (r1 - r0 == 2 && c1 - c0 == 2) {
                const uint32_t a = p[r0 * W + c0], b = p[r0 * W + c0 + 1], c = p[(r0 + 1) * W + c0],
                               d = p[(r0 + 1) * W + c0 + 1];
                if ((a & b & c & d) >> 24 == 0xFF) {
                    // Red and blue are added in one word: four bytes need 10 bits, and the gap
                    // between the two channels has room for them. The mask below removes the bits
                    // of red that the shift moves into that gap.
                    const uint32_t rb =
                        ((a & 0xFF00FF) + (b & 0xFF00FF) + (c & 0xFF00FF) + (d & 0xFF00FF)) >> 2;
                    const uint32_t g =
                        ((a & 0xFF00) + (b & 0xFF00) + (c & 0xFF00) + (d & 0xFF00)) >> 2;
                    dst = 0xFF000000u | (rb & 0xFF00FF) | (g & 0xFF00);
                    continue;
                }
            }
            // Alpha is averaged over the whole box, colour only over texels with some alpha. One
            // opaque texel among three transparent ones gives alpha 63 and its own colour
            // unchanged.
            uint64_t alpha = 0, n = 0, seen = 0, sr = 0, sg = 0, sb = 0;
            for (int64_t r = r0; r < r1; ++r)
                for (int64_t c = c0; c < c1; ++c) {
                    const uint32_t t = p[r * W + c];
                    alpha += t >> 24;
                    ++n;
                    if (t >> 24) {
                        ++seen;
                        sr += t >> 16 & 0xFF;
                        sg += t >> 8 & 0xFF;
                        sb += t & 0xFF;
                    }
                }
            if (seen == 0) {
                dst = 0;
                continue;
            }
            dst = static_cast<uint32_t>(alpha / n) << 24 | static_cast<uint32_t>(sr / seen) << 16 |
                  static_cast<uint32_t>(sg / seen) << 8 | static_cast<uint32_t>(sb / seen);
        }
    }
}

// Level 0 must exist with its pixels filled in. An 8x2 picture gets 4x1, 2x1 and 1x1 below it.
void complete_mip_chain(std::vector<TexImage>& levels) {
    size_t i = 0;
    while (levels[i].width > 1 || levels[i].height > 1) {
        // The vector has to grow before half() takes references to two of its elements, since
        // growing may move them.
        if (levels.size() <= i + 1) levels.emplace_back();
        TexImage::half(levels[i], levels[i + 1]);
        ++i;
    }
    // Drops levels left over from a larger picture that used the same vector.
    levels.resize(i + 1);
}

namespace {

// Two texels with alpha below 128 match whatever their colours. Otherwise brightness may differ
// far more than hue: greys 48 apart still match, greys 49 apart don't.
bool similar(uint32_t a, uint32_t b) {
    const bool sa = (a >> 24) >= 128, sb = (b >> 24) >= 128;
    if (!sa && !sb) return true;
    if (sa != sb) return false;
    const int32_t dr = static_cast<int32_t>(a >> 16 & 0xFF) - static_cast<int32_t>(b >> 16 & 0xFF);
    const int32_t dg = static_cast<int32_t>(a >> 8 & 0xFF) - static_cast<int32_t>(b >> 8 & 0xFF);
    const int32_t db = static_cast<int32_t>(a & 0xFF) - static_cast<int32_t>(b & 0xFF);
    const int32_t y = (299 * dr + 587 * dg + 114 * db) / 1000;
    const int32_t u = (500 * db - 169 * dr - 331 * dg) / 1000;
    const int32_t v = (500 * dr - 419 * dg - 81 * db) / 1000;
    return !(std::abs(y) > 48 || std::abs(u) > 7 || std::abs(v) > 6);
}

}  // namespace

TexImage scale2x_image(const TexImage& img, bool wrap_edges) {
    const int32_t W = img.width, H = img.height;
    TexImage out;
    out.width = 2 * W;
    out.height = 2 * H;
    out.pixels.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
    auto at = [&](int32_t x, int32_t y) -> uint32_t {
        if (x < 0 || x >= W || y < 0 || y >= H) {
            if (!wrap_edges) return 0;
            x = (x % W + W) % W;
            y = (y % H + H) % H;
        }
        return img.pixels[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)];
    };
    const size_t ow = static_cast<size_t>(out.width);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const uint32_t P = at(x, y), U = at(x, y - 1), D = at(x, y + 1), L = at(x - 1, y),
                           R = at(x + 1, y);
            uint32_t tl = P, tr = P, bl = P, br = P;
            // If the neighbours match across the texel, vertically or horizontally, it is copied
            // four times. Otherwise a corner takes a neighbour's value where the two neighbours
            // meeting there match, which smooths diagonals without making new colours.
            if (!similar(U, D) && !similar(L, R)) {
                tl = similar(L, U) ? U : P;
                tr = similar(U, R) ? R : P;
                bl = similar(L, D) ? L : P;
                br = similar(R, D) ? D : P;
            }
            const size_t o = static_cast<size_t>(2 * y) * ow + static_cast<size_t>(2 * x);
            out.pixels[o] = tl;
            out.pixels[o + 1] = tr;
            out.pixels[o + ow] = bl;
            out.pixels[o + ow + 1] = br;
        }
    return out;
}

}  // namespace ovex::userland::velth
