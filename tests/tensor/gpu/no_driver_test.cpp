// In a process whose system has no compute driver (the Windows build under
// Wine here), tensors stay on the CPU and the reason is the first one.
#include <gtest/gtest.h>

#include "support/run_process.h"
#include "tensor/gpu/gpu_context.h"

namespace {

using namespace ovex::userland::velth;

TEST(NoDriver, WindowsBuildFindsNoDriver) {
    if (!velth_test::windows_programs()) GTEST_SKIP() << "a Linux machine may have a driver; the stand-in tests cover it";
    std::string err;
    EXPECT_FALSE(ensure_gpu(err));
    EXPECT_EQ(err, "no GPU for tensors: cuda: no CUDA driver library on this machine");
    EXPECT_FALSE(gpu_alloc(4, err));
    EXPECT_EQ(err, "no GPU for tensors: cuda: no CUDA driver library on this machine");
}

}  // namespace
