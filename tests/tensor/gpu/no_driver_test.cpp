// In a process whose system has no compute driver (the Windows build under
// Wine here), tensors stay on the CPU and the reason is the first one.
#include <gtest/gtest.h>

#include "support/run_process.h"
#include "core/vm/vm.h"
#include "tensor/gpu/gpu_context.h"
#include "tensor/tensor_builtins.h"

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

// Without a driver every call stays on the CPU, and a card version reached
// anyway says why it cannot run.
TEST(NoDriver, CallsStayOnTheCpu) {
    if (!velth_test::windows_programs()) GTEST_SKIP() << "a Linux machine may have a driver; the stand-in tests cover it";
    Vm vm;
    std::string err;
    std::vector<Value> shape{make_list({make_int(2), make_int(3)})};
    Value z = dispatch_tensor_builtin("tensor_zeros", bi_tensor_zeros, vm, shape, err);
    ASSERT_EQ(err, "");
    ASSERT_NE(tensor_of(z), nullptr);
    EXPECT_EQ(tensor_of(z)->gpu, nullptr);
    std::vector<Value> one{z};
    Value e = dispatch_tensor_builtin("tensor_exp", bi_tensor_exp, vm, one, err);
    EXPECT_EQ(tensor_of(e)->data, std::vector<float>(6, 1.0f));
    Value sum;
    EXPECT_TRUE(tensor_arith('+', z, e, sum, err));
    EXPECT_EQ(tensor_of(sum)->gpu, nullptr);
    EXPECT_EQ(gpu_override("tensor_zeros")(vm, shape, err).tag, ValueTag::Nil);
    EXPECT_EQ(err, "no GPU for tensors: cuda: no CUDA driver library on this machine");
}

}  // namespace
