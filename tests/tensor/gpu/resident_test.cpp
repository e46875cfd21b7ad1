// Tensors on the card as scripts see them: moving them, the counters, the
// operators, printing and ==, and the builtins that fall back to the CPU.
#include "gpu_run.h"

namespace {

using gpu_test::GpuProcess;

// A move to where the tensor already is copies nothing, so the counters read after the second pair
// of moves equal those read after the first.
TEST_F(GpuProcess, UpAndDownCountOnceAndNothingMovesTwice) {
    auto r = velth(
        "let t = tensor_from([[1, 2, 3], [4, 5, 6]])\n"
        "let g = tensor_gpu(t)\n"
        "let c = tensor_cpu(g)\n"
        "let i = tensor_gpu_info()\n"
        "print(tensor_on_gpu(t), tensor_on_gpu(g), tensor_on_gpu(c), i.uploads, i.downloads)\n"
        "print(tensor_shape(c), tensor_list(c))\n"
        "let g2 = tensor_gpu(g)\n"
        "let t2 = tensor_cpu(t)\n"
        "i = tensor_gpu_info()\n"
        "print(tensor_on_gpu(g2), tensor_on_gpu(t2), i.uploads, i.downloads)\n");
    // The counters are read again into i before the second print; the same 1 1 there is what shows
    // that g2 and t2 cost no copy.
    EXPECT_EQ(r.out,
              "false true false 1 1\n"
              "[2, 3] [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]\n"
              "true false 1 1\n")
        << r.err;
    // The one upload carried the six values.
    auto ups = gpu_test::record_lines(r.record, "cuMemcpyHtoD_v2");
    ASSERT_EQ(ups.size(), 1u);
    // The record shows the data as 32-bit integers, so these are the bit patterns of 1.0 to 6.0;
    // 1065353216 is 0x3F800000, which is 1.0.
    EXPECT_EQ(ups[0], "cuMemcpyHtoD_v2 24: 1065353216 1073741824 1077936128 1082130432 1084227584 1086324736");
}

// Follows the pool's figures while two tensors are made and dropped. The slab is taken from the
// driver once, and dropping a tensor moves its bytes from live to cached without a driver call.
TEST_F(GpuProcess, PoolCountersOfTwoSmallTensors) {
    auto r = velth(
        "let a = tensor_gpu(tensor_zeros([1]))\n"
        "let b = tensor_gpu(tensor_zeros([200]))\n"
        "let i = tensor_gpu_info()\n"
        "print(i.live_bytes, i.cached_bytes, i.peak_bytes, i.slabs, i.driver_allocs)\n"
        "a = nil\n"
        "i = tensor_gpu_info()\n"
        "print(i.live_bytes, i.cached_bytes)\n"
        "b = nil\n"
        "i = tensor_gpu_info()\n"
        "print(i.live_bytes, i.cached_bytes, i.peak_bytes, i.slabs, i.driver_frees, i.total_bytes, i.free_bytes)\n");
    // Blocks are whole multiples of 512 bytes: 4 bytes take 512 and 800 take 1024, so 1536 are
    // live and the rest of the 1 GiB slab is cached. At each print live and cached add up to
    // 1073741824. The peak stays at 1536 after both are dropped, and the card reports 15 of its 16
    // GiB free because the pool keeps the slab.
    EXPECT_EQ(r.out,
              "1536 1073740288 1536 1 1\n"
              "1024 1073740800\n"
              "0 1073741824 1536 1 0 17179869184 16106127360\n")
        << r.err;
}

// Equality compares shape and values wherever the two tensors live, so a card tensor equals its
// CPU twin in either order. The same six values as a vector are not equal to the [2, 3] matrix.
TEST_F(GpuProcess, PrintingAndEquality) {
    auto r = velth(
        "let t = tensor_from([[1, 2, 3], [4, 5, 6]])\n"
        "let g = tensor_gpu(t)\n"
        "print(g)\n"
        "print(g == t, t == g, g == tensor_gpu(t), g == tensor_gpu(tensor_from([[1, 2, 3], [4, 5, 7]])))\n"
        "print(g == tensor_gpu(tensor_from([1, 2, 3, 4, 5, 6])))\n");
    EXPECT_EQ(r.out, "<gpu tensor [2, 3]: 1 2 3 4 5 6>\ntrue true true false\nfalse\n") << r.err;
}

// A card that has failed gives no values: such a tensor prints none and is
// equal to nothing, itself and its twin included.
TEST_F(GpuProcess, FailedCardReadsNothing) {
    // The uploads succeed under this setting; the error comes out when values are read back or the
    // card is synced. Even a == a is false, so comparing a tensor with itself must not take a
    // shortcut past the read.
    auto r = velth(
        "let t = tensor_from([1, 2])\n"
        "let a = tensor_gpu(t)\n"
        "let b = tensor_gpu(t)\n"
        "print(a == b, a == a, a == t)\n"
        "print(a)\n"
        "print(try_call(tensor_cpu, a).error)\n"
        "print(try_call(tensor_gpu_sync).error)\n"
        "print(tensor_gpu_info().downloads)\n",
        {{"FAKE_CUDA_SYNC_ERROR", "700"}});
    // The copy's error names the driver call that failed and the sync's does not. Downloads stay
    // at 0 because a failed copy is not counted.
    EXPECT_EQ(r.out,
              "false false false\n"
              "<gpu tensor [2]:>\n"
              "the GPU failed: cuMemcpyDtoH: fake driver error 700\n"
              "the GPU failed: fake driver error 700\n"
              "0\n")
        << r.err;
}

// Mixing a card tensor with a CPU tensor or a number gives a result on the card, and none of it
// counts as a fallback.
TEST_F(GpuProcess, OperatorsStayOnTheCard) {
    auto r = velth(
        "let g = tensor_gpu(tensor_from([[1, 2], [3, 4]]))\n"
        "let h = tensor_from([10, 20])\n"
        "let s = g + h\n"
        "let n = -g\n"
        "let q = 1 / g\n"
        "print(tensor_on_gpu(s), tensor_on_gpu(n), tensor_on_gpu(q))\n"
        "print(tensor_list(tensor_cpu(s)), tensor_list(tensor_cpu(n)), tensor_list(tensor_cpu(q)))\n"
        "print(try_call(fn() { return g + tensor_from([1, 2, 3]) }).error)\n"
        "print(len(tensor_gpu_info().fallbacks))\n");
    // The vector [10, 20] is added to each row. One third prints as the nearest 32-bit float
    // widened to a double, hence the digits after 0.33333334. Shapes that do not broadcast raise
    // an error, and that adds no fallback either.
    EXPECT_EQ(r.out,
              "true true true\n"
              "[[11.0, 22.0], [13.0, 24.0]] [[-1.0, -2.0], [-3.0, -4.0]] [[1.0, 0.5], [0.3333333432674408, 0.25]]\n"
              "cannot add tensors of shapes [2, 2] and [3]\n"
              "0\n")
        << r.err;
}

// A builtin that falls back still takes card tensors, and a tensor it returns is put back on the
// card, as tensor_contrast shows.
TEST_F(GpuProcess, BuiltinsWithoutACardVersionFallBack) {
    auto r = velth(
        "let g = tensor_gpu(tensor_from([3, 1, 2]))\n"
        "print(tensor_topk(g, 2), tensor_norm(g))\n"
        "let e = tensor_contrast(g, g, 0.5, 0.5)\n"
        "print(tensor_on_gpu(e))\n"
        "tensor_topk(g, 1)\n"
        "print(tensor_gpu_info().fallbacks)\n");
    // Top-k gives pairs of index and value, largest first. The norm is the square root of 14 in
    // double precision, and it is not among the counted fallbacks; topk is counted once for each
    // of its two calls.
    EXPECT_EQ(r.out,
              "[[0, 3.0], [2, 2.0]] 3.7416573867739413\n"
              "true\n"
              "{tensor_contrast: 1, tensor_topk: 2}\n")
        << r.err;
}

// The default device decides where new tensors are made, and a spawned worker sees the same
// setting. A wrong name or kind is refused and leaves the default at cpu.
TEST_F(GpuProcess, DefaultDevice) {
    auto r = velth(
        "print(tensor_device(), try_call(tensor_device, \"GPU\").error, try_call(tensor_device, 1).error)\n"
        "print(tensor_device(\"gpu\"), tensor_device())\n"
        "let up = tensor_gpu_info().uploads\n"
        "let r = tensor_randn([2, 2], 1.0, 7)\n"
        "print(tensor_on_gpu(r), tensor_gpu_info().uploads - up)\n"
        "print(tensor_cpu(r) == tensor_randn([2, 2], 1.0, 7))\n"
        "print(await(spawn(fn() { return tensor_device() })))\n"
        "print(tensor_device(\"cpu\"), tensor_on_gpu(tensor_zeros([2])))\n");
    // The random tensor costs one upload, so its values are drawn on the CPU and then moved; the
    // same seed gives the same values again.
    EXPECT_EQ(r.out,
              "cpu tensor_device() takes \"gpu\" or \"cpu\" tensor_device() takes \"gpu\" or \"cpu\"\n"
              "gpu gpu\n"
              "true 1\n"
              "true\n"
              "gpu\n"
              "cpu false\n")
        << r.err;
}

// Each message names the builtin and the kind it got. tensor_on_gpu(nil) is an error too, not
// false.
TEST_F(GpuProcess, ArgumentKinds) {
    auto r = velth(
        "print(try_call(tensor_gpu, 5).error)\n"
        "print(try_call(tensor_cpu, \"x\").error)\n"
        "print(try_call(tensor_on_gpu, nil).error)\n");
    EXPECT_EQ(r.out,
              "tensor_gpu() wants a tensor, got a int\n"
              "tensor_cpu() wants a tensor, got a string\n"
              "tensor_on_gpu() wants a tensor, got a nil\n")
        << r.err;
}

// Word for word, under a card of 4 MiB: the 1 GiB and 256 MiB slabs are
// refused, the 2 MiB one holds the first tensor, and the second cannot fit.
TEST_F(GpuProcess, OutOfMemoryText) {
    // The first tensor is 262144 floats, 1 MiB, and the second 786432 floats, 3 MiB. Since the
    // first is still in use, collecting gains nothing: one reclaim, 0 bytes.
    auto r = velth(
        "let a = tensor_gpu(tensor_zeros([262144]))\n"
        "print(try_call(tensor_gpu, tensor_zeros([786432])).error)\n"
        "let i = tensor_gpu_info()\n"
        "print(i.slabs, i.live_bytes, i.reclaims, i.reclaimed_bytes)\n",
        {{"FAKE_CUDA_MEMORY", "4194304"}});
    EXPECT_EQ(r.out,
              "the GPU is out of memory for 3 MB (3145728 bytes): tensors in use hold 1 MB, 1 MB more is free "
              "between them (the largest free piece 1 MB), the card has 2 MB of 4 MB free; the most in use at "
              "once 1 MB\n"
              "1 1048576 1 0\n")
        << r.err;
    // Each take tries 1 GiB, then 256 MiB, then the need rounded to 2 MiB;
    // the full card is tried twice, before and after the trim.
    std::vector<std::string> tries;
    // Drops "cuMemAlloc_v2 ", 14 characters with the space, and leaves the size and the outcome.
    for (const auto& line : gpu_test::record_lines(r.record, "cuMemAlloc_v2")) tries.push_back(line.substr(14));
    // The first three tries belong to the first tensor. The second needs 3 MiB, which rounds up to
    // 4 MiB, but the first slab has left only 2 MiB on the card.
    EXPECT_EQ(tries, (std::vector<std::string>{"1073741824 refused", "268435456 refused", "2097152",
                                               "1073741824 refused", "268435456 refused", "4194304 refused",
                                               "1073741824 refused", "268435456 refused", "4194304 refused"}));
}

// Tensors that only a cycle keeps are collected when the card is full, and
// what they held counts as reclaimed.
TEST_F(GpuProcess, CollectionFreesUnreachableTensors) {
    // The map m refers to itself, so setting m to nil does not free it or the 1 MiB tensor it
    // holds. The second tensor needs a 4 MiB slab, the whole card, so the first slab must go back
    // to the driver before it fits.
    auto r = velth(
        "let m = {}\n"
        "m.me = m\n"
        "m.t = tensor_gpu(tensor_zeros([262144]))\n"
        "m = nil\n"
        "let b = tensor_gpu(tensor_zeros([786432]))\n"
        "let i = tensor_gpu_info()\n"
        "print(tensor_on_gpu(b), i.reclaims, i.reclaimed_bytes, i.live_bytes, i.driver_frees)\n",
        {{"FAKE_CUDA_MEMORY", "4194304"}});
    // One reclaim got back 1048576 bytes, the live bytes are the new tensor's 3 MiB, and the one
    // driver free is the old slab.
    EXPECT_EQ(r.out, "true 1 1048576 3145728 1\n") << r.err;
}

}  // namespace

namespace {

using gpu_test::GpuProcess;

// A worker gets a block of its own, copied on the card, and gives it back
// when it is done with it.
TEST_F(GpuProcess, WorkerCopiesOnTheCard) {
    // The counters are read after the await, when the worker has finished; its download shows in
    // the parent's figures, so they are counted together.
    auto r = velth(
        "let g = tensor_gpu(tensor_from([1, 2, 3]))\n"
        "let t = spawn(fn(x) { return [tensor_on_gpu(x), tensor_list(tensor_cpu(x))] }, g)\n"
        "print(await(t))\n"
        "let i = tensor_gpu_info()\n"
        "print(i.live_bytes, i.uploads, i.downloads)\n");
    // Only g's block is left, 12 bytes rounded up to 512, and sharing the tensor added no second
    // upload.
    EXPECT_EQ(r.out, "[true, [1.0, 2.0, 3.0]]\n512 1 1\n") << r.err;
    // The copy moves the tensor's 12 bytes, not the whole 512-byte block.
    EXPECT_EQ(gpu_test::record_lines(r.record, "cuMemcpyDtoD_v2"), std::vector<std::string>{"cuMemcpyDtoD_v2 12"});
}

TEST_F(GpuProcess, ProfileKeyOnlyWhenAsked) {
    // The default {} lets len() work when the key is absent.
    const char* script = "let i = tensor_gpu_info()\nprint(has(i, \"profile\"), len(get(i, \"profile\", {})))\n";
    EXPECT_EQ(velth(script).out, "false 0\n");
    // Setting the variable is enough, even to an empty value. The profile is there but empty, as
    // the script launches nothing.
    EXPECT_EQ(velth(script, {{"VELTH_GPU_PROFILE", ""}}).out, "true 0\n");
}

}  // namespace
