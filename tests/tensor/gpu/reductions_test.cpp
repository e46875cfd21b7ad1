// The card's sums, means, maxima, softmax rows, nearest rows and the
// cross-entropy gradient against their CPU twins, through the stand-in
// driver running the kernel text. Sums on the card run in a tree order, so
// they agree within 1e-5 of the largest value; nearest rows agree bit for
// bit. None of these calls falls back to the CPU.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "gpu_run.h"
#include "tensor/gpu/gpu_context.h"
#include "tensor/gpu/gpu_versions.h"
#include "tensor/tensor.h"

namespace {

using gpu_test::GpuProcess;
using namespace ovex::userland::velth;

// The pieces a long X is searched in, with a piece small enough to see:
// each piece starts where the last ended, in X and in the output.
TEST(NearestInChild, PiecesCoverEveryRow) {
    if (!std::getenv("VELTH_GPU_NEAREST_CHILD")) GTEST_SKIP() << "runs inside NearestPieces' child process";
    std::string err;
    std::vector<float> x(700 * 2), cb(9 * 2);
    for (size_t i = 0; i < 700; ++i) {
        // The codebook holds 0 to 8 in its first column and 1 in its second, so row i is 0.25 away
        // from codebook row i % 9 and at least 0.75 from every other. The right answer is clear of
        // rounding: row 12 is (3.25, 1), squared distance 0.0625 to row 3 and 0.5625 to row 4.
        x[2 * i] = float(i % 9) + 0.25f;
        x[2 * i + 1] = 1.0f;
    }
    for (size_t k = 0; k < 9; ++k) {
        cb[2 * k] = float(k);
        cb[2 * k + 1] = 1.0f;
    }
    // Sizes here are in bytes, four to a float: 1400 floats make 5600 bytes.
    auto X = gpu_upload(x.data(), x.size() * 4, err);
    auto C = gpu_upload(cb.data(), cb.size() * 4, err);
    auto out = gpu_alloc(700 * 4, err);
    // The three blocks are dereferenced from here on, so a failed upload or allocation has to end
    // the test first.
    ASSERT_TRUE(X && C && out) << err;
    // With pieces of 300, the 700 rows are searched as 300, 300 and 100, so the last piece is a
    // short one.
    ASSERT_TRUE(nearest_rows(X->address, C->address, out->address, 700, 9, 2, 300, err)) << err;
    // At this level the answers come back as floats, one row number for each row of X; the
    // script's tensor_nearest gives bytes of 32-bit integers instead.
    std::vector<float> got(700);
    ASSERT_TRUE(gpu_context().backend->copy_to_host(got.data(), out->address, 700 * 4, err)) << err;
    // 300 is no multiple of 9, so a wrong start shows. Row 300 must give 300 % 9 = 3 and row 600
    // must give 6; a piece that began again at the top of X would give 0 in both places.
    for (size_t i = 0; i < 700; ++i) ASSERT_EQ(got[i], float(i % 9)) << i;
}

TEST_F(GpuProcess, NearestPieces) {
    // The path names this process by number because /proc/self would mean whichever process opens
    // it, here one started by the shell.
    std::string cmd = "env VELTH_GPU_NEAREST_CHILD=1 FAKE_CUDA_LOG=" + velth_test::sh_quote(path("record")) +
                      " LD_LIBRARY_PATH=" + velth_test::sh_quote(std::string(FAKE_CUDA_DIR) + ":" + FAKE_NVRTC_DIR) +
                      " /proc/" + std::to_string(::getpid()) + "/exe --gtest_filter=NearestInChild.*";
    auto r = velth_test::run_shell(cmd);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // A skipped test also leaves exit status 0, so the status alone would not show that the
    // child's test ran. The count of passed tests does.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    // There is one launch a piece, in groups of 256 threads: 300 rows need two groups, twice, and
    // the last 100 need one.
    EXPECT_EQ(gpu_test::record_lines(read("record"), "cuLaunchKernel g_nearest_rows"),
              (std::vector<std::string>{"cuLaunchKernel g_nearest_rows 2,1,1 256,1,1 0 6",
                                        "cuLaunchKernel g_nearest_rows 2,1,1 256,1,1 0 6",
                                        "cuLaunchKernel g_nearest_rows 1,1,1 256,1,1 0 6"}));
}

// Script text put in front of the tests that compare twins. close() wants its first argument on
// the card, the shapes equal, and the largest difference within 1e-5 of the largest absolute value
// of the CPU result; when that result is all zeros the bound is 1e-5 itself. check() counts in the
// globals bad and checks, so a script prints every mismatch and ends with one line of totals.
const std::string twins_prelude = R"vl(
let bad = 0
let checks = 0
fn close(g, c) {
  if !tensor_on_gpu(g) || tensor_shape(g) != tensor_shape(c) { return false }
  let d = tensor_max_abs_diff(tensor_cpu(g), c)
  let m = tensor_item(tensor_max(tensor_abs(c)))
  if m == 0 { m = 1 }
  return d <= 1e-5 * m
}
fn bytes_list(b) {
  let out = []
  for i in 0..len(b) {
    out = out + [b[i]]
  }
  return out
}
fn check(ok, what, shape) {
  checks = checks + 1
  if !ok {
    print("differs:", what, shape)
    bad = bad + 1
  }
}
)vl";

// Runs each reduction on a CPU tensor and on its copy on the card. The shapes go from a single
// value to rows of 1100, on both sides of 256, and the softmax widths sit on and just below the
// places where the group size changes. The gradient's scale is given as a number, as a card tensor
// and as a CPU tensor, and one call has its probabilities on the CPU.
TEST_F(GpuProcess, ReductionsSoftmaxAndLossGradientEqualTheCpu) {
    auto r = velth(twins_prelude + R"vl(
let shapes = [[1], [7], [300], [1, 1], [3, 5], [17, 33], [2, 257], [130, 3], [4, 1100]]
let reducers = [["sum", tensor_sum], ["mean", tensor_mean], ["max", tensor_max]]
for s in shapes {
  let c = tensor_uniform(s, -1, 2, 5)
  let g = tensor_gpu(c)
  for f in reducers {
    check(close(f[1](g), f[1](c)), f[0], s)
    check(close(f[1](g, nil), f[1](c)), f[0] + " nil", s)
    check(close(f[1](g, 0), f[1](c, 0)), f[0] + " 0", s)
    check(close(f[1](g, 1), f[1](c, 1)), f[0] + " 1", s)
  }
  if len(s) == 2 {
    let R = s[0]
    let C = s[1]
    for target in [[1], [1, 1], [C], [1, C], [R, 1], [R, C]] {
      check(close(tensor_sum_to(g, target), tensor_sum_to(c, target)), "sum_to", [s, target])
    }
  }
}
for C in [5, 127, 128, 511, 512, 1100] {
  let c = tensor_uniform([3, C], -8, 8, C)
  let g = tensor_gpu(c)
  check(close(tensor_softmax(g), tensor_softmax(c)), "softmax", C)
  check(close(tensor_log_softmax(g), tensor_log_softmax(c)), "log_softmax", C)
}
let v = tensor_uniform([70], -3, 3, 8)
check(close(tensor_softmax(tensor_gpu(v)), tensor_softmax(v)), "softmax vector", 70)
let probs = tensor_softmax(tensor_uniform([6, 11], -2, 2, 9))
let targets = [0, 10, 3, 3, 7, 1]
let want = tensor_cross_entropy_grad(probs, targets, 0.5)
let gp = tensor_gpu(probs)
check(close(tensor_cross_entropy_grad(gp, targets, 0.5), want), "ce_grad number", 0)
check(close(tensor_cross_entropy_grad(gp, targets, tensor_gpu(tensor_full([1], 0.5))), want), "ce_grad card [1]", 0)
check(close(tensor_cross_entropy_grad(gp, targets, tensor_full([1, 1], 0.5)), want), "ce_grad cpu [1, 1]", 0)
check(close(tensor_cross_entropy_grad(probs, targets, tensor_gpu(tensor_full([1], 0.5))), want), "ce_grad cpu probs", 0)
print("bad", bad, "of", checks, tensor_gpu_info().fallbacks)
)vl");
    // The total guards against a loop that silently ran short: 9 shapes by 3 reducers by 4 axis
    // forms make 108, 6 matrices by 6 targets 36, softmax 12 and 1, the gradient 4, in all 161.
    // The empty braces say that no call fell back.
    EXPECT_EQ(r.out, "bad 0 of 161 {}\n") << r.err;
    // One block a row: 32 threads below 128 columns, 128 below 512, then 512.
    auto soft = gpu_test::record_lines(r.record, "cuLaunchKernel g_softmax");
    // Softmax and log-softmax share a kernel, so each of the six widths shows up as a pair with
    // three groups for its three rows. The last launch is the vector of 70, taken as one row.
    EXPECT_EQ(soft, (std::vector<std::string>{
                        "cuLaunchKernel g_softmax 3,1,1 32,1,1 0 4", "cuLaunchKernel g_softmax 3,1,1 32,1,1 0 4",
                        "cuLaunchKernel g_softmax 3,1,1 32,1,1 0 4", "cuLaunchKernel g_softmax 3,1,1 32,1,1 0 4",
                        "cuLaunchKernel g_softmax 3,1,1 128,1,1 0 4", "cuLaunchKernel g_softmax 3,1,1 128,1,1 0 4",
                        "cuLaunchKernel g_softmax 3,1,1 128,1,1 0 4", "cuLaunchKernel g_softmax 3,1,1 128,1,1 0 4",
                        "cuLaunchKernel g_softmax 3,1,1 512,1,1 0 4", "cuLaunchKernel g_softmax 3,1,1 512,1,1 0 4",
                        "cuLaunchKernel g_softmax 3,1,1 512,1,1 0 4", "cuLaunchKernel g_softmax 3,1,1 512,1,1 0 4",
                        "cuLaunchKernel g_softmax 1,1,1 32,1,1 0 4"}));
}

// Checks the shapes that the reductions return, and that summing to the shape a tensor already has
// costs no launch.
TEST_F(GpuProcess, SumToShapesAndTheEqualShape) {
    auto r = velth(R"vl(
let t = tensor_gpu(tensor_uniform([4, 3], 0, 1, 2))
for target in [[1, 3], [3], [4, 1], [1], [4, 3]] {
  print(tensor_shape(tensor_sum_to(t, target)))
}
let before = tensor_gpu_info().launches
let same = tensor_sum_to(t, [4, 3])
print(same == t, tensor_gpu_info().launches - before)
print(try_call(tensor_sum_to, t, [2]).error)
print(tensor_shape(tensor_sum(t)), tensor_shape(tensor_sum(t, 0)), tensor_shape(tensor_sum(t, 1)))
let v = tensor_gpu(tensor_from([1, 5, 2]))
print(tensor_shape(tensor_sum(v, 0)), tensor_shape(tensor_sum(v, 1)), tensor_list(tensor_max(v)))
)vl");
    // Axis 0 drops the rows, [4, 3] to [3], while axis 1 keeps a column, [4, 1]. A vector counts
    // as one row: axis 0 leaves its three values in shape [3] and axis 1 gives [1, 1].
    EXPECT_EQ(r.out,
              "[1, 3]\n[3]\n[4, 1]\n[1]\n[4, 3]\n"
              "true 0\n"
              "tensor_sum_to(): [4, 3] does not broadcast from [2]\n"
              "[1] [3] [4, 1]\n"
              "[3] [1, 1] [5.0]\n")
        << r.err;
}

// Each row's nearest codebook row, first among equals, in the CPU's bytes:
// codebooks that fill several shared tiles (256 rows), widths 1 to 16, and
// codebooks whose equal rows sit in different tiles.
TEST_F(GpuProcess, NearestRowsEqualTheCpuBitForBit) {
    // The answers are compared as bytes with no tolerance, since a row number is either right or
    // wrong. Each is a 32-bit integer, so 37 rows give 148 bytes.
    auto r = velth(twins_prelude + R"vl(
for D in [1, 3, 16] {
  for K in [1, 5, 300, 513] {
    let x = tensor_uniform([37, D], -1, 1, D)
    let cb = tensor_uniform([K, D], -1, 1, K + D)
    let want = tensor_nearest(x, cb)
    check(tensor_nearest(tensor_gpu(x), tensor_gpu(cb)) == want, "nearest", [D, K])
    check(tensor_nearest(x, tensor_gpu(cb)) == want, "nearest cpu x", [D, K])
    check(len(want) == 4 * 37, "length", [D, K])
  }
}
let rows = []
for i in 0..300 {
  rows = rows + [[floor(i / 3) * 1.0, 2.0]]
}
let cb = tensor_from(rows)
let x = tensor_from([[40.0, 2.0], [0.0, 2.0], [99.0, 2.0], [50.4, 2.0]])
let got = tensor_nearest(tensor_gpu(x), tensor_gpu(cb))
check(got == tensor_nearest(x, cb), "ties", 0)
let ties = tensor_gpu(tensor_from([[1.0, 1.0], [3.0, 1.0], [1.0, 1.0], [3.0, 1.0]]))
print(bytes_list(tensor_nearest(tensor_gpu(tensor_from([[2.0, 1.0], [3.0, 1.0]])), ties)))
print(bytes_list(got))
let v = tensor_nearest(tensor_gpu(tensor_from([0.5, 0.5])), tensor_gpu(tensor_from([[0.0, 0.0], [0.5, 0.6]])))
print(bytes_list(v))
print("bad", bad, "of", checks, tensor_gpu_info().fallbacks)
)vl");
    // Numbers print low byte first. The value 2.0 lies midway between 1 and 3 and takes row 0; 3.0
    // is in rows 1 and 3 and takes 1. In the long codebook value v fills rows 3v to 3v + 2, so 40
    // gives 120, 99 gives 297, which is 41 + 256, and 50.4 is nearest to 50, row 150. The checks
    // are 3 widths by 4 sizes by 3, and the ties, 37.
    EXPECT_EQ(r.out,
              "[0, 0, 0, 0, 1, 0, 0, 0]\n"
              "[120, 0, 0, 0, 0, 0, 0, 0, 41, 1, 0, 0, 150, 0, 0, 0]\n"
              "[1, 0, 0, 0]\n"
              "bad 0 of 37 {}\n")
        << r.err;
    // The first search has 37 rows, which fit one group of 256.
    auto launches = gpu_test::record_lines(r.record, "cuLaunchKernel g_nearest_rows");
    ASSERT_FALSE(launches.empty());
    EXPECT_EQ(launches[0], "cuLaunchKernel g_nearest_rows 1,1,1 256,1,1 0 6");
}

// A codebook past 2^24 rows has row numbers a float cannot hold exactly,
// so the call runs on the CPU and is counted as a fallback.
TEST_F(GpuProcess, NearestWithAHugeCodebookRunsOnTheCpu) {
    // K is 2^24 + 1, one row past the limit, and its last row alone holds 5.0.
    auto r = velth(twins_prelude + R"vl(
let K = 16777217
let cb = tensor_gpu(tensor_zeros([K, 1]))
tensor_set(cb, K - 1, 0, 5.0)
let x = tensor_gpu(tensor_from([[5.0], [0.1]]))
print(bytes_list(tensor_nearest(x, cb)), tensor_gpu_info().fallbacks)
)vl");
    // The value 5.0 finds row 16777216, bytes 0, 0, 0, 1, and 0.1 finds the first of the zero
    // rows, row 0.
    EXPECT_EQ(r.out, "[0, 0, 0, 1, 0, 0, 0, 0] {tensor_nearest: 1}\n") << r.err;
    EXPECT_TRUE(gpu_test::record_lines(r.record, "cuLaunchKernel g_nearest_rows").empty());
}

// Bad arguments given with tensors on the card must raise the same words a script gets on the CPU.
// An axis has to be the integer 0 or 1, so "0" and 1.0 are refused as well as 2 and -1.
TEST_F(GpuProcess, ReductionMessagesAreTheCpuWords) {
    auto r = velth(R"vl(
let t = tensor_gpu(tensor_uniform([2, 3], 0, 1, 1))
for axis in [2, -1, "0", 1.0] {
  print(try_call(tensor_sum, t, axis).error)
}
print(try_call(tensor_mean, t, 2).error)
print(try_call(tensor_max, t, 5).error)
let before = tensor_gpu_info().live_bytes
let x17 = tensor_gpu(tensor_zeros([2, 17]))
print(try_call(tensor_nearest, x17, x17).error)
print(try_call(tensor_nearest, t, tensor_gpu(tensor_zeros([4, 2]))).error)
print(try_call(tensor_nearest, t, 3).error)
let p = tensor_gpu(tensor_full([2, 3], 0.25))
print(try_call(tensor_cross_entropy_grad, p, [0, 1], tensor_gpu(tensor_zeros([2]))).error)
print(try_call(tensor_cross_entropy_grad, p, [0, 1], "1").error)
print(try_call(tensor_cross_entropy_grad, p, [0, 1, 2], 1).error)
print(try_call(tensor_cross_entropy_grad, p, [0, 3], 1).error)
print(try_call(tensor_sum_to, t, [0]).error)
)vl");
    // Width 17 is one over the limit, and widths 3 and 2 do not match; both get the same message.
    // In the gradient's errors a target is a column of its row, so with 3 columns a target of 3 is
    // outside 0..2, and the count of targets must equal the 2 rows.
    EXPECT_EQ(r.out,
              "tensor_sum(): axis is 0 (down the columns) or 1 (along each row)\n"
              "tensor_sum(): axis is 0 (down the columns) or 1 (along each row)\n"
              "tensor_sum(): axis is 0 (down the columns) or 1 (along each row)\n"
              "tensor_sum(): axis is 0 (down the columns) or 1 (along each row)\n"
              "tensor_mean(): axis is 0 (down the columns) or 1 (along each row)\n"
              "tensor_max(): axis is 0 (down the columns) or 1 (along each row)\n"
              "tensor_nearest(): X [N, D] and C [K, D] with D up to 16\n"
              "tensor_nearest(): X [N, D] and C [K, D] with D up to 16\n"
              "tensor_nearest() wants a tensor for its argument, got a int\n"
              "tensor_cross_entropy_grad(): the loss's gradient is a number or a [1] tensor\n"
              "tensor_cross_entropy_grad(): the loss's gradient is a number or a [1] tensor\n"
              "tensor_cross_entropy_grad(): 3 targets for 2 rows\n"
              "tensor_cross_entropy_grad(): row 3 is outside 0..2\n"
              "tensor_sum_to(): each dimension is a whole number above 0\n")
        << r.err;
}

}  // namespace
