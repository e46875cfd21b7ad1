/* A plain reference for the product and layer builtins: every sum a chain
 * of fmaf in increasing k, the layer's bias, GELU and gradient in the same
 * float steps. Built by the tests with the system C compiler.
 *   mm TA TB M K N a b out            a: [M,K] ([K,M] with TA), b: [K,N] ([N,K] with TB)
 *   lin GELU KEEP M K N x w bias y pre
 *   grad M K N g x w pre|- dx dw db
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static float* load(const char* path, long n) {
    float* v = calloc((size_t)n + 1, 4);
    FILE* f = fopen(path, "rb");
    if (!f || fread(v, 4, (size_t)n, f) != (size_t)n) {
        fprintf(stderr, "cannot read %ld floats from %s\n", n, path);
        exit(2);
    }
    fclose(f);
    return v;
}

static void save(const char* path, const float* v, long n) {
    FILE* f = fopen(path, "wb");
    if (!f || fwrite(v, 4, (size_t)n, f) != (size_t)n) exit(3);
    fclose(f);
}

/* C[i][j] = chain of fmaf(A(i,k), B(k,j), acc); A(i,k) = a[i*ar + k*ak], B(k,j) = b[k*br + j*bc]. */
static void product(const float* a, long ar, long ak, const float* b, long br, long bc, float* c, long M, long K,
                    long N) {
    for (long i = 0; i < M; ++i)
        for (long j = 0; j < N; ++j) {
            float acc = 0.0f;
            for (long k = 0; k < K; ++k) acc = fmaf(a[i * ar + k * ak], b[k * br + j * bc], acc);
            c[i * N + j] = acc;
        }
}

static float gelu_t(float x) {
    float u = (((x * 0.044715f) * x) * x + x) * 0.7978846f;
    float e = expf(u + u);
    return 1.0f - 2.0f / (e + 1.0f);
}

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    if (!strcmp(argv[1], "mm") && argc == 10) {
        int ta = atoi(argv[2]), tb = atoi(argv[3]);
        long M = atol(argv[4]), K = atol(argv[5]), N = atol(argv[6]);
        float* a = load(argv[7], M * K);
        float* b = load(argv[8], K * N);
        float* c = malloc((size_t)(M * N) * 4);
        product(a, ta ? 1 : K, ta ? M : 1, b, tb ? 1 : N, tb ? K : 1, c, M, K, N);
        save(argv[9], c, M * N);
        return 0;
    }
    if (!strcmp(argv[1], "lin") && argc == 12) {
        int gelu = atoi(argv[2]), keep = atoi(argv[3]);
        long M = atol(argv[4]), K = atol(argv[5]), N = atol(argv[6]);
        float* x = load(argv[7], M * K);
        float* w = load(argv[8], K * N);
        float* bias = load(argv[9], N);
        float* y = malloc((size_t)(M * N) * 4);
        float* pre = malloc((size_t)(M * N) * 4);
        product(x, K, 1, w, N, 1, y, M, K, N);
        for (long r = 0; r < M; ++r)
            for (long j = 0; j < N; ++j) {
                float c = y[r * N + j] + bias[j];
                pre[r * N + j] = c;
                if (gelu) {
                    float t = ((c * 0.044715f) * c * c + c) * 0.7978846f;
                    float e = expf(t + t);
                    c = (0.5f * c) * ((1.0f - 2.0f / (e + 1.0f)) + 1.0f);
                }
                y[r * N + j] = c;
            }
        save(argv[10], y, M * N);
        if (keep) save(argv[11], pre, M * N);
        return 0;
    }
    if (!strcmp(argv[1], "grad") && argc == 12) {
        long M = atol(argv[2]), K = atol(argv[3]), N = atol(argv[4]);
        float* g = load(argv[5], M * N);
        float* x = load(argv[6], M * K);
        float* w = load(argv[7], K * N);
        float* dz = g;
        if (strcmp(argv[8], "-")) {
            float* pre = load(argv[8], M * N);
            dz = malloc((size_t)(M * N) * 4);
            for (long i = 0; i < M * N; ++i) {
                float p = pre[i], t = gelu_t(p);
                float d = (1.0f - t * t) * (p * 0.5f) * ((p * 0.13414499f * p + 1.0f) * 0.7978846f) + (t + 1.0f) * 0.5f;
                dz[i] = d * g[i];
            }
        }
        float* db = calloc((size_t)N, 4);
        for (long i = 0; i < M; ++i)
            for (long j = 0; j < N; ++j) db[j] = dz[i * N + j] + db[j];
        float* dx = malloc((size_t)(M * K) * 4);
        float* dw = malloc((size_t)(K * N) * 4);
        /* dx = dz w^T: dx(i,k') = sum over j of dz(i,j) w(k',j); dw = x^T dz. */
        product(dz, N, 1, w, 1, N, dx, M, N, K);
        product(x, 1, K, dz, N, 1, dw, K, M, N);
        save(argv[9], dx, M * K);
        save(argv[10], dw, K * N);
        save(argv[11], db, N);
        return 0;
    }
    fprintf(stderr, "bad arguments\n");
    return 1;
}
