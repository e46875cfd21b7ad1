// Contrastive scores of two sets of logits, and inverse-distance
// co-occurrence counts over a stream of 32-bit token ids.
#include <cmath>
#include <cstring>

#include "tensor/tensor_builtins.h"

namespace ovex::userland::velth {

namespace {

// Scores one vector of logits against another, and counts which token ids occur near each other in
// a stream. For the scores, bi_tensor_contrast normalises both vectors with log_sum_exp, which
// takes out the maximum first so that exp cannot overflow, and which needs at least one element.
// For the counts, bi_tensor_cooccur checks and decodes its input, then describes the work in one
// CooccurJob that the pool lanes share. Each lane runs cooccur_rows over the whole stream but
// writes only its own rows, so no lock is needed.
double log_sum_exp(const std::vector<float>& x) {
    double m = double(x[0]);
    for (float v : x)
        if (double(v) > m) m = double(v);
    double s = 0;
    for (float v : x) s += std::exp(double(v) - m);
    return std::log(s) + m;
}

// Borrows ids and out, which must outlive the run. out holds vocab rows of ctx floats, and pieces
// must be at least 1 because it is used as a divisor.
struct CooccurJob {
    const int32_t* ids;
    int64_t n, vocab, ctx, window, pieces;
    float* out;
};

// Only the target rows b with b mod pieces == t, so pieces never share a row.
void cooccur_rows(int64_t t, const CooccurJob& job) {
    const int32_t* ids = job.ids;
    for (int64_t i = 0; i < job.n; ++i) {
        int64_t b = ids[i];
        // With 3 pieces, target 7 belongs to lane 1. A row is filled by one lane in stream order,
        // so its float sums do not depend on the number of pieces.
        if (b < 0 || b >= job.vocab || b % job.pieces != t) continue;
        float* row = job.out + b * job.ctx;
        // A negative id ends the walk on this side, while an id of ctx or more is skipped and the
        // walk goes on. For ids 5, -1, 2, 9 and window 3, target 9 counts 2 with weight 1 and
        // never reaches 5.
        for (int64_t d = 1; d <= job.window && i - d >= 0; ++d) {
            int64_t c = ids[i - d];
            if (c < 0) break;
            if (c < job.ctx) row[c] += 1.0f / float(d);
        }
        for (int64_t d = 1; d <= job.window && i + d < job.n; ++d) {
            int64_t c = ids[i + d];
            if (c < 0) break;
            if (c < job.ctx) row[c] += 1.0f / float(d);
        }
    }
}

bool whole_above_0(const Value& v) {
    return v.tag == ValueTag::Int && v.payload.i > 0;
}

}  // namespace

Value bi_tensor_contrast(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_tensor_arg(args[0], err, "tensor_contrast", "p")) return Value{};
    if (!want_tensor_arg(args[1], err, "tensor_contrast", "q")) return Value{};
    if (!args[2].is_number() || !args[3].is_number()) {
        err = "tensor_contrast(): a and bar are numbers";
        return Value{};
    }
    const TensorObj& p = *tensor_of(args[0]);
    const TensorObj& q = *tensor_of(args[1]);
    if (p.shape.size() != 1 || q.shape != p.shape) {
        err = "tensor_contrast(): two vectors of one length";
        return Value{};
    }
    double a = args[2].to_real(), bar = args[3].to_real();
    double lp = log_sum_exp(p.data), lq = log_sum_exp(q.data);
    size_t n = p.data.size();
    double mx = -1e300;
    for (size_t i = 0; i < n; ++i) {
        double d = double(p.data[i]) - lp;
        if (d > mx) mx = d;
    }
    // Works as a share of the best probability: with bar 0.1 and a best of 0.5, places below 0.05
    // are masked. A bar of 0 or less masks no finite score.
    double thr = bar > 0 ? std::log(bar) + mx : -1e300;
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        double d = double(p.data[i]) - lp;
        // For a = 1, log p = -1 and log q = -3 this gives 2 * -1 + 3 = 1. With a = 0 it is plain
        // log p.
        out[i] = thr > d ? -1e30f : float((a + 1) * d - (double(q.data[i]) - lq) * a);
    }
    return tensor_value(std::vector<int64_t>(p.shape), std::move(out));
}

Value bi_tensor_cooccur(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::Bytes) {
        err =
            std::string("tensor_cooccur() wants the ids as bytes, got a ") + type_name(args[0].tag);
        return Value{};
    }
    if (!whole_above_0(args[1]) || !whole_above_0(args[2]) || !whole_above_0(args[3])) {
        err = "tensor_cooccur() wants whole numbers above 0 for vocab, ctx and window";
        return Value{};
    }
    const auto& bytes = args[0].as_bytes();
    if (bytes.size() % 4 != 0) {
        err = "tensor_cooccur(): the ids must be whole 32-bit words";
        return Value{};
    }
    int64_t vocab = args[1].payload.i, ctx = args[2].payload.i, window = args[3].payload.i;
    // Tested factor by factor, so the product cannot wrap.
    if (vocab > max_tensor_elements || ctx > max_tensor_elements / vocab) {
        err = "tensor_cooccur(): too many elements";
        return Value{};
    }
    int64_t n = int64_t(bytes.size() / 4);
    std::vector<int32_t> ids(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* b = bytes.data() + 4 * i;
        // Built byte by byte as little-endian, so neither the host's byte order nor alignment
        // matters. Four FF bytes give -1, which ends a walk.
        ids[size_t(i)] = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                 uint32_t(b[3]) << 24);
    }
    std::vector<float> out(size_t(vocab * ctx), 0.0f);
    CooccurJob job{ids.data(), n, vocab, ctx, window, 1, out.data()};
    // The product is formed only for a window below 2^22, where it cannot wrap.
    const int64_t split = int64_t{1} << 22;
    // A million ids with window 5 make 5,000,000 steps, above 2^22 = 4,194,304, and go to the
    // pool; a thousand ids stay on this thread.
    if (n > 0 && (window >= split || n * window >= split)) {
        // Pool lanes, at most 16 and at most one a target row.
        int64_t pieces = int64_t(pool_pieces(uint64_t(vocab), 1, 0));
        job.pieces = pieces;
    }
    if (job.pieces <= 1) {
        // With one piece, b % 1 is 0 for any b, so lane 0 covers every target row.
        cooccur_rows(0, job);
    } else {
        tensor_pool().run(unsigned(job.pieces), [&](unsigned t) { cooccur_rows(int64_t(t), job); });
    }
    return tensor_value({vocab, ctx}, std::move(out));
}

}  // namespace ovex::userland::velth
