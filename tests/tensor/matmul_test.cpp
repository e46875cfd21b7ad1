// Matrix products and linear layers: bit for bit against a plain C chain of
// fmaf (the same bytes on both builds), close to numpy, and the refusals.
#include <cmath>

#include "run_process.h"
#include "tensor/tensor_kernels.h"
#include "tensor_call.h"

using namespace tensor_test;

namespace {

// Copying the bytes is the defined way to read an integer's bits as a float. Tests can then name
// an exact neighbour: 0x3F800001 is the next float above 1.
float from_bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Folds the outputs into one number, a byte at a time with the low byte first, so byte order in
// memory plays no part. It works on bits, so 0 and -0 give different digests. The start value, the
// multiplier and the order of the parts are all baked into the stored digests.
uint64_t digest(const std::vector<std::vector<float>>& parts) {
    uint64_t h = 1469598103934665603ull;
    for (const auto& p : parts)
        for (float f : p) {
            uint32_t b = bits(f);
            for (int i = 0; i < 4; ++i) {
                h ^= (b >> (8 * i)) & 0xFF;
                h *= 1099511628211ull;
            }
        }
    return h;
}

struct Shape {
    int64_t M, K, N;
    uint64_t digest;  // of every output below, as the C reference gives them
};

// Products of both sizes: small ones on the caller, the last three past the
// pool's threshold; K past one block of depth, N past one block of width.
const Shape kShapes[] = {
    {1, 1, 1, 0x814e80954f1cf8e9ull},       {5, 3, 7, 0x42b7196e2ab4064ull},
    {6, 17, 33, 0x35bf8294e262e8adull},     {13, 257, 9, 0xf2bde1215fb6e2dbull},
    {203, 197, 211, 0xf07f1c0563fc1362ull}, {130, 257, 301, 0x63b310e919925300ull},
    {67, 250, 530, 0x5f71496b1fb8aefull},
};

// Every output of one shape: the four product forms, the layer without and
// with GELU, and the gradient without and with the pre-activation.
struct Outputs {
    // The inputs are kept beside the outputs so that the C reference can be fed the same numbers.
    // The order of parts is a contract with that test: four products, the plain layer, GELU's
    // output and pre-activation, then two gradients of three tensors, 4 + 1 + 2 + 6 = 13.
    std::vector<float> a, b, x, w, bias, g;
    std::vector<std::vector<float>> parts;
};

Outputs run_shape(const Shape& s) {
    Outputs o;
    const int64_t M = s.M, K = s.K, N = s.N;
    // The seeds depend on the shape: 5 x 3 x 7 uses 16 for a and 24 for b. Changing a seed or a
    // range changes the stored digests.
    o.a = sample(11 + uint64_t(M), size_t(M * K), -2, 2);
    o.b = sample(17 + uint64_t(N), size_t(K * N), -2, 2);
    o.bias = sample(23, size_t(N), -1, 1);
    o.g = sample(29, size_t(M * N), -1, 1);
    auto take = [&](const Call& c) {
        EXPECT_EQ(c.error, "");
        // A failed call still adds an empty part, so the outputs after it keep their positions and
        // are compared with the right partners.
        o.parts.push_back(c.error.empty() ? data_of(c.value) : std::vector<float>{});
    };
    take(call(bi_tensor_matmul, {T({M, K}, o.a), T({K, N}, o.b)}));
    // The same numbers are read again as K x M with the transpose flag, not rearranged first. This
    // is a different matrix from the one above, but as used it is again M x K, so the result stays
    // M x N.
    take(call(bi_tensor_matmul, {T({K, M}, o.a), T({K, N}, o.b), make_bool(true)}));
    take(call(bi_tensor_matmul,
              {T({M, K}, o.a), T({N, K}, o.b), make_bool(false), make_bool(true)}));
    take(
        call(bi_tensor_matmul, {T({K, M}, o.a), T({N, K}, o.b), make_bool(true), make_bool(true)}));
    Value x = T({M, K}, o.a), w = T({K, N}, o.b), b = T({N}, o.bias);
    take(call(bi_tensor_linear, {x, w, b}));
    Call kept = call(bi_tensor_linear, {x, w, b, S("gelu"), make_bool(true)});
    EXPECT_EQ(kept.error, "");
    const auto& yp = kept.value.as_list();
    o.parts.push_back(data_of(yp.at(0)));
    o.parts.push_back(data_of(yp.at(1)));
    Call plain = call(bi_tensor_linear, {x, w, b, S("gelu")});
    // Checked on the spot and not added to parts, which would shift the positions the other tests
    // rely on.
    expect_same_bits(data_of(plain.value), data_of(yp[0]), "gelu without keep_pre");
    // Without the pre-activation first, then with it; the C reference is run in the same order.
    for (bool with_pre : {false, true}) {
        Call gr = call(bi_tensor_linear_grad, {T({M, N}, o.g), x, w, with_pre ? yp[1] : Value{}});
        EXPECT_EQ(gr.error, "");
        for (const auto& part : gr.value.as_list()) o.parts.push_back(data_of(part));
    }
    return o;
}

}  // namespace

TEST(TensorFma, OwnRoundingMatchesTheInstruction) {
    // The exact sum 1 + 2^-24 + 2^-70 rounds to the tie 1 + 2^-24 in double;
    // rounding that to float again would give 1, the correct answer is the
    // next float up.
    float a = from_bits(0x3F800001), b = -from_bits(0x337FFFFE), c = from_bits(0x3F800001);
    EXPECT_EQ(bits(fused_multiply_add_soft(a, b, c)), 0x3F800001u);
    // The product 1e60 is too large for a float but still finite, so adding minus infinity gives
    // minus infinity. Rounding the product to float first would give infinity minus infinity,
    // which is NaN.
    EXPECT_EQ(bits(fused_multiply_add_soft(1e30f, 1e30f, -INFINITY)), bits(-INFINITY));
    EXPECT_TRUE(std::isnan(fused_multiply_add_soft(INFINITY, 0.0f, 1.0f)));
    // Zeros of opposite sign add up to +0 when rounding to nearest. Two negative zeros, as in the
    // next check, keep the sign.
    EXPECT_EQ(bits(fused_multiply_add_soft(-0.0f, 1.0f, 0.0f)), 0u);
    EXPECT_EQ(bits(fused_multiply_add_soft(-0.0f, 1.0f, -0.0f)), 0x80000000u);
    // The exact result is 3e39 - 3e38 = 2.7e39, above the largest float of about 3.4e38, so it
    // becomes infinity. In the next check 1e-50 lies below half the smallest subnormal and becomes
    // 0.
    EXPECT_EQ(bits(fused_multiply_add_soft(3e38f, 10.0f, -3e38f)), bits(INFINITY));
    EXPECT_EQ(bits(fused_multiply_add_soft(1e-30f, 1e-20f, 0.0f)), bits(0.0f));
    // 2^-150 + 2^-149 is a tie between the two smallest subnormals: even wins.
    EXPECT_EQ(bits(fused_multiply_add_soft(0x1p-75f, 0x1p-75f, 0x1p-149f)), 2u);
    // The fixed cases above run on any machine. From here on the instruction serves as the
    // reference, so without one there is nothing to compare with.
    if (!fma_instructions_in_use()) GTEST_SKIP() << "no fused multiply-add instruction here";
    // Random triples over every exponent, and a set whose products nearly
    // cancel the addend, where a wrong rounding shows most.
    uint64_t s = 0x9E3779B97F4A7C15ull;
    // A xorshift generator with a fixed, nonzero start, so a failing triple turns up again in the
    // next run. A state of zero would stay zero.
    auto next = [&] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    int64_t differ = 0;
    for (int i = 0; i < 2000000; ++i) {
        uint64_t r = next();
        float x = from_bits(uint32_t(r)), y = from_bits(uint32_t(r >> 32));
        uint64_t q = next();
        // Odd rounds take any bit pattern, infinities and NaN included. In even rounds z is the
        // negated product moved by a relative step of at most 2^23 x 2^-40 = 2^-17, so the sum
        // cancels down to its low bits.
        float z = (i & 1) ? from_bits(uint32_t(q))
                          : -(x * y) * (1.0f + float(int32_t(q) >> 8) * 0x1p-40f);
        float want = fused_multiply_add(x, y, z), got = fused_multiply_add_soft(x, y, z);
        // Two NaNs count as equal whatever their bits, since sign and payload carry no numeric
        // result. Everything else must match in each bit, the sign of zero included.
        if (bits(want) != bits(got) && !(std::isnan(want) && std::isnan(got))) {
            // The first five mismatches are printed in full and the rest are counted, which keeps
            // a broken routine from flooding the log.
            if (differ++ < 5)
                ADD_FAILURE() << std::hexfloat << x << " * " << y << " + " << z << ": " << got
                              << ", want " << want;
        }
    }
    EXPECT_EQ(differ, 0);
}

// Runs each shape three ways: as the machine would, with the portable multiply-add, and with three
// pool lanes. The last two are compared with the first part by part, so a failure names the
// output. The digest of the first then stands for all three against the stored value.
TEST(TensorMatmul, SameBytesAsTheFmafChainOnEveryPath) {
    bool print = std::getenv("VELTH_PRINT_DIGESTS") != nullptr;
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.M << " x " << s.K << " x " << s.N);
        Outputs hw = run_shape(s);
        force_portable_fma_for_test(true);
        Outputs sw = run_shape(s);
        // The switch outlives the call, so it is put back before the next run. Otherwise the
        // three-lane run would use the portable path as well and the two changes could not be told
        // apart.
        force_portable_fma_for_test(false);
        set_tensor_pool_lanes_for_test(3);
        Outputs three = run_shape(s);
        set_tensor_pool_lanes_for_test(0);
        ASSERT_EQ(hw.parts.size(), sw.parts.size());
        for (size_t i = 0; i < hw.parts.size(); ++i) {
            expect_same_bits(sw.parts[i], hw.parts[i],
                             "portable path, output " + std::to_string(i));
            expect_same_bits(three.parts[i], hw.parts[i],
                             "three lanes, output " + std::to_string(i));
        }
        uint64_t d = digest(hw.parts);
        // With the variable set, the test prints rows ready to paste into kShapes and skips the
        // digest comparison. The comparisons between the three runs still apply.
        if (print)
            std::printf("{%lld, %lld, %lld, 0x%llxull},\n", (long long)s.M, (long long)s.K,
                        (long long)s.N, (unsigned long long)d);
        else
            EXPECT_EQ(d, s.digest) << std::hex << "digest 0x" << d;
    }
}

TEST(TensorMatmulOracle, CReferenceGivesTheSameBytes) {
    if (velth_test::windows_programs())
        GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("command -v cc");
    Exchange x;
    std::string ref = x.dir + "/reference";
    std::string src = std::string(VELTH_TEST_DATA) + "/tensor/linear_reference.c";
    // Contraction is turned off so that the compiler cannot fuse a separate multiply and add on
    // its own. The reference then rounds where its source says, whatever the machine.
    ASSERT_TRUE(
        velth_test::run_oracle("cc -O2 -ffp-contract=off -o '" + ref + "' '" + src + "' -lm")
            .has_value());
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.M << " x " << s.K << " x " << s.N);
        Outputs o = run_shape(s);
        std::string M = std::to_string(s.M), K = std::to_string(s.K), N = std::to_string(s.N);
        std::string fa = x.put(o.a), fb = x.put(o.b), fbias = x.put(o.bias), fg = x.put(o.g);
        std::vector<std::string> outs;
        // Makes the shell stop at the first command that fails; otherwise the status of the last
        // one would hide it.
        std::string cmd = "set -e";
        // Reserves a new output file, records it and returns it as a quoted argument. The order of
        // these calls fixes the order of outs, which must follow that of parts.
        auto out = [&] {
            outs.push_back(x.name());
            return " '" + outs.back() + "'";
        };
        for (auto [ta, tb] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
            cmd += "; '" + ref + "' mm " + std::to_string(ta) + " " + std::to_string(tb) + " " + M +
                   " " + K + " " + N + " '" + fa + "' '" + fb + "'" + out();
        // The plain layer has no separate pre-activation in parts, so the reference's second
        // output is thrown away.
        cmd += "; '" + ref + "' lin 0 0 " + M + " " + K + " " + N + " '" + fa + "' '" + fb + "' '" +
               fbias + "'" + out() + " /dev/null";
        cmd += "; '" + ref + "' lin 1 1 " + M + " " + K + " " + N + " '" + fa + "' '" + fb + "' '" +
               fbias + "'";
        // Separate statements, because the operands of + may be evaluated in either order and two
        // calls in one expression could swap the files.
        cmd += out();
        cmd += out();
        // The second file of the GELU layer. The gradient below reads it back, so these commands
        // must come after the layer's in the same chain. It is a copy of the name, as outs goes on
        // growing.
        std::string pre = outs.back();
        for (const std::string& p : {std::string("-"), pre}) {
            cmd += "; '" + ref + "' grad " + M + " " + K + " " + N + " '" + fg + "' '" + fa +
                   "' '" + fb + "' '" + p + "'";
            cmd += out();
            cmd += out();
            cmd += out();
        }
        ASSERT_TRUE(velth_test::run_oracle("sh -c \"" + cmd + "\"").has_value()) << cmd;
        ASSERT_EQ(outs.size(), o.parts.size());
        for (size_t i = 0; i < outs.size(); ++i)
            expect_same_bits(o.parts[i], Exchange::get(outs[i]), "output " + std::to_string(i));
    }
}

TEST(TensorMatmulOracle, NumpyFloat32AgreesWithinRounding) {
    if (velth_test::windows_programs())
        GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    REQUIRE_NUMPY();
    // The Python text below repeats 203, 1031 and 97 as literals, so the sizes must be changed in
    // both places.
    const int64_t M = 203, K = 1031, N = 97;
    auto a = sample(5, size_t(M * K), -1, 1), b = sample(6, size_t(K * N), -1, 1);
    Call c = call(bi_tensor_matmul, {T({M, K}, a), T({K, N}, b)});
    ASSERT_EQ(c.error, "");
    Exchange x;
    std::string fa = x.put(a), fb = x.put(b), fc = x.name();
    auto ran = python(
        "import numpy as np\n"
        "a = np.fromfile('" +
        fa +
        "', np.float32).reshape(203, 1031)\n"
        "b = np.fromfile('" +
        fb +
        "', np.float32).reshape(1031, 97)\n"
        "(a @ b).astype(np.float32).tofile('" +
        fc + "')\n");
    ASSERT_TRUE(ran.has_value());
    auto want = Exchange::get(fc);
    ASSERT_EQ(want.size(), data_of(c.value).size());
    double scale = 0, worst = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        scale = std::max(scale, double(std::fabs(want[i])));
        worst = std::max(worst, double(std::fabs(want[i] - data_of(c.value)[i])));
    }
    // numpy may add the products in another order, so equal bits cannot be asked for. Rounding
    // errors in a sum grow roughly with the square root of its length: for K = 1031 the limit is
    // about 3.2e-4 of the largest value.
    EXPECT_LE(worst, 1e-5 * std::sqrt(double(K)) * scale);
}

TEST(TensorMatmul, FlagsAndResultForms) {
    Value a = T({2, 3}, {1, 2, 3, 4, 5, 6});
    // The transpose of a written out, so with the flag set it must give the same product. The
    // first element is 1 x 1 + 2 x 0 + 3 x 1 = 4.
    Value a3x2 = T({3, 2}, {1, 4, 2, 5, 3, 6});
    Value b = T({3, 2}, {1, 0, 0, 1, 1, 1});
    const std::vector<float> want = {4, 5, 10, 11};
    // 0 and "" count as true, nil and false do not.
    EXPECT_EQ(data_of(call(bi_tensor_matmul, {a3x2, b, I(0)}).value), want);
    EXPECT_EQ(data_of(call(bi_tensor_matmul, {a3x2, b, S("")}).value), want);
    EXPECT_EQ(data_of(call(bi_tensor_matmul, {a, b, Value{}, make_bool(false)}).value), want);
    Value w = T({3, 2}, {1, -1, 0, 2, -3, 1});
    // A bias may also be a matrix of one row. The first output is 1 x 1 + 2 x 0 + 3 x -3 + 0.5 =
    // -7.5.
    Value bias = T({1, 2}, {0.5f, -0.5f});
    // Without an activation the value before it is the output itself, so asking to keep it still
    // gives a single tensor, not a list.
    Call none_keep = call(bi_tensor_linear, {a, w, bias, S("none"), make_bool(true)});
    ASSERT_EQ(none_keep.value.tag, ValueTag::Tensor) << none_keep.error;
    EXPECT_EQ(data_of(none_keep.value), (std::vector<float>{-7.5f, 5.5f, -13.5f, 11.5f}));
    Call kept = call(bi_tensor_linear, {a, w, bias, S("gelu"), make_bool(true)});
    ASSERT_EQ(kept.value.tag, ValueTag::List) << kept.error;
    EXPECT_EQ(data_of(kept.value.as_list()[1]), data_of(none_keep.value));
    EXPECT_EQ(data_of(kept.value.as_list()[0])[0], 0.0f);  // GELU of -7.5
    Value g = T({2, 2}, {1, 2, 3, 4});
    // The flag after pre turns off the gradient for x. Its place in the list stays, filled with
    // nil, so the other results keep their positions. The flag after that does the same for w.
    Call no_dx = call(bi_tensor_linear_grad, {g, a, w, Value{}, make_bool(false)});
    ASSERT_EQ(no_dx.value.tag, ValueTag::List) << no_dx.error;
    EXPECT_TRUE(no_dx.value.as_list()[0].is_nil());
    EXPECT_EQ(shape_of(no_dx.value.as_list()[1]), (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(data_of(no_dx.value.as_list()[2]), (std::vector<float>{4, 6}));  // column sums of g
    // The gradient call is not given the bias, so its result is a vector of one number per column,
    // even where the layer took a bias of shape [1, 2].
    EXPECT_EQ(shape_of(no_dx.value.as_list()[2]), (std::vector<int64_t>{2}));
    Call only_db =
        call(bi_tensor_linear_grad, {g, a, w, Value{}, make_bool(false), make_bool(false)});
    EXPECT_TRUE(only_db.value.as_list()[0].is_nil());
    EXPECT_TRUE(only_db.value.as_list()[1].is_nil());
}

TEST(TensorMatmul, RefusalsNameTheShapesAsUsed) {
    Value m23 = T({2, 3}, std::vector<float>(6, 1)), m45 = T({4, 5}, std::vector<float>(20, 1));
    Value m22 = T({2, 2}, std::vector<float>(4, 1)), v3 = T({3}, {1, 2, 3}),
          b5 = T({5}, std::vector<float>(5, 0));
    const std::string dot = " \xC2\xB7 ";
    // Several cases break two rules at once and so pin the order of the checks. "activation name"
    // and "bias count" also have inner sizes 3 and 4 that differ, yet the activation or the bias
    // is what gets reported. "grad pre kind" multiplies [2, 3] by [2, 3], yet the kind of pre is
    // named first. Moving a check in the builtin changes which message appears.
    struct Case {
        const char* label;
        NativeFn fn;
        std::vector<Value> args;
        std::string error;
    } cases[] = {
        {"both flags",
         bi_tensor_matmul,
         {m23, m23, make_bool(true), make_bool(true)},
         "tensor_matmul(): [3, 2]" + dot + "[3, 2]: the inner sizes differ"},
        {"transpose a",
         bi_tensor_matmul,
         {m23, m45, make_bool(true)},
         "tensor_matmul(): [3, 2]" + dot + "[4, 5]: the inner sizes differ"},
        {"plain",
         bi_tensor_matmul,
         {m23, m45},
         "tensor_matmul(): [2, 3]" + dot + "[4, 5]: the inner sizes differ"},
        {"vector",
         bi_tensor_matmul,
         {v3, m23},
         "tensor_matmul() wants a matrix [rows, cols] for a, got shape [3]"},
        {"vector b",
         bi_tensor_matmul,
         {m23, I(1)},
         "tensor_matmul() wants a tensor for b, got a int"},
        {"activation true",
         bi_tensor_linear,
         {m23, m45, b5, make_bool(true)},
         "tensor_linear(): the activation is nil, \"none\" or \"gelu\""},
        {"activation name",
         bi_tensor_linear,
         {m23, m45, b5, S("relu")},
         "tensor_linear(): the activation is nil, \"none\" or \"gelu\""},
        {"bias count",
         bi_tensor_linear,
         {m23, m45, v3},
         "tensor_linear(): the bias has 3 numbers for 5 columns"},
        {"layer sizes",
         bi_tensor_linear,
         {m23, m45, b5},
         "tensor_linear(): [2, 3]" + dot + "[4, 5]: the inner sizes differ"},
        {"layer x",
         bi_tensor_linear,
         {v3, m45, b5},
         "tensor_linear() wants a matrix [rows, cols] for x, got shape [3]"},
        {"grad sizes",
         bi_tensor_linear_grad,
         {m22, m23, m45},
         "tensor_linear_grad(): [2, 3]" + dot + "[4, 5]: the inner sizes differ"},
        {"grad g",
         bi_tensor_linear_grad,
         {m22, m23, T({3, 5}, std::vector<float>(15, 0))},
         "tensor_linear_grad(): g is [2, 2], the output [2, 5]"},
        {"grad pre",
         bi_tensor_linear_grad,
         {m22, m23, T({3, 2}, std::vector<float>(6, 0)), m23},
         "tensor_linear_grad(): pre is [2, 3], g [2, 2]"},
        {"grad pre kind",
         bi_tensor_linear_grad,
         {m22, m23, m23, v3},
         "tensor_linear_grad() wants a matrix [rows, cols] for pre, got shape [3]"},
    };
    // A refusal must return nil along with its message, so no half-made result reaches the caller.
    // The label tells the failing row apart, as the loop goes on after a mismatch.
    for (const auto& c : cases) {
        Call r = call(c.fn, c.args);
        EXPECT_TRUE(r.value.is_nil()) << c.label;
        EXPECT_EQ(r.error, c.error) << c.label;
    }
}
