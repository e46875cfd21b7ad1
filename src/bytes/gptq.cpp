// The matrices GPTQ weight quantization needs from its Hessian: the upper
// Cholesky factor of the damped inverse, and the inverses of that factor's
// diagonal blocks. The reversal lets one lower factorization and one
// triangular inverse give the upper factor of the inverse directly.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "bytes/bytes_builtins.h"

namespace ovex::userland::velth {

namespace {

// Fixed order: two four-lane accumulators over blocks of 8, the rest in
// order, then one fixed reduction, so every caller gets the same bits.
float dot_f32(const float* a, const float* b, size_t count) {
    float p[4] = {0, 0, 0, 0}, q[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        for (int l = 0; l < 4; ++l) p[l] += a[i + size_t(l)] * b[i + size_t(l)];
        for (int l = 0; l < 4; ++l) q[l] += a[i + 4 + size_t(l)] * b[i + 4 + size_t(l)];
    }
    float r = 0;
    for (; i < count; ++i) r += a[i] * b[i];
    return (((q[3] + q[2]) + (q[1] + q[0])) + ((p[3] + p[2]) + (p[1] + p[0]))) + r;
}

// Every index runs once; with enough of them they are dealt round-robin to
// up to 16 threads. Each index writes only its own row or column, so the
// result does not depend on how many threads ran.
template <class Body>
void parallel_for_range(size_t first, size_t last, const Body& body) {
    const unsigned h = bytes_hardware_threads();
    const unsigned T = h < 2 ? 1u : std::min(h, 16u);
    if (last - first < 64 || h < 2) {
        for (size_t i = first; i < last; ++i) body(i);
        return;
    }
    run_on_threads(T, [&](unsigned t) {
        for (size_t i = first + t; i < last; i += T) body(i);
    });
}

// The rows below column c of the factor, L[i][c] for i > c. Each depends
// only on row c and on its own row, so any split gives the same bits.
void factor_rows(std::vector<float>& X, size_t n, size_t c, float inv, size_t first, size_t stride) {
    const float* row_c = &X[c * n];
    for (size_t i = first; i < n; i += stride) {
        float* row_i = &X[i * n];
        row_i[c] = (row_i[c] - dot_f32(row_i, row_c, c)) * inv;
    }
}

// X = L Lᵀ in place in the lower triangle, a column at a time. A column
// with 64 or more rows below it is shared among a team of threads started
// once for the whole factorization: starting and joining threads for every
// column cost more than the columns' arithmetic.
bool cholesky_in_place(std::vector<float>& X, size_t n) {
    const unsigned h = bytes_hardware_threads();
    const unsigned want = h < 2 ? 1u : std::min(h, 16u);
    std::mutex m;
    std::condition_variable go, done;
    uint64_t round = 0;
    unsigned pending = 0;
    size_t column = 0;
    float column_inv = 0;
    bool stop = false;
    std::vector<std::thread> team;
    unsigned T = 1;  // the caller is member 0
    auto member = [&](unsigned t) {
        uint64_t seen = 0;
        for (;;) {
            size_t c;
            float inv;
            unsigned stride;
            {
                std::unique_lock lock(m);
                go.wait(lock, [&] { return stop || round != seen; });
                if (stop) return;
                seen = round;
                c = column;
                inv = column_inv;
                stride = T;
            }
            factor_rows(X, n, c, inv, c + 1 + t, stride);
            std::lock_guard lock(m);
            if (--pending == 0) done.notify_one();
        }
    };
    if (want > 1 && n > 65) {
        std::lock_guard lock(m);  // members read T only after the first round
        for (unsigned t = 1; t < want; ++t) {
            try {
                team.emplace_back(member, t);
            } catch (const std::system_error&) {
                break;
            }
        }
        T = unsigned(team.size()) + 1;
    }
    auto finish = [&] {
        {
            std::lock_guard lock(m);
            stop = true;
        }
        go.notify_all();
        for (auto& th : team) th.join();
    };
    for (size_t c = 0; c < n; ++c) {
        float* row_c = &X[c * n];
        const float p = row_c[c] - dot_f32(row_c, row_c, c);
        if (!(p > 0)) {
            finish();
            return false;
        }
        row_c[c] = std::sqrt(p);
        const float inv = 1.0f / row_c[c];
        if (T == 1 || n - c - 1 < 64) {
            factor_rows(X, n, c, inv, c + 1, 1);
            continue;
        }
        {
            std::lock_guard lock(m);
            column = c;
            column_inv = inv;
            pending = T - 1;
            ++round;
        }
        go.notify_all();
        factor_rows(X, n, c, inv, c + 1, T);
        std::unique_lock lock(m);
        done.wait(lock, [&] { return pending == 0; });
    }
    finish();
    return true;
}

bool shape_ok(const std::vector<uint8_t>& m, int64_t n, int64_t run) {
    if (n <= 0 || run <= 0 || n % run) return false;
    uint64_t nn = 0;
    if (__builtin_mul_overflow(uint64_t(n), uint64_t(n), &nn) || nn > UINT64_MAX / 4) return false;
    return m.size() == 4 * nn;
}

std::vector<float> reversed_floats(const std::vector<uint8_t>& src, size_t n) {
    std::vector<float> out(n * n);
    std::memcpy(out.data(), src.data(), 4 * n * n);
    std::reverse(out.begin(), out.end());  // X[i][j] = H[n-1-i][n-1-j]
    return out;
}

// B: per run of the diagonal, the inverse of M's block by back substitution
// in double precision.
std::vector<uint8_t> diagonal_block_inverses(const std::vector<float>& M, size_t n, size_t run) {
    std::vector<float> B(n * run, 0.0f);
    std::vector<double> x(run);
    for (size_t s = 0; s < n; s += run) {
        for (size_t i = 0; i < run; ++i) {
            for (size_t j = run; j-- > 0;) {
                double sum = (i == j) ? 1.0 : 0.0;
                for (size_t k = j + 1; k < run; ++k) sum -= double(M[(s + j) * n + s + k]) * x[k];
                x[j] = sum / double(M[(s + j) * n + s + j]);
            }
            for (size_t k = 0; k < run; ++k) B[(s + k) * run + i] = float(x[k]);
        }
    }
    std::vector<uint8_t> out(4 * B.size());
    std::memcpy(out.data(), B.data(), out.size());
    return out;
}

Value result_pair(const std::vector<float>& M, std::vector<uint8_t> B) {
    std::vector<uint8_t> m(4 * M.size());
    std::memcpy(m.data(), M.data(), m.size());
    return make_list({make_bytes(std::move(m)), make_bytes(std::move(B))});
}

bool gptq_args(std::vector<Value>& args, std::string& err, const char* name, const char* damp_message) {
    if (!want_bytes_arg(args[0], err, name)) return false;
    if (!want_whole_number_arg(args[1], err, name, "the size")) return false;
    if (!want_whole_number_arg(args[2], err, name, "the run")) return false;
    if (args[3].tag != ValueTag::Int && args[3].tag != ValueTag::Real) {
        err = std::string(name) + "() " + damp_message;
        return false;
    }
    return true;
}

}  // namespace

Value bi_gptq_prep(Vm&, std::vector<Value>& args, std::string& err) {
    if (!gptq_args(args, err, "gptq_prep", "wants a damping fraction")) return make_nil();
    const auto& H = args[0].as_bytes();
    const int64_t n64 = args[1].as_int(), run64 = args[2].as_int();
    if (!shape_ok(H, n64, run64))
        return bytes_fail(err, "gptq_prep", "H is not n x n f32, or n is not a multiple of the run");
    const size_t n = size_t(n64), run = size_t(run64);
    const double damp = args[3].to_real();
    std::vector<float> X = reversed_floats(H, n);
    // The diagonal summed in H's order: the reversed one read backwards.
    double diag_sum = 0;
    for (size_t i = n; i-- > 0;) diag_sum += double(X[i * n + i]);
    const double mean = diag_sum / double(n);
    const float d = float((mean > 0 ? mean : 1.0) * damp);
    parallel_for_range(0, n, [&](size_t i) {
        float x = X[i * n + i];
        if (x <= 0) x = 1;
        X[i * n + i] = x + d;
    });
    if (!cholesky_in_place(X, n)) return bytes_fail(err, "gptq_prep", "H is not positive definite (raise damp)");
    // Column c of the inverse of L, kept as row c of LinvT so each column is
    // contiguous for its own thread.
    std::vector<float> LinvT(n * n, 0.0f);
    parallel_for_range(0, n, [&](size_t c) {
        float* v = &LinvT[c * n];
        v[c] = 1.0f / X[c * n + c];
        for (size_t i = c + 1; i < n; ++i) v[i] = -dot_f32(&X[i * n + c], &v[c], i - c) / X[i * n + i];
    });
    std::vector<float> M(n * n);
    parallel_for_range(0, n, [&](size_t i) {
        for (size_t j = 0; j < n; ++j) M[i * n + j] = LinvT[(n - 1 - j) * n + (n - 1 - i)];
    });
    return result_pair(M, diagonal_block_inverses(M, n, run));
}

Value bi_gptq_block(Vm&, std::vector<Value>& args, std::string& err) {
    if (!gptq_args(args, err, "gptq_block", "wants the damping to add")) return make_nil();
    const auto& A = args[0].as_bytes();
    const int64_t b64 = args[1].as_int(), run64 = args[2].as_int();
    if (!shape_ok(A, b64, run64))
        return bytes_fail(err, "gptq_block", "A is not b x b f32, or b is not a multiple of the run");
    const size_t b = size_t(b64), run = size_t(run64);
    const std::vector<float> Xf = reversed_floats(A, b);
    std::vector<double> X(b * b), L(b * b);
    double g = args[3].to_real();
    for (int attempt = 0; attempt < 4; ++attempt) {
        for (size_t i = 0; i < b * b; ++i) X[i] = double(Xf[i]);
        for (size_t i = 0; i < b; ++i) {
            double x = X[i * b + i];
            if (x <= 0) x = 1;
            X[i * b + i] = x + g;
        }
        std::fill(L.begin(), L.end(), 0.0);
        bool restart = false;
        for (size_t c = 0; c < b && !restart; ++c) {
            double p = X[c * b + c];
            for (size_t k = 0; k < c; ++k) p -= L[c * b + k] * L[c * b + k];
            if (!(p > 0)) {
                if (attempt < 3) {
                    g = (g > 0 ? g : 0.000001) * 10;
                    restart = true;
                    continue;
                }
                p = std::max(g * 0.01, 0.000001);
            }
            L[c * b + c] = std::sqrt(p);
            for (size_t i = c + 1; i < b; ++i) {
                double s = X[i * b + c];
                for (size_t k = 0; k < c; ++k) s -= L[c * b + k] * L[i * b + k];
                L[i * b + c] = s / L[c * b + c];
            }
        }
        if (!restart) break;
    }
    std::vector<double> Linv(b * b, 0.0);
    for (size_t c = 0; c < b; ++c) {
        Linv[c * b + c] = 1.0 / L[c * b + c];
        for (size_t i = c + 1; i < b; ++i) {
            double s = 0;
            for (size_t k = c; k < i; ++k) s += L[i * b + k] * Linv[k * b + c];
            Linv[i * b + c] = -s / L[i * b + i];
        }
    }
    std::vector<float> M(b * b);
    for (size_t i = 0; i < b; ++i)
        for (size_t j = 0; j < b; ++j) M[i * b + j] = float(Linv[(b - 1 - i) * b + (b - 1 - j)]);
    return result_pair(M, diagonal_block_inverses(M, b, run));
}

}  // namespace ovex::userland::velth
