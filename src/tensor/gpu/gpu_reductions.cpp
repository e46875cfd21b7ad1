// Sums, means and maxima, softmax rows, nearest codebook rows and the
// cross-entropy gradient on the card.
#include <algorithm>

#include "tensor/gpu/gpu_args.h"
#include "tensor/gpu/gpu_launch.h"
#include "tensor/gpu/gpu_versions.h"
#include "tensor/tensor_builtins.h"

namespace ovex::userland::velth {

namespace {

using Args = std::vector<Value>;

// The largest codebook whose row numbers a float holds exactly.
constexpr uint64_t nearest_exact_rows = uint64_t{1} << 24;

// A vector counts as a single row, so a [D] tensor becomes 1 by D and the kernels need no separate
// case for it.
std::pair<uint64_t, uint64_t> rows_cols(const TensorObj& t) {
    if (t.shape.size() == 1) return {1, uint64_t(t.shape[0])};
    return {uint64_t(t.shape[0]), uint64_t(t.shape[1])};
}


// Room for n floats, or for one when n is 0, so the allocation is at least 4 bytes.
std::shared_ptr<GpuBuffer> floats(uint64_t n, std::string& err) { return gpu_alloc((n ? n : 1) * 4, err); }

Value reduce(Args& args, std::string& err, const char* name, int how, int mean) {
    Value out;
    gpu_reduce(out, args, err, name, how, mean);
    return out;
}

// The CPU's answer for a codebook too large for the card's float indices.
Value nearest_on_cpu(Vm& vm, Args& args, std::string& err) {
    // Records the fallback under the builtin's name, which tensor_gpu_info lists among its
    // fallbacks.
    note_gpu_fallback("tensor_nearest");
    Args host;
    for (const auto& a : args) {
        host.push_back(value_to_cpu(a, err));
        // A failed copy is recognised by its error text and not by the value returned, so err has
        // to be empty when this function is entered.
        if (!err.empty()) return Value{};
    }
    return bi_tensor_nearest(vm, host, err);
}

}  // namespace

// Writes the nearest codebook row's number for each row of X, as a float, in pieces of at most
// `piece` rows. The codebook stays the same while X moves on by D floats and out by one float per
// row. With N = 2500 and piece = 1000 the launches cover 1000, 1000 and 500 rows. piece must be
// above 0 or the loop would not advance; N = 0 launches nothing and succeeds. A failure part way
// leaves the earlier pieces launched.
bool nearest_rows(uint64_t X, uint64_t Cb, uint64_t out, uint64_t N, uint64_t K, uint64_t D, uint64_t piece,
                  std::string& err) {
    for (uint64_t first = 0; first < N; first += piece) {
        uint64_t n = std::min(piece, N - first);
        uint64_t blocks = std::min<uint64_t>(std::max<uint64_t>((n + 255) / 256, 1), 1048576);
        if (!launch_kernel("g_nearest_rows", Dim3{uint32_t(blocks), 1, 1}, block_256, err, X + first * D * 4, Cb,
                           out + first * 4, n, K, D))
            return false;
    }
    return true;
}

Value g_tensor_sum(Vm&, Args& args, std::string& err) { return reduce(args, err, "tensor_sum", 0, 0); }
Value g_tensor_mean(Vm&, Args& args, std::string& err) { return reduce(args, err, "tensor_mean", 0, 1); }
Value g_tensor_max(Vm&, Args& args, std::string& err) { return reduce(args, err, "tensor_max", 1, 0); }

Value g_tensor_softmax(Vm&, Args& args, std::string& err) {
    Value out;
    gpu_softmax(out, args[0], err, 0);
    return out;
}

Value g_tensor_log_softmax(Vm&, Args& args, std::string& err) {
    Value out;
    gpu_softmax(out, args[0], err, 1);
    return out;
}

// Sums a tensor down to a shape that broadcasts to its own, undoing a broadcast. broadcast_mode
// picks the route: 0 needs no sum and returns the argument, 1 adds up everything, 2 sums down the
// columns, and the remaining mode sums along each row.
Value g_tensor_sum_to(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_sum_to";
    Args keep;
    const TensorObj* t = want_tensor_arg(args[0], keep, err, name, "the first argument");
    if (!t) return Value{};
    std::vector<int64_t> target;
    if (!want_shape_arg(args[1], target, err, name)) return Value{};
    int mode = 0;
    if (!broadcast_mode(t->shape, target, mode)) {
        err = "tensor_sum_to(): " + shape_text(t->shape) + " does not broadcast from " + shape_text(target);
        return Value{};
    }
    if (mode == 0) return args[0];
    auto [R, C] = rows_cols(*t);
    uint64_t n = 1;
    for (int64_t d : target) n *= uint64_t(d);
    auto out = floats(n, err);
    if (!out) return Value{};
    // Mode 1 passes the tensor as one row of R * C elements. In all three calls the two zeros
    // choose a plain sum: no maximum, no mean.
    bool ok = mode == 1   ? launch_kernel("g_reduce_rows", Dim3{1, 1, 1}, Dim3{1024, 1, 1}, err, t->gpu->address,
                                          out->address, R * C, int32_t(0), int32_t(0))
              : mode == 2 ? reduce_cols(t->gpu->address, out->address, R, C, 0, 0, err)
                          : reduce_rows(t->gpu->address, out->address, R, C, 0, 0, err);
    if (!ok) return Value{};
    return make_gpu_tensor(std::move(target), std::move(out));
}

Value g_tensor_nearest(Vm& vm, Args& args, std::string& err) {
    const char* name = "tensor_nearest";
    Args keep;
    const TensorObj* x = want_tensor_arg(args[0], keep, err, name, "its argument");
    if (!x) return Value{};
    const TensorObj* cb = want_tensor_arg(args[1], keep, err, name, "its argument");
    if (!cb) return Value{};
    auto [N, D] = rows_cols(*x);
    auto [K, Dc] = rows_cols(*cb);
    // A [D] vector is accepted for either argument, since rows_cols reads it as one row.
    if (D != Dc || D < 1 || D > 16 || K < 1) {
        err = "tensor_nearest(): X [N, D] and C [K, D] with D up to 16";
        return Value{};
    }
    // Row numbers travel back as floats, which are exact for whole numbers up to 2^24. A codebook
    // of exactly 2^24 rows still fits, because its last row number is 2^24 - 1.
    if (K > nearest_exact_rows) return nearest_on_cpu(vm, args, err);
    auto out = floats(N, err);
    if (!out || !nearest_rows(x->gpu->address, cb->gpu->address, out->address, N, K, D, nearest_piece_rows, err))
        return Value{};
    Value indices = make_gpu_tensor({int64_t(N)}, std::move(out));
    std::vector<float> got = N ? download_values(*tensor_of(indices)) : std::vector<float>{};
    // download_values drops its error text and returns an empty vector on failure, so the length
    // is the only sign that the copy failed.
    if (got.size() < N) {
        err = "tensor_nearest(): the indices did not come back from the card";
        return Value{};
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(N * 4);
    for (uint64_t i = 0; i < N; ++i) {
        // Each index becomes a 32-bit number, lowest byte first, whatever the host's byte order:
        // 258 is stored as 2, 1, 0, 0. This is the byte form that want_rows_arg reads, so the
        // result can serve directly as a row list.
        uint32_t u = uint32_t(int32_t(got[i]));
        for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(u >> (8 * k)));
    }
    return make_bytes(std::move(bytes));
}

Value g_tensor_cross_entropy_grad(Vm&, Args& args, std::string& err) {
    const char* name = "tensor_cross_entropy_grad";
    Args keep;
    const TensorObj* p = want_matrix_arg(args[0], keep, err, name, "probs");
    if (!p) return Value{};
    uint64_t R = uint64_t(p->shape[0]), C = uint64_t(p->shape[1]);
    auto targets = want_targets_arg(args[1], int64_t(R), int64_t(C), err, name);
    if (!targets) return Value{};
    // The loss's gradient reaches the kernel in one of two ways. on_card holds its address when it
    // is already on the card, which avoids a download; otherwise on_card stays 0 and g carries the
    // value.
    uint64_t on_card = 0;
    float g = 0.0f;
    const TensorObj* gt = tensor_of(args[2]);
    if (args[2].is_number()) {
        g = float(number_of(args[2]));
    } else if (gt && gt->gpu && element_count(*gt) == 1) {
        on_card = gt->gpu->address;
    } else if (gt && !gt->gpu && gt->data.size() == 1) {
        g = gt->data[0];
    } else {
        err = "tensor_cross_entropy_grad(): the loss's gradient is a number or a [1] tensor";
        return Value{};
    }
    auto out = floats(R * C, err);
    // grid_stride gives at least one block, so an empty matrix still launches, with R * C = 0
    // passed on through R and C.
    if (!out || !launch_kernel("g_ce_grad", grid_stride(R * C), block_256, err, p->gpu->address, targets->address,
                               on_card, g, out->address, R, C))
        return Value{};
    return make_gpu_tensor(std::vector<int64_t>(p->shape), std::move(out));
}

}  // namespace ovex::userland::velth
