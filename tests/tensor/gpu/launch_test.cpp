// The backend's device operations, driven in a process of their own that
// finds the stand-in driver: kernels are looked up once, a missing one is
// looked for again each time, refusals carry the driver's text, and each
// thread makes the context current once.
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "gpu_run.h"
#include "tensor/gpu/gpu_context.h"

namespace {

using namespace ovex::userland::velth;

bool in_child() { return std::getenv("VELTH_GPU_TEST_CHILD") != nullptr; }

TEST(BackendInChild, Operations) {
    if (!in_child()) GTEST_SKIP() << "runs inside BackendOperations' child process";
    std::string err;
    ASSERT_TRUE(ensure_gpu(err)) << err;
    const GpuBackend& b = *gpu_context().backend;
    auto buf = gpu_alloc(16, err);
    ASSERT_TRUE(buf) << err;
    uint64_t address = buf->address, n = 4;
    float v = 2.5f;
    // Address, float and 64-bit count, in the order g_fill takes its parameters.
    KernelArg args[] = {{&address, 8, 8}, {&v, 4, 4}, {&n, 8, 8}};
    // Two rounds show the lookup rule: the parent expects one recorded lookup of g_fill but two of
    // g_missing.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(b.launch("g_fill", Dim3{1, 1, 1}, Dim3{256, 1, 1}, args, 3, err)) << err;
        EXPECT_FALSE(b.launch("g_missing", Dim3{}, Dim3{}, args, 3, err));
        EXPECT_EQ(err, "no kernel g_missing: fake driver error 500");
    }
    // The lookup of g_scalar succeeds; the launch itself is refused, because the parent names this
    // kernel in FAKE_CUDA_REFUSE.
    EXPECT_FALSE(b.launch("g_scalar", Dim3{2, 3, 4}, Dim3{32, 1, 1}, args, 3, err));
    EXPECT_EQ(err, "cuLaunchKernel g_scalar: fake driver error 1");

    // The count is in 32-bit words, so 4 fills all 16 bytes.
    ASSERT_TRUE(b.memset32(address, 0x40200000u, 4, err)) << err;  // 2.5f
    auto copy = gpu_alloc(16, err);
    ASSERT_TRUE(b.copy_device(copy->address, address, 16, err)) << err;
    float back[4] = {};
    ASSERT_TRUE(b.copy_to_host(back, copy->address, 16, err)) << err;
    for (float x : back) EXPECT_EQ(x, 2.5f);
    ASSERT_TRUE(b.synchronize(err)) << err;

    // Two calls on the new thread must add just one cuCtxSetCurrent to the record, and the main
    // thread's later call none.
    std::thread other([] {
        std::string e;
        EXPECT_TRUE(ensure_gpu(e)) << e;
        EXPECT_TRUE(ensure_gpu(e)) << e;
    });
    other.join();
    ASSERT_TRUE(ensure_gpu(err));
}

using gpu_test::GpuProcess;

TEST_F(GpuProcess, BackendOperations) {
    // The process id is written out because /proc/self inside the command would name another
    // process.
    std::string cmd = "env VELTH_GPU_TEST_CHILD=1 FAKE_CUDA_REFUSE=g_scalar FAKE_CUDA_LOG=" +
                      velth_test::sh_quote(path("record")) + " LD_LIBRARY_PATH=" +
                      velth_test::sh_quote(std::string(FAKE_CUDA_DIR) + ":" + FAKE_NVRTC_DIR) +
                      " /proc/" + std::to_string(::getpid()) + "/exe --gtest_filter=BackendInChild.*";
    auto r = velth_test::run_shell(cmd);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // A skipped test also exits with status 0, so the count of passed tests proves that the
    // child's test ran.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    std::string record = read("record");
    EXPECT_EQ(gpu_test::record_lines(record, "cuModuleGetFunction"),
              (std::vector<std::string>{"cuModuleGetFunction g_fill", "cuModuleGetFunction g_missing",
                                        "cuModuleGetFunction g_missing", "cuModuleGetFunction g_scalar"}));
    EXPECT_EQ(gpu_test::record_lines(record, "cuLaunchKernel"),
              (std::vector<std::string>{"cuLaunchKernel g_fill 1,1,1 256,1,1 0 3",
                                        "cuLaunchKernel g_fill 1,1,1 256,1,1 0 3",
                                        "cuLaunchKernel g_scalar 2,3,4 32,1,1 0 3"}));
    // Once at the start, once for the other thread.
    EXPECT_EQ(gpu_test::record_lines(record, "cuCtxSetCurrent").size(), 2u);
}

}  // namespace
