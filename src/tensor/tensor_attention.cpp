// Multi-head scaled dot-product attention, forward and backward. One job is
// one (sequence, head) pair, computed whole by one thread in a fixed order,
// so the results do not depend on the number of pool lanes.
#include <cmath>

#include "tensor/tensor_builtins.h"
#include "tensor/tensor_kernels.h"

namespace ovex::userland::velth {

namespace {

constexpr uint64_t kAttentionThreshold = 16777216;

// B sequences of T query rows, each row d wide and split into H heads of dh columns. N is the key
// rows of a sequence, and 0 means the keys are as many as the queries. lens is borrowed, so the
// vector it points at must outlive every use of the geometry; null means no length limit.
struct AttnGeom {
    int64_t B = 0, T = 0, d = 0, H = 0, dh = 0, N = 0;
    const std::vector<int64_t>* lens = nullptr;
    int64_t keys() const { return N ? N : T; }
    // Factor put on the query-key products before the softmax: heads 16 wide give 0.25. The
    // backward pass applies it once more, by the chain rule.
    float scale() const { return 1.0f / std::sqrt(float(dh)); }
    // The last key query row i of sequence s may see.
    int64_t last_key(int64_t s, int64_t i, bool causal) const {
        // The smaller of the length limit and the causal limit wins. With T = 5, a length of 3 and
        // causal set, row 1 stops at key 1 and row 4 at key 2. Lengths are at least 1, so key 0 is
        // visible to every row and the softmax never runs over nothing.
        int64_t L = lens ? (*lens)[size_t(s)] : keys();
        int64_t last = L - 1;
        int64_t cap = causal ? i : keys() - 1;
        return last < cap ? last : cap;
    }
};

// A matrix seen through its row stride. Separate q, k and v use stride d; the packed matrix is
// read as three views of stride 3 * d starting at columns 0, d and 2 * d. The view owns nothing.
struct AttnView {
    const float* p;
    int64_t stride;
};

// rows x dh floats from rows first.. of a view, columns col..
void copy_head(AttnView v, int64_t first, int64_t rows, int64_t col, int64_t dh,
               std::vector<float>& out) {
    // The head's columns are gathered into one dense block, because the matrix products that
    // follow take no stride.
    out.resize(size_t(rows * dh));
    for (int64_t r = 0; r < rows; ++r) {
        const float* s = v.p + (first + r) * v.stride + col;
        std::copy(s, s + dh, out.data() + r * dh);
    }
}

// The reverse of copy_head. It assigns rather than adds, and touches just the given rows and
// columns, so jobs for different heads or sequences can write to one destination without locking.
void store_head(const std::vector<float>& src, float* dst, int64_t stride, int64_t first,
                int64_t rows, int64_t col, int64_t dh) {
    for (int64_t r = 0; r < rows; ++r)
        std::copy(src.data() + r * dh, src.data() + (r + 1) * dh, dst + (first + r) * stride + col);
}

// Calls job(s, h) once for each sequence and head. Number n stands for sequence n / H and head n %
// H, so with 4 heads job 6 is sequence 1, head 2. Jobs may run at the same time, so a job must
// write nothing that another one reads or writes.
template <class Job>
void run_jobs(const AttnGeom& g, Job job) {
    int64_t jobs = g.B * g.H;
    uint64_t work = uint64_t(g.B) * uint64_t(g.H) * uint64_t(g.dh) * uint64_t(g.T) * uint64_t(g.T);
    uint64_t pieces = pool_pieces(uint64_t(jobs), work, kAttentionThreshold);
    if (pieces <= 1) {
        for (int64_t n = 0; n < jobs; ++n) job(n / g.H, n % g.H);
        return;
    }
    // Piece p takes every pieces-th job starting at p: of 8 jobs in 3 pieces, piece 1 takes 1, 4
    // and 7. No job is skipped or done twice.
    tensor_pool().run(unsigned(pieces), [&](unsigned p) {
        for (int64_t n = p; n < jobs; n += int64_t(pieces)) job(n / g.H, n % g.H);
    });
}

// Fills out [B*T, d] and probs [B*H*T, N], and lse with one float a query row unless it is null.
// For each head it computes softmax(q * k^T * scale) * v, with the keys past last_key left out of
// the softmax.
void attention_forward(const AttnGeom& g, AttnView q, AttnView k, AttnView v, bool causal,
                       float* out, float* probs, float* lse) {
    const int64_t T = g.T, N = g.keys(), dh = g.dh;
    const float scale = g.scale();
    run_jobs(g, [&](int64_t s, int64_t h) {
        // The scratch buffers belong to the job, so jobs running side by side share none of them.
        std::vector<float> qh, kh, vh, kt, sc(static_cast<size_t>(T * N)),
            oh(static_cast<size_t>(T * dh));
        copy_head(q, s * T, T, h * dh, dh, qh);
        copy_head(k, s * N, N, h * dh, dh, kh);
        copy_head(v, s * N, N, h * dh, dh, vh);
        // With the keys turned to dh x N, one product gives the T x N scores, a row for each
        // query.
        transpose_into(kh.data(), N, dh, kt);
        matmul_rows(qh.data(), kt.data(), sc.data(), 0, T, dh, N);
        // First probability row of this sequence and head. With 2 heads and T = 4, sequence 1,
        // head 1 starts at row 12. The backward pass and attention_probs_from_lse use the same
        // layout, so all three must change together.
        int64_t block = (s * g.H + h) * T;
        float* P = probs + block * N;
        for (int64_t i = 0; i < T; ++i) {
            int64_t last = g.last_key(s, i, causal);
            float* row = sc.data() + i * N;
            // Taking the row's largest score off first makes the largest exponential exactly 1, so
            // finite scores cannot overflow. Scores 1000 and 999 become 1 and 0.368, which sum to
            // 1.368 and give probabilities 0.731 and 0.269.
            float m = -INFINITY;
            for (int64_t j = 0; j <= last; ++j) {
                row[j] = scale * row[j];
                if (row[j] > m) m = row[j];
            }
            double sum = 0;
            for (int64_t j = 0; j <= last; ++j) {
                float e = std::exp(row[j] - m);
                row[j] = e;
                sum += e;
            }
            float r = float(1.0 / sum);
            // Adding m back gives the log of the sum of exponentials of the scaled scores
            // themselves: for 1000 and 999 that is 0.313 + 1000.
            if (lse) lse[block + i] = float(std::log(sum)) + m;
            float* pr = P + i * N;
            // Hidden keys get an exact zero. The product with v below runs over all N keys and
            // relies on it, as does the backward pass, which is given no mask.
            for (int64_t j = 0; j < N; ++j) pr[j] = j <= last ? r * row[j] : 0.0f;
        }
        matmul_rows(P, vh.data(), oh.data(), 0, T, N, dh);
        store_head(oh, out, g.d, s * T, T, h * dh, dh);
    });
}

// Works back from dout through the stored probabilities: dv = P^T * dout, then the gradient of P
// is dout * v^T, the softmax turns it into the gradient of the scores, and that times k and its
// transpose times q give dq and dk. stride is the row width of the three destinations, d for
// separate ones and 3 * d for a packed one.
void attention_backward(const AttnGeom& g, AttnView dout, AttnView q, AttnView k, AttnView v,
                        const float* probs, float* dq, float* dk, float* dv, int64_t stride) {
    const int64_t T = g.T, N = g.keys(), dh = g.dh;
    const float scale = g.scale();
    run_jobs(g, [&](int64_t s, int64_t h) {
        std::vector<float> doh, qh, kh, vh, pt, vt, dst;
        std::vector<float> dvh(static_cast<size_t>(N * dh)), dp(static_cast<size_t>(T * N)),
            dqh(static_cast<size_t>(T * dh)), dkh(static_cast<size_t>(N * dh));
        copy_head(dout, s * T, T, h * dh, dh, doh);
        copy_head(q, s * T, T, h * dh, dh, qh);
        copy_head(k, s * N, N, h * dh, dh, kh);
        copy_head(v, s * N, N, h * dh, dh, vh);
        const float* P = probs + (s * g.H + h) * T * N;
        // Transposed to N x T, so that each key row of dv sums over the queries that looked at it.
        transpose_into(P, T, N, pt);
        matmul_rows(pt.data(), doh.data(), dvh.data(), 0, N, T, dh);
        store_head(dvh, dv, stride, s * N, N, h * dh, dh);
        transpose_into(vh.data(), N, dh, vt);
        matmul_rows(doh.data(), vt.data(), dp.data(), 0, T, dh, N);
        for (int64_t i = 0; i < T; ++i) {
            float* d = dp.data() + i * N;
            const float* p = P + i * N;
            // The softmax gradient without its full matrix: each entry loses the row's weighted
            // mean and is multiplied by its probability. Probabilities 0.75 and 0.25 with
            // gradients 1 and 0 have mean 0.75 and give 0.1875 and -0.1875 before the scale. A
            // hidden key has probability 0 and so gets no gradient.
            double dot = 0;
            for (int64_t j = 0; j < N; ++j) dot += double(d[j]) * double(p[j]);
            float fd = float(dot);
            for (int64_t j = 0; j < N; ++j) d[j] = ((d[j] - fd) * p[j]) * scale;
        }
        matmul_rows(dp.data(), kh.data(), dqh.data(), 0, T, N, dh);
        store_head(dqh, dq, stride, s * T, T, h * dh, dh);
        // dp now holds the gradient of the unscaled scores. dq used it as it stands; dk needs it
        // by key, hence the transpose.
        transpose_into(dp.data(), T, N, dst);
        matmul_rows(dst.data(), qh.data(), dkh.data(), 0, N, T, dh);
        store_head(dkh, dk, stride, s * N, N, h * dh, dh);
    });
}

// Rebuilds the forward pass's probabilities from one float a row, as exp(score * scale - lse).
// Scores 1000 and 999 with lse 1000.313 give 0.731 and 0.269 again. This holds only with the q, k,
// causal flag and lengths that produced the lse.
void attention_probs_from_lse(const AttnGeom& g, AttnView q, AttnView k, float* probs, bool causal,
                              const float* lse) {
    const int64_t T = g.T, N = g.keys(), dh = g.dh;
    const float scale = g.scale();
    run_jobs(g, [&](int64_t s, int64_t h) {
        std::vector<float> qh, kh, kt, sc(static_cast<size_t>(T * N));
        copy_head(q, s * T, T, h * dh, dh, qh);
        copy_head(k, s * N, N, h * dh, dh, kh);
        transpose_into(kh.data(), N, dh, kt);
        matmul_rows(qh.data(), kt.data(), sc.data(), 0, T, dh, N);
        int64_t block = (s * g.H + h) * T;
        for (int64_t i = 0; i < T; ++i) {
            int64_t last = g.last_key(s, i, causal);
            float w = lse[block + i];
            float* pr = probs + (block + i) * N;
            const float* row = sc.data() + i * N;
            // The subtraction comes before the exponential, so large scores do not overflow on the
            // way to a value of about 1 or less.
            for (int64_t j = 0; j < N; ++j) pr[j] = j > last ? 0.0f : std::exp(row[j] * scale - w);
        }
    });
}

// The probabilities of one call must fit in a tensor.
bool probs_fit(const AttnGeom& g, std::string& err, const char* name) {
    // The last product is taken in 128 bits so that it cannot wrap before the comparison. The
    // probabilities can far outgrow the inputs: one sequence of 65536 rows with one head needs
    // 2^32 of them, above the cap of 2^30.
    unsigned __int128 n = (unsigned __int128)(g.B * g.H) * (unsigned __int128)(g.T * g.keys());
    if (n <= (unsigned __int128)max_tensor_elements) return true;
    err = std::string(name) + "(): too many elements";
    return false;
}

bool want_qkv_args(const std::vector<Value>& args, size_t first, std::string& err,
                   const char* name) {
    if (!want_matrix_arg(args[first], err, name, "q")) return false;
    if (!want_matrix_arg(args[first + 1], err, name, "k")) return false;
    if (!want_matrix_arg(args[first + 2], err, name, "v")) return false;
    // tensor_of gives null for anything but a tensor, so the three argument checks have to come
    // before this.
    const auto& s = tensor_of(args[first])->shape;
    if (tensor_of(args[first + 1])->shape == s && tensor_of(args[first + 2])->shape == s)
        return true;
    err = std::string(name) + "(): q, k and v must have the same shape";
    return false;
}

bool whole_at_least_1(const Value& v) {
    return v.tag == ValueTag::Int && v.payload.i >= 1;
}

// Splits the rows and the width into a geometry. 12 rows of width 8 with 2 heads and T = 4 give B
// = 3 and dh = 4, and probabilities of [24, 4]. N stays 0, so keys() answers T.
bool attention_geometry(int64_t rows, const Value& heads, const Value& T, int64_t d, AttnGeom& g,
                        std::string& err, const char* name) {
    // The check for at least 1 comes first and short-circuits, so the remainder never divides by
    // zero. The other divisibility tests follow the same order.
    if (!whole_at_least_1(heads) || d % heads.payload.i != 0) {
        err = std::string(name) + "(): heads must divide the width " + std::to_string(d);
        return false;
    }
    if (!whole_at_least_1(T) || rows % T.payload.i != 0) {
        err = std::string(name) + "(): the sequence length must divide the rows " +
              std::to_string(rows);
        return false;
    }
    g = AttnGeom{};
    g.T = T.payload.i;
    g.B = rows / g.T;
    g.d = d;
    g.H = heads.payload.i;
    g.dh = d / g.H;
    return probs_fit(g, err, name);
}

// Reads q, k, v, heads, M and N from args[first] on. Queries and keys may differ in rows a
// sequence but not in width or in the number of sequences: 6 query rows with M = 3 and 10 key rows
// with N = 5 are both 2 sequences.
bool cross_attention_geometry(const std::vector<Value>& args, size_t first, AttnGeom& g,
                              std::string& err, const char* name) {
    if (!want_matrix_arg(args[first], err, name, "q")) return false;
    if (!want_matrix_arg(args[first + 1], err, name, "k")) return false;
    if (!want_matrix_arg(args[first + 2], err, name, "v")) return false;
    const auto& q = tensor_of(args[first])->shape;
    const auto& k = tensor_of(args[first + 1])->shape;
    const auto& v = tensor_of(args[first + 2])->shape;
    if (k != v || q[1] != k[1]) {
        err = std::string(name) + "(): k and v must have the same shape, and q's width";
        return false;
    }
    const Value &heads = args[first + 3], &M = args[first + 4], &N = args[first + 5];
    int64_t d = q[1];
    if (!whole_at_least_1(heads) || d % heads.payload.i != 0) {
        err = std::string(name) + "(): heads must divide the width " + std::to_string(d);
        return false;
    }
    if (!whole_at_least_1(M) || q[0] % M.payload.i != 0) {
        err = std::string(name) + "(): M must divide q's rows " + std::to_string(q[0]);
        return false;
    }
    if (!whole_at_least_1(N) || k[0] % N.payload.i != 0) {
        err = std::string(name) + "(): N must divide k's rows " + std::to_string(k[0]);
        return false;
    }
    if (q[0] / M.payload.i != k[0] / N.payload.i) {
        err = std::string(name) + "(): q holds " + std::to_string(q[0] / M.payload.i) +
              " sequences, k holds " + std::to_string(k[0] / N.payload.i);
        return false;
    }
    g = AttnGeom{};
    g.B = q[0] / M.payload.i;
    g.T = M.payload.i;
    g.d = d;
    g.H = heads.payload.i;
    g.dh = d / g.H;
    // A nonzero N is what makes keys() answer the key rows instead of T.
    g.N = N.payload.i;
    return probs_fit(g, err, name);
}

// Wants exactly one length for each sequence, from 1 to limit. A length of 0 would leave a softmax
// with no keys and a sum of 0, and one above limit would read past the score row. After a failure
// lens may be partly filled, so callers return at once.
bool read_lens(const Value& v, int64_t B, int64_t limit, std::vector<int64_t>& lens,
               std::string& err, const char* name) {
    if (v.tag != ValueTag::List || int64_t(v.as_list().size()) != B) {
        err = std::string(name) + "(): lens is a list of " + std::to_string(B) +
              " lengths, one a sequence";
        return false;
    }
    lens.clear();
    for (const auto& item : v.as_list()) {
        if (item.tag != ValueTag::Int || item.payload.i < 1 || item.payload.i > limit) {
            err = std::string(name) + "(): a length is a whole number from 1 to " +
                  std::to_string(limit) + ", got " + item.to_text();
            return false;
        }
        lens.push_back(item.payload.i);
    }
    return true;
}

// A missing argument and nil mean the same: no length limit.
bool lens_given(const std::vector<Value>& args, size_t i) {
    return args.size() > i && !args[i].is_nil();
}

const float* data_of(const Value& v) {
    return tensor_of(v)->data.data();
}
// The reference points into the tensor itself and is good only while that tensor lives.
const std::vector<int64_t>& shape_of(const Value& v) {
    return tensor_of(v)->shape;
}

// The packed matrix's width, three times the model width.
bool packed_width(const Value& qkv, int64_t& d, std::string& err, const char* name) {
    // Each packed row holds d columns of q, then d of k, then d of v: a width of 12 means d = 4.
    int64_t w = shape_of(qkv)[1];
    if (w % 3 != 0) {
        err = std::string(name) + "(): the width must be three times the model width";
        return false;
    }
    d = w / 3;
    return true;
}

// The shape comes by value, so callers can pass an argument's own shape and leave it intact while
// the copy is moved on.
Value tensor_of_size(std::vector<int64_t> shape, std::vector<float>&& data) {
    return tensor_value(std::move(shape), std::move(data));
}

}  // namespace

// Takes q, k, v, heads, T and causal, and returns the list of out [B*T, d] and probs [B*H*T, T].
// The gradient builtin wants those probs back.
Value bi_tensor_attention(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "tensor_attention";
    if (!want_qkv_args(args, 0, err, name)) return Value{};
    const auto& qs = shape_of(args[0]);
    AttnGeom g;
    if (!attention_geometry(qs[0], args[3], args[4], qs[1], g, err, name)) return Value{};
    bool causal = truthy(args[5]);
    std::vector<float> out(static_cast<size_t>(g.B * g.T * g.d)),
        probs(static_cast<size_t>(g.B * g.H * g.T * g.T));
    attention_forward(g, {data_of(args[0]), g.d}, {data_of(args[1]), g.d}, {data_of(args[2]), g.d},
                      causal, out.data(), probs.data(), nullptr);
    return make_list({tensor_of_size({g.B * g.T, g.d}, std::move(out)),
                      tensor_of_size({g.B * g.H * g.T, g.T}, std::move(probs))});
}

// Takes dout, q, k, v, probs, heads and T, and returns dq, dk and dv in q's shape. There is no
// causal argument because the zeros in probs already carry the mask.
Value bi_tensor_attention_grad(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "tensor_attention_grad";
    if (!want_matrix_arg(args[0], err, name, "dout")) return Value{};
    if (!want_qkv_args(args, 1, err, name)) return Value{};
    if (!want_matrix_arg(args[4], err, name, "probs")) return Value{};
    const auto& qs = shape_of(args[1]);
    AttnGeom g;
    if (!attention_geometry(qs[0], args[5], args[6], qs[1], g, err, name)) return Value{};
    if (shape_of(args[0]) != qs) {
        err = "tensor_attention_grad(): dout must have q's shape";
        return Value{};
    }
    // attention_backward indexes probs by sequence, head and row without any bounds check, so the
    // shape must match the geometry exactly.
    if (shape_of(args[4]) != std::vector<int64_t>{g.B * g.H * g.T, g.T}) {
        err = "tensor_attention_grad(): probs is not [B*H*T, T]";
        return Value{};
    }
    size_t n = size_t(g.B * g.T * g.d);
    std::vector<float> dq(n), dk(n), dv(n);
    attention_backward(g, {data_of(args[0]), g.d}, {data_of(args[1]), g.d}, {data_of(args[2]), g.d},
                       {data_of(args[3]), g.d}, data_of(args[4]), dq.data(), dk.data(), dv.data(),
                       g.d);
    return make_list({tensor_of_size(qs, std::move(dq)), tensor_of_size(qs, std::move(dk)),
                      tensor_of_size(qs, std::move(dv))});
}

namespace {

// The forward of the packed builtins: out and probs, and lse when asked.
Value packed_forward(std::vector<Value>& args, std::string& err, const char* name, bool want_lse) {
    if (!want_matrix_arg(args[0], err, name, "qkv")) return Value{};
    int64_t d = 0;
    if (!packed_width(args[0], d, err, name)) return Value{};
    AttnGeom g;
    if (!attention_geometry(shape_of(args[0])[0], args[1], args[2], d, g, err, name))
        return Value{};
    bool causal = truthy(args[3]);
    // Declared out here because g.lens points at it until attention_forward is done.
    std::vector<int64_t> lens;
    if (lens_given(args, 4)) {
        if (!read_lens(args[4], g.B, g.T, lens, err, name)) return Value{};
        g.lens = &lens;
    }
    const float* p = data_of(args[0]);
    // probs is needed even when the caller asks for lse, since out is computed from it; in that
    // case it is dropped on return.
    std::vector<float> out(static_cast<size_t>(g.B * g.T * g.d)),
        probs(static_cast<size_t>(g.B * g.H * g.T * g.T));
    std::vector<float> lse(want_lse ? size_t(g.B * g.H * g.T) : 0);
    // Three views into one buffer. With d = 4, row r has its q at 12r, its k at 12r + 4 and its v
    // at 12r + 8.
    attention_forward(g, {p, 3 * d}, {p + d, 3 * d}, {p + 2 * d, 3 * d}, causal, out.data(),
                      probs.data(), want_lse ? lse.data() : nullptr);
    Value o = tensor_of_size({g.B * g.T, g.d}, std::move(out));
    if (want_lse) return make_list({o, tensor_of_size({g.B * g.H * g.T, 1}, std::move(lse))});
    return make_list({o, tensor_of_size({g.B * g.H * g.T, g.T}, std::move(probs))});
}

// Checks the packed gradient's dout and qkv: the geometry and d.
bool packed_grad_args(std::vector<Value>& args, std::string& err, const char* name,
                      const char* third, AttnGeom& g) {
    if (!want_matrix_arg(args[0], err, name, "dout")) return false;
    if (!want_matrix_arg(args[1], err, name, "qkv")) return false;
    if (!want_matrix_arg(args[2], err, name, third)) return false;
    int64_t d = 0;
    if (!packed_width(args[1], d, err, name)) return false;
    int64_t rows = shape_of(args[1])[0];
    if (!attention_geometry(rows, args[3], args[4], d, g, err, name)) return false;
    if (shape_of(args[0]) != std::vector<int64_t>{rows, d}) {
        err = std::string(name) + "(): dout must be [rows, d]";
        return false;
    }
    return true;
}

// Returns one gradient in the packed layout of qkv. The three destinations start d columns apart
// in the same buffer and step by 3 * d, so they interleave without overlapping and fill every
// column.
Value packed_backward(std::vector<Value>& args, const AttnGeom& g, const float* probs) {
    const float* p = data_of(args[1]);
    int64_t d = g.d;
    std::vector<float> dqkv(tensor_of(args[1])->data.size());
    attention_backward(g, {data_of(args[0]), d}, {p, 3 * d}, {p + d, 3 * d}, {p + 2 * d, 3 * d},
                       probs, dqkv.data(), dqkv.data() + d, dqkv.data() + 2 * d, 3 * d);
    return tensor_of_size(shape_of(args[1]), std::move(dqkv));
}

}  // namespace

Value bi_tensor_attention_qkv(Vm&, std::vector<Value>& args, std::string& err) {
    return packed_forward(args, err, "tensor_attention_qkv", false);
}

Value bi_tensor_attention_qkv_lse(Vm&, std::vector<Value>& args, std::string& err) {
    return packed_forward(args, err, "tensor_attention_qkv_lse", true);
}

Value bi_tensor_attention_qkv_grad(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "tensor_attention_qkv_grad";
    AttnGeom g;
    if (!packed_grad_args(args, err, name, "probs", g)) return Value{};
    if (shape_of(args[2]) != std::vector<int64_t>{g.B * g.H * g.T, g.T}) {
        err = "tensor_attention_qkv_grad(): probs is not [B*H*T, T]";
        return Value{};
    }
    return packed_backward(args, g, data_of(args[2]));
}

// Does the work of the probs version from lse, which holds T times fewer floats, at the cost of
// computing the scores again.
Value bi_tensor_attention_qkv_lse_grad(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "tensor_attention_qkv_lse_grad";
    AttnGeom g;
    if (!packed_grad_args(args, err, name, "lse", g)) return Value{};
    if (shape_of(args[2]) != std::vector<int64_t>{g.B * g.H * g.T, 1}) {
        err = "tensor_attention_qkv_lse_grad(): lse is not [B*H*T, 1]";
        return Value{};
    }
    // causal and the lengths must be those of the forward call: lse sums over just the keys that
    // were visible then, and other settings would give rows that do not sum to 1.
    bool causal = truthy(args[5]);
    std::vector<int64_t> lens;
    if (lens_given(args, 6)) {
        if (!read_lens(args[6], g.B, g.T, lens, err, name)) return Value{};
        g.lens = &lens;
    }
    const float* p = data_of(args[1]);
    std::vector<float> probs(static_cast<size_t>(g.B * g.H * g.T * g.T));
    attention_probs_from_lse(g, {p, 3 * g.d}, {p + g.d, 3 * g.d}, probs.data(), causal,
                             data_of(args[2]));
    return packed_backward(args, g, probs.data());
}

Value bi_tensor_cross_attention(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "tensor_cross_attention";
    AttnGeom g;
    if (!cross_attention_geometry(args, 0, g, err, name)) return Value{};
    std::vector<int64_t> lens;
    if (lens_given(args, 6)) {
        // The limit is N, not T, because a length counts the visible keys of a sequence.
        if (!read_lens(args[6], g.B, g.N, lens, err, name)) return Value{};
        g.lens = &lens;
    }
    std::vector<float> out(static_cast<size_t>(g.B * g.T * g.d)),
        probs(static_cast<size_t>(g.B * g.H * g.T * g.N));
    // causal is false, so each query sees all the keys of its sequence up to the length.
    attention_forward(g, {data_of(args[0]), g.d}, {data_of(args[1]), g.d}, {data_of(args[2]), g.d},
                      false, out.data(), probs.data(), nullptr);
    return make_list({tensor_of_size({g.B * g.T, g.d}, std::move(out)),
                      tensor_of_size({g.B * g.H * g.T, g.N}, std::move(probs))});
}

Value bi_tensor_cross_attention_grad(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "tensor_cross_attention_grad";
    if (!want_matrix_arg(args[0], err, name, "dout")) return Value{};
    if (!want_matrix_arg(args[4], err, name, "probs")) return Value{};
    // Leaves out dout and probs, so that q, k, v, heads, M and N sit side by side in the order the
    // geometry check reads them.
    std::vector<Value> geo = {args[1], args[2], args[3], args[5], args[6], args[7]};
    AttnGeom g;
    if (!cross_attention_geometry(geo, 0, g, err, name)) return Value{};
    const auto& qs = shape_of(args[1]);
    if (shape_of(args[0]) != qs) {
        err = "tensor_cross_attention_grad(): dout must have q's shape";
        return Value{};
    }
    if (shape_of(args[4]) != std::vector<int64_t>{g.B * g.H * g.T, g.N}) {
        err = "tensor_cross_attention_grad(): probs is not [B*H*M, N]";
        return Value{};
    }
    // dq has T rows a sequence, while dk and dv have N, so the sizes differ where the two counts
    // do.
    std::vector<float> dq(static_cast<size_t>(g.B * g.T * g.d)),
        dk(static_cast<size_t>(g.B * g.N * g.d)), dv(static_cast<size_t>(g.B * g.N * g.d));
    attention_backward(g, {data_of(args[0]), g.d}, {data_of(args[1]), g.d}, {data_of(args[2]), g.d},
                       {data_of(args[3]), g.d}, data_of(args[4]), dq.data(), dk.data(), dv.data(),
                       g.d);
    return make_list({tensor_of_size(qs, std::move(dq)),
                      tensor_of_size(shape_of(args[2]), std::move(dk)),
                      tensor_of_size(shape_of(args[3]), std::move(dv))});
}

}  // namespace ovex::userland::velth
