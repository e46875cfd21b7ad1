// Gradients of the layers, the losses and attention against float64
// autograd and against central differences of a float64 numpy forward.
#include <cmath>
#include <map>

#include "run_process.h"
#include "tensor_call.h"

using namespace tensor_test;

namespace {

// One tensor handed to both sides. The name becomes the file name and the JSON key, so it must be
// unique within a case and match what the reference script reads. The product of the shape must
// equal the number of values.
struct Input {
    std::string name;
    std::vector<int64_t> shape;
    std::vector<float> data;
};

// Runs the reference on `inputs` and compares each named gradient.
void expect_gradients(const std::string& label, const std::string& params,
                      const std::vector<Input>& inputs,
                      const std::map<std::string, std::vector<float>>& ours) {
    SCOPED_TRACE(label);
    Exchange x;
    // The case name is the label up to its first space, so "qkv lens" and "qkv packed" both select
    // "qkv". With no space find() gives npos and substr() takes the whole label.
    std::string json = "{\"case\": \"" + label.substr(0, label.find(' ')) +
                       "\", \"params\": " + params + ", \"inputs\": {";
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Input& in = inputs[i];
        // The values go out as raw 4-byte floats. The stream is a temporary, closed at the end of
        // the statement, so the file is complete before the reference starts.
        std::ofstream(x.dir + "/" + in.name + ".f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(in.data.data()),
                   std::streamsize(4 * in.data.size()));
        // Shapes have one or two sizes here: {13, 11} is written as [13, 11] and {11} as [11].
        json += (i ? ", \"" : "\"") + in.name + "\": [" + std::to_string(in.shape[0]) +
                (in.shape.size() > 1 ? ", " + std::to_string(in.shape[1]) : "") + "]";
    }
    json += "}, \"wrt\": [";
    bool first = true;
    for (const auto& [name, g] : ours) {
        json += (first ? "\"" : ", \"") + name + "\"";
        first = false;
    }
    json += "]}";
    std::ofstream(x.dir + "/case.json") << json;
    std::string script = std::string(VELTH_TEST_DATA) + "/tensor/grad_reference.py";
    // A failed assertion leaves this helper but not the calling test, which is why the tests call
    // it last.
    ASSERT_TRUE(
        velth_test::run_oracle("/usr/bin/python3 '" + script + "' '" + x.dir + "'").has_value())
        << json;
    for (const auto& [name, got] : ours) {
        auto want = Exchange::get(x.dir + "/grad_" + name + ".f32");
        auto fd = Exchange::get(x.dir + "/fd_" + name + ".f32");
        ASSERT_EQ(want.size(), got.size()) << name;
        double scale = 0, worst = 0, worst_fd = 0;
        int sampled = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            // Both limits are relative to the largest reference gradient, so small elements are
            // not held to their own size: with a scale of 2 a gap of 0.002 passes.
            scale = std::max(scale, double(std::fabs(want[i])));
            worst = std::max(worst, double(std::fabs(got[i] - want[i])));
            // NaN marks an element for which the reference took no central difference. Autograd
            // covers the full tensor, the differences a sample of it.
            if (!std::isnan(fd[i])) {
                ++sampled;
                worst_fd = std::max(worst_fd, double(std::fabs(got[i] - fd[i])));
            }
        }
        // An all-zero reference would match an all-zero result and prove nothing, so the case must
        // have a gradient to compare. The sampled count below guards the differences in the same
        // way.
        EXPECT_GT(scale, 0) << name;
        EXPECT_LE(worst, 1e-3 * scale) << name << " against autograd";
        EXPECT_GT(sampled, 0) << name;
        EXPECT_LE(worst_fd, 1e-3 * scale) << name << " against central differences";
    }
}

// Takes result i of a call that returns a list. A builtin that returns a single tensor gives that
// tensor, whatever i is.
std::vector<float> output(const Call& c, size_t i) {
    EXPECT_EQ(c.error, "");
    return c.value.tag == ValueTag::List ? data_of(c.value.as_list().at(i)) : data_of(c.value);
}

}  // namespace

class TensorGradientsOracle : public testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp() keeps the test body from running. The platform is asked first, before
        // a Linux path is tried.
        if (velth_test::windows_programs())
            GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
        VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import numpy, torch'");
    }
};

TEST_F(TensorGradientsOracle, LinearWithGelu) {
    // The count given to sample() is the product of the shape, 7 x 13 = 91, and the seeds differ
    // so that no two tensors repeat each other.
    Input x{"x", {7, 13}, sample(1, 91, -2, 2)}, w{"w", {13, 11}, sample(2, 143, -0.5, 0.5)},
        b{"b", {11}, sample(3, 11, -1, 1)}, g{"g", {7, 11}, sample(4, 77, -1, 1)};
    Call f = call(bi_tensor_linear,
                  {T(x.shape, x.data), T(w.shape, w.data), T(b.shape, b.data), S("gelu"), I(1)});
    // Element 1 is the value before GELU. The gradient needs it to pass g back through the
    // activation; without it g is taken as the gradient of the plain product.
    Value pre = f.value.as_list().at(1);
    Call gr = call(bi_tensor_linear_grad,
                   {T(g.shape, g.data), T(x.shape, x.data), T(w.shape, w.data), pre});
    expect_gradients("linear", "{}", {x, w, b, g},
                     {{"x", output(gr, 0)}, {"w", output(gr, 1)}, {"b", output(gr, 2)}});
}

TEST_F(TensorGradientsOracle, LayerNorm) {
    Input x{"x", {9, 16}, sample(5, 144, -3, 5)}, gain{"gain", {16}, sample(6, 16, 0.5, 1.5)},
        bias{"bias", {16}, sample(7, 16, -1, 1)}, dy{"dy", {9, 16}, sample(8, 144, -1, 1)};
    Call f = call(bi_tensor_layernorm,
                  {T(x.shape, x.data), T(gain.shape, gain.data), T(bias.shape, bias.data)});
    const auto& r = f.value.as_list();
    Call gr = call(bi_tensor_layernorm_grad, {T(dy.shape, dy.data), T(x.shape, x.data),
                                              T(gain.shape, gain.data), r.at(1), r.at(2)});
    expect_gradients("layernorm", "{}", {x, gain, bias, dy},
                     {{"x", output(gr, 0)}, {"gain", output(gr, 1)}, {"bias", output(gr, 2)}});
}

TEST_F(TensorGradientsOracle, CrossEntropy) {
    Input z{"logits", {6, 10}, sample(9, 60, -4, 4)};
    // One class for each of the 6 rows, with the first class 0, the last class 9 and a repeat. The
    // JSON below spells out the same list and has to change with it.
    Value targets = L({I(3), I(0), I(9), I(9), I(5), I(1)});
    Call f = call(bi_tensor_cross_entropy, {T(z.shape, z.data), targets});
    Call gr = call(bi_tensor_cross_entropy_grad, {f.value.as_list().at(1), targets, I(1)});
    expect_gradients("cross_entropy", "{\"targets\": [3, 0, 9, 9, 5, 1]}", {z},
                     {{"logits", output(gr, 0)}});
}

TEST_F(TensorGradientsOracle, CausalAttention) {
    // The 10 rows are B x T = 2 x 5, so the row count, the call's arguments and the JSON must
    // agree.
    Input q{"q", {10, 8}, sample(10, 80, -1.5, 1.5)}, k{"k", {10, 8}, sample(11, 80, -1.5, 1.5)},
        v{"v", {10, 8}, sample(12, 80, -1, 1)}, dout{"dout", {10, 8}, sample(13, 80, -1, 1)};
    Value Q = T(q.shape, q.data), K = T(k.shape, k.data), V = T(v.shape, v.data);
    Call f = call(bi_tensor_attention, {Q, K, V, I(2), I(5), make_bool(true)});
    Call gr = call(bi_tensor_attention_grad,
                   {T(dout.shape, dout.data), Q, K, V, f.value.as_list().at(1), I(2), I(5)});
    expect_gradients("attention causal",
                     "{\"B\": 2, \"T\": 5, \"N\": 5, \"H\": 2, \"causal\": true}", {q, k, v, dout},
                     {{"q", output(gr, 0)}, {"k", output(gr, 1)}, {"v", output(gr, 2)}});
}

TEST_F(TensorGradientsOracle, LengthsThroughLogSumExp) {
    Input qkv{"qkv", {10, 24}, sample(14, 240, -1.5, 1.5)},
        dout{"dout", {10, 8}, sample(15, 80, -1, 1)};
    // The packed tensor is 24 wide, three times the 8 columns of dout. The lengths leave the first
    // sequence 3 of its 5 rows and the second all 5, so a masked and a full sequence are both met.
    Value P = T(qkv.shape, qkv.data), lens = L({I(3), I(5)});
    Call f = call(bi_tensor_attention_qkv_lse, {P, I(2), I(5), make_bool(false), lens});
    Call gr = call(
        bi_tensor_attention_qkv_lse_grad,
        {T(dout.shape, dout.data), P, f.value.as_list().at(1), I(2), I(5), make_bool(false), lens});
    expect_gradients(
        "qkv lens", "{\"B\": 2, \"T\": 5, \"N\": 5, \"H\": 2, \"causal\": false, \"lens\": [3, 5]}",
        {qkv, dout}, {{"qkv", output(gr, 0)}});
}

TEST_F(TensorGradientsOracle, PackedCausalAttention) {
    // Sizes of 3 and 4, unlike the 2 and 5 above, give 3 x 4 = 12 rows, and the width is 3 x 12 =
    // 36.
    Input qkv{"qkv", {12, 36}, sample(16, 432, -1.5, 1.5)},
        dout{"dout", {12, 12}, sample(17, 144, -1, 1)};
    Value P = T(qkv.shape, qkv.data);
    Call f = call(bi_tensor_attention_qkv, {P, I(3), I(4), make_bool(true)});
    Call gr = call(bi_tensor_attention_qkv_grad,
                   {T(dout.shape, dout.data), P, f.value.as_list().at(1), I(3), I(4)});
    expect_gradients("qkv packed", "{\"B\": 3, \"T\": 4, \"N\": 4, \"H\": 3, \"causal\": true}",
                     {qkv, dout}, {{"qkv", output(gr, 0)}});
}

TEST_F(TensorGradientsOracle, CrossAttentionWithLengths) {
    // The two sides differ in length: q has 2 x 3 = 6 rows, k and v have 2 x 4 = 8. The lengths
    // [2, 4] count rows of k and v, so they may reach 4, past the 3 of q.
    Input q{"q", {6, 8}, sample(18, 48, -1.5, 1.5)}, k{"k", {8, 8}, sample(19, 64, -1.5, 1.5)},
        v{"v", {8, 8}, sample(20, 64, -1, 1)}, dout{"dout", {6, 8}, sample(21, 48, -1, 1)};
    Value Q = T(q.shape, q.data), K = T(k.shape, k.data), V = T(v.shape, v.data);
    Call f = call(bi_tensor_cross_attention, {Q, K, V, I(2), I(3), I(4), L({I(2), I(4)})});
    Call gr = call(bi_tensor_cross_attention_grad,
                   {T(dout.shape, dout.data), Q, K, V, f.value.as_list().at(1), I(2), I(3), I(4)});
    expect_gradients(
        "cross", "{\"B\": 2, \"T\": 3, \"N\": 4, \"H\": 2, \"causal\": false, \"lens\": [2, 4]}",
        {q, k, v, dout}, {{"q", output(gr, 0)}, {"k", output(gr, 1)}, {"v", output(gr, 2)}});
}
