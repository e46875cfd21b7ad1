// Element-wise functions: each output value from the input value at the same
// place, large inputs split over the tensor pool.
#include <cmath>
#include <cstring>

#include "tensor/tensor_builtins.h"

namespace ovex::userland::velth {

namespace {

// Computes one output float from each input float and keeps the shape. unary does the shared work:
// it checks the argument, makes the output buffer and lets parallel_elements hand out index
// ranges, while a builtin supplies only the scalar function. The input is only read and an output
// place depends on its own index alone, so ranges can run in any order. The two-argument form of
// tensor_gelu_grad has its own loop because it reads a second tensor.
constexpr float kGeluA = 0.044715f;
constexpr float kGeluS = 0.7978846f;  // sqrt(2 / pi)
constexpr float kGeluA3 = 0.13414499f;  // 3 * kGeluA, as a float

// tanh(sqrt(2/pi) (x + a x^3)) through expf, which saturates cleanly to +-1.
inline float gelu_tanh(float x) {
    float u = (((x * kGeluA) * x) * x + x) * kGeluS;
    // Uses tanh(u) = 1 - 2 / (exp(2u) + 1). If exp overflows to infinity the fraction is 0 and the
    // result 1; if it underflows to 0 the result is -1. The form (e - 1) / (e + 1) would give NaN
    // on overflow.
    float e = std::exp(u + u);
    return 1.0f - 2.0f / (e + 1.0f);
}

// f may be called from several threads at once, so it must not change shared state.
template <class F>
Value unary(std::vector<Value>& args, std::string& err, const char* name, F f) {
    if (!want_flat_tensor_arg(args[0], err, name, "its argument")) return Value{};
    const TensorObj& t = *tensor_of(args[0]);
    size_t n = t.data.size();
    std::vector<float> out = tensor_buffer(n);
    const float* in = t.data.data();
    float* o = out.data();
    parallel_elements(n, [&](uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i) o[i] = f(in[i]);
    });
    return tensor_value(std::vector<int64_t>(t.shape), std::move(out));
}

}  // namespace

float gelu_scalar(float x) {
    float t = gelu_tanh(x);
    // Half of x times 1 + tanh: close to x for large positive x, close to 0 for large negative x,
    // and 0 at 0.
    return (t + 1.0f) * (x * 0.5f);
}

float gelu_grad_scalar(float x) {
    float t = gelu_tanh(x);
    // Product rule on gelu_scalar: the first term carries the slope of tanh, 1 - t * t, times the
    // slope of its inner polynomial; the second is the factor left when x / 2 is differentiated.
    // At x = 0, t is 0 and the result 0.5.
    return (1.0f - t * t) * (x * 0.5f) * ((x * kGeluA3 * x + 1.0f) * kGeluS) + (t + 1.0f) * 0.5f;
}

float sigmoid_scalar(float x) {
    // The two branches are equal in exact arithmetic. Choosing by sign keeps the argument of exp
    // at or below 0; at x = 200 the second form would divide infinity by infinity.
    if (x >= 0) return 1.0f / (std::exp(-x) + 1.0f);
    float e = std::exp(x);
    return e / (e + 1.0f);
}

Value bi_tensor_abs(Vm&, std::vector<Value>& args, std::string& err) {
    return unary(args, err, "tensor_abs", [](float x) {
        uint32_t b;
        std::memcpy(&b, &x, 4);
        // Clears only the sign bit, so -0.0 becomes 0.0 and a NaN stays NaN. memcpy reads the bits
        // without breaking the aliasing rules.
        b &= 0x7FFFFFFFu;
        std::memcpy(&x, &b, 4);
        return x;
    });
}

Value bi_tensor_exp(Vm&, std::vector<Value>& args, std::string& err) {
    return unary(args, err, "tensor_exp", [](float x) { return std::exp(x); });
}

Value bi_tensor_log(Vm&, std::vector<Value>& args, std::string& err) {
    return unary(args, err, "tensor_log", [](float x) { return std::log(x); });
}

Value bi_tensor_tanh(Vm&, std::vector<Value>& args, std::string& err) {
    return unary(args, err, "tensor_tanh", [](float x) { return std::tanh(x); });
}

Value bi_tensor_sigmoid(Vm&, std::vector<Value>& args, std::string& err) {
    return unary(args, err, "tensor_sigmoid", &sigmoid_scalar);
}

Value bi_tensor_relu(Vm&, std::vector<Value>& args, std::string& err) {
    // A NaN fails the comparison and becomes 0.
    return unary(args, err, "tensor_relu", [](float x) { return x > 0 ? x : 0.0f; });
}

Value bi_tensor_step(Vm&, std::vector<Value>& args, std::string& err) {
    // Gives 0 at x = 0, which makes it the slope of tensor_relu with the value 0 chosen at the
    // corner.
    return unary(args, err, "tensor_step", [](float x) { return x > 0 ? 1.0f : 0.0f; });
}

Value bi_tensor_gelu(Vm&, std::vector<Value>& args, std::string& err) {
    return unary(args, err, "tensor_gelu", &gelu_scalar);
}

Value bi_tensor_sqrt(Vm&, std::vector<Value>& args, std::string& err) {
    return unary(args, err, "tensor_sqrt", [](float x) { return std::sqrt(x); });
}

Value bi_tensor_pow(Vm&, std::vector<Value>& args, std::string& err) {
    // The power is checked before the tensor, so with both wrong the message is about the power.
    if (!want_number_for(args[1], err, "tensor_pow", "the power")) return Value{};
    float p = float(number_of(args[1]));
    return unary(args, err, "tensor_pow", [p](float x) { return std::pow(x, p); });
}

Value bi_tensor_gelu_grad(Vm&, std::vector<Value>& args, std::string& err) {
    // With x alone the plain slope is returned. With g the slope is multiplied by g in the same
    // pass, as the chain rule asks, with no tensor in between.
    if (args.size() < 2) return unary(args, err, "tensor_gelu_grad", &gelu_grad_scalar);
    if (!want_flat_tensor_arg(args[0], err, "tensor_gelu_grad", "x")) return Value{};
    if (!want_flat_tensor_arg(args[1], err, "tensor_gelu_grad", "g")) return Value{};
    const TensorObj& x = *tensor_of(args[0]);
    const TensorObj& g = *tensor_of(args[1]);
    // Equal shapes are required, not just equal counts; the loop uses one index for both inputs.
    if (x.shape != g.shape) {
        err = "tensor_gelu_grad(): x is " + shape_text(x.shape) + ", g is " + shape_text(g.shape);
        return Value{};
    }
    size_t n = x.data.size();
    std::vector<float> out = tensor_buffer(n);
    const float* xd = x.data.data();
    const float* gd = g.data.data();
    float* o = out.data();
    parallel_elements(
        n, [&](uint64_t b, uint64_t e) {
            for (uint64_t i = b; i < e; ++i) o[i] = gelu_grad_scalar(xd[i]) * gd[i];
        },
        32 * uint64_t(n));
    return tensor_value(std::vector<int64_t>(x.shape), std::move(out));
}

}  // namespace ovex::userland::velth
