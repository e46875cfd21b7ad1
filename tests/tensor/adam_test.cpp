// Adam steps against a double-precision numpy port of the update and, where
// it is installed, the reference optimiser of a training framework.
#include <cmath>

#include "tensor_call.h"

using namespace tensor_test;

namespace {

// Only defines run(); a test appends the lines that read files and call it. The arithmetic is in
// double, but m, v and w are each rounded to float32 as soon as they are computed, and w uses the
// rounded m and v. That order matters, because the results are compared bit for bit. t starts at
// 1, which keeps the corrections c1 and c2 from being zero.
const char* kAdamPort = R"(
import sys
import numpy as np
F, D = np.float32, np.float64
def run(w, gs, lr, b1, b2, eps, wd):
    m = np.zeros_like(w); v = np.zeros_like(w)
    for t, g in enumerate(gs, 1):
        c1 = 1 - b1 ** t; c2 = 1 - b2 ** t
        x = g.astype(D)
        m = ((1 - b1) * x + m.astype(D) * b1).astype(F)
        v = ((1 - b2) * x * x + v.astype(D) * b2).astype(F)
        wd64 = w.astype(D)
        w = (wd64 - ((m.astype(D) / c1) / (np.sqrt(v.astype(D) / c2) + eps) + wd64 * wd) * lr).astype(F)
    return w, m, v
)";

}  // namespace

TEST(TensorAdamOracle, HundredStepsMatchADoublePortBitForBit) {
    REQUIRE_NUMPY();
    // Past the pool's threshold, so the pieces run on several threads.
    const size_t n = 600000;
    const int steps = 100;
    std::vector<float> w0 = sample(31, n, -1, 1);
    Exchange x;
    std::string fw = x.put(w0);
    std::vector<std::vector<float>> grads;
    std::string gfiles;
    for (int s = 0; s < steps; ++s) {
        // Each step has its own seed, so the gradients differ from step to step but are the same
        // in every run.
        grads.push_back(sample(100 + uint64_t(s), n, -0.5, 0.5));
        gfiles += x.put(grads.back()) + " ";
    }
    // The same three tensors go into every call: the step updates them in place, and the moments
    // must carry over from one step to the next.
    Value w = T({600, 1000}, w0), m = T({600, 1000}, std::vector<float>(n)), v = T({600, 1000}, std::vector<float>(n));
    for (int s = 0; s < steps; ++s) {
        // The nil takes the default for the second decay rate; the Python side below passes the
        // matching 0.999 by hand.
        Call c = call(bi_tensor_adam, {w, T({600, 1000}, grads[size_t(s)]), m, v, I(s + 1), R(0.003), R(0.85),
                                       Value{}, R(1e-7), R(0.01)});
        ASSERT_EQ(c.error, "");
        ASSERT_EQ(c.value.object, w.object) << "returns w itself";
    }
    // Only names are reserved here; the script writes the files.
    std::string fo = x.name(), fm = x.name(), fv = x.name();
    // The file names travel over standard input in a fixed order: start weights, three outputs,
    // then the gradients in step order, from args[4] on.
    auto ran = python(std::string(kAdamPort) + R"(
args = sys.stdin.read().split()
w = np.fromfile(args[0], dtype=F)
gs = [np.fromfile(p, dtype=F) for p in args[4:]]
w, m, v = run(w, gs, 0.003, 0.85, 0.999, 1e-7, 0.01)
w.tofile(args[1]); m.tofile(args[2]); v.tofile(args[3])
)", fw + " " + fo + " " + fm + " " + fv + " " + gfiles);
    ASSERT_TRUE(ran);
    expect_same_bits(data_of(w), Exchange::get(fo), "w");
    expect_same_bits(data_of(m), Exchange::get(fm), "m");
    expect_same_bits(data_of(v), Exchange::get(fv), "v");
}

TEST(TensorAdamOracle, AgreesWithTheFrameworkOptimiser) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import torch'");
    const size_t n = 4096;
    std::vector<float> w0 = sample(41, n, -1, 1);
    Exchange x;
    std::string fw = x.put(w0), gfiles;
    Value w = T({int64_t(n)}, w0), m = T({int64_t(n)}, std::vector<float>(n)), v = T({int64_t(n)}, std::vector<float>(n));
    for (int s = 0; s < 100; ++s) {
        auto g = sample(200 + uint64_t(s), n, -0.5, 0.5);
        gfiles += x.put(g) + " ";
        ASSERT_EQ(call(bi_tensor_adam, {w, T({int64_t(n)}, g), m, v, I(s + 1), R(0.01), R(0.9), R(0.999), R(1e-8),
                                         R(0.05)}).error, "");
    }
    // The decoupled decay here is scaled by lr, as the framework's AdamW
    // does: w -= lr * decay * w beside the moment step.
    auto ran = python(R"(
import sys
import numpy as np
import torch
args = sys.stdin.read().split()
w = torch.tensor(np.fromfile(args[0], dtype=np.float32), requires_grad=True)
opt = torch.optim.AdamW([w], lr=0.01, betas=(0.9, 0.999), eps=1e-8, weight_decay=0.05)
for p in args[2:]:
    opt.zero_grad()
    w.grad = torch.tensor(np.fromfile(p, dtype=np.float32))
    opt.step()
w.detach().numpy().astype(np.float32).tofile(args[1])
)", fw + " " + x.name() + " " + gfiles);
    ASSERT_TRUE(ran);
    // The output name was made inside the python() call, so it is rebuilt from the last number
    // handed out. Taking another name from x in between would break this.
    std::vector<float> want = Exchange::get(x.dir + "/" + std::to_string(x.next - 1) + ".f32");
    // Must hold before the loop, which indexes want up to n.
    ASSERT_EQ(want.size(), n);
    // The tolerance is absolute for weights up to 1 and relative above that.
    for (size_t i = 0; i < n; ++i)
        ASSERT_NEAR(data_of(w)[i], want[i], 1e-5 * std::max(1.0f, std::fabs(want[i]))) << i;
}

TEST(TensorAdam, StepsDefaultsAndRefusals) {
    // First step from zero moments: each weight moves by about lr against
    // the sign of its gradient.
    Value w = T({3}, {1, 1, 1}), m = T({3}, {0, 0, 0}), v = T({3}, {0, 0, 0});
    // At step 1 the corrections cancel the decay rates: m / c1 is g and the root of v / c2 is |g|.
    // The move is therefore lr * g / |g|, giving 0.9 for gradient 0.5 and 1.1 for -2.
    ASSERT_EQ(call(bi_tensor_adam, {w, T({3}, {0.5f, -2, 1e-3f}), m, v, I(1), R(0.1)}).error, "");
    EXPECT_NEAR(data_of(w)[0], 0.9, 1e-6);
    EXPECT_NEAR(data_of(w)[1], 1.1, 1e-6);
    // The looser bound leaves room for eps, which weighs more beside a gradient this small.
    EXPECT_NEAR(data_of(w)[2], 0.9, 1e-4);
    EXPECT_NEAR(data_of(m)[0], 0.05, 1e-7) << "m = (1 - 0.9) g";

    // Decay alone: 0.1 with lr 0.01 shrinks w by 0.999; nil and a string take
    // their defaults.
    Value w2 = T({1}, {2}), z = T({1}, {0});
    // With zero gradient and moments only the decay is left: 2 - 2 * 0.1 * 0.01 = 1.998.
    ASSERT_EQ(call(bi_tensor_adam, {w2, z, T({1}, {0}), T({1}, {0}), I(1), R(0.01), Value{}, S("x"), Value{}, R(0.1)})
                  .error, "");
    EXPECT_FLOAT_EQ(data_of(w2)[0], 2 * 0.999f);

    struct Case {
        std::vector<Value> args;
        std::string error;
    };
    // Builds new tensors for every use, so no case can see values changed by another.
    auto t3 = [] { return T({3}, {1, 2, 3}); };
    const std::vector<Case> cases = {
        {{I(1), t3(), t3(), t3(), I(1), R(0.1)}, "tensor_adam() wants a tensor for w, got a int"},
        {{t3(), t3(), S("m"), t3(), I(1), R(0.1)}, "tensor_adam() wants a tensor for m, got a string"},
        {{t3(), T({1, 3}, {1, 2, 3}), t3(), t3(), I(1), R(0.1)}, "tensor_adam(): w, g, m and v must have the same shape"},
        {{t3(), t3(), t3(), t3(), I(0), R(0.1)}, "tensor_adam(): step is a whole number from 1"},
        {{t3(), t3(), t3(), t3(), I(-3), R(0.1)}, "tensor_adam(): step is a whole number from 1"},
        {{t3(), t3(), t3(), t3(), R(1.0), R(0.1)}, "tensor_adam(): step is a whole number from 1"},
        {{t3(), t3(), t3(), t3(), I(1), S("lr")}, "tensor_adam() wants a number for lr, got a string"},
    };
    for (const auto& c : cases) {
        std::vector<Value> args = c.args;
        // In the first case args[0] is an int, so the copy is taken from the next argument just to
        // have a tensor; the comparison below then leaves that case out.
        std::vector<float> before = data_of(args[0].tag == ValueTag::Tensor ? args[0] : args[1]);
        // The real 1.0 is refused as a step although its value is whole: the kind counts, not only
        // the number.
        Call r = call(bi_tensor_adam, args);
        EXPECT_EQ(r.error, c.error);
        if (args[0].tag == ValueTag::Tensor) {
            EXPECT_EQ(data_of(args[0]), before) << "nothing changes: " << c.error;
        }
    }
}
