// One Adam step with bias correction and decoupled weight decay, in double
// on float storage, updating the weights and both moments in place.
#include <cmath>

#include "tensor/tensor_builtins.h"

namespace ovex::userland::velth {

namespace {

double optional_number(const std::vector<Value>& args, size_t i, double fallback) {
    // Anything but a number (nil, for one) keeps the default, so a script
    // can skip an argument.
    return i < args.size() && args[i].is_number() ? number_of(args[i]) : fallback;
}

}  // namespace

Value bi_tensor_adam(Vm&, std::vector<Value>& args, std::string& err) {
    static const char* const names[] = {"w", "g", "m", "v"};
    for (size_t i = 0; i < 4; ++i)
        if (!want_flat_tensor_arg(args[i], err, "tensor_adam", names[i])) return Value{};
    TensorObj& w = *tensor_of(args[0]);
    const TensorObj& g = *tensor_of(args[1]);
    TensorObj& m = *tensor_of(args[2]);
    TensorObj& v = *tensor_of(args[3]);
    if (g.shape != w.shape || m.shape != w.shape || v.shape != w.shape) {
        err = "tensor_adam(): w, g, m and v must have the same shape";
        return Value{};
    }
    // A step of 0 would make beta1^0 equal 1 and so c1 zero, and the update divides by c1 and c2.
    if (args[4].tag != ValueTag::Int || args[4].payload.i < 1) {
        err = "tensor_adam(): step is a whole number from 1";
        return Value{};
    }
    if (!want_number_for(args[5], err, "tensor_adam", "lr")) return Value{};
    const double step = double(args[4].payload.i);
    const double lr = number_of(args[5]);
    const double beta1 = optional_number(args, 6, 0.9);
    const double beta2 = optional_number(args, 7, 0.999);
    const double eps = optional_number(args, 8, 1e-8);
    const double decay = optional_number(args, 9, 0.0);
    // These undo the pull of moments that start at zero. At step 1 with beta1 0.9, c1 is 0.1 and
    // the first moment is 0.1 * g, so the quotient gives g back.
    const double c1 = 1 - std::pow(beta1, step);
    const double c2 = 1 - std::pow(beta2, step);
    float* wd = w.data.data();
    const float* gd = g.data.data();
    float* md = m.data.data();
    float* vd = v.data.data();
    const uint64_t n = w.data.size();
    // An element reads and writes its own index alone, so the ranges may run in any order. The
    // work of 8 * n reaches the 1 << 22 threshold at 524288 elements.
    parallel_elements(
        n,
        [&](uint64_t b, uint64_t e) {
            for (uint64_t i = b; i < e; ++i) {
                double x = gd[i];
                md[i] = float((1 - beta1) * x + double(md[i]) * beta1);
                vd[i] = float((1 - beta2) * x * x + double(vd[i]) * beta2);
                double wi = wd[i];
                // The moments are read back after rounding to float. Decay multiplies the old
                // weight outside the quotient, so it never enters the moments: weight 1, decay
                // 0.01 and lr 0.1 take off 0.001.
                wd[i] = float(wi - ((double(md[i]) / c1) / (std::sqrt(double(vd[i]) / c2) + eps) + wi * decay) * lr);
            }
        },
        8 * n);
    // The caller gets its own w back, already updated, not a new tensor.
    return args[0];
}

}  // namespace ovex::userland::velth
