// The attention builtins on the card: their checks, their buffers and how a
// batch is cut into chunks; the passes themselves are shared.
#include "core/vm/vm.h"
#include "tensor/gpu/gpu_attention_steps.h"
#include "tensor/gpu/gpu_launch.h"
#include "tensor/gpu/gpu_versions.h"

namespace ovex::userland::velth {

namespace {

using Args = std::vector<Value>;

// Sets the message and gives the empty Value that a builtin returns on error.
Value fail(std::string& err, std::string text) {
    err = std::move(text);
    return Value{};
}

std::shared_ptr<GpuBuffer> floats(int64_t n, std::string& err) {
    // Four bytes a float. A count of 0 still gets one float, so a result without rows has a real
    // block and address.
    return gpu_alloc(uint64_t(n > 0 ? n : 1) * 4, err);
}

Value tensor(int64_t rows, int64_t cols, std::shared_ptr<GpuBuffer>& b) {
    // Takes the buffer over and leaves b null, so any address must be read from it before this
    // call.
    return make_gpu_tensor({rows, cols}, std::move(b));
}

// The offset is in floats and the address in bytes: an offset of 10 lands 40 bytes into the block.
uint64_t at(const TensorObj* t, int64_t floats_in = 0) { return t->gpu->address + uint64_t(floats_in) * 4; }

// ld is the step in floats from one row to the next. It is wider than the part being read when q,
// k and v share rows.
GpuMatView view(const TensorObj* t, int64_t floats_in, int64_t ld) { return GpuMatView{at(t, floats_in), ld}; }

// The packed matrix's model width, or -1 with the message.
int64_t packed_width(const TensorObj* qkv, std::string& err, const char* name) {
    if (qkv->shape[1] % 3 != 0) {
        err = std::string(name) + "(): the width must be three times the model width";
        return -1;
    }
    return qkv->shape[1] / 3;
}

bool causal_flag(const Args& args, size_t i) { return flag_given(args, i); }

// Runs the whole batch in one pass, because the caller gets all the probabilities back. A lens of
// 0 stands for no lengths.
Value forward_with_probs(const AttnShape& s, GpuMatView Q, GpuMatView K, GpuMatView V, bool causal, uint64_t lens,
                         std::string& err) {
    auto out = floats(s.W * s.T * s.B, err);
    if (!out) return Value{};
    // One row of Tk floats for each query position of each head: B = 2, H = 2, T = 3 and Tk = 5
    // make 12 rows, or 60 floats.
    auto probs = floats(s.T * s.H * s.Tk * s.B, err);
    if (!probs) return Value{};
    // An empty batch skips the launch and returns tensors without rows. The last 0 means that no
    // lse output is wanted.
    if (s.B > 0 && !attn_forward_chunk(s, Q, K, V, causal, out->address, probs->address, err, lens, 0))
        return Value{};
    return make_list({tensor(s.B * s.T, s.W, out), tensor(s.B * s.H * s.T, s.Tk, probs)});
}

}  // namespace

Value g_tensor_attention(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_attention";
    Args keep;
    const TensorObj* qkv[3];
    if (!want_qkv_args(args, 0, keep, qkv, err, name)) return Value{};
    AttnShape s;
    if (!attention_shape(qkv[0]->shape, args[3], args[4], qkv[0]->shape[1], s, err, name)) return Value{};
    return forward_with_probs(s, view(qkv[0], 0, s.W), view(qkv[1], 0, s.W), view(qkv[2], 0, s.W),
                              causal_flag(args, 5), 0, err);
}

Value g_tensor_attention_grad(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_attention_grad";
    Args keep;
    const TensorObj* dout = want_matrix_arg(args[0], keep, err, name, "dout");
    if (!dout) return Value{};
    const TensorObj* qkv[3];
    if (!want_qkv_args(args, 1, keep, qkv, err, name)) return Value{};
    const TensorObj* probs = want_matrix_arg(args[4], keep, err, name, "probs");
    if (!probs) return Value{};
    AttnShape s;
    if (!attention_shape(qkv[0]->shape, args[5], args[6], qkv[0]->shape[1], s, err, name)) return Value{};
    if (dout->shape != qkv[0]->shape) return fail(err, "tensor_attention_grad(): dout must have q's shape");
    // The shape is checked because the backward pass addresses this block by B, H and T; a tensor
    // from a call with other heads or another length would be read in the wrong places.
    if (probs->shape != std::vector<int64_t>{s.B * s.H * s.T, s.T})
        return fail(err, "tensor_attention_grad(): probs is not [B*H*T, T]");
    int64_t n = s.T * s.W * s.B;
    auto dq = floats(n, err);
    if (!dq) return Value{};
    auto dk = floats(n, err);
    if (!dk) return Value{};
    auto dv = floats(n, err);
    if (!dv) return Value{};
    if (s.B > 0 && !attn_backward_chunk(s, view(dout, 0, s.W), view(qkv[0], 0, s.W), view(qkv[1], 0, s.W),
                                        view(qkv[2], 0, s.W), at(probs), dq->address, dk->address, dv->address, s.W,
                                        err))
        return Value{};
    int64_t rows = s.B * s.T;
    return make_list({tensor(rows, s.W, dq), tensor(rows, s.W, dk), tensor(rows, s.W, dv)});
}

Value g_tensor_attention_qkv(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_attention_qkv";
    Args keep;
    const TensorObj* qkv = want_matrix_arg(args[0], keep, err, name, "qkv");
    if (!qkv) return Value{};
    int64_t W = packed_width(qkv, err, name);
    if (W < 0) return Value{};
    AttnShape s;
    if (!attention_shape(qkv->shape, args[1], args[2], W, s, err, name)) return Value{};
    std::shared_ptr<GpuBuffer> lens;
    if (!want_lens_arg(args, 4, s, lens, err, name)) return Value{};
    // Each row holds q, k and v side by side. With W = 8 a row is 24 floats, q at 0 to 7, k at 8
    // to 15 and v at 16 to 23, so the three views differ only in their start and share the step 3
    // * W.
    return forward_with_probs(s, view(qkv, 0, 3 * W), view(qkv, W, 3 * W), view(qkv, 2 * W, 3 * W),
                              causal_flag(args, 3), lens ? lens->address : 0, err);
}

Value g_tensor_attention_qkv_grad(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_attention_qkv_grad";
    Args keep;
    const TensorObj* dout = want_matrix_arg(args[0], keep, err, name, "dout");
    if (!dout) return Value{};
    const TensorObj* qkv = want_matrix_arg(args[1], keep, err, name, "qkv");
    if (!qkv) return Value{};
    const TensorObj* probs = want_matrix_arg(args[2], keep, err, name, "probs");
    if (!probs) return Value{};
    int64_t W = packed_width(qkv, err, name);
    if (W < 0) return Value{};
    AttnShape s;
    if (!attention_shape(qkv->shape, args[3], args[4], W, s, err, name)) return Value{};
    int64_t rows = qkv->shape[0];
    if (dout->shape != std::vector<int64_t>{rows, W}) return fail(err, "tensor_attention_qkv_grad(): dout must be [rows, d]");
    if (probs->shape != std::vector<int64_t>{s.B * s.H * s.T, s.T})
        return fail(err, "tensor_attention_qkv_grad(): probs is not [B*H*T, T]");
    auto dqkv = floats(rows * 3 * W, err);
    if (!dqkv) return Value{};
    uint64_t d = dqkv->address;
    // The gradient has the same packed layout as its input. The three outputs start W floats apart
    // in one buffer and step by 3 * W, so they interleave without touching.
    if (s.B > 0 && !attn_backward_chunk(s, view(dout, 0, W), view(qkv, 0, 3 * W), view(qkv, W, 3 * W),
                                        view(qkv, 2 * W, 3 * W), at(probs), d, d + uint64_t(W) * 4,
                                        d + uint64_t(2 * W) * 4, 3 * W, err))
        return Value{};
    return tensor(rows, 3 * W, dqkv);
}

// Returns one lse number per probability row in place of the row itself, so the result grows with
// T and not with T * T. The probabilities live in a scratch block that each chunk overwrites, and
// the matching grad builtin works them out again.
Value g_tensor_attention_qkv_lse(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_attention_qkv_lse";
    Args keep;
    const TensorObj* qkv = want_matrix_arg(args[0], keep, err, name, "qkv");
    if (!qkv) return Value{};
    int64_t W = packed_width(qkv, err, name);
    if (W < 0) return Value{};
    AttnShape s;
    if (!attention_shape(qkv->shape, args[1], args[2], W, s, err, name)) return Value{};
    std::shared_ptr<GpuBuffer> lens;
    if (!want_lens_arg(args, 4, s, lens, err, name)) return Value{};
    bool causal = causal_flag(args, 3);
    // The loop advances by this number, so it has to be at least 1.
    int64_t chunk = attn_chunk_batches(s, 1);
    const int64_t T = s.T, H = s.H, B = s.B;
    auto out = floats(W * T * B, err);
    if (!out) return Value{};
    auto lse = floats(T * H * B, err);
    if (!lse) return Value{};
    // Sized for a full chunk; a shorter last one uses only the front of it.
    auto scratch = floats(H * T * T * chunk, err);
    if (!scratch) return Value{};
    for (int64_t first = 0; first < B; first += chunk) {
        AttnShape c = s;
        // Only B differs from the whole call: 10 sequences in chunks of 4 run as 4, 4 and 2.
        c.B = std::min(chunk, B - first);
        // Floats before the chunk's first row. With first = 4, T = 16 and W = 8 that is 64 rows of
        // 24 floats, or 1536.
        int64_t q = first * T * 3 * W;
        // Every per-sequence block moves on with first: T * W floats of output, H * T of lse and
        // one 4-byte length. The scratch address stays, as its contents are not kept. Without
        // lengths the address must remain a plain 0, so no offset is added to it.
        if (!attn_forward_chunk(c, view(qkv, q, 3 * W), view(qkv, q + W, 3 * W), view(qkv, q + 2 * W, 3 * W), causal,
                                out->address + uint64_t(first * T * W) * 4, scratch->address, err,
                                lens ? lens->address + uint64_t(first) * 4 : 0,
                                lse->address + uint64_t(first * H * T) * 4))
            return Value{};
    }
    return make_list({tensor(B * T, W, out), tensor(B * H * T, 1, lse)});
}

// Rebuilds each chunk's probabilities from q, k and the stored lse, then runs the usual backward
// pass on them. This trades a second score computation for not keeping T * T floats per head.
Value g_tensor_attention_qkv_lse_grad(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_attention_qkv_lse_grad";
    Args keep;
    const TensorObj* dout = want_matrix_arg(args[0], keep, err, name, "dout");
    if (!dout) return Value{};
    const TensorObj* qkv = want_matrix_arg(args[1], keep, err, name, "qkv");
    if (!qkv) return Value{};
    const TensorObj* lse = want_matrix_arg(args[2], keep, err, name, "lse");
    if (!lse) return Value{};
    int64_t W = packed_width(qkv, err, name);
    if (W < 0) return Value{};
    AttnShape s;
    if (!attention_shape(qkv->shape, args[3], args[4], W, s, err, name)) return Value{};
    int64_t rows = qkv->shape[0];
    if (dout->shape != std::vector<int64_t>{rows, W})
        return fail(err, "tensor_attention_qkv_lse_grad(): dout must be [rows, d]");
    if (lse->shape != std::vector<int64_t>{s.B * s.H * s.T, 1})
        return fail(err, "tensor_attention_qkv_lse_grad(): lse is not [B*H*T, 1]");
    std::shared_ptr<GpuBuffer> lens;
    // The lengths and the causal flag must be those of the forward call, because the stored lse
    // was computed under them.
    if (!want_lens_arg(args, 6, s, lens, err, name)) return Value{};
    bool causal = causal_flag(args, 5);
    int64_t chunk = attn_chunk_batches(s, 2);
    const int64_t T = s.T, Tk = s.Tk, H = s.H, B = s.B, D = s.D;
    auto dqkv = floats(rows * 3 * W, err);
    if (!dqkv) return Value{};
    auto scratch = floats(chunk * T * T * H, err);
    if (!scratch) return Value{};
    for (int64_t first = 0; first < B; first += chunk) {
        AttnShape c = s;
        c.B = std::min(chunk, B - first);
        int64_t q = first * T * 3 * W;
        GpuMatView Q = view(qkv, q, 3 * W), K = view(qkv, q + W, 3 * W), V = view(qkv, q + 2 * W, 3 * W);
        // For each head, the T rows of Q meet the Tk rows of K over D columns, which leaves T x Tk
        // scores in scratch. The next kernel turns that same block into probabilities and the
        // backward pass reads it, so the three launches must keep this order.
        GemmCall scores = attn_gemm(c, Q.address, K.address, scratch->address, T, Tk, D, 3 * W, 3 * W, Tk, false, true);
        // Strides in floats: the ones ending in b lead to the next sequence, those in h to the
        // next head. Heads are slices of D columns within a row, so with W = 8, H = 2 and T = 16 a
        // sequence is 384 floats on and a head only 4.
        scores.sAb = 3 * W * T;
        scores.sAh = D;
        scores.sBb = 3 * W * T;
        scores.sBh = D;
        // The scores are stored head after head without gaps, so here a head is a full T * Tk
        // block away.
        scores.sCb = H * T * Tk;
        scores.sCh = T * Tk;
        // The scale follows the width of one head, not the model width.
        scores.alpha = attn_scale(D);
        if (!launch_gemm(scores, err)) return Value{};
        // One block of threads works on one row of scores, hence H * B * T blocks. The casts fix
        // the size of each argument: the launch passes bare addresses, so a value must be as wide
        // as the kernel's parameter.
        if (!launch_kernel("g_attn_prob", Dim3{uint32_t(H * c.B * T), 1, 1}, Dim3{row_block(uint64_t(Tk)), 1, 1}, err,
                           scratch->address, uint64_t(Tk), uint64_t(T), int32_t(causal ? 1 : 0),
                           lens ? lens->address + uint64_t(first) * 4 : uint64_t{0}, uint64_t(H),
                           at(lse, first * H * T)))
            return Value{};
        // q counts floats into the packed input, and the gradient has the same layout, so the same
        // offset finds the chunk's place in it.
        uint64_t d = dqkv->address + uint64_t(q) * 4;
        if (!attn_backward_chunk(c, view(dout, first * T * W, W), Q, K, V, scratch->address, d, d + uint64_t(W) * 4,
                                 d + uint64_t(2 * W) * 4, 3 * W, err))
            return Value{};
    }
    return tensor(rows, 3 * W, dqkv);
}

Value g_tensor_cross_attention(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_cross_attention";
    Args keep;
    const TensorObj* qkv[3];
    AttnShape s;
    if (!cross_attention_shape(args, 0, keep, qkv, s, err, name)) return Value{};
    // The lengths count keys, so their bound is N.
    AttnShape keys = s;
    // With M = 3 and N = 5 a length of 5 is right, although T is 3. Only this copy is changed; the
    // pass itself still needs the real T.
    keys.T = s.Tk;
    std::shared_ptr<GpuBuffer> lens;
    if (!want_lens_arg(args, 6, keys, lens, err, name)) return Value{};
    // Never causal: query and key positions belong to different sequences, so there is no shared
    // order to mask by.
    return forward_with_probs(s, view(qkv[0], 0, s.W), view(qkv[1], 0, s.W), view(qkv[2], 0, s.W), false,
                              lens ? lens->address : 0, err);
}

Value g_tensor_cross_attention_grad(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_cross_attention_grad";
    Args keep;
    const TensorObj* dout = want_matrix_arg(args[0], keep, err, name, "dout");
    if (!dout) return Value{};
    const TensorObj* probs = want_matrix_arg(args[4], keep, err, name, "probs");
    if (!probs) return Value{};
    // Here probs stands between v and the heads. Leaving it out gives the six values in the order
    // that cross_attention_shape reads from index 0.
    Args sizes{args[1], args[2], args[3], args[5], args[6], args[7]};
    const TensorObj* qkv[3];
    AttnShape s;
    if (!cross_attention_shape(sizes, 0, keep, qkv, s, err, name)) return Value{};
    if (dout->shape != qkv[0]->shape) return fail(err, "tensor_cross_attention_grad(): dout must have q's shape");
    // The rows count query positions and the columns key positions, so this is square only when M
    // equals N.
    if (probs->shape != std::vector<int64_t>{s.B * s.H * s.T, s.Tk})
        return fail(err, "tensor_cross_attention_grad(): probs is not [B*H*M, N]");
    auto dq = floats(s.T * s.W * s.B, err);
    if (!dq) return Value{};
    // Gradients for k and v have N rows a sequence, while the one for q has M.
    auto dk = floats(s.Tk * s.W * s.B, err);
    if (!dk) return Value{};
    auto dv = floats(s.W * s.Tk * s.B, err);
    if (!dv) return Value{};
    if (s.B > 0 && !attn_backward_chunk(s, view(dout, 0, s.W), view(qkv[0], 0, s.W), view(qkv[1], 0, s.W),
                                        view(qkv[2], 0, s.W), at(probs), dq->address, dk->address, dv->address, s.W,
                                        err))
        return Value{};
    return make_list({tensor(s.B * s.T, s.W, dq), tensor(s.B * s.Tk, s.W, dk), tensor(s.B * s.Tk, s.W, dv)});
}

}  // namespace ovex::userland::velth
