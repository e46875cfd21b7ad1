#include "vistarune/codec/transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>
#include "oracle.h"
#include "run_process.h"

using namespace ovex::vistarune;

TEST(Quantiser, WorkedEntries) {
    struct Case {
        int p, c, n, q;
    };
    const Case cases[] = {
        {0, 0, 0, 1},    {0, 0, 63, 6},     {10, 0, 0, 3},     {10, 0, 9, 6},     {10, 1, 63, 25},
        {22, 0, 0, 12},  {22, 0, 1, 20},    {22, 0, 63, 75},   {22, 1, 63, 104},  {47, 0, 0, 224},
        {47, 0, 63, 1344}, {47, 1, 63, 1866},
    };
    const QuantTable& q = quant_table();
    for (const Case& c : cases) EXPECT_EQ(q[c.p][c.c][c.n], c.q) << c.p << " " << c.c << " " << c.n;
}

namespace {
std::string run_python(const std::string& program) {
    std::string cmd = "/usr/bin/python3 -c '" + program + "' 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return {};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}
}  // namespace

// The matrix and the scan order against their definitions, computed by an
// independent program.
TEST(DctOracle, MatrixAndZigZagMatchTheirFormulas) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    if (access("/usr/bin/python3", X_OK) != 0) VELTH_PEER_MISSING("python3") << "python3 is not installed";
    std::string want = run_python(
        "import math\n"
        "rows=[]\n"
        "for k in range(8):\n"
        "  c=1/math.sqrt(2) if k==0 else 1.0\n"
        "  rows.append(\" \".join(str(round(4096*c*math.cos((2*n+1)*k*math.pi/16))) for n in range(8)))\n"
        "print(\"\\n\".join(rows))\n"
        "order=sorted(((v+u,(v if (v+u)%2 else u),v,u) for v in range(8) for u in range(8)))\n"
        "print(\" \".join(str(8*v+u) for _,_,v,u in order))\n");
    ASSERT_FALSE(want.empty());
    std::string got;
    for (int k = 0; k < 8; ++k) {
        for (int n = 0; n < 8; ++n) {
            if (n) got += ' ';
            got += std::to_string(kDct8[k][n]);
        }
        got += '\n';
    }
    for (int i = 0; i < 64; ++i) {
        if (i) got += ' ';
        got += std::to_string(kZigZag[i]);
    }
    got += '\n';
    EXPECT_EQ(got, want);
}

TEST(ColourTransform, PureRedAndEveryColourRoundTrip) {
    YCoCg red = to_ycocg(0xFFFF0000u);
    EXPECT_EQ(red.co, 255);
    EXPECT_EQ(red.cg, -127);
    EXPECT_EQ(red.y, 63);
    EXPECT_EQ(from_ycocg(red.y, red.co, red.cg), 0xFFFF0000u);
    for (uint32_t r = 0; r < 256; r += 5)
        for (uint32_t g = 0; g < 256; g += 3)
            for (uint32_t b = 0; b < 256; b += 7) {
                uint32_t p = 0xFF000000u | (r << 16) | (g << 8) | b;
                YCoCg v = to_ycocg(p);
                ASSERT_EQ(from_ycocg(v.y, v.co, v.cg), p);
            }
}

TEST(Dct, ForwardThenInverseRestoresWithinOne) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 200; ++trial) {
        int32_t in[64], coef[64], back[64];
        for (int& v : in) v = int32_t(rng() % 1021) - 510;
        forward_dct8(in, coef);
        long sum = 0;
        for (int v : in) sum += v;
        EXPECT_NEAR(coef[0], sum, 64 * 0.01 + 8);
        inverse_dct8(coef, back);
        for (int k = 0; k < 64; ++k) EXPECT_NEAR(back[k], in[k], 1);
    }
}

// Coefficients of a damaged frame may all sit at the dequantiser's clamp;
// 32-bit row sums would overflow (undefined behaviour), the 64-bit ones
// give the true transform.
TEST(Dct, InverseOfClampedCoefficientsIsExact) {
    int32_t in[64], out[64];
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) in[v * 8 + u] = (kDct8[v][0] >= 0) == (kDct8[u][0] >= 0) ? 32000 : -32000;
    inverse_dct8(in, out);
    // The same two passes in doubles with the same roundings.
    double t[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int v = 0; v < 8; ++v) s += double(kDct8[v][y]) * in[v * 8 + u];
            t[y * 8 + u] = std::floor((s + 256) / 512);
        }
    double biggest = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int u = 0; u < 8; ++u) s += double(kDct8[u][x]) * t[y * 8 + u];
            biggest = std::max(biggest, std::fabs(s));
            EXPECT_EQ(out[y * 8 + x], int32_t(std::floor((s + 524288) / 1048576))) << y << " " << x;
        }
    EXPECT_GT(biggest, 2147483647.0);  // the case really is beyond 32 bits
}

namespace {

struct Block {
    int w, h;
    std::vector<uint32_t> px;
};

Block random_block(std::mt19937& rng, int w, int h, int spread) {
    Block b{w, h, std::vector<uint32_t>(size_t(w * h))};
    int base = int(rng() % 256);
    for (auto& p : b.px) {
        auto ch = [&] { return uint32_t(std::clamp(base + int(rng() % (2 * spread + 1)) - spread, 0, 255)); };
        p = 0xFF000000u | (ch() << 16) | (ch() << 8) | ch();
    }
    return b;
}

}  // namespace

TEST(TransformBlock, DecoderRebuildsTheEncodersReconstruction) {
    std::mt19937 rng(9);
    const int sizes[][2] = {{16, 16}, {3, 5}, {1, 1}, {16, 7}, {9, 16}};
    for (int quality : {0, 10, 14, 15, 22, 47}) {
        for (auto& sz : sizes) {
            for (bool predicted : {false, true}) {
                Block src = random_block(rng, sz[0], sz[1], 120);
                Block pred = random_block(rng, sz[0], sz[1], 60);
                std::vector<uint32_t> rebuilt(src.px.size()), decoded(src.px.size(), 0);
                std::vector<uint8_t> out;
                RangeEncoder enc(out);
                ContextSet ectx;
                const uint32_t* p = predicted ? pred.px.data() : nullptr;
                encode_transform_block(enc, ectx, quality, src.px.data(), src.w, p, src.w, rebuilt.data(), src.w,
                                       src.w, src.h);
                enc.flush();
                RangeDecoder dec(out.data(), out.size());
                ContextSet dctx;
                decode_transform_block(dec, dctx, quality, p, src.w, decoded.data(), src.w, src.w, src.h);
                EXPECT_EQ(decoded, rebuilt) << quality << " " << sz[0] << "x" << sz[1];
                EXPECT_EQ(dec.overrun(), 0u);
                if (quality == 0) {
                    // The finest quality stays within a few levels.
                    for (size_t k = 0; k < src.px.size(); ++k)
                        for (int sh : {0, 8, 16})
                            EXPECT_NEAR(int((rebuilt[k] >> sh) & 0xFF), int((src.px[k] >> sh) & 0xFF), 6);
                }
            }
        }
    }
}

TEST(TransformBlock, PredictionEqualToSourceCodesOnlyEmptyPlanes) {
    // 4 + 4 + 4 coded-block bits below quality 15, 4 + 1 + 1 from 15 on: the
    // same bits on a second coder must give the same stream.
    std::mt19937 rng(2);
    Block src = random_block(rng, 16, 16, 100);
    for (auto [quality, chroma_blocks] : {std::pair{14, 4}, std::pair{15, 1}}) {
        std::vector<uint8_t> a, b;
        RangeEncoder ea(a), eb(b);
        ContextSet ca, cb;
        std::vector<uint32_t> rebuilt(256);
        encode_transform_block(ea, ca, quality, src.px.data(), 16, src.px.data(), 16, rebuilt.data(), 16, 16, 16);
        EXPECT_EQ(rebuilt, src.px);
        for (int plane = 0; plane < 3; ++plane) {
            int blocks = plane == 0 ? 4 : chroma_blocks;
            int context = 2;
            for (int k = 0; k < blocks; ++k) {
                eb.encode_bit(cb.coded_block[plane][context], false);
                context = 0;
            }
        }
        ea.flush();
        eb.flush();
        EXPECT_EQ(a, b) << quality;
    }
    // Flat grey needs no prediction at all.
    std::vector<uint32_t> grey(256, 0xFF808080u), rebuilt(256);
    std::vector<uint8_t> out;
    RangeEncoder e(out);
    ContextSet c;
    encode_transform_block(e, c, 22, grey.data(), 16, nullptr, 16, rebuilt.data(), 16, 16, 16);
    EXPECT_EQ(rebuilt, grey);
}

TEST(TransformBlock, OnlyTheBlocksOwnPixelsAreWritten) {
    std::mt19937 rng(4);
    Block src = random_block(rng, 3, 5, 50);
    std::vector<uint32_t> rebuilt(16 * 16, 0x12345678u);
    std::vector<uint8_t> out;
    RangeEncoder e(out);
    ContextSet c;
    encode_transform_block(e, c, 22, src.px.data(), 3, nullptr, 3, rebuilt.data(), 16, 3, 5);
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            if (i < 5 && j < 3) continue;
            EXPECT_EQ(rebuilt[size_t(i * 16 + j)], 0x12345678u);
        }
}

// The inverse transform skips columns without coefficients; on sparse
// blocks of every shape it must equal the plain two-pass definition.
TEST(Dct, InverseOfSparseBlocksEqualsTheDefinition) {
    std::mt19937 rng(8);
    for (int trial = 0; trial < 2000; ++trial) {
        int32_t in[64] = {}, out[64];
        int n = int(rng() % 6);
        for (int k = 0; k < n; ++k) in[rng() % 64] = int32_t(rng() % 64001) - 32000;
        inverse_dct8(in, out);
        int64_t t[64];
        for (int y = 0; y < 8; ++y)
            for (int u = 0; u < 8; ++u) {
                int64_t s = 0;
                for (int v = 0; v < 8; ++v) s += int64_t(kDct8[v][y]) * in[v * 8 + u];
                t[y * 8 + u] = (s + 256) >> 9;
            }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                int64_t s = 0;
                for (int u = 0; u < 8; ++u) s += int64_t(kDct8[u][x]) * t[y * 8 + u];
                ASSERT_EQ(out[y * 8 + x], int32_t((s + 524288) >> 20)) << trial;
            }
    }
}

namespace {

// The paths this processor can run, the plain one first.
std::vector<TransformPath> paths_here() {
    std::vector<TransformPath> v{TransformPath::scalar, TransformPath::sse2};
    if (transform_path_best() == TransformPath::avx2) v.push_back(TransformPath::avx2);
    return v;
}

struct PathReset {
    ~PathReset() { transform_path_force(TransformPath::automatic); }
};

}  // namespace

// Every vector path gives the plain loops' numbers, in range and beyond the
// range its lanes take (where it hands over to the plain loops), and the
// block coder's stream does not depend on the path.
TEST(TransformPaths, EveryPathGivesThePlainNumbers) {
    PathReset reset;
    std::mt19937 rng(12);
    struct Case {
        const char* name;
        int32_t lo, hi;  // value range
        int density;     // nonzero entries in 64
    };
    const Case cases[] = {
        {"residual", -510, 510, 64},     {"edge of the lanes", -700, 700, 64}, {"past the lanes", -701, 701, 64},
        {"large", -40000, 40000, 64},    {"sparse clamped", -32000, 32000, 5}, {"dense clamped", -32000, 32000, 64},
        {"small coefficients", -60, 60, 12}, {"inverse's first pass either side of 16 bits", -3000, 3000, 64},
    };
    for (const Case& c : cases) {
        for (int trial = 0; trial < 300; ++trial) {
            int32_t in[64] = {};
            for (int k = 0; k < 64; ++k)
                if (int(rng() % 64) < c.density) in[k] = c.lo + int32_t(rng() % uint32_t(c.hi - c.lo + 1));
            if (trial == 0)
                for (int k = 0; k < 64; ++k) in[k] = (k & 1) ? c.hi : c.lo;  // every lane at an end
            // The forward transform takes residuals: its plain 32-bit sums
            // hold for values up to about 1400.
            const bool forward = c.hi <= 1400;
            int32_t want_f[64] = {}, want_i[64];
            ASSERT_TRUE(transform_path_force(TransformPath::scalar));
            if (forward) forward_dct8(in, want_f);
            inverse_dct8(in, want_i);
            for (TransformPath p : paths_here()) {
                ASSERT_TRUE(transform_path_force(p));
                int32_t f[64] = {}, i[64];
                if (forward) forward_dct8(in, f);
                inverse_dct8(in, i);
                ASSERT_TRUE(std::equal(f, f + 64, want_f)) << c.name << " forward, path " << int(p) << ", " << trial;
                ASSERT_TRUE(std::equal(i, i + 64, want_i)) << c.name << " inverse, path " << int(p) << ", " << trial;
            }
        }
    }
    const int sizes[][2] = {{16, 16}, {5, 3}, {16, 9}};
    for (int quality : {0, 10, 15, 22, 47}) {
        for (auto& sz : sizes) {
            Block src = random_block(rng, sz[0], sz[1], 127);
            Block pred = random_block(rng, sz[0], sz[1], 127);
            std::vector<uint8_t> want;
            std::vector<uint32_t> want_rebuilt;
            for (TransformPath p : paths_here()) {
                ASSERT_TRUE(transform_path_force(p));
                std::vector<uint8_t> out;
                std::vector<uint32_t> rebuilt(src.px.size());
                RangeEncoder enc(out);
                ContextSet ctx;
                encode_transform_block(enc, ctx, quality, src.px.data(), src.w, pred.px.data(), src.w,
                                       rebuilt.data(), src.w, src.w, src.h);
                enc.flush();
                if (p == TransformPath::scalar) {
                    want = out;
                    want_rebuilt = rebuilt;
                    continue;
                }
                EXPECT_EQ(out, want) << quality << " path " << int(p);
                EXPECT_EQ(rebuilt, want_rebuilt) << quality << " path " << int(p);
            }
        }
    }
}
