// The card's attention builtins against their CPU twins through the
// stand-in driver running the kernel text: self-, packed and
// cross-attention with causal masks and key lengths, the fixed launch count
// of each pass, the batched products' strides, and the chunked
// log-sum-exp backward pass under a scratch budget small enough for one
// sequence a chunk.
#include "gpu_run.h"

namespace {

using gpu_test::GpuProcess;

// Prepended to the scripts that compare results. close() first insists that g is on the card, so a
// result that came back on the CPU counts as a difference even when its numbers agree; c has to be
// a CPU tensor, hence the tensor_cpu() around references computed on the card. The tolerance
// scales with the largest magnitude in c, or with 1 when c is all zeros. lens_for() stays within
// 1..T: lens_for(3, 7) is [7, 6, 5].
const std::string prelude = R"vl(
let bad = 0
let checks = 0
fn close(g, c) {
  if !tensor_on_gpu(g) || tensor_shape(g) != tensor_shape(c) { return false }
  let d = tensor_max_abs_diff(tensor_cpu(g), c)
  let m = tensor_item(tensor_max(tensor_abs(c)))
  if m == 0 { m = 1 }
  return d <= 1e-5 * m
}
fn all_close(gs, cs) {
  for i in 0..len(cs) {
    if !close(gs[i], cs[i]) { return false }
  }
  return true
}
fn check(ok, what, shape) {
  checks = checks + 1
  if !ok {
    print("differs:", what, shape)
    bad = bad + 1
  }
}
fn lens_for(B, T) {
  let out = []
  for b in 0..B {
    out = out + [T - b % T]
  }
  return out
}
)vl";

// Each shape is [sequences, positions, width, heads]. The lengths 70 and 130 go past one and two
// 64-wide tiles, and length 1 leaves a single key to attend to. The cross-attention part uses N =
// T + 3, so its score matrices are not square and a mix-up of the two lengths shows.
TEST_F(GpuProcess, AttentionEqualsTheCpu) {
    // Each backward call is fed the second output of its own side's forward pass, g[1] on the card
    // and c[1] on the CPU. The "cpu q, v" check passes one operand on the card and two on the CPU;
    // close() then requires the result to be on the card. The last check of the inner loop ties
    // the two backward passes to each other, not just to their CPU twins.
    auto r = velth(prelude + R"vl(
let shapes = [[1, 1, 2, 1], [2, 5, 6, 2], [3, 7, 12, 3], [2, 70, 8, 2], [1, 130, 4, 1]]
for s in shapes {
  let B = s[0]
  let T = s[1]
  let W = s[2]
  let H = s[3]
  let q = tensor_uniform([B * T, W], -1, 1, 1)
  let k = tensor_uniform([B * T, W], -1, 1, 2)
  let v = tensor_uniform([B * T, W], -1, 1, 3)
  let dout = tensor_uniform([B * T, W], -1, 1, 4)
  let qkv = tensor_uniform([B * T, 3 * W], -1, 1, 5)
  let gq = tensor_gpu(q)
  let gk = tensor_gpu(k)
  let gv = tensor_gpu(v)
  let gd = tensor_gpu(dout)
  let gqkv = tensor_gpu(qkv)
  for causal in [false, true] {
    let c = tensor_attention(q, k, v, H, T, causal)
    let g = tensor_attention(gq, gk, gv, H, T, causal)
    check(all_close(g, c), "attention", [s, causal])
    check(all_close(tensor_attention(q, gk, v, H, T, causal), c), "attention cpu q, v", [s, causal])
    check(all_close(tensor_attention_grad(gd, gq, gk, gv, g[1], H, T), tensor_attention_grad(dout, q, k, v, c[1], H, T)), "attention_grad", [s, causal])
    for lens in [nil, lens_for(B, T)] {
      let cp = tensor_attention_qkv(qkv, H, T, causal, lens)
      let gp = tensor_attention_qkv(gqkv, H, T, causal, lens)
      check(all_close(gp, cp), "qkv", [s, causal, lens])
      check(close(tensor_attention_qkv_grad(gd, gqkv, gp[1], H, T), tensor_attention_qkv_grad(dout, qkv, cp[1], H, T)), "qkv_grad", [s, causal, lens])
      let cl = tensor_attention_qkv_lse(qkv, H, T, causal, lens)
      let gl = tensor_attention_qkv_lse(gqkv, H, T, causal, lens)
      check(all_close(gl, cl), "qkv_lse", [s, causal, lens])
      check(close(gl[0], cp[0]), "qkv_lse out", [s, causal, lens])
      let glg = tensor_attention_qkv_lse_grad(gd, gqkv, gl[1], H, T, causal, lens)
      check(close(glg, tensor_attention_qkv_lse_grad(dout, qkv, cl[1], H, T, causal, lens)), "qkv_lse_grad", [s, causal, lens])
      check(close(glg, tensor_cpu(tensor_attention_qkv_grad(gd, gqkv, gp[1], H, T))), "lse_grad is qkv_grad", [s, causal, lens])
    }
  }
  let M = T
  let N = T + 3
  let kx = tensor_uniform([B * N, W], -1, 1, 6)
  let vx = tensor_uniform([B * N, W], -1, 1, 7)
  for lens in [nil, lens_for(B, N)] {
    let c = tensor_cross_attention(q, kx, vx, H, M, N, lens)
    let g = tensor_cross_attention(gq, tensor_gpu(kx), tensor_gpu(vx), H, M, N, lens)
    check(all_close(g, c), "cross", [s, lens])
    let cg = tensor_cross_attention_grad(dout, q, kx, vx, c[1], H, M, N)
    let gg = tensor_cross_attention_grad(gd, gq, tensor_gpu(kx), vx, g[1], H, M, N)
    check(all_close(gg, cg), "cross_grad", [s, lens])
  }
}
print("bad", bad, "of", checks, tensor_gpu_info().fallbacks)
)vl");
    // The count shows that no loop was cut short. A shape makes 2 causal settings x (3 checks + 2
    // lens settings x 6) = 30, plus 2 x 2 for cross-attention, so 34, and five shapes give 170.
    // The braces are the printed fallbacks, empty when no builtin fell back. Adding a check or a
    // shape changes this number.
    EXPECT_EQ(r.out, "bad 0 of 170 {}\n") << r.err;
}

// Weights are exact zeros past each row's last visible key (its own position
// under the causal mask, the sequence's length with lens), and each row
// still sums to 1.
TEST_F(GpuProcess, MaskedWeightsAreExactZeros) {
    // The weights have a row for each sequence, head and position, so b = 1, h = 0, i = 2 is row
    // (1 * 2 + 0) * 6 + 2 = 14. The last visible key is the smaller of i and lens[b] - 1: in the
    // first sequence, of length 4, position 5 still sees keys 0 to 3. The zeros are compared
    // exactly because the sum check's 1e-6 would let a tiny leak through.
    auto r = velth(prelude + R"vl(
let B = 2
let T = 6
let H = 2
let qkv = tensor_gpu(tensor_uniform([B * T, 6], -2, 2, 9))
let lens = [4, 6]
let p = tensor_attention_qkv(qkv, H, T, 1, lens)[1]
let zeros_ok = true
let sums_ok = true
for b in 0..B {
  for h in 0..H {
    for i in 0..T {
      let row = (b * H + h) * T + i
      let last = i
      if lens[b] - 1 < last { last = lens[b] - 1 }
      let s = 0
      for j in 0..T {
        let x = tensor_get(p, row, j)
        if j > last && x != 0 { zeros_ok = false }
        s = s + x
      }
      if abs(s - 1) > 1e-6 { sums_ok = false }
    }
  }
}
print(zeros_ok, sums_ok)
let l = tensor_attention_qkv_lse(qkv, H, T, 0, lens)
let d = tensor_attention_qkv_lse_grad(tensor_gpu(tensor_uniform([B * T, 2], -1, 1, 3)), qkv, l[1], H, T, 0, lens)
let t = tensor_attention_qkv(qkv, H, T, 0, lens)
let d2 = tensor_attention_qkv_grad(tensor_gpu(tensor_uniform([B * T, 2], -1, 1, 3)), qkv, t[1], H, T)
print(close(d, tensor_cpu(d2)))
)vl");
    // The final "true" compares two routes to one gradient with lens but no causal mask. The
    // weights route takes neither setting, since the zeros in the weights already carry the mask;
    // the lse route is given both again because it has to rebuild the weights.
    EXPECT_EQ(r.out, "true true\ntrue\n") << r.err;
}

// Three launches a forward pass and five a backward pass, whatever the
// number of heads; the lse backward adds its score product and weights.
TEST_F(GpuProcess, EachPassIsAFixedNumberOfLaunches) {
    // launches() takes the difference of the running counter around one call. The forward results
    // a, p, l and c are made before the list is built, so their launches do not count towards the
    // backward passes that use them. Both head counts divide the width 8.
    auto r = velth(R"vl(
fn launches(f) {
  let before = tensor_gpu_info().launches
  f()
  return tensor_gpu_info().launches - before
}
for H in [1, 4] {
  let x = tensor_gpu(tensor_uniform([6, 8], -1, 1, 1))
  let qkv = tensor_gpu(tensor_uniform([6, 24], -1, 1, 2))
  let kx = tensor_gpu(tensor_uniform([4, 8], -1, 1, 3))
  let a = tensor_attention(x, x, x, H, 3, true)
  let p = tensor_attention_qkv(qkv, H, 3, false)
  let l = tensor_attention_qkv_lse(qkv, H, 3, false)
  let c = tensor_cross_attention(x, kx, kx, H, 3, 2)
  print(H, [launches(fn() { tensor_attention(x, x, x, H, 3, true) }),
    launches(fn() { tensor_attention_grad(x, x, x, x, a[1], H, 3) }),
    launches(fn() { tensor_attention_qkv(qkv, H, 3, false, [3, 2]) }),
    launches(fn() { tensor_attention_qkv_grad(x, qkv, p[1], H, 3) }),
    launches(fn() { tensor_attention_qkv_lse(qkv, H, 3, false) }),
    launches(fn() { tensor_attention_qkv_lse_grad(x, qkv, l[1], H, 3, false) }),
    launches(fn() { tensor_cross_attention(x, kx, kx, H, 3, 2) }),
    launches(fn() { tensor_cross_attention_grad(x, x, kx, kx, c[1], H, 3, 2) })])
}
)vl");
    // The three are the score product, the softmax and the output product; the five are four
    // products and the softmax derivative. A launch per head would make the second line larger
    // than the first.
    EXPECT_EQ(r.out, "1 [3, 5, 3, 5, 3, 7, 3, 5]\n4 [3, 5, 3, 5, 3, 7, 3, 5]\n") << r.err;
}

// The batched products of a packed forward and backward pass, argument by
// argument after the three addresses: sizes, leading dimensions, heads,
// the per-sequence and per-head strides, alpha and accumulation.
TEST_F(GpuProcess, AttentionProductsStrideThroughSequencesAndHeads) {
    // Rows 10 and length 5 make 2 sequences; width 18 makes a model width of 6, so 2 heads of
    // width 3. Nothing here looks at computed values: the script prints a fixed word and the
    // assertions read the driver's record.
    auto r = velth(R"vl(
let qkv = tensor_gpu(tensor_uniform([10, 18], -1, 1, 1))
let f = tensor_attention_qkv(qkv, 2, 5, false)
let dout = tensor_gpu(tensor_uniform([10, 6], -1, 1, 2))
tensor_attention_qkv_grad(dout, qkv, f[1], 2, 5)
let l = tensor_attention_qkv_lse(qkv, 2, 5, false)
tensor_attention_qkv_lse_grad(dout, qkv, l[1], 2, 5, false)
print("ok")
)vl",
                   {{"FAKE_CUDA_NO_RUN", "1"}});
    ASSERT_EQ(r.out, "ok\n") << r.err;
    std::vector<std::string> got;
    for (const auto& line : gpu_test::record_lines(r.record, "kernel g_gemm")) {
        // "kernel NAME 0xA 0xB 0xC rest": keep the name and the rest.
        size_t name_end = line.find(' ', 7);
        // The search for name_end began at 7, just past "kernel ". From the space before the first
        // address, each of the three steps below moves to the space after one address, so p ends
        // on the space before the sizes and the joined text keeps a single blank there. Addresses
        // have to go because they differ between runs.
        size_t p = name_end;
        for (int i = 0; i < 3; ++i) p = line.find(' ', p + 1);
        got.push_back(line.substr(7, name_end - 7) + line.substr(p));
    }
    // Reading the first row: 5 x 5 scores over an inner size of 3, leading dimensions 18, 18 and
    // 5, and 2 heads. Q and K step 5 * 18 = 90 floats a sequence and 3 a head; the scores step 2 *
    // 25 = 50 and 25. The factor is 1 / sqrt(3). The output has rows of 6, so it steps 5 * 6 = 30.
    // The backward products take a factor of 1, so the scale is not applied in them.
    EXPECT_EQ(got, (std::vector<std::string>{
                       // scores, then output
                       "g_gemm_nt_64 5 5 3 18 18 5 2 90 3 90 3 50 25 0.577350259 0",
                       "g_gemm_nn_64 5 3 5 5 18 6 2 50 25 90 3 30 3 1 0",
                       // dV, dP, dQ, dK
                       "g_gemm_tn_64 5 3 5 5 6 18 2 50 25 30 3 90 3 1 0",
                       "g_gemm_nt_64 5 5 3 6 18 5 2 30 3 90 3 50 25 1 0",
                       "g_gemm_nn_64 5 3 5 5 18 18 2 50 25 90 3 90 3 1 0",
                       "g_gemm_tn_64 5 3 5 5 18 18 2 50 25 90 3 90 3 1 0",
                       // the lse forward pass: the same two products
                       "g_gemm_nt_64 5 5 3 18 18 5 2 90 3 90 3 50 25 0.577350259 0",
                       "g_gemm_nn_64 5 3 5 5 18 6 2 50 25 90 3 30 3 1 0",
                       // the lse backward pass: the scores again, then dV, dP, dQ, dK
                       "g_gemm_nt_64 5 5 3 18 18 5 2 90 3 90 3 50 25 0.577350259 0",
                       "g_gemm_tn_64 5 3 5 5 6 18 2 50 25 30 3 90 3 1 0",
                       "g_gemm_nt_64 5 5 3 6 18 5 2 30 3 90 3 50 25 1 0",
                       "g_gemm_nn_64 5 3 5 5 18 18 2 50 25 90 3 90 3 1 0",
                       "g_gemm_tn_64 5 3 5 5 18 18 2 50 25 90 3 90 3 1 0",
                   }));
    // 20 blocks are 2 sequences x 2 heads x 5 score rows, one block a row. g_attn_prob appears
    // once, in the lse backward pass, between the repeated score product and g_attn_dsoft, which
    // needs the weights it makes.
    auto grids = gpu_test::record_lines(r.record, "cuLaunchKernel g_attn");
    EXPECT_EQ(grids, (std::vector<std::string>{"cuLaunchKernel g_attn_softmax 20,1,1 32,1,1 0 7",
                                               "cuLaunchKernel g_attn_dsoft 20,1,1 32,1,1 0 4",
                                               "cuLaunchKernel g_attn_softmax 20,1,1 32,1,1 0 7",
                                               "cuLaunchKernel g_attn_prob 20,1,1 32,1,1 0 7",
                                               "cuLaunchKernel g_attn_dsoft 20,1,1 32,1,1 0 4"}));
    // Grids of the products: one block of the 64 tile, a z for each of the
    // 2 sequences x 2 heads.
    for (const auto& line : gpu_test::record_lines(r.record, "cuLaunchKernel g_gemm"))
        EXPECT_NE(line.find(" 1,1,4 256,1,1 "), std::string::npos) << line;
}

// Under a 1 MiB budget a backward chunk holds one sequence (2 x 5 heads x
// 127 x 127 floats), so the lse backward pass runs a chunk a sequence: 7
// launches each. Its gradient equals the one-chunk result and the weights-based
// backward pass.
TEST_F(GpuProcess, ScratchBudgetCutsTheLseBackwardIntoSequences) {
    // One sequence needs 2 * 5 * 127 * 127 * 4 = 645160 bytes, and two would need 1290320, more
    // than the 1048576 of the budget. The three lengths differ, so a chunk that read the lens of
    // another sequence would change the gradient.
    const std::string script = prelude + R"vl(
let T = 127
let lens = [T, 50, 1]
let qkv = tensor_gpu(tensor_uniform([3 * T, 15], -1, 1, 4))
let dout = tensor_gpu(tensor_uniform([3 * T, 5], -1, 1, 5))
let l = tensor_attention_qkv_lse(qkv, 5, T, true, lens)
let before = tensor_gpu_info().launches
let d = tensor_attention_qkv_lse_grad(dout, qkv, l[1], 5, T, true, lens)
print(tensor_gpu_info().launches - before)
let p = tensor_attention_qkv(qkv, 5, T, true, lens)
print(close(d, tensor_cpu(tensor_attention_qkv_grad(dout, qkv, p[1], 5, T))))
print(hex_encode(sha256(tensor_bytes(tensor_cpu(d)))))
)vl";
    // The budget is read once a process, so the two settings need two runs of the same script. The
    // second run uses the default budget, which holds all three sequences in one chunk.
    auto one = velth(script, {{"VELTH_ATTN_SCRATCH_MB", "1"}});
    auto whole = velth(script);
    // The first line is the launch count, which should differ: 3 chunks x 7 = 21 against 7.
    // Everything after it should not.
    size_t first = one.out.find('\n');
    ASSERT_NE(first, std::string::npos) << one.err;
    EXPECT_EQ(one.out.substr(0, first), "21") << one.err;
    EXPECT_EQ(whole.out.substr(0, whole.out.find('\n')), "7") << whole.err;
    // What is left includes a hash of the gradient's bytes, so the chunked result must match to
    // the last bit, not just within close()'s tolerance.
    EXPECT_EQ(one.out.substr(first), whole.out.substr(whole.out.find('\n'))) << whole.err;
    // Two runs that both printed false would pass the comparison above, so the verdict itself is
    // checked too.
    EXPECT_NE(one.out.find("\ntrue\n"), std::string::npos);
}

// The printed lines pair with the expected text by position, so a new call needs its message at
// the same place. The closing "{} 0" shows that each refusal came before a launch and without
// falling back to the CPU.
TEST_F(GpuProcess, AttentionMessagesAreWordForWord) {
    // Most calls break one rule and keep the others. In the cross-attention call, 6 rows at M = 3
    // are 2 sequences while 10 rows at N = 2 are 5. With 8 rows, length 4 and 2 heads the weights
    // must be [16, 4], so [8, 4] is refused; the lse pass wants [16, 1] and refuses those very
    // weights.
    auto r = velth(R"vl(
let g = fn(s) { return tensor_gpu(tensor_zeros(s)) }
print(try_call(tensor_attention_qkv, g([4, 10]), 1, 2, false).error)
print(try_call(tensor_attention, g([10, 64]), g([10, 64]), g([10, 64]), 3, 5, false).error)
print(try_call(tensor_attention, g([12, 8]), g([12, 8]), g([12, 8]), 2, 5, false).error)
print(try_call(tensor_attention, g([12, 8]), g([12, 4]), g([12, 8]), 2, 4, false).error)
print(try_call(tensor_attention, g([12, 8]), 1, g([12, 8]), 2, 4, false).error)
print(try_call(tensor_attention_qkv, g([8, 6]), 1, 4, false, [3, 0]).error)
print(try_call(tensor_attention_qkv, g([8, 6]), 1, 4, false, [3]).error)
print(try_call(tensor_attention_qkv, g([8, 6]), 1, 4, false, [3, 5]).error)
print(try_call(tensor_attention_qkv_lse, g([8, 7]), 1, 4, false).error)
print(try_call(tensor_attention_qkv_lse, g([8, 6]), 1, 4, false, [1, 4.5]).error)
print(try_call(tensor_cross_attention, g([6, 4]), g([10, 4]), g([10, 4]), 2, 3, 2).error)
print(try_call(tensor_cross_attention, g([6, 4]), g([4, 4]), g([4, 4]), 2, 3, 2, [2, 3]).error)
let x = g([8, 4])
print(try_call(tensor_attention_grad, x, x, x, x, g([8, 4]), 2, 4).error)
print(try_call(tensor_attention_grad, g([8, 2]), x, x, x, g([16, 4]), 2, 4).error)
print(try_call(tensor_attention_qkv_grad, g([8, 4]), g([8, 13]), g([16, 4]), 2, 4).error)
print(try_call(tensor_attention_qkv_grad, g([8, 3]), g([8, 12]), g([16, 4]), 2, 4).error)
print(try_call(tensor_attention_qkv_grad, g([8, 4]), g([8, 12]), g([8, 4]), 2, 4).error)
print(try_call(tensor_attention_qkv_lse_grad, g([8, 4]), g([8, 12]), g([16, 4]), 2, 4, false).error)
print(try_call(tensor_attention_qkv_lse_grad, g([8, 5]), g([8, 12]), g([16, 1]), 2, 4, false).error)
print(try_call(tensor_attention_qkv_lse_grad, g([8, 4]), g([8, 12]), g([16, 1]), 2, 4, false, [5, 1]).error)
print(try_call(tensor_cross_attention_grad, g([6, 4]), g([6, 4]), g([4, 4]), g([4, 4]), g([2, 2]), 2, 3, 2).error)
print(try_call(tensor_cross_attention_grad, g([6, 2]), g([6, 4]), g([4, 4]), g([4, 4]), g([12, 2]), 2, 3, 2).error)
print(try_call(tensor_cross_attention_grad, g([6, 4]), g([6, 4]), g([4, 4]), g([4, 4]), g([12, 2]), 2, 3, 3).error)
print(tensor_gpu_info().fallbacks, tensor_gpu_info().launches)
)vl");
    EXPECT_EQ(r.out,
              "tensor_attention_qkv(): the width must be three times the model width\n"
              "tensor_attention(): heads must divide the width 64\n"
              "tensor_attention(): the sequence length must divide the rows 12\n"
              "tensor_attention(): q, k and v must have the same shape\n"
              "tensor_attention() wants a tensor for k, got a int\n"
              "tensor_attention_qkv(): a length is a whole number from 1 to 4, got 0\n"
              "tensor_attention_qkv(): lens is a list of 2 lengths, one a sequence\n"
              "tensor_attention_qkv(): a length is a whole number from 1 to 4, got 5\n"
              "tensor_attention_qkv_lse(): the width must be three times the model width\n"
              "tensor_attention_qkv_lse(): a length is a whole number from 1 to 4, got 4.5\n"
              "tensor_cross_attention(): q holds 2 sequences, k holds 5\n"
              "tensor_cross_attention(): a length is a whole number from 1 to 2, got 3\n"
              "tensor_attention_grad(): probs is not [B*H*T, T]\n"
              "tensor_attention_grad(): dout must have q's shape\n"
              "tensor_attention_qkv_grad(): the width must be three times the model width\n"
              "tensor_attention_qkv_grad(): dout must be [rows, d]\n"
              "tensor_attention_qkv_grad(): probs is not [B*H*T, T]\n"
              "tensor_attention_qkv_lse_grad(): lse is not [B*H*T, 1]\n"
              "tensor_attention_qkv_lse_grad(): dout must be [rows, d]\n"
              "tensor_attention_qkv_lse_grad(): a length is a whole number from 1 to 4, got 5\n"
              "tensor_cross_attention_grad(): probs is not [B*H*M, N]\n"
              "tensor_cross_attention_grad(): dout must have q's shape\n"
              "tensor_cross_attention_grad(): N must divide k's rows 4\n"
              "{} 0\n")
        << r.err;
}

}  // namespace
