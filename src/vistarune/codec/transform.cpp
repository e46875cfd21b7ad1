#include "vistarune/codec/transform.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace ovex::vistarune {

const int32_t kDct8[8][8] = {
    {2896, 2896, 2896, 2896, 2896, 2896, 2896, 2896},
    {4017, 3406, 2276, 799, -799, -2276, -3406, -4017},
    {3784, 1567, -1567, -3784, -3784, -1567, 1567, 3784},
    {3406, -799, -4017, -2276, 2276, 4017, 799, -3406},
    {2896, -2896, -2896, 2896, 2896, -2896, -2896, 2896},
    {2276, -4017, 799, 3406, -3406, -799, 4017, -2276},
    {1567, -3784, 3784, -1567, -1567, 3784, -3784, 1567},
    {799, -2276, 3406, -4017, 4017, -3406, 2276, -799},
};

const uint8_t kZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

QuantTable g_quant;
std::once_flag g_quant_once;

void build_quant_table() {
    static constexpr int kBase[6] = {16, 18, 20, 23, 25, 28};
    for (int p = 0; p < 48; ++p) {
        int s = (kBase[p % 6] << (p / 6)) >> 3;
        for (int c = 0; c < 2; ++c) {
            int k = c == 0 ? 2 : 3;
            for (int n = 0; n < 64; ++n) {
                int q = (((n % 8) + (n / 8)) * k + 8) * s / (n == 0 ? 16 : 12);
                g_quant[p][c][n] = uint16_t(q < 2 ? 1 : q);
            }
        }
    }
}

int position_class(int i) {
    return i == 0 ? 0 : i <= 5 ? 1 : i <= 14 ? 2 : i <= 27 ? 3 : i <= 44 ? 4 : 5;
}

// 16x16 values of one plane.
using Plane = int32_t[256];

// Builds the three 16x16 planes of a w x h block, repeating its last row and
// column; null pixels give flat grey (Y 128, Co 0, Cg 0).
void block_planes(const uint32_t* px, int stride, int w, int h, Plane& y, Plane& co, Plane& cg) {
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 16; ++j) {
            int k = i * 16 + j;
            if (!px) {
                y[k] = 128;
                co[k] = 0;
                cg[k] = 0;
                continue;
            }
            YCoCg v = to_ycocg(px[std::min(i, h - 1) * stride + std::min(j, w - 1)]);
            y[k] = v.y;
            co[k] = v.co;
            cg[k] = v.cg;
        }
    }
}

struct PlaneCoding {
    int plane;    // 0 Y, 1 Co, 2 Cg
    int quality;  // P
    int context;  // coded-block context, 2 at the block's start
    int chroma() const { return plane == 0 ? 0 : 1; }
};

// Quantises, codes and dequantises one 8x8 residual; out gets the residual
// the decoder will rebuild.
void encode_coefficients8(RangeEncoder& coder, ContextSet& ctx, PlaneCoding& pc, const int32_t residual[64],
                          int32_t out[64]) {
    const uint16_t* q = quant_table()[pc.quality][pc.chroma()];
    int32_t coef[64];
    forward_dct8(residual, coef);
    int32_t level[64];  // by scan index
    int last = -1;
    for (int i = 0; i < 64; ++i) {
        int n = kZigZag[i];
        int32_t step = 2 * q[n];
        int32_t offset = i == 0 ? q[n] : (2 * q[n]) / 3;
        int32_t mag = (std::abs(coef[n]) + offset) / step;
        if (mag > 60000) mag = 60000;
        level[i] = coef[n] < 0 ? -mag : mag;
        if (mag) last = i;
    }
    bool coded = last >= 0;
    coder.encode_bit(ctx.coded_block[pc.plane][pc.context], coded);
    pc.context = coded ? 1 : 0;
    int32_t deq[64] = {};
    if (coded) {
        coder.encode_tree6(ctx.last_position[pc.chroma()], uint32_t(last));
        int v = 0;
        int group_base = pc.plane == 0 ? 0 : 3;
        for (int i = last; i >= 0; --i) {
            int group = group_base + (v == 0 ? 0 : (v <= 2 ? 1 : 2));
            int32_t mag = std::abs(level[i]);
            if (i != last) {
                coder.encode_bit(ctx.significant[group][position_class(i)], mag != 0);
                if (mag == 0) {
                    v = std::max(v - 1, 0);
                    continue;
                }
            }
            coder.encode_bit(ctx.greater_than_1[group], mag > 1);
            if (mag > 1) {
                coder.encode_bit(ctx.greater_than_2[group], mag > 2);
                if (mag > 2) coder.encode_gamma(ctx.coefficient_remainder[pc.chroma()], uint32_t(mag - 3));
            }
            coder.encode_direct(level[i] < 0 ? 1 : 0, 1);
            v = std::min(v + 1 + (mag > 1 ? 1 : 0), 4);
            int n = kZigZag[i];
            int64_t d = int64_t(level[i]) * 2 * q[n];
            deq[n] = int32_t(std::clamp<int64_t>(d, -32000, 32000));
        }
    }
    inverse_dct8(deq, out);
}

void decode_coefficients8(RangeDecoder& coder, ContextSet& ctx, PlaneCoding& pc, int32_t out[64]) {
    const uint16_t* q = quant_table()[pc.quality][pc.chroma()];
    bool coded = coder.decode_bit(ctx.coded_block[pc.plane][pc.context]);
    pc.context = coded ? 1 : 0;
    int32_t deq[64] = {};
    if (coded) {
        int last = int(coder.decode_tree6(ctx.last_position[pc.chroma()]));
        int v = 0;
        int group_base = pc.plane == 0 ? 0 : 3;
        for (int i = last; i >= 0; --i) {
            int group = group_base + (v == 0 ? 0 : (v <= 2 ? 1 : 2));
            if (i != last && !coder.decode_bit(ctx.significant[group][position_class(i)])) {
                v = std::max(v - 1, 0);
                continue;
            }
            int64_t mag = 1;
            if (coder.decode_bit(ctx.greater_than_1[group])) {
                mag = 2;
                if (coder.decode_bit(ctx.greater_than_2[group]))
                    mag = 3 + int64_t(coder.decode_gamma(ctx.coefficient_remainder[pc.chroma()]));
            }
            bool negative = coder.decode_direct(1) != 0;
            v = std::min(v + 1 + (mag > 1 ? 1 : 0), 4);
            int n = kZigZag[i];
            int64_t d = (negative ? -mag : mag) * 2 * q[n];
            deq[n] = int32_t(std::clamp<int64_t>(d, -32000, 32000));
        }
    }
    inverse_dct8(deq, out);
}

// The 8x8 quarter (qy, qx) of a 16x16 plane.
void take_quarter(const Plane& p, int qy, int qx, int32_t out[64]) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) out[r * 8 + c] = p[(qy * 8 + r) * 16 + qx * 8 + c];
}
void add_quarter(Plane& p, int qy, int qx, const int32_t res[64]) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) p[(qy * 8 + r) * 16 + qx * 8 + c] += res[r * 8 + c];
}

// Adds the 8x8 residual, upsampled to 16x16 with 3:1 weights, to the plane.
void add_upsampled(Plane& p, const int32_t res[64]) {
    int lo[16], hi[16], wlo[16], whi[16];
    for (int t = 0; t < 16; ++t) {
        lo[t] = std::max(0, (t - 1) >> 1);
        hi[t] = t > 0 ? std::min(lo[t] + 1, 7) : lo[t];
        wlo[t] = (t & 1) ? 3 : 1;
        whi[t] = (t & 1) ? 1 : 3;
    }
    for (int ty = 0; ty < 16; ++ty) {
        const int32_t* rlo = res + lo[ty] * 8;
        const int32_t* rhi = res + hi[ty] * 8;
        for (int tx = 0; tx < 16; ++tx) {
            int32_t value = (whi[ty] * (wlo[tx] * rhi[lo[tx]] + whi[tx] * rhi[hi[tx]]) +
                             wlo[ty] * (wlo[tx] * rlo[lo[tx]] + whi[tx] * rlo[hi[tx]]) + 8) >>
                            4;
            p[ty * 16 + tx] += value;
        }
    }
}

void write_block(const Plane& y, const Plane& co, const Plane& cg, uint32_t* out, int stride, int w, int h) {
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) out[i * stride + j] = from_ycocg(y[i * 16 + j], co[i * 16 + j], cg[i * 16 + j]);
}

}  // namespace

const QuantTable& quant_table() {
    std::call_once(g_quant_once, build_quant_table);
    return g_quant;
}

void forward_dct8(const int32_t in[64], int32_t out[64]) {
    int32_t t[64];
    for (int y = 0; y < 8; ++y) {
        for (int u = 0; u < 8; ++u) {
            int32_t s = 0;
            for (int x = 0; x < 8; ++x) s += kDct8[u][x] * in[y * 8 + x];
            t[y * 8 + u] = (s + 256) >> 9;
        }
    }
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            int32_t s = 0;
            for (int y = 0; y < 8; ++y) s += kDct8[v][y] * t[y * 8 + u];
            out[v * 8 + u] = (s + 8192) >> 14;
        }
    }
}

void inverse_dct8(const int32_t in[64], int32_t out[64]) {
    // A column of zero coefficients gives zeros in the first pass, so it is
    // left out of both passes; most residual blocks have few columns.
    int64_t t[64];
    int used[8], n_used = 0;
    for (int u = 0; u < 8; ++u) {
        bool any = false;
        for (int v = 0; v < 8; ++v) any |= in[v * 8 + u] != 0;
        if (any) used[n_used++] = u;
    }
    if (n_used == 0) {
        for (int k = 0; k < 64; ++k) out[k] = 0;
        return;
    }
    for (int k = 0; k < n_used; ++k) {
        const int u = used[k];
        for (int y = 0; y < 8; ++y) {
            int64_t s = 0;
            for (int v = 0; v < 8; ++v) s += int64_t(kDct8[v][y]) * in[v * 8 + u];
            t[y * 8 + u] = (s + 256) >> 9;
        }
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            int64_t s = 0;
            for (int k = 0; k < n_used; ++k) s += int64_t(kDct8[used[k]][x]) * t[y * 8 + used[k]];
            out[y * 8 + x] = int32_t((s + 524288) >> 20);
        }
    }
}

void encode_transform_block(RangeEncoder& coder, ContextSet& ctx, int quality, const uint32_t* input,
                            int input_stride, const uint32_t* prediction, int prediction_stride, uint32_t* rebuilt,
                            int rebuilt_stride, int w, int h) {
    Plane src[3], rec[3];
    block_planes(input, input_stride, w, h, src[0], src[1], src[2]);
    block_planes(prediction, prediction_stride, w, h, rec[0], rec[1], rec[2]);
    for (int plane = 0; plane < 3; ++plane) {
        PlaneCoding pc{plane, quality, 2};
        int32_t residual[64], decoded[64];
        if (plane == 0 || quality < 15) {
            for (int qy = 0; qy < 2; ++qy) {
                for (int qx = 0; qx < 2; ++qx) {
                    int32_t s[64], p[64];
                    take_quarter(src[plane], qy, qx, s);
                    take_quarter(rec[plane], qy, qx, p);
                    for (int k = 0; k < 64; ++k) residual[k] = s[k] - p[k];
                    encode_coefficients8(coder, ctx, pc, residual, decoded);
                    add_quarter(rec[plane], qy, qx, decoded);
                }
            }
        } else {
            for (int r = 0; r < 8; ++r) {
                for (int c = 0; c < 8; ++c) {
                    int32_t sum = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) {
                            int k = (2 * r + dy) * 16 + 2 * c + dx;
                            sum += src[plane][k] - rec[plane][k];
                        }
                    residual[r * 8 + c] = (sum + 2) >> 2;
                }
            }
            encode_coefficients8(coder, ctx, pc, residual, decoded);
            add_upsampled(rec[plane], decoded);
        }
    }
    write_block(rec[0], rec[1], rec[2], rebuilt, rebuilt_stride, w, h);
}

void decode_transform_block(RangeDecoder& coder, ContextSet& ctx, int quality, const uint32_t* prediction,
                            int prediction_stride, uint32_t* picture, int stride, int w, int h) {
    Plane rec[3];
    block_planes(prediction, prediction_stride, w, h, rec[0], rec[1], rec[2]);
    for (int plane = 0; plane < 3; ++plane) {
        PlaneCoding pc{plane, quality, 2};
        int32_t decoded[64];
        if (plane == 0 || quality < 15) {
            for (int qy = 0; qy < 2; ++qy) {
                for (int qx = 0; qx < 2; ++qx) {
                    decode_coefficients8(coder, ctx, pc, decoded);
                    add_quarter(rec[plane], qy, qx, decoded);
                }
            }
        } else {
            decode_coefficients8(coder, ctx, pc, decoded);
            add_upsampled(rec[plane], decoded);
        }
    }
    write_block(rec[0], rec[1], rec[2], picture, stride, w, h);
}

}  // namespace ovex::vistarune
