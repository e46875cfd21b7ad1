// The card's matrix products, linear layers and layer norms against their
// CPU twins through the stand-in driver running the kernel text: the four
// transpose forms at sizes that fill no tile evenly, within 1e-5 * sqrt(K)
// of the largest value (the card accumulates with fused multiply-adds in
// its own order), the messages word for word, and the tile geometry of the
// products as the launch records show it.
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "gpu_run.h"
#include "tensor/gpu/gpu_context.h"
#include "tensor/gpu/gpu_launch.h"

namespace {

using gpu_test::GpuProcess;
using namespace ovex::userland::velth;

// Operands that are column blocks of one packed matrix, as the attention
// passes give them: each starts at an odd column, so no row of a block is
// aligned, and the leading dimension is the packed width.
TEST(DenseInChild, ProductsOfUnalignedColumnBlocks) {
    if (!std::getenv("VELTH_GPU_DENSE_CHILD")) GTEST_SKIP() << "runs inside PackedOperands' child process";
    struct Size {
        int M, N, K;
    };
    // No M or N here is a multiple of 64, so the last tile in either direction is partly filled.
    // 130 and 129 go just past 128 and leave edges of two rows and one column.
    const Size sizes[] = {{17, 33, 13}, {5, 70, 65}, {130, 129, 7}};
    std::string err;
    for (const Size& z : sizes)
        for (int form = 0; form < 4; ++form) {
            // Bit 1 of form transposes A and bit 0 transposes B, so 0 to 3 are the plain, B only,
            // A only and both cases.
            bool ta = form & 2, tb = form & 1;
            // Rows and width of each operand as stored, before any transposing. For M, N, K = 17,
            // 33, 13 a transposed A is stored as 13 rows of 17, a plain one as 17 rows of 13.
            int ra = ta ? z.K : z.M, wa = ta ? z.M : z.K, rb = tb ? z.N : z.K, wb = tb ? z.K : z.N;
            // One spare column stands before A, two between the blocks and one after B. For 17,
            // 33, 13 with nothing transposed, A takes columns 1 to 13, B takes 16 to 48, and the
            // width is 50. The taller operand sets the row count, here 17.
            int ca = 1, cb = ca + wa + 2, width = cb + wb + 1, rows = std::max(ra, rb);
            std::vector<float> packed(size_t(rows) * size_t(width));
            // The spare columns are filled from the same sine as the operands, so a kernel that
            // strays out of its block picks up numbers that upset the sum instead of harmless
            // zeros.
            for (size_t i = 0; i < packed.size(); ++i) packed[i] = float(std::sin(double(i) * 0.37)) * 0.9f;
            auto P = gpu_upload(packed.data(), packed.size() * 4, err);
            auto C = gpu_alloc(size_t(z.M) * size_t(z.N) * 4, err);
            ASSERT_TRUE(P && C) << err;
            GemmCall g;
            // Addresses count bytes, so a column is multiplied by the four bytes of a float:
            // column 16 begins 64 bytes into the upload.
            g.A = P->address + uint64_t(ca) * 4;
            g.B = P->address + uint64_t(cb) * 4;
            g.C = C->address;
            g.M = z.M;
            g.N = z.N;
            g.K = z.K;
            // Both operands lie in the same packed rows, so stepping down one row means the whole
            // packed width for either, not the operand's own width. The result has its own buffer
            // with rows packed tight.
            g.lda = g.ldb = uint32_t(width);
            g.ldc = uint32_t(z.N);
            g.TA = ta;
            g.TB = tb;
            // The launcher is called directly, because the builtins take whole tensors and this
            // case needs addresses inside one.
            ASSERT_TRUE(launch_gemm(g, err)) << err;
            std::vector<float> got(size_t(z.M) * size_t(z.N));
            ASSERT_TRUE(gpu_context().backend->copy_to_host(got.data(), C->address, got.size() * 4, err)) << err;
            // These read the operands as the product sees them. When A is transposed, k picks the
            // stored row and i the column within the block; otherwise the two change places. The
            // lambda for B does the same with k and j.
            auto a = [&](int i, int k) { return ta ? packed[size_t(k * width + ca + i)] : packed[size_t(i * width + ca + k)]; };
            auto b = [&](int k, int j) { return tb ? packed[size_t(j * width + cb + k)] : packed[size_t(k * width + cb + j)]; };
            double worst = 0, largest = 0;
            for (int i = 0; i < z.M; ++i)
                for (int j = 0; j < z.N; ++j) {
                    // The reference sums in double, so its own rounding is negligible beside the
                    // single-precision error being measured.
                    double s = 0;
                    for (int k = 0; k < z.K; ++k) s += double(a(i, k)) * double(b(k, j));
                    worst = std::max(worst, std::fabs(s - got[size_t(i * z.N + j)]));
                    largest = std::max(largest, std::fabs(s));
                }
            // The bound is relative to the largest entry of the whole product, so an entry that
            // nearly cancels to zero isn't held to its own tiny size. For K = 13 the factor is
            // about 3.6e-5.
            EXPECT_LE(worst, 1e-5 * std::sqrt(double(z.K)) * largest) << z.M << "x" << z.N << "x" << z.K << " form " << form;
        }
}

// Runs the DenseInChild test in a second process of this same binary and passes when that child
// does.
TEST_F(GpuProcess, PackedOperands) {
    // The path uses this process's number because /proc/self/exe would be resolved inside the
    // child command and name env, not the test binary. The directories are quoted together, since
    // the shell would split a path with a space.
    std::string cmd = "env VELTH_GPU_DENSE_CHILD=1 LD_LIBRARY_PATH=" +
                      velth_test::sh_quote(std::string(FAKE_CUDA_DIR) + ":" + FAKE_NVRTC_DIR) + " /proc/" +
                      std::to_string(::getpid()) + "/exe --gtest_filter=DenseInChild.*";
    auto r = velth_test::run_shell(cmd);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The exit status alone proves little: a filter that matches nothing, or a test that skips,
    // also ends with 0. The summary counts one passed test only when the product test really ran.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// Helpers put in front of a script. close_k first demands that the result lives on the card, so a
// right answer computed on the CPU still fails. An all-zero reference would make the tolerance
// zero, so its largest value is then taken as 1. check counts each comparison and prints the ones
// that differ, which lets a single run report several failures.
const std::string prelude = R"vl(
let bad = 0
let checks = 0
fn close_k(g, c, k) {
  if !tensor_on_gpu(g) || tensor_shape(g) != tensor_shape(c) { return false }
  let d = tensor_max_abs_diff(tensor_cpu(g), c)
  let m = tensor_item(tensor_max(tensor_abs(c)))
  if m == 0 { m = 1 }
  return d <= 1e-5 * sqrt(k) * m
}
fn pick(c, a, b) {
  if c { return a }
  return b
}
fn check(ok, what, shape) {
  checks = checks + 1
  if !ok {
    print("differs:", what, shape)
    bad = bad + 1
  }
}
)vl";

TEST_F(GpuProcess, ProductsAndLayersEqualTheCpu) {
    // The number given to close_k is the count of terms in each sum: K for a product or linear
    // layer, M for dx, N for dw and db. In linear_grad's forms the three flags say whether pre is
    // given, whether dx is wanted and whether dw is wanted; a gradient not asked for must come
    // back nil. Some operands stay on the CPU on purpose, and the result must still be on the
    // card.
    auto r = velth(prelude + R"vl(
let sizes = [[1, 1, 1], [17, 33, 65], [70, 5, 129], [130, 131, 20]]
for s in sizes {
  let M = s[0]
  let N = s[1]
  let K = s[2]
  for ta in [false, true] {
    for tb in [false, true] {
      let a = tensor_uniform(pick(ta, [K, M], [M, K]), -1, 1, M + K)
      let b = tensor_uniform(pick(tb, [N, K], [K, N]), -1, 1, N + K)
      let want = tensor_matmul(a, b, ta, tb)
      check(close_k(tensor_matmul(tensor_gpu(a), tensor_gpu(b), ta, tb), want, K), "matmul", [s, ta, tb])
      check(close_k(tensor_matmul(a, tensor_gpu(b), ta, tb), want, K), "matmul cpu a", [s, ta, tb])
    }
  }
}
let a = tensor_uniform([9, 4], -1, 1, 1)
let b = tensor_uniform([4, 6], -1, 1, 2)
check(close_k(tensor_matmul(tensor_gpu(a), b, nil, false), tensor_matmul(a, b), 4), "nil and false", 0)
for s in [[5, 7, 3], [33, 20, 70], [130, 129, 9]] {
  let N = s[0]
  let K = s[1]
  let M = s[2]
  let x = tensor_uniform([N, K], -1, 1, N)
  let w = tensor_uniform([K, M], -1, 1, K)
  let bias = tensor_uniform([M], -1, 1, M)
  let gx = tensor_gpu(x)
  let gw = tensor_gpu(w)
  let gb = tensor_gpu(bias)
  check(close_k(tensor_linear(gx, gw, gb), tensor_linear(x, w, bias), K), "linear", s)
  check(close_k(tensor_linear(gx, gw, gb, "none", true), tensor_linear(x, w, bias), K), "linear none", s)
  check(close_k(tensor_linear(gx, gw, tensor_reshape(gb, [1, M]), "gelu"), tensor_linear(x, w, bias, "gelu"), K), "linear gelu", s)
  let both = tensor_linear(gx, gw, gb, "gelu", true)
  let cboth = tensor_linear(x, w, bias, "gelu", true)
  check(close_k(both[0], cboth[0], K) && close_k(both[1], cboth[1], K), "linear keep_pre", s)
  let g = tensor_uniform([N, M], -1, 1, N + M)
  let gg = tensor_gpu(g)
  let pre = cboth[1]
  for form in [[false, true, true], [true, true, true], [true, false, true], [false, true, false], [true, false, false]] {
    let p = nil
    let gp = nil
    if form[0] {
      p = pre
      gp = tensor_gpu(pre)
    }
    let got = tensor_linear_grad(gg, gx, gw, gp, form[1], form[2])
    let want = tensor_linear_grad(g, x, w, p, form[1], form[2])
    check(close_k(got[2], want[2], N), "linear_grad db", [s, form[1], form[2]])
    check(tensor_shape(got[2]) == [M], "db shape", s)
    if form[1] { check(close_k(got[0], want[0], M), "linear_grad dx", s) } else { check(got[0] == nil, "no dx", s) }
    if form[2] { check(close_k(got[1], want[1], N), "linear_grad dw", s) } else { check(got[1] == nil, "no dw", s) }
  }
}
for s in [[3, 5], [4, 127], [2, 200], [3, 600]] {
  let x = tensor_uniform(s, -2, 3, s[1])
  let gain = tensor_uniform([s[1]], 0.5, 1.5, 1)
  let bias = tensor_uniform([s[1]], -1, 1, 2)
  let got = tensor_layernorm(tensor_gpu(x), tensor_gpu(gain), bias)
  let want = tensor_layernorm(x, gain, bias)
  check(close_k(got[0], want[0], s[1]) && close_k(got[1], want[1], s[1]) && close_k(got[2], want[2], s[1]), "layernorm", s)
  check(tensor_shape(got[1]) == [s[0], 1] && tensor_shape(got[2]) == [s[0], 1], "layernorm stats", s)
  let dy = tensor_uniform(s, -1, 1, 3)
  let gg = tensor_layernorm_grad(tensor_gpu(dy), tensor_gpu(x), tensor_gpu(gain), got[1], got[2])
  let cg = tensor_layernorm_grad(dy, x, gain, want[1], want[2])
  for i in 0..3 {
    check(close_k(gg[i], cg[i], s[0] + s[1]), "layernorm_grad", [s, i])
  }
}
print("bad", bad, "of", checks, tensor_gpu_info().fallbacks)
)vl");
    // The products give 4 sizes x 4 forms x 2 checks plus one, 33; the linear layers 3 sizes x (4
    // + 5 forms x 4), 72; the layer norms 4 shapes x 5, 20. Together 125, so a loop that silently
    // runs short fails too. Adding a check means changing this number.
    EXPECT_EQ(r.out, "bad 0 of 125 {}\n") << r.err;
    // The layer norms' rows: 32 threads below 128 columns, 128 below 512, then 512.
    auto ln = gpu_test::record_lines(r.record, "cuLaunchKernel g_ln ");
    // The grid holds one block a row, so shape [4, 127] launches 4 blocks of 32 threads. The last
    // two numbers are the shared memory asked for and the argument count. The space ending the
    // search text keeps g_ln_dx out of the list.
    EXPECT_EQ(ln, (std::vector<std::string>{"cuLaunchKernel g_ln 3,1,1 32,1,1 0 7", "cuLaunchKernel g_ln 4,1,1 32,1,1 0 7",
                                            "cuLaunchKernel g_ln 2,1,1 128,1,1 0 7",
                                            "cuLaunchKernel g_ln 3,1,1 512,1,1 0 7"}));
    auto grad = gpu_test::record_lines(r.record, "cuLaunchKernel g_bias_grad");
    // Stops here if nothing was launched, since the next line reads the first entry.
    ASSERT_FALSE(grad.empty());
    EXPECT_EQ(grad[0], "cuLaunchKernel g_bias_grad 1,1,1 32,32,1 0 6");
}

// Zeros are enough here, as only shapes, types and texts are compared. Calls that succeed stand
// among the refusals to mark the limit: [2, 3] by [2, 4] is refused as it stands but gives [3, 4]
// once a is transposed.
TEST_F(GpuProcess, ProductMessagesAreWordForWord) {
    auto r = velth(R"vl(
let g = fn(s) { return tensor_gpu(tensor_zeros(s)) }
print(try_call(tensor_matmul, g([2, 3]), g([2, 4])).error)
print(tensor_shape(tensor_matmul(g([2, 3]), g([2, 4]), true)))
print(try_call(tensor_matmul, g([3]), g([3, 1])).error)
print(try_call(tensor_matmul, g([2, 3]), 4).error)
let x = g([2, 4])
let w = g([4, 5])
print(try_call(tensor_linear, x, w, g([5]), "relu").error)
print(tensor_shape(tensor_linear(x, w, g([5]), "none", true)))
print(try_call(tensor_linear, x, w, g([3])).error)
print(try_call(tensor_linear, x, g([3, 5]), g([5])).error)
print(tensor_shape(tensor_linear(x, w, g([1, 5]))))
let r1 = tensor_linear_grad(g([2, 5]), x, w, nil, false)
print(r1[0], tensor_shape(r1[1]), tensor_shape(r1[2]))
let r2 = tensor_linear_grad(g([2, 5]), x, w, nil, false, false)
print(r2[0], r2[1], tensor_shape(r2[2]))
print(try_call(tensor_linear_grad, g([2, 5]), x, g([3, 5]), nil).error)
print(try_call(tensor_linear_grad, g([5, 2]), x, w, nil).error)
print(try_call(tensor_linear_grad, g([2, 5]), x, w, g([2, 4])).error)
print(try_call(tensor_linear_grad, g([2, 5]), x, w, g([10])).error)
let ln = tensor_layernorm(x, g([4]), g([4]))
print(tensor_shape(ln[0]), tensor_shape(ln[1]), tensor_shape(ln[2]))
print(try_call(tensor_layernorm, x, g([3]), g([4])).error)
print(try_call(tensor_layernorm, x, g([4]), g([1])).error)
print(try_call(tensor_layernorm_grad, x, x, g([4]), g([4]), g([2])).error)
print(try_call(tensor_layernorm_grad, g([4, 2]), x, g([4]), g([2]), g([2])).error)
print(try_call(tensor_layernorm_grad, x, x, g([4]), g([2]), "r").error)
print(tensor_gpu_info().fallbacks)
)vl");
    // The escapes are the UTF-8 bytes of the middle dot. A hex escape swallows every hex digit
    // that follows, so the space after it also ends it. The closing {} says no call fell back to
    // the CPU.
    EXPECT_EQ(r.out,
              "tensor_matmul(): [2, 3] \xC2\xB7 [2, 4]: the inner sizes differ\n"
              "[3, 4]\n"
              "tensor_matmul() wants a matrix [rows, cols] for a, got shape [3]\n"
              "tensor_matmul() wants a tensor for b, got a int\n"
              "tensor_linear(): the activation is nil, \"none\" or \"gelu\"\n"
              "[2, 5]\n"
              "tensor_linear(): the bias has 3 numbers for 5 columns\n"
              "tensor_linear(): [2, 4] \xC2\xB7 [3, 5]: the inner sizes differ\n"
              "[2, 5]\n"
              "nil [4, 5] [5]\n"
              "nil nil [5]\n"
              "tensor_linear_grad(): [2, 4] \xC2\xB7 [3, 5]: the inner sizes differ\n"
              "tensor_linear_grad(): g is [5, 2], the output [2, 5]\n"
              "tensor_linear_grad(): pre is [2, 4], g [2, 5]\n"
              "tensor_linear_grad() wants a matrix [rows, cols] for pre, got shape [10]\n"
              "[2, 4] [2, 1] [2, 1]\n"
              "tensor_layernorm(): gain and bias must have the row's width 4\n"
              "tensor_layernorm(): gain and bias must have the row's width 4\n"
              "tensor_layernorm_grad(): gain, mean or rstd has the wrong size\n"
              "tensor_layernorm_grad(): dy and x must be the same matrix shape\n"
              "tensor_layernorm_grad() wants a tensor for its argument, got a string\n"
              "{}\n")
        << r.err;
}

// The tile a product takes and the grid and block it launches with, as the
// geometry variable sets them; the variable is read once a process, so each
// setting gets its own child. The kernels do not run here.
TEST_F(GpuProcess, ProductTilesAndTheGeometryVariable) {
    // The products are 127 x 4096, 128 x 128 and, both operands transposed, 300 x 200. The first
    // two stand on either side of the step from the 64 kernels to the 128 ones.
    const std::string script =
        "let g = fn(s) { return tensor_gpu(tensor_zeros(s)) }\n"
        "tensor_matmul(g([127, 1]), g([1, 4096]))\n"
        "tensor_matmul(g([128, 1]), g([1, 128]))\n"
        "tensor_matmul(g([2, 300]), g([200, 2]), true, true)\n"
        "print(\"ok\")\n";
    struct Row {
        const char* geometry;
        std::vector<std::string> launches;
    };
    // The grid is columns over tile width, then rows over tile height, each rounded up. By default
    // 300 x 200 on 128 x 128 tiles gives 2,3. With "64,64,128" the tile is 64 x 64 with 128
    // threads, giving 4,5. With "96" only the height changes: 300 / 96 rounds up to 4, while width
    // and threads keep their defaults. The 64 kernel's launch stays the same in all three.
    const Row rows[] = {
        {nullptr,
         {"cuLaunchKernel g_gemm_nn_64 64,2,1 256,1,1 0 18", "cuLaunchKernel g_gemm_nn_128 1,1,1 256,1,1 0 18",
          "cuLaunchKernel g_gemm_tt_128 2,3,1 256,1,1 0 18"}},
        {"64,64,128",
         {"cuLaunchKernel g_gemm_nn_64 64,2,1 256,1,1 0 18", "cuLaunchKernel g_gemm_nn_128 2,2,1 128,1,1 0 18",
          "cuLaunchKernel g_gemm_tt_128 4,5,1 128,1,1 0 18"}},
        {"96",
         {"cuLaunchKernel g_gemm_nn_64 64,2,1 256,1,1 0 18", "cuLaunchKernel g_gemm_nn_128 1,2,1 256,1,1 0 18",
          "cuLaunchKernel g_gemm_tt_128 2,4,1 256,1,1 0 18"}},
    };
    for (const Row& row : rows) {
        // Launches are still recorded with the kernels switched off, and the record is all this
        // test reads.
        gpu_test::Env env{{"FAKE_CUDA_NO_RUN", "1"}};
        if (row.geometry) env.push_back({"VELTH_GEMM_GEOM", row.geometry});
        auto r = velth(script, env);
        EXPECT_EQ(r.out, "ok\n") << r.err;
        // The whole list is compared, so an extra, absent or reordered launch fails as well as a
        // wrong grid.
        EXPECT_EQ(gpu_test::record_lines(r.record, "cuLaunchKernel g_gemm"), row.launches)
            << (row.geometry ? row.geometry : "unset");
    }
}

}  // namespace
