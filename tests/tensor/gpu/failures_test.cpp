// How the card's reduction, product, layer and attention builtins fail: a
// list in a tensor's place is refused in words, a full card gives the pool's
// text, a refused launch the launcher's, and in every case the blocks the
// call took go back to the pool and nothing runs again on the CPU.
#include "gpu_run.h"

namespace {

using gpu_test::GpuProcess;

// The list holds a real card tensor, so a builtin can't pass by finding something usable inside
// it. Each call sits in a function of its own, so try_call catches its error and the loop goes on
// to the next.
TEST_F(GpuProcess, AListInATensorsPlaceIsRefused) {
    auto r = velth(R"vl(
let g = tensor_gpu(tensor_uniform([4, 6], -1, 1, 1))
let l = [g]
let calls = [
  fn() { return tensor_sum(l) }, fn() { return tensor_mean(l, 0) }, fn() { return tensor_max(l, 1) },
  fn() { return tensor_softmax(l) }, fn() { return tensor_log_softmax(l) }, fn() { return tensor_sum_to(l, [1]) },
  fn() { return tensor_nearest(l, g) }, fn() { return tensor_nearest(g, l) },
  fn() { return tensor_cross_entropy_grad(l, [0, 1, 2, 3], 1) }, fn() { return tensor_cross_entropy_grad(g, [0, 1, 2, 3], l) },
  fn() { return tensor_matmul(l, g) }, fn() { return tensor_linear(l, g, g) }, fn() { return tensor_linear_grad(l, g, g, nil) },
  fn() { return tensor_layernorm(l, g, g) }, fn() { return tensor_layernorm_grad(l, g, g, g, g) },
  fn() { return tensor_attention(l, g, g, 1, 2, false) }, fn() { return tensor_attention_grad(l, g, g, g, g, 1, 2) },
  fn() { return tensor_attention_qkv(l, 1, 2, false) }, fn() { return tensor_attention_qkv_grad(l, g, g, 1, 2) },
  fn() { return tensor_attention_qkv_lse(l, 1, 2, false) }, fn() { return tensor_attention_qkv_lse_grad(l, g, g, 1, 2, false) },
  fn() { return tensor_cross_attention(l, g, g, 1, 2, 2) }, fn() { return tensor_cross_attention_grad(l, g, g, g, g, 1, 2, 2) }
]
for c in calls {
  print(try_call(c).error)
}
print(tensor_gpu_info().fallbacks)
)vl");
    // One line a call, in the order of the list above, so a new call needs its line at the same
    // place. The gradient of cross entropy's loss has its own wording because a plain number is
    // also accepted there.
    EXPECT_EQ(r.out,
              "tensor_sum() wants a tensor for its argument, got a list\n"
              "tensor_mean() wants a tensor for its argument, got a list\n"
              "tensor_max() wants a tensor for its argument, got a list\n"
              "tensor_softmax() wants a tensor for its argument, got a list\n"
              "tensor_log_softmax() wants a tensor for its argument, got a list\n"
              "tensor_sum_to() wants a tensor for the first argument, got a list\n"
              "tensor_nearest() wants a tensor for its argument, got a list\n"
              "tensor_nearest() wants a tensor for its argument, got a list\n"
              "tensor_cross_entropy_grad() wants a tensor for probs, got a list\n"
              "tensor_cross_entropy_grad(): the loss's gradient is a number or a [1] tensor\n"
              "tensor_matmul() wants a tensor for a, got a list\n"
              "tensor_linear() wants a tensor for x, got a list\n"
              "tensor_linear_grad() wants a tensor for g, got a list\n"
              "tensor_layernorm() wants a tensor for x, got a list\n"
              "tensor_layernorm_grad() wants a tensor for its argument, got a list\n"
              "tensor_attention() wants a tensor for q, got a list\n"
              "tensor_attention_grad() wants a tensor for dout, got a list\n"
              "tensor_attention_qkv() wants a tensor for qkv, got a list\n"
              "tensor_attention_qkv_grad() wants a tensor for dout, got a list\n"
              "tensor_attention_qkv_lse() wants a tensor for qkv, got a list\n"
              "tensor_attention_qkv_lse_grad() wants a tensor for dout, got a list\n"
              "tensor_cross_attention() wants a tensor for q, got a list\n"
              "tensor_cross_attention_grad() wants a tensor for dout, got a list\n"
              "{}\n")
        << r.err;
}

// The card holds 32 MiB, while each of the four calls needs a 4096 x 4096 block of floats,
// 67108864 bytes, which can't fit even on an empty card.
TEST_F(GpuProcess, AFullCardGivesThePoolsTextAndKeepsNothing) {
    // The operands are small, 16 to 48 KB, so they upload without trouble and are counted in
    // before. The linear layer's bias starts on the CPU, so whatever the call takes for it must be
    // given back as well.
    auto r = velth(R"vl(
let a = tensor_gpu(tensor_zeros([4096, 1]))
let b = tensor_gpu(tensor_zeros([1, 4096]))
let qkv = tensor_gpu(tensor_zeros([4096, 3]))
let before = tensor_gpu_info().live_bytes
print(try_call(tensor_matmul, a, b).error)
print(try_call(tensor_linear, a, b, tensor_zeros([4096])).error)
print(try_call(tensor_attention_qkv, qkv, 1, 4096, false).error)
print(try_call(tensor_attention_qkv_lse, qkv, 1, 4096, false).error)
print(tensor_gpu_info().live_bytes - before, tensor_gpu_info().fallbacks)
)vl",
                   {{"FAKE_CUDA_MEMORY", "33554432"}});
    std::vector<std::string> lines;
    // Cuts the output at each newline; text after the last newline would be dropped.
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    // The count is asserted because the checks below index the lines directly.
    ASSERT_EQ(lines.size(), 5u) << r.out << r.err;
    // rfind from position 0 can match only at the start of the line, so this compares a prefix.
    // What follows the colon is left open.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(lines[i].rfind("the GPU is out of memory for 64 MB (67108864 bytes): ", 0), 0u) << lines[i];
    EXPECT_EQ(lines[4], "0 {}");
}

// One child a refused kernel: each builtin that launches it reports the
// launcher's text, and what it took goes back.
TEST_F(GpuProcess, ARefusedLaunchGivesTheLaunchersText) {
    // A call that never launches the refused kernel succeeds and prints nothing, so the number of
    // lines is the number of builtins that failed. The warming call goes through try_call because
    // it fails itself when g_ce_grad is the one refused. Results of calls that succeed are
    // dropped, so the closing difference should be 0 in every child.
    const std::string script = R"vl(
let x = tensor_gpu(tensor_uniform([4, 6], -1, 1, 1))
let w = tensor_gpu(tensor_uniform([6, 6], -1, 1, 2))
let qkv = tensor_gpu(tensor_uniform([4, 18], -1, 1, 3))
// The rows cache keeps the targets' upload; let it do so before counting.
try_call(tensor_cross_entropy_grad, x, [0, 1, 2, 3], 1)
let before = tensor_gpu_info().live_bytes
let calls = [
  fn() { return tensor_sum(x, 0) }, fn() { return tensor_sum_to(x, [6]) }, fn() { return tensor_nearest(x, w) },
  fn() { return tensor_cross_entropy_grad(x, [0, 1, 2, 3], 1) }, fn() { return tensor_linear(x, w, tensor_zeros([6]), "gelu") },
  fn() { return tensor_linear_grad(x, x, w, x) }, fn() { return tensor_layernorm_grad(x, x, tensor_zeros([6]), tensor_zeros([4]), tensor_zeros([4])) },
  fn() { return tensor_attention_qkv_lse(qkv, 2, 2, false) },
  fn() { return tensor_attention_qkv_lse_grad(x, qkv, tensor_zeros([8, 1]), 2, 2, false) }
]
for c in calls {
  let e = try_call(c).error
  if e != nil { print(e) }
}
print(tensor_gpu_info().live_bytes - before, tensor_gpu_info().fallbacks)
)vl";
    // failures is how many of the script's nine calls launch that kernel.
    struct Row {
        const char* kernel;
        int failures;
    };
    // Kernels shared between builtins count more than once: refusing g_cols_partial stops three
    // calls, g_nearest_rows just one. A change in which builtin uses which kernel, or a new call
    // in the script, moves these numbers.
    const Row rows[] = {{"g_cols_partial", 3}, {"g_nearest_rows", 1}, {"g_ce_grad", 1}, {"g_bias_act", 1},
                        {"g_bias_grad", 1},    {"g_ln_dx", 1},        {"g_attn_softmax", 1}, {"g_attn_prob", 1},
                        {"g_gemm_nt_64", 3}};
    for (const Row& row : rows) {
        auto r = velth(script, {{"FAKE_CUDA_REFUSE", row.kernel}});
        std::string line = std::string("cuLaunchKernel ") + row.kernel + ": fake driver error 1\n";
        std::string want;
        for (int i = 0; i < row.failures; ++i) want += line;
        // The comparison is exact, so an unexpected failure, a missing one, a leaked block or a
        // fallback to the CPU each shows up here.
        EXPECT_EQ(r.out, want + "0 {}\n") << row.kernel << "\n" << r.err;
    }
}

}  // namespace
