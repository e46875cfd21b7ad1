// The tensor kernels. The program carries this text and compiles it for the
// card when the GPU is first used; the host launches each kernel by its
// unmangled name with the argument layout written here, so a replacement
// text must keep every name and parameter list.

// The codes the host passes with g_unary, g_binary and g_scalar. The host
// (gpu_builtins.cpp) reads this part of the text too, with
// VELTH_TENSOR_CODES_ONLY defined, so both sides name one list.
enum TensorUnaryCode {
    kTensorExp, kTensorLog, kTensorTanh, kTensorSigmoid, kTensorRelu, kTensorStep,
    kTensorGelu, kTensorGeluGrad, kTensorSqrt, kTensorAbs, kTensorPow, kTensorNegate
};
enum TensorArithCode { kTensorAdd, kTensorSubtract, kTensorMultiply, kTensorDivide };

#ifndef VELTH_TENSOR_CODES_ONLY

typedef unsigned long long u64;
typedef long long i64;

#define GS(i, n) for (u64 i = (u64)blockIdx.x * blockDim.x + threadIdx.x; i < (n); i += (u64)blockDim.x * gridDim.x)
#define NEG_INF __int_as_float(0xff800000)
#define POS_INF __int_as_float(0x7f800000)

__device__ __forceinline__ float ap(int op, float x, float y) {
    if (op == kTensorAdd) return x + y;
    if (op == kTensorSubtract) return x - y;
    if (op == kTensorMultiply) return x * y;
    return x / y;
}

// tanh through exp: exactly +-1 far out, which the GELU forms rely on.
__device__ __forceinline__ float ftanh(float u) { return 1.0f - 2.0f / (expf(2.0f * u) + 1.0f); }

__device__ __forceinline__ float gelu_f(float x) {
    float u = 0.7978845608028654f * (x + 0.044715f * x * x * x);
    return 0.5f * x * (1.0f + ftanh(u));
}

__device__ __forceinline__ float gelu_grad_f(float x) {
    float u = 0.7978845608028654f * (x + 0.044715f * x * x * x);
    float th = ftanh(u);
    float du = 0.7978845608028654f * (1.0f + 3.0f * 0.044715f * x * x);
    return 0.5f * (1.0f + th) + 0.5f * x * (1.0f - th * th) * du;
}

__device__ __forceinline__ float comb(float a, float b, int how) { return how ? fmaxf(a, b) : a + b; }

// The block's sum (how 0) or maximum (how 1), handed to every thread. The
// block is a multiple of 32 threads, at most 1024.
__device__ float block_reduce(float v, int how) {
    __shared__ float slots[32];
    unsigned lane = threadIdx.x & 31u, warp = threadIdx.x >> 5;
    for (int off = 16; off > 0; off >>= 1) v = comb(v, __shfl_down_sync(0xffffffffu, v, off), how);
    __syncthreads();  // a previous call's readers are done with the slots
    if (lane == 0) slots[warp] = v;
    __syncthreads();
    if (warp == 0) {
        unsigned warps = (blockDim.x + 31u) >> 5;
        v = lane < warps ? slots[lane] : (how ? NEG_INF : 0.0f);
        for (int off = 16; off > 0; off >>= 1) v = comb(v, __shfl_down_sync(0xffffffffu, v, off), how);
        if (lane == 0) slots[0] = v;
    }
    __syncthreads();
    return slots[0];
}

extern "C" {

// ---- element-wise ----

__global__ void g_fill(float* o, float v, u64 n) {
    GS(i, n) o[i] = v;
}

// The CPU's SplitMix64 numbers to the bit: f64 throughout, nothing fused.
__global__ void g_uniform(float* o, u64 seed, double lo, double span, float lof, float spanf, u64 n) {
    (void)lof;
    (void)spanf;
    GS(i, n) {
        u64 z = seed + (i + 1ull) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z = z ^ (z >> 31);
        double unit = __dmul_rn((double)(z >> 11), 1.0 / 9007199254740992.0);
        o[i] = (float)__dadd_rn(lo, __dmul_rn(span, unit));
    }
}

__global__ void g_binary(const float* f, const float* q, float* o, u64 n, u64 cols, int kind, int op, int left) {
    GS(i, n) {
        float v = kind == 0 ? q[i] : kind == 1 ? q[0] : kind == 2 ? q[i % cols] : q[i / cols];
        o[i] = left ? ap(op, f[i], v) : ap(op, v, f[i]);
    }
}

__global__ void g_scalar(const float* x, float s, float* o, u64 n, int op, int left) {
    GS(i, n) o[i] = left ? ap(op, x[i], s) : ap(op, s, x[i]);
}

__global__ void g_unary(const float* x, float* o, u64 n, int code, float p) {
    GS(i, n) {
        float v = x[i], r;
        switch (code) {
            case kTensorExp: r = expf(v); break;
            case kTensorLog: r = logf(v); break;
            case kTensorTanh: r = tanhf(v); break;
            case kTensorSigmoid: r = v >= 0.0f ? 1.0f / (1.0f + expf(-v)) : expf(v) / (1.0f + expf(v)); break;
            case kTensorRelu: r = v > 0.0f ? v : 0.0f; break;
            case kTensorStep: r = v > 0.0f ? 1.0f : 0.0f; break;
            case kTensorGelu: r = gelu_f(v); break;
            case kTensorGeluGrad: r = gelu_grad_f(v); break;
            case kTensorSqrt: r = sqrtf(v); break;
            case kTensorAbs: r = fabsf(v); break;
            case kTensorPow: r = powf(v, p); break;
            default: r = -v; break;
        }
        o[i] = r;
    }
}

__global__ void g_gelu_grad2(const float* x, const float* g, float* o, u64 n) {
    GS(i, n) o[i] = g[i] * gelu_grad_f(x[i]);
}

__global__ void g_axpy(float* y, float a, const float* x, u64 n) {
    GS(i, n) y[i] = y[i] + a * x[i];
}

__global__ void g_adam(float* w, const float* g, float* m, float* v, u64 n, float lr, float b1, float b2, float eps,
                       float wd, float c1, float c2) {
    GS(k, n) {
        float gk = g[k];
        float mk = b1 * m[k] + (1.0f - b1) * gk;
        float vk = b2 * v[k] + (1.0f - b2) * gk * gk;
        m[k] = mk;
        v[k] = vk;
        float mh = mk / c1, vh = vk / c2;
        w[k] = w[k] - lr * (mh / (sqrtf(vh) + eps) + wd * w[k]);
    }
}

__global__ void g_bias_act(float* y, const float* b, float* pre, u64 n, u64 cols, int act) {
    GS(i, n) {
        float v = y[i] + b[i % cols];
        if (pre) pre[i] = v;
        if (act) v = gelu_f(v);
        y[i] = v;
    }
}

__global__ void g_ce_grad(const float* p, const int* t, const float* gp, float g, float* d, u64 R, u64 C) {
    float scale = (gp ? gp[0] : g) / (float)R;
    GS(k, R * C) {
        u64 i = k / C, j = k % C;
        d[k] = (p[k] - ((u64)t[i] == j ? 1.0f : 0.0f)) * scale;
    }
}

__global__ void g_gather(const float* t, const int* idx, float* o, u64 rows, u64 C) {
    GS(k, rows * C) o[k] = t[(u64)idx[k / C] * C + k % C];
}

// Each destination row occurs once in the plan, so no two threads meet.
__global__ void g_scatter(float* d, const float* s, const int* dst, const int* ptr, const int* src, u64 U, u64 C) {
    GS(k, U * C) {
        u64 u = k / C, j = k % C;
        u64 at = (u64)dst[u] * C + j;
        float acc = d[at];
        for (int q = ptr[u]; q < ptr[u + 1]; ++q) acc = acc + s[(u64)src[q] * C + j];
        d[at] = acc;
    }
}

__global__ void g_copy2d(const float* s, float* d, u64 R, u64 C, u64 lds, u64 ldd) {
    GS(k, R * C) {
        u64 i = k / C, j = k % C;
        d[i * ldd + j] = s[i * lds + j];
    }
}

// ---- one block a row ----

__global__ void g_reduce_rows(const float* x, float* o, u64 C, int how, int mean) {
    const float* row = x + (u64)blockIdx.x * C;
    float acc = how ? NEG_INF : 0.0f;
    for (u64 j = threadIdx.x; j < C; j += blockDim.x) acc = comb(acc, row[j], how);
    acc = block_reduce(acc, how);
    if (threadIdx.x == 0) o[blockIdx.x] = mean ? acc / (float)C : acc;
}

// The first largest element's index; a power-of-two block of at most 1024.
__global__ void g_argmax_rows(const float* x, float* o, u64 C) {
    __shared__ float vals[1024];
    __shared__ unsigned idxs[1024];
    const float* row = x + (u64)blockIdx.x * C;
    float best = NEG_INF;
    unsigned index = 0;
    for (u64 j = threadIdx.x; j < C; j += blockDim.x) {
        float v = row[j];
        if (v > best) {
            best = v;
            index = (unsigned)j;
        }
    }
    vals[threadIdx.x] = best;
    idxs[threadIdx.x] = index;
    __syncthreads();
    for (unsigned s = blockDim.x / 2; s > 0; s >>= 1) {
        if (threadIdx.x < s) {
            float ov = vals[threadIdx.x + s];
            unsigned oi = idxs[threadIdx.x + s];
            if (ov > vals[threadIdx.x] || (ov == vals[threadIdx.x] && oi < idxs[threadIdx.x])) {
                vals[threadIdx.x] = ov;
                idxs[threadIdx.x] = oi;
            }
        }
        __syncthreads();
    }
    if (threadIdx.x == 0) o[blockIdx.x] = (float)idxs[0];
}

__global__ void g_softmax(const float* x, float* y, u64 C, int lg) {
    const float* row = x + (u64)blockIdx.x * C;
    float* out = y + (u64)blockIdx.x * C;
    float m = NEG_INF;
    for (u64 j = threadIdx.x; j < C; j += blockDim.x) m = fmaxf(m, row[j]);
    m = block_reduce(m, 1);
    float s = 0.0f;
    for (u64 j = threadIdx.x; j < C; j += blockDim.x) s += expf(row[j] - m);
    s = block_reduce(s, 0);
    if (lg) {
        float ls = logf(s);
        for (u64 j = threadIdx.x; j < C; j += blockDim.x) out[j] = row[j] - m - ls;
    } else {
        float inv = 1.0f / s;
        for (u64 j = threadIdx.x; j < C; j += blockDim.x) out[j] = expf(row[j] - m) * inv;
    }
}

__device__ __forceinline__ u64 attn_last(u64 r, u64 Tk, u64 T, int causal, const int* lens, u64 H) {
    u64 last = causal ? r % T : Tk - 1;
    if (lens) {
        u64 n = (u64)lens[r / T / H];
        if (n - 1 < last) last = n - 1;
    }
    return last;
}

__global__ void g_attn_softmax(float* S, u64 Tk, u64 T, int causal, const int* lens, u64 H, float* lse) {
    u64 r = blockIdx.x;
    float* row = S + r * Tk;
    u64 last = attn_last(r, Tk, T, causal, lens, H);
    float m = NEG_INF;
    for (u64 j = threadIdx.x; j < Tk && j <= last; j += blockDim.x) m = fmaxf(m, row[j]);
    m = block_reduce(m, 1);
    float s = 0.0f;
    for (u64 j = threadIdx.x; j < Tk && j <= last; j += blockDim.x) {
        float e = expf(row[j] - m);
        row[j] = e;
        s += e;
    }
    s = block_reduce(s, 0);
    if (lse && threadIdx.x == 0) lse[r] = m + logf(s);
    float inv = 1.0f / s;
    for (u64 j = threadIdx.x; j < Tk; j += blockDim.x) row[j] = j <= last ? row[j] * inv : 0.0f;
}

__global__ void g_attn_prob(float* S, u64 Tk, u64 T, int causal, const int* lens, u64 H, const float* lse) {
    u64 r = blockIdx.x;
    float* row = S + r * Tk;
    u64 last = attn_last(r, Tk, T, causal, lens, H);
    float l = lse[r];
    for (u64 j = threadIdx.x; j < Tk; j += blockDim.x) row[j] = j <= last ? expf(row[j] - l) : 0.0f;
}

__global__ void g_attn_dsoft(const float* P, float* dP, u64 Tk, float scale) {
    const float* p = P + (u64)blockIdx.x * Tk;
    float* d = dP + (u64)blockIdx.x * Tk;
    float dot = 0.0f;
    for (u64 j = threadIdx.x; j < Tk; j += blockDim.x) dot += d[j] * p[j];
    dot = block_reduce(dot, 0);
    for (u64 j = threadIdx.x; j < Tk; j += blockDim.x) d[j] = p[j] * (d[j] - dot) * scale;
}

__global__ void g_ce(const float* x, const int* t, float* p, float* rl, u64 C) {
    u64 r = blockIdx.x;
    const float* row = x + r * C;
    float* pr = p + r * C;
    float m = NEG_INF;
    for (u64 j = threadIdx.x; j < C; j += blockDim.x) m = fmaxf(m, row[j]);
    m = block_reduce(m, 1);
    float s = 0.0f;
    for (u64 j = threadIdx.x; j < C; j += blockDim.x) {
        float e = expf(row[j] - m);
        pr[j] = e;
        s += e;
    }
    s = block_reduce(s, 0);
    float inv = 1.0f / s;
    for (u64 j = threadIdx.x; j < C; j += blockDim.x) pr[j] = pr[j] * inv;
    if (threadIdx.x == 0) rl[r] = -((row[t[r]] - m) - logf(s));
}

__global__ void g_ln(const float* x, const float* g, const float* b, float* y, float* mean, float* rstd, u64 N) {
    u64 r = blockIdx.x;
    const float* row = x + r * N;
    float* out = y + r * N;
    float s = 0.0f;
    for (u64 j = threadIdx.x; j < N; j += blockDim.x) s += row[j];
    float mu = block_reduce(s, 0) / (float)N;
    float q = 0.0f;
    for (u64 j = threadIdx.x; j < N; j += blockDim.x) {
        float c = row[j] - mu;
        q += c * c;
    }
    float var = block_reduce(q, 0);
    float rs = 1.0f / sqrtf(var / (float)N + 1e-5f);
    if (threadIdx.x == 0) {
        mean[r] = mu;
        rstd[r] = rs;
    }
    for (u64 j = threadIdx.x; j < N; j += blockDim.x) out[j] = (row[j] - mu) * rs * g[j] + b[j];
}

__global__ void g_ln_dx(const float* dy, const float* x, const float* g, const float* mean, const float* rstd, float* dx,
                        float* dyxh, u64 N) {
    u64 r = blockIdx.x, base = r * N;
    float mu = mean[r], rs = rstd[r];
    float s1 = 0.0f, s2 = 0.0f;
    for (u64 j = threadIdx.x; j < N; j += blockDim.x) {
        float xh = (x[base + j] - mu) * rs;
        float dxh = dy[base + j] * g[j];
        s1 += dxh;
        s2 += dxh * xh;
    }
    s1 = block_reduce(s1, 0);
    s2 = block_reduce(s2, 0);
    float m1 = s1 / (float)N, m2 = s2 / (float)N;
    for (u64 j = threadIdx.x; j < N; j += blockDim.x) {
        float xh = (x[base + j] - mu) * rs;
        float d = dy[base + j];
        dx[base + j] = rs * (d * g[j] - m1 - xh * m2);
        dyxh[base + j] = d * xh;
    }
}

// ---- columns and tiles ----

__global__ void g_cols_partial(const float* x, float* part, u64 R, u64 C, u64 chunk, int how) {
    u64 j = (u64)blockIdx.x * 256 + threadIdx.x;
    if (j >= C) return;
    u64 c = blockIdx.y;
    u64 end = (c + 1) * chunk < R ? (c + 1) * chunk : R;
    float acc = how ? NEG_INF : 0.0f;
    for (u64 i = c * chunk; i < end; ++i) acc = comb(acc, x[i * C + j], how);
    part[c * C + j] = acc;
}

__global__ void g_cols_final(const float* part, float* o, u64 P, u64 C, int how, int mean, float R) {
    GS(j, C) {
        float acc = how ? NEG_INF : 0.0f;
        for (u64 c = 0; c < P; ++c) acc = comb(acc, part[c * C + j], how);
        o[j] = mean ? acc / R : acc;
    }
}

__global__ void g_bias_grad(const float* g, const float* pre, float* gz, float* db, u64 R, u64 C) {
    __shared__ float sums[32][33];
    unsigned x = threadIdx.x, y = threadIdx.y, Y = blockDim.y;
    u64 j = (u64)blockIdx.x * 32 + x;
    float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    if (j < C) {
        u64 i = y;
#define BG_VAL(row, acc)                                   \
    {                                                      \
        u64 k = (row) * C + j;                             \
        float v = g[k];                                    \
        if (pre) {                                         \
            v = v * gelu_grad_f(pre[k]);                   \
            gz[k] = v;                                     \
        }                                                  \
        acc += v;                                          \
    }
        for (; i + 3ull * Y < R; i += 4ull * Y) {
            BG_VAL(i, a0)
            BG_VAL(i + Y, a1)
            BG_VAL(i + 2ull * Y, a2)
            BG_VAL(i + 3ull * Y, a3)
        }
        for (; i < R; i += Y) BG_VAL(i, a0)
#undef BG_VAL
    }
    sums[y][x] = (a0 + a1) + (a2 + a3);
    __syncthreads();
    if (y == 0 && j < C) {
        float t = 0.0f;
        for (unsigned k = 0; k < Y; ++k) t += sums[k][x];
        db[j] = t;
    }
}

// One thread a row of X; the codebook passes through shared memory in tiles.
__global__ void g_nearest_rows(const float* X, const float* Cb, float* o, u64 N, u64 K, u64 D) {
    __shared__ float tile[256 * 16];
    u64 i = (u64)blockIdx.x * blockDim.x + threadIdx.x;
    float xr[16];
#pragma unroll
    for (int d = 0; d < 16; ++d) xr[d] = (i < N && (u64)d < D) ? X[i * D + d] : 0.0f;
    float best = POS_INF;
    u64 index = 0;
    for (u64 k0 = 0; k0 < K; k0 += blockDim.x) {
        u64 k = k0 + threadIdx.x;
        for (u64 d = 0; d < D; ++d) tile[threadIdx.x * D + d] = k < K ? Cb[k * D + d] : 0.0f;
        __syncthreads();
        u64 lim = K - k0 < blockDim.x ? K - k0 : blockDim.x;
        for (u64 j = 0; j < lim; ++j) {
            float s = 0.0f;
#pragma unroll
            for (int d = 0; d < 16; ++d)
                if ((u64)d < D) {
                    float c = xr[d] - tile[j * D + d];
                    s += c * c;
                }
            if (s < best) {
                best = s;
                index = k0 + j;
            }
        }
        __syncthreads();
    }
    if (i < N) o[i] = (float)index;
}

__global__ void g_transpose(const float* x, float* y, u64 R, u64 C) {
    __shared__ float tile[32][33];
    u64 bx = blockIdx.x, by = blockIdx.y;
    unsigned tx = threadIdx.x, ty = threadIdx.y;
    for (unsigned k = ty; k < 32; k += 8) {
        u64 r = by * 32 + k, c = bx * 32 + tx;
        if (r < R && c < C) tile[k][tx] = x[r * C + c];
    }
    __syncthreads();
    for (unsigned k = ty; k < 32; k += 8) {
        u64 r = bx * 32 + k, c = by * 32 + tx;
        if (r < C && c < R) y[r * R + c] = tile[tx][k];
    }
}

}  // extern "C"

// ---- the tiled matrix product ----

// Four consecutive numbers of a run: one 16-byte read when all four lie in
// the matrix and the address allows it, else one at a time with zeros past
// the edge (nothing outside is read).
__device__ __forceinline__ void gemm_read4(const float* p, int have, float* out) {
    if (have >= 4 && (((unsigned long long)p) & 15ull) == 0) {
        float4 v = *reinterpret_cast<const float4*>(p);
        out[0] = v.x;
        out[1] = v.y;
        out[2] = v.z;
        out[3] = v.w;
    } else {
#pragma unroll
        for (int l = 0; l < 4; ++l) out[l] = l < have ? p[l] : 0.0f;
    }
}

template <int TA, int TB, int BM, int BN, int TM, int TN>
__device__ __forceinline__ void gemm_body(const float* __restrict__ A, const float* __restrict__ B,
                                          float* __restrict__ C, int M, int N, int K, int lda, int ldb, int ldc,
                                          int H, i64 sAb, i64 sAh, i64 sBb, i64 sBh, i64 sCb, i64 sCh, float alpha,
                                          int accum) {
    const int BK = 16;
    const int NC = BN / TN;
    const int NT = (BM / TM) * NC;
    const int LA = BM * BK / NT;
    const int LB = BK * BN / NT;
    __shared__ __align__(16) float As[2][16][BM + 4];
    __shared__ __align__(16) float Bs[2][16][BN + 2];

    int z = blockIdx.z;
    int b = z / H, h = z % H;
    A += b * sAb + h * sAh;
    B += b * sBb + h * sBh;
    C += b * sCb + h * sCh;

    int tid = threadIdx.x;
    int tr = tid / NC, tc = tid % NC;
    int bm = blockIdx.y * BM, bn = blockIdx.x * BN;

    int ar, ak, bk, bc;
    if (TA == 0) {
        ar = tid / (16 / LA);
        ak = (tid % (16 / LA)) * LA;
    } else {
        ak = tid / (BM / LA);
        ar = (tid % (BM / LA)) * LA;
    }
    if (TB == 0) {
        bk = tid / (BN / LB);
        bc = (tid % (BN / LB)) * LB;
    } else {
        bc = tid / (16 / LB);
        bk = (tid % (16 / LB)) * LB;
    }

    float ra[LA], rb[LB];
    float acc[TM][TN];
#pragma unroll
    for (int i = 0; i < TM; ++i)
#pragma unroll
        for (int j = 0; j < TN; ++j) acc[i][j] = 0.0f;

    auto fetch = [&](int k0) {
#pragma unroll
        for (int l = 0; l < LA; l += 4) {
            const float* p;
            int have;
            if (TA == 0) {
                p = A + (i64)(bm + ar) * lda + (k0 + ak + l);
                have = bm + ar < M ? K - (k0 + ak + l) : 0;
            } else {
                p = A + (i64)(k0 + ak) * lda + (bm + ar + l);
                have = k0 + ak < K ? M - (bm + ar + l) : 0;
            }
            gemm_read4(p, have, ra + l);
        }
#pragma unroll
        for (int l = 0; l < LB; l += 4) {
            const float* p;
            int have;
            if (TB == 0) {
                p = B + (i64)(k0 + bk) * ldb + (bn + bc + l);
                have = k0 + bk < K ? N - (bn + bc + l) : 0;
            } else {
                p = B + (i64)(bn + bc) * ldb + (k0 + bk + l);
                have = bn + bc < N ? K - (k0 + bk + l) : 0;
            }
            gemm_read4(p, have, rb + l);
        }
    };

    if (K > 0) fetch(0);
    int s = 0;
    for (int k0 = 0; k0 < K; k0 += BK) {
#pragma unroll
        for (int l = 0; l < LA; ++l) {
            if (TA == 0) As[s][ak + l][ar] = ra[l];
            else As[s][ak][ar + l] = ra[l];
        }
#pragma unroll
        for (int l = 0; l < LB; ++l) {
            if (TB == 0) Bs[s][bk][bc + l] = rb[l];
            else Bs[s][bk + l][bc] = rb[l];
        }
        __syncthreads();
        if (k0 + BK < K) fetch(k0 + BK);
#pragma unroll
        for (int k = 0; k < BK; ++k) {
            float a[TM], bv[TN];
#pragma unroll
            for (int i = 0; i < TM; i += 4) {
                float4 v = *reinterpret_cast<const float4*>(&As[s][k][tr * TM + i]);
                a[i] = v.x;
                a[i + 1] = v.y;
                a[i + 2] = v.z;
                a[i + 3] = v.w;
            }
#pragma unroll
            for (int j = 0; j < TN; j += 2) {
                float2 v = *reinterpret_cast<const float2*>(&Bs[s][k][2 * tc + NC * j]);
                bv[j] = v.x;
                bv[j + 1] = v.y;
            }
#pragma unroll
            for (int i = 0; i < TM; ++i)
#pragma unroll
                for (int j = 0; j < TN; ++j) acc[i][j] = fmaf(a[i], bv[j], acc[i][j]);
        }
        s ^= 1;
    }

#pragma unroll
    for (int i = 0; i < TM; ++i) {
        int row = bm + tr * TM + i;
        if (row >= M) continue;
#pragma unroll
        for (int j = 0; j < TN; ++j) {
            int col = bn + 2 * tc + NC * (j - (j & 1)) + (j & 1);
            if (col >= N) continue;
            float* c = C + (i64)row * ldc + col;
            *c = accum ? alpha * acc[i][j] + *c : alpha * acc[i][j];
        }
    }
}

#define GEMM_PARAMS                                                                                                \
    const float* __restrict__ A, const float* __restrict__ B, float* __restrict__ C, int M, int N, int K, int lda, \
        int ldb, int ldc, int H, i64 sAb, i64 sAh, i64 sBb, i64 sBh, i64 sCb, i64 sCh, float alpha, int accum
#define GEMM_ARGS A, B, C, M, N, K, lda, ldb, ldc, H, sAb, sAh, sBb, sBh, sCb, sCh, alpha, accum
#define GEMM_KERNEL(name, ta, tb, bm, bn, tm, tn) \
    extern "C" __global__ void __launch_bounds__(256) name(GEMM_PARAMS) { gemm_body<ta, tb, bm, bn, tm, tn>(GEMM_ARGS); }

GEMM_KERNEL(g_gemm_nn_128, 0, 0, 128, 128, 8, 8)
GEMM_KERNEL(g_gemm_nt_128, 0, 1, 128, 128, 8, 8)
GEMM_KERNEL(g_gemm_tn_128, 1, 0, 128, 128, 8, 8)
GEMM_KERNEL(g_gemm_tt_128, 1, 1, 128, 128, 8, 8)
GEMM_KERNEL(g_gemm_nn_64, 0, 0, 64, 64, 4, 4)
GEMM_KERNEL(g_gemm_nt_64, 0, 1, 64, 64, 4, 4)
GEMM_KERNEL(g_gemm_tn_64, 1, 0, 64, 64, 4, 4)
GEMM_KERNEL(g_gemm_tt_64, 1, 1, 64, 64, 4, 4)

#endif  // VELTH_TENSOR_CODES_ONLY
