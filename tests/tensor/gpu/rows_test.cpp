// Row lists on the card: reading them, the one upload per distinct list,
// the grouping for scatters and the cache's places.
#include "gpu_run.h"

namespace {

using gpu_test::GpuProcess;
using gpu_test::record_lines;

TEST_F(GpuProcess, RowListErrors) {
    auto r = velth(
        "fn err(rows, limit) { return try_call(tensor_prepare_rows, rows, limit).error }\n"
        "print(err([1, 5], 5))\n"
        "print(err([3], 3))\n"
        "print(err([1, 1.0], 5))\n"
        "print(err([0, \"a\"], 5))\n"
        "print(err(bytes_from_hex(\"010000000000\"), 5))\n"
        "print(err(bytes_from_hex(\"ffffffff\"), 5))\n"
        "print(err(\"0 1\", 5))\n"
        "print(err([0], \"5\"))\n"
        "print(tensor_prepare_rows([], 10), tensor_prepare_rows([1], 2.9), tensor_gpu_info().uploads)\n");
    EXPECT_EQ(r.out,
              "tensor_prepare_rows(): row 5 is outside 0..4\n"
              "tensor_prepare_rows(): row 3 is outside 0..2\n"
              "tensor_prepare_rows(): row 1.0 is outside 0..4\n"
              "tensor_prepare_rows(): row a is outside 0..4\n"
              "tensor_prepare_rows(): the rows as bytes must be whole 32-bit numbers\n"
              "tensor_prepare_rows(): row -1 is outside 0..4\n"
              "tensor_prepare_rows() wants a list of row numbers (or bytes of 32-bit ones)\n"
              "tensor_prepare_rows(): limit is a number (the table's rows)\n"
              "true true 5\n")
        << r.err;
    // The empty list went up as one 0 and made no groups.
    auto ups = record_lines(r.record, "cuMemcpyHtoD_v2");
    ASSERT_EQ(ups.size(), 5u);
    EXPECT_EQ(ups[0], "cuMemcpyHtoD_v2 4: 0");
}

TEST_F(GpuProcess, GroupsAsTheScatterReadsThem) {
    auto r = velth("print(tensor_prepare_rows([2, 0, 2, 1], 3))\n");
    EXPECT_EQ(r.out, "true\n") << r.err;
    // The rows, then distinct, offsets and positions.
    EXPECT_EQ(record_lines(r.record, "cuMemcpyHtoD_v2"),
              (std::vector<std::string>{"cuMemcpyHtoD_v2 16: 2 0 2 1", "cuMemcpyHtoD_v2 12: 0 1 2",
                                        "cuMemcpyHtoD_v2 16: 0 1 2 4", "cuMemcpyHtoD_v2 16: 1 3 0 2"}));
}

TEST_F(GpuProcess, ListRepeatedOrGivenAsBytesUploadsOnce) {
    auto r = velth(
        "tensor_prepare_rows([1, 2, 3], 4)\n"
        "let i = tensor_gpu_info()\n"
        "print(i.uploads, i.live_bytes)\n"
        "tensor_prepare_rows([1, 2, 3], 4)\n"
        "tensor_prepare_rows(bytes_from_hex(\"010000000200000003000000\"), 4)\n"
        "i = tensor_gpu_info()\n"
        "print(i.uploads, i.live_bytes)\n");
    EXPECT_EQ(r.out, "4 2048\n4 2048\n") << r.err;
}

// 512 lists fill the 1024 places (a row buffer and its groups each); the
// next list takes the oldest places, whose blocks go back to the pool.
TEST_F(GpuProcess, EvictionAfterAllPlacesAreTaken) {
    auto r = velth(
        "for k in range(512) { tensor_prepare_rows([k], 2000) }\n"
        "let i = tensor_gpu_info()\n"
        "print(i.uploads, i.live_bytes)\n"
        "tensor_prepare_rows([511], 2000)\n"
        "tensor_prepare_rows([0], 2000)\n"
        "print(tensor_gpu_info().uploads)\n"
        "tensor_prepare_rows([900], 2000)\n"
        "i = tensor_gpu_info()\n"
        "print(i.uploads, i.live_bytes)\n"
        "tensor_prepare_rows([1], 2000)\n"
        "print(tensor_gpu_info().uploads)\n"
        "tensor_prepare_rows([0], 2000)\n"
        "i = tensor_gpu_info()\n"
        "print(i.uploads, i.live_bytes)\n");
    EXPECT_EQ(r.out,
              "2048 1048576\n"
              "2048\n"
              "2052 1048576\n"
              "2052\n"
              "2056 1048576\n")
        << r.err;
}

// Cached lists hold blocks that neither the trim nor a collection can free;
// a take that fails empties the cache before giving up.
TEST_F(GpuProcess, FullCardEmptiesTheRowsCache) {
    auto r = velth(
        "for k in range(12) {\n"
        "  let rows = []\n"
        "  for j in range(16384) { push(rows, k) }\n"
        "  tensor_prepare_rows(rows, 100)\n"
        "}\n"
        "let i = tensor_gpu_info()\n"
        "print(i.slabs, i.live_bytes)\n"
        "let b = tensor_gpu(tensor_zeros([786432]))\n"
        "i = tensor_gpu_info()\n"
        "print(tensor_on_gpu(b), i.slabs, i.live_bytes, i.driver_frees, i.reclaims)\n"
        "print(tensor_prepare_rows([5], 100), tensor_gpu_info().uploads - i.uploads)\n",
        {{"FAKE_CUDA_MEMORY", "4194304"}});
    EXPECT_EQ(r.out, "1 1585152\ntrue 1 3145728 1 0\ntrue 4\n") << r.err;
}

}  // namespace
