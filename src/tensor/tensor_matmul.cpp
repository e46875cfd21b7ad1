// Matrix products. Every output element sums its K products in increasing k
// with one rounding each, so the tiles, the pieces and the instruction set
// change the speed and never the bits.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "tensor/tensor_kernels.h"

namespace ovex::userland::velth {

namespace {

constexpr int64_t kRowsPerTile = 6;
constexpr int64_t kPanel = 16;      // columns of one packed panel of B
constexpr int64_t kDepth = 256;     // k values per packed block
constexpr int64_t kBlockRows = 72;  // rows of A packed at a time: 12 tiles
constexpr uint64_t kProductThreshold = 8388608;

// The portable kernels, in the plain order of the definition.
void rows_portable(const float* A, int64_t a_row, int64_t a_k, const float* B, float* C,
                   int64_t first, int64_t end, int64_t K, int64_t N) {
    for (int64_t i = first; i < end; ++i) {
        float* c = C + i * N;
        std::fill(c, c + N, 0.0f);
        for (int64_t k = 0; k < K; ++k) {
            float a = A[i * a_row + k * a_k];
            const float* b = B + k * N;
            for (int64_t j = 0; j < N; ++j) c[j] = fused_multiply_add_soft(a, b[j], c[j]);
        }
    }
}

// MR rows by 16 columns of C, held in registers over kc values of k. The A
// tile holds 6 floats a k (rows past MR unused), the B panel 16.
template <int MR>
__attribute__((target("avx2,fma"))) void tile_avx2(const float* a, const float* panel, float* c,
                                                   int64_t ldc, int64_t kc) {
    // Named accumulators rather than an array, which the compiler would
    // keep in memory.
    __m256 c00, c01, c10, c11, c20, c21, c30, c31, c40, c41, c50, c51;
    c00 = c01 = c10 = c11 = c20 = c21 = c30 = c31 = c40 = c41 = c50 = c51 = _mm256_setzero_ps();
#define VELTH_LOAD(r)                               \
    if constexpr (MR > r) {                         \
        c##r##0 = _mm256_loadu_ps(c + r * ldc);     \
        c##r##1 = _mm256_loadu_ps(c + r * ldc + 8); \
    }
    VELTH_LOAD(0)
    VELTH_LOAD(1)
    VELTH_LOAD(2) VELTH_LOAD(3) VELTH_LOAD(4) VELTH_LOAD(5)
#undef VELTH_LOAD
        for (int64_t k = 0; k < kc; ++k) {
        __m256 b0 = _mm256_loadu_ps(panel + k * kPanel);
        __m256 b1 = _mm256_loadu_ps(panel + k * kPanel + 8);
        const float* ak = a + k * kRowsPerTile;
#define VELTH_STEP(r)                               \
    if constexpr (MR > r) {                         \
        __m256 av = _mm256_broadcast_ss(ak + r);    \
        c##r##0 = _mm256_fmadd_ps(av, b0, c##r##0); \
        c##r##1 = _mm256_fmadd_ps(av, b1, c##r##1); \
    }
        VELTH_STEP(0) VELTH_STEP(1) VELTH_STEP(2) VELTH_STEP(3) VELTH_STEP(4) VELTH_STEP(5)
#undef VELTH_STEP
    }
#define VELTH_STORE(r)                              \
    if constexpr (MR > r) {                         \
        _mm256_storeu_ps(c + r * ldc, c##r##0);     \
        _mm256_storeu_ps(c + r * ldc + 8, c##r##1); \
    }
    VELTH_STORE(0) VELTH_STORE(1) VELTH_STORE(2) VELTH_STORE(3) VELTH_STORE(4) VELTH_STORE(5)
#undef VELTH_STORE
}

using TileFn = void (*)(const float*, const float*, float*, int64_t, int64_t);
constexpr TileFn kTiles[kRowsPerTile + 1] = {nullptr,       &tile_avx2<1>, &tile_avx2<2>,
                                             &tile_avx2<3>, &tile_avx2<4>, &tile_avx2<5>,
                                             &tile_avx2<6>};

// Rows [first, end) of C = A' B where A' (r, k) = A[r * a_row + k * a_k].
// For each block of kDepth values of k, B is copied into 16-column panels
// (the last padded with zeros, whose products land in a scratch tile) and
// A, kBlockRows rows at a time, into 6-row tiles; each panel then stays in
// the first-level cache while the tiles of A pass it.
void rows_avx2(const float* A, int64_t a_row, int64_t a_k, const float* B, float* C, int64_t first,
               int64_t end, int64_t K, int64_t N) {
    for (int64_t i = first; i < end; ++i) std::fill(C + i * N, C + i * N + N, 0.0f);
    if (K == 0 || first >= end) return;
    const int64_t panels = (N + kPanel - 1) / kPanel;
    const int64_t depth = std::min(kDepth, K);
    std::vector<float> packed_b(size_t(panels * kPanel * depth));
    std::vector<float> packed_a(size_t(kBlockRows * depth));
    float edge[kRowsPerTile * kPanel];
    for (int64_t k0 = 0; k0 < K; k0 += kDepth) {
        int64_t kc = std::min(kDepth, K - k0);
        for (int64_t p = 0; p < panels; ++p) {
            int64_t jw = std::min(kPanel, N - p * kPanel);
            float* dst = packed_b.data() + p * kc * kPanel;
            for (int64_t k = 0; k < kc; ++k) {
                const float* src = B + (k0 + k) * N + p * kPanel;
                float* d = dst + k * kPanel;
                std::memcpy(d, src, size_t(jw) * 4);
                for (int64_t j = jw; j < kPanel; ++j) d[j] = 0.0f;
            }
        }
        for (int64_t i0 = first; i0 < end; i0 += kBlockRows) {
            int64_t i1 = std::min(i0 + kBlockRows, end);
            int64_t tiles = (i1 - i0 + kRowsPerTile - 1) / kRowsPerTile;
            for (int64_t t = 0; t < tiles; ++t) {
                float* dst = packed_a.data() + t * kc * kRowsPerTile;
                int64_t i = i0 + t * kRowsPerTile, mr = std::min(kRowsPerTile, i1 - i);
                if (mr < kRowsPerTile) std::fill(dst, dst + kc * kRowsPerTile, 0.0f);
                if (a_k == 1) {
                    // A row by row: each row's k values are contiguous.
                    for (int64_t r = 0; r < mr; ++r) {
                        const float* src = A + (i + r) * a_row + k0;
                        for (int64_t k = 0; k < kc; ++k) dst[k * kRowsPerTile + r] = src[k];
                    }
                } else {
                    // A transposed: the tile's rows are contiguous at each k.
                    for (int64_t k = 0; k < kc; ++k) {
                        const float* src = A + i * a_row + (k0 + k) * a_k;
                        for (int64_t r = 0; r < mr; ++r) dst[k * kRowsPerTile + r] = src[r * a_row];
                    }
                }
            }
            for (int64_t p = 0; p < panels; ++p) {
                int64_t jw = std::min(kPanel, N - p * kPanel);
                const float* panel = packed_b.data() + p * kc * kPanel;
                for (int64_t t = 0; t < tiles; ++t) {
                    int64_t i = i0 + t * kRowsPerTile;
                    int64_t mr = std::min(kRowsPerTile, i1 - i);
                    const float* a = packed_a.data() + t * kc * kRowsPerTile;
                    float* c = C + i * N + p * kPanel;
                    if (jw == kPanel) {
                        kTiles[mr](a, panel, c, N, kc);
                        continue;
                    }
                    for (int64_t r = 0; r < mr; ++r) {
                        std::memcpy(edge + r * kPanel, c + r * N, size_t(jw) * 4);
                        std::fill(edge + r * kPanel + jw, edge + (r + 1) * kPanel, 0.0f);
                    }
                    kTiles[mr](a, panel, edge, kPanel, kc);
                    for (int64_t r = 0; r < mr; ++r)
                        std::memcpy(c + r * N, edge + r * kPanel, size_t(jw) * 4);
                }
            }
        }
    }
}

void product_rows(const float* A, int64_t a_row, int64_t a_k, const float* B, float* C,
                  int64_t first, int64_t end, int64_t K, int64_t N) {
    if (fma_instructions_in_use())
        rows_avx2(A, a_row, a_k, B, C, first, end, K, N);
    else
        rows_portable(A, a_row, a_k, B, C, first, end, K, N);
}

// Rows in pieces of a multiple of 4, one piece per pool lane.
void product(const float* A, int64_t a_row, int64_t a_k, const float* B, float* C, int64_t M,
             int64_t K, int64_t N) {
    uint64_t pieces =
        pool_pieces(uint64_t(M), uint64_t(M) * uint64_t(K) * uint64_t(N), kProductThreshold);
    if (pieces <= 1) {
        product_rows(A, a_row, a_k, B, C, 0, M, K, N);
        return;
    }
    int64_t chunk = (M + int64_t(pieces) - 1) / int64_t(pieces);
    chunk = (chunk + 3) / 4 * 4;
    tensor_pool().run(unsigned(pieces), [&](unsigned p) {
        int64_t first = int64_t(p) * chunk;
        int64_t end = std::min(first + chunk, M);
        if (first < end) product_rows(A, a_row, a_k, B, C, first, end, K, N);
    });
}

}  // namespace

void matmul_rows(const float* A, const float* B, float* C, int64_t first, int64_t end, int64_t K,
                 int64_t N) {
    product_rows(A, K, 1, B, C, first, end, K, N);
}

void matmul(const float* A, const float* B, float* C, int64_t M, int64_t K, int64_t N) {
    product(A, K, 1, B, C, M, K, N);
}

void matmul_tn(const float* A, const float* B, float* C, int64_t M, int64_t K, int64_t N) {
    product(A, 1, M, B, C, M, K, N);
}

void transpose_into(const float* src, int64_t rows, int64_t cols, std::vector<float>& dst) {
    dst.resize(size_t(rows) * size_t(cols));
    constexpr int64_t tile = 32;
    float* out = dst.data();
    for (int64_t i0 = 0; i0 < rows; i0 += tile) {
        int64_t i1 = std::min(i0 + tile, rows);
        for (int64_t j0 = 0; j0 < cols; j0 += tile) {
            int64_t j1 = std::min(j0 + tile, cols);
            for (int64_t i = i0; i < i1; ++i) {
                const float* s = src + i * cols;
                for (int64_t j = j0; j < j1; ++j) out[j * rows + i] = s[j];
            }
        }
    }
}

std::vector<float> transpose_data(const TensorObj& t) {
    if (t.shape.size() != 2) return t.data;
    std::vector<float> out;
    transpose_into(t.data.data(), t.shape[0], t.shape[1], out);
    return out;
}

}  // namespace ovex::userland::velth
