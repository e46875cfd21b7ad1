// Scripts that keep their tensors on the card: where calls go, how the
// card's failures reach the script, what the operators launch, and a first
// script that prints the same on either device.
#include "gpu_run.h"

namespace {

using gpu_test::GpuProcess;

bool ends_with(const std::string& s, const std::string& tail) {
    // The size test must come first: with a tail longer than s the unsigned subtraction would
    // wrap, and compare would throw for a start past the end.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Picks no device itself, so a caller can put a tensor_device line in front, and leaves w and y as
// globals for a line added behind. shown() rounds to four decimals so that small differences in
// floating point between the devices do not reach the output. The result of tensor_adam is dropped
// and w is printed afterwards, so the script relies on w being updated in place. Steps count from
// 1, as Adam's bias correction would divide by zero at step 0.
const char* const first_script =
    "fn shown(t) {\n"
    "  let out = []\n"
    "  for row in tensor_list(t) {\n"
    "    out = out + [map(row, fn(v) { return round(v * 10000) / 10000 })]\n"
    "  }\n"
    "  return out\n"
    "}\n"
    "let x = tensor_uniform([4, 6], -1, 1, 5)\n"
    "let w = tensor_uniform([6, 3], -0.5, 0.5, 6)\n"
    "let h = tensor_tanh(x * 2 - 0.5)\n"
    "let y = tensor_exp(h) / (tensor_exp(h) + 1) + tensor_sigmoid(x)\n"
    "print(shown(y))\n"
    "print(tensor_argmax(y), tensor_argmax(tensor_relu(x - 0.2)), tensor_argmax(y, \"bytes\"))\n"
    "let m = tensor_zeros([6, 3])\n"
    "let v = tensor_zeros([6, 3])\n"
    "for step in 1..4 {\n"
    "  let g = tensor_uniform([6, 3], -1, 1, 100 + step) * 0.5 + w\n"
    "  tensor_adam(w, g, m, v, step, 0.05)\n"
    "}\n"
    "print(shown(w))\n"
    "print(round(tensor_item(tensor_sum(w)) * 1000) / 1000, tensor_list(-tensor_full([3], 0.25) + 1))\n"
    "print(tensor_shape(tensor_gelu_grad(x, tensor_copy(x))), tensor_list(tensor_pow(tensor_full([2], 3), 2)))\n";

TEST_F(GpuProcess, AFirstScriptPrintsTheSameOnEitherDevice) {
    // The added line prints where w and y live, the one part of the output that should differ
    // between the two runs.
    auto cpu = velth(std::string("tensor_device(\"cpu\")\n") + first_script +
                     "print(tensor_on_gpu(w), tensor_on_gpu(y))\n");
    auto gpu = velth(std::string("tensor_device(\"gpu\")\n") + first_script +
                     "print(tensor_on_gpu(w), tensor_on_gpu(y))\n");
    ASSERT_EQ(cpu.status, 0) << cpu.err;
    ASSERT_EQ(gpu.status, 0) << gpu.err;
    // Cuts the placement line off the end. If it is absent, rfind gives npos, body becomes the
    // whole output and the next check fails, as it also does when text follows that line.
    std::string body = cpu.out.substr(0, cpu.out.rfind("false false\n"));
    EXPECT_EQ(cpu.out, body + "false false\n");
    EXPECT_EQ(gpu.out, body + "true true\n");
    // Matching output does not show who did the work, so the record must also hold a launch of the
    // Adam kernel.
    EXPECT_FALSE(gpu_test::record_lines(gpu.record, "cuLaunchKernel g_adam").empty());
}

// Tells three cases apart by their counters: work done on the card moves neither uploads nor
// fallbacks, tensor_randn ends up on the card at the cost of one upload, and tensor_contrast and
// tensor_topk are listed as fallbacks.
TEST_F(GpuProcess, CreatingOnTheCardAndWhatFallsBack) {
    auto r = velth(
        "tensor_device(\"gpu\")\n"
        "let up = tensor_gpu_info().uploads\n"
        "let z = tensor_zeros([2, 3])\n"
        "let f = tensor_full([2, 3], 1.5)\n"
        "let u = tensor_uniform([2, 3], 0, 1, 9)\n"
        "print(tensor_on_gpu(z), tensor_on_gpu(f), tensor_on_gpu(u), tensor_gpu_info().uploads - up)\n"
        "let r = tensor_randn([2, 3], 1.0, 7)\n"
        "print(tensor_on_gpu(r), tensor_gpu_info().uploads - up)\n"
        "tensor_contrast(tensor_zeros([3]), tensor_full([3], 1.5), 0.5, 0.5)\n"
        "tensor_topk(tensor_from([1, 3, 2]), 1)\n"
        "tensor_norm(z)\n"
        "tensor_list(z)\n"
        "tensor_bytes(z)\n"
        "tensor_max_abs_diff(z, f)\n"
        "tensor_argmax(u)\n"
        "print(tensor_gpu_info().fallbacks)\n"
        "tensor_device(\"cpu\")\n"
        "print(tensor_on_gpu(tensor_zeros([2])))\n");
    // The fallback map is compared whole, so a fallback by tensor_norm, tensor_list, tensor_bytes,
    // tensor_max_abs_diff or tensor_argmax would add a key and fail here. tensor_contrast counts
    // once although it takes two tensors.
    EXPECT_EQ(r.out,
              "true true true 0\n"
              "true 1\n"
              "{tensor_contrast: 1, tensor_topk: 1}\n"
              "false\n")
        << r.err;
    // Value 0 over 2 * 3 = 6 words of 32 bits: z is cleared on the card by a single memset. The
    // three-element zeros passed to tensor_contrast have another count.
    EXPECT_EQ(gpu_test::record_lines(r.record, "cuMemsetD32_v2 0 6").size(), 1u);
}

// A refused launch and a fault found at the next wait reach the script as
// the driver words them; nothing is tried again on the CPU.
TEST_F(GpuProcess, CardFailuresReachTheScript) {
    // Exp, abs and negation share the kernel g_unary, so refusing that one name stops all three.
    // Negation is wrapped in a function because try_call needs something to call.
    auto refused = velth(
        "let g = tensor_gpu(tensor_from([1, -2, 3]))\n"
        "print(try_call(tensor_exp, g).error)\n"
        "print(try_call(tensor_abs, g).error)\n"
        "print(try_call(fn() { return -g }).error)\n"
        "print(tensor_gpu_info().fallbacks, tensor_gpu_info().launches)\n",
        {{"FAKE_CUDA_REFUSE", "g_unary"}});
    // The launch count stays at 0, so a refused launch is not counted, and the empty map shows
    // that no CPU fallback took place.
    EXPECT_EQ(refused.out,
              "cuLaunchKernel g_unary: fake driver error 1\n"
              "cuLaunchKernel g_unary: fake driver error 1\n"
              "cuLaunchKernel g_unary: fake driver error 1\n"
              "{} 0\n")
        << refused.err;
    // Here the launch itself succeeds, so e exists and reports being on the card; the error
    // appears only when values are copied back. tensor_argmax replaces the driver's wording with
    // its own.
    auto later = velth(
        "let g = tensor_gpu(tensor_from([1, -2, 3]))\n"
        "let e = tensor_exp(g)\n"
        "print(tensor_on_gpu(e))\n"
        "print(try_call(tensor_cpu, e).error)\n"
        "print(try_call(tensor_item, tensor_gpu(tensor_from([1]))).error)\n"
        "print(try_call(tensor_argmax, g).error)\n"
        "print(tensor_gpu_info().fallbacks)\n",
        {{"FAKE_CUDA_SYNC_ERROR", "700"}});
    EXPECT_EQ(later.out,
              "true\n"
              "the GPU failed: cuMemcpyDtoH: fake driver error 700\n"
              "the GPU failed: cuMemcpyDtoH: fake driver error 700\n"
              "tensor_argmax(): the indices did not come back from the card\n"
              "{}\n")
        << later.err;
}

// The dispatcher also sends a call to the card when a list holds a tensor
// there; each card version refuses the list as its CPU twin would.
TEST_F(GpuProcess, AListHoldingACardTensorIsRefusedSafely) {
    auto r = velth(
        "let g = tensor_gpu(tensor_from([1, 2]))\n"
        "let l = [g]\n"
        "print(try_call(fn() { return tensor_zeros(l) }).error)\n"
        "print(try_call(fn() { return tensor_full(l, 1) }).error)\n"
        "print(try_call(fn() { return tensor_uniform(l, 0, 1, 1) }).error)\n"
        "print(try_call(fn() { return tensor_shape(l) }).error)\n"
        "print(try_call(fn() { return tensor_item(l) }).error)\n"
        "print(try_call(fn() { return tensor_copy(l) }).error)\n"
        "print(try_call(fn() { return tensor_exp(l) }).error)\n"
        "print(try_call(fn() { return tensor_abs(l) }).error)\n"
        "print(try_call(fn() { return tensor_gelu_grad(l, g) }).error)\n"
        "print(try_call(fn() { return tensor_gelu_grad(g, l) }).error)\n"
        "print(try_call(fn() { return tensor_pow(l, 2) }).error)\n"
        "print(try_call(fn() { return tensor_argmax(l) }).error)\n"
        "print(try_call(fn() { return tensor_axpy(l, 1, g) }).error)\n"
        "print(try_call(fn() { return tensor_axpy(g, 1, l) }).error)\n"
        "print(try_call(fn() { return tensor_adam(g, g, l, g, 1, 1) }).error)\n");
    // One line per call, in call order. The first three functions read l as a shape, so they
    // complain about a dimension. tensor_axpy and tensor_adam check placement before type: a list
    // as y or m counts as not being on the card, while a list as x, with y on the card, gets the
    // type message.
    EXPECT_EQ(r.out,
              "tensor_zeros(): each dimension is a whole number above 0\n"
              "tensor_full(): each dimension is a whole number above 0\n"
              "tensor_uniform(): each dimension is a whole number above 0\n"
              "tensor_shape() wants a tensor for its argument, got a list\n"
              "tensor_item() wants a tensor for its argument, got a list\n"
              "tensor_copy() wants a tensor for its argument, got a list\n"
              "tensor_exp() wants a tensor for its argument, got a list\n"
              "tensor_abs() wants a tensor for its argument, got a list\n"
              "tensor_gelu_grad() wants a tensor for x, got a list\n"
              "tensor_gelu_grad() wants a tensor for g, got a list\n"
              "tensor_pow() wants a tensor for its argument, got a list\n"
              "tensor_argmax() wants a tensor for its argument, got a list\n"
              "tensor_axpy(): y is on the CPU and x on the GPU; move one\n"
              "tensor_axpy() wants a tensor for x, got a list\n"
              "tensor_adam(): m is not on the GPU; w, g, m and v must all be\n")
        << r.err;
}

TEST_F(GpuProcess, OperatorsLaunchOneKernelEach) {
    // The count in up is taken after a is uploaded, so the 1 printed later belongs to b alone. b -
    // a uploads a copy and leaves b itself on the CPU.
    auto r = velth(
        "let a = tensor_gpu(tensor_uniform([2, 3], 0, 1, 1))\n"
        "let b = tensor_from([1, 2, 3])\n"
        "let up = tensor_gpu_info().uploads\n"
        "let d = b - a\n"
        "print(tensor_on_gpu(d), tensor_on_gpu(b), tensor_gpu_info().uploads - up, tensor_shape(d))\n"
        "let e = a * tensor_gpu(tensor_from([[2], [3]]))\n"
        "let f = 2 - a\n"
        "let q = a / 0\n"
        "print(tensor_list(tensor_gpu(tensor_from([1, -1, 0])) / 0))\n"
        "print(try_call(fn() { return a + tensor_gpu(tensor_zeros([3, 2])) }).error)\n"
        "print(try_call(fn() { return tensor_gpu(tensor_zeros([3])) + tensor_zeros([4]) }).error)\n"
        "print(try_call(fn() { return a + \"s\" }).error)\n"
        "print(try_call(fn() { return \"s\" - a }).error)\n");
    // Division by zero follows IEEE rules: 1, -1 and 0 over 0 give inf, -inf and nan. A string
    // operand gets the same wording on either side of the operator.
    EXPECT_EQ(r.out,
              "true false 1 [2, 3]\n"
              "[inf, -inf, nan]\n"
              "cannot add tensors of shapes [2, 3] and [3, 2]\n"
              "cannot add tensors of shapes [3] and [4]\n"
              "cannot add a tensor and a string\n"
              "cannot subtract a tensor and a string\n")
        << r.err;
    // Full-sized operand, other, output, n, cols, mode, operation, left.
    auto kernels = gpu_test::record_lines(r.record, "kernel g_binary");
    ASSERT_GE(kernels.size(), 2u);
    // b - a: a is the full-sized operand with n = 6 and cols = 3, b is a row of three (mode 2),
    // the operation is subtraction (1), and left is 0 because a stands on the right.
    EXPECT_TRUE(ends_with(kernels[0], " 6 3 2 1 0")) << kernels[0];
    // a times a 2 by 1 column: mode 3, multiplication (2), and left is 1 because a stands on the
    // left.
    EXPECT_TRUE(ends_with(kernels[1], " 6 3 3 2 1")) << kernels[1];
    auto scalars = gpu_test::record_lines(r.record, "kernel g_scalar");
    ASSERT_GE(scalars.size(), 2u);
    EXPECT_NE(scalars[0].find(" 2 0x"), std::string::npos) << scalars[0];
    // 2 - a: six elements, subtraction (1), tensor on the right (0). The next line is a / 0:
    // division (3), tensor on the left (1).
    EXPECT_TRUE(ends_with(scalars[0], " 6 1 0")) << scalars[0];
    EXPECT_TRUE(ends_with(scalars[1], " 6 3 1")) << scalars[1];
}

// Under profiling each launch waits for the card before and after and is
// counted under its kernel.
TEST_F(GpuProcess, ProfiledLaunchesAreCountedByKernel) {
    auto r = velth(
        "let g = tensor_gpu(tensor_from([1, 2, 3]))\n"
        "tensor_exp(g)\n"
        "tensor_abs(g)\n"
        "g + 1\n"
        "let i = tensor_gpu_info()\n"
        "print(i.launches, i.profile.g_unary.n, i.profile.g_scalar.n, i.profile.g_unary.ms >= 0)\n",
        {{"VELTH_GPU_PROFILE", "1"}});
    // Exp and abs make two launches of g_unary and g + 1 makes one of g_scalar, three in total.
    // The time varies between runs, so only its sign is tested.
    EXPECT_EQ(r.out, "3 2 1 true\n") << r.err;
    // Three launches with two waits each give 6, so the upload and the reading of the counters
    // must add no wait of their own.
    EXPECT_EQ(gpu_test::record_lines(r.record, "cuCtxSynchronize").size(), 6u);
}

}  // namespace
