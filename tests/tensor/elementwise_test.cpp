// Element-wise functions against their formulas evaluated with the C
// library's own single-precision functions, over special values and an input
// large enough to run on the pool.
#include <cmath>

#include "tensor_call.h"

using namespace tensor_test;

namespace {

// The values sit around the limits of expf: 88.7 still gives a finite float and 89 overflows,
// while -87 gives a normal float and -104 rounds to zero. 1e-45f is the smallest subnormal.
std::vector<float> specials() {
    return {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 1e-30f, -1e-30f, 1e-45f, 88.7f, 89.0f, -87.0f, -104.0f,
            1000.0f, -1000.0f, 10.0f, -10.0f, 3.4e38f, -3.4e38f, INFINITY, -INFINITY, NAN, 2.0f, 1e-8f};
}

// Runs fn on a one-dimensional tensor. EXPECT_EQ does not stop the test, so after an error the
// caller still gets the value that came with it.
Value run1(NativeFn fn, const std::vector<float>& in) {
    Call c = call(fn, {T({int64_t(in.size())}, in)});
    EXPECT_EQ(c.error, "");
    return c.value;
}

}  // namespace

TEST(TensorElementwiseOracle, MatchTheFormulasThroughTheCLibrary) {
    REQUIRE_NUMPY();
    std::vector<float> in = specials();
    // Five million values drawn from twenty thousand, so the reference
    // calls the C library once per distinct value and still checks them all.
    std::vector<float> pool = sample(11, 20000, -12, 12);
    // 7919 shares no factor with 20000, so the index visits every pool entry once in a scattered
    // order before it repeats, 250 times in all.
    for (size_t i = 0; i < 5000000; ++i) in.push_back(pool[(i * 7919) % pool.size()]);
    Exchange x;
    std::string fin = x.put(in);
    struct Fn {
        const char* name;
        NativeFn fn;
        std::string out;
    };
    std::vector<Fn> fns = {{"exp", bi_tensor_exp, ""},        {"log", bi_tensor_log, ""},
                           {"tanh", bi_tensor_tanh, ""},      {"sigmoid", bi_tensor_sigmoid, ""},
                           {"gelu", bi_tensor_gelu, ""},      {"gelu_grad", bi_tensor_gelu_grad, ""},
                           {"sqrt", bi_tensor_sqrt, ""},      {"abs", bi_tensor_abs, ""},
                           {"relu", bi_tensor_relu, ""},      {"step", bi_tensor_step, ""},
                           {"pow", bi_tensor_pow, ""}};
    std::string manifest;
    // Each line gives the script a function name, the input file and the output file. The input is
    // the same for all, so the script finds its distinct values once and reuses them.
    for (auto& f : fns) {
        f.out = x.name();
        manifest += std::string(f.name) + " " + fin + " " + f.out + "\n";
    }
    // ctypes assumes int results unless told otherwise, hence the restype lines. Constants are
    // wrapped in F so that each step rounds to float32, and the order of operations matters
    // because the results are compared by bits. sigmoid uses e / (e + 1) only below zero, where e
    // stays at most 1; for large positive x that form would be infinity over infinity.
    auto ran = python(R"(
import sys, ctypes, ctypes.util
import numpy as np
np.seterr(all='ignore')
libm = ctypes.CDLL(ctypes.util.find_library('m'))
for n in ('expf', 'logf', 'tanhf'):
    getattr(libm, n).restype = ctypes.c_float
    getattr(libm, n).argtypes = [ctypes.c_float]
libm.powf.restype = ctypes.c_float
libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]
F = np.float32
vexp = np.frompyfunc(lambda v: F(libm.expf(v)), 1, 1)
def call(fn, a):
    return np.array(fn(a), dtype=np.float32)
def t_of(x):
    u = (((x * F(0.044715)) * x) * x + x) * F(0.7978846)
    e = call(vexp, u + u)
    return F(1) - F(2) / (e + F(1))
def sigmoid(x):
    pos = F(1) / (call(vexp, -x) + F(1))
    e = call(vexp, x)
    neg = e / (e + F(1))
    return np.where(x >= 0, pos, neg).astype(np.float32)
seen = {}
for line in sys.stdin:
    name, fin, fout = line.split()
    if fin not in seen:
        full = np.fromfile(fin, dtype=np.float32)
        # Distinct by bits, so -0 and +0 stay apart.
        xb, inv = np.unique(full.view(np.uint32), return_inverse=True)
        seen[fin] = (xb.view(np.float32), inv)
    x, inv = seen[fin]
    if name == 'exp': y = call(vexp, x)
    elif name == 'log': y = call(np.frompyfunc(lambda v: F(libm.logf(v)), 1, 1), x)
    elif name == 'tanh': y = call(np.frompyfunc(lambda v: F(libm.tanhf(v)), 1, 1), x)
    elif name == 'pow': y = call(np.frompyfunc(lambda v: F(libm.powf(v, 0.5)), 1, 1), x)
    elif name == 'sigmoid': y = sigmoid(x)
    elif name == 'gelu':
        t = t_of(x); y = (t + F(1)) * (x * F(0.5))
    elif name == 'gelu_grad':
        t = t_of(x)
        y = (F(1) - t * t) * (x * F(0.5)) * ((x * F(0.13414499) * x + F(1)) * F(0.7978846)) + (t + F(1)) * F(0.5)
    elif name == 'sqrt': y = np.sqrt(x)
    elif name == 'abs': y = np.abs(x)
    elif name == 'relu': y = np.where(x > 0, x, F(0))
    elif name == 'step': y = np.where(x > 0, F(1), F(0))
    np.asarray(y, dtype=np.float32)[inv].tofile(fout)
)", manifest);
    ASSERT_TRUE(ran);
    for (const auto& f : fns) {
        // pow is the one function here that takes a second argument, and 0.5 matches the exponent
        // written in the script.
        Call c = std::string(f.name) == "pow" ? call(f.fn, {T({int64_t(in.size())}, in), R(0.5)})
                                               : call(f.fn, {T({int64_t(in.size())}, in)});
        ASSERT_EQ(c.error, "") << f.name;
        std::vector<float> want = Exchange::get(f.out);
        // NaNs may differ in sign and payload: compare them as NaN.
        const auto& got = data_of(c.value);
        // The loop below indexes both vectors, so a difference in length has to end the test here.
        ASSERT_EQ(got.size(), want.size()) << f.name;
        for (size_t i = 0; i < got.size(); ++i) {
            bool both_nan = std::isnan(got[i]) && std::isnan(want[i]);
            if (!both_nan && bits(got[i]) != bits(want[i])) {
                // Stopping at the first mismatch gives one message per function instead of
                // possibly millions.
                ADD_FAILURE() << f.name << "(" << in[i] << ") is " << got[i] << ", want " << want[i];
                break;
            }
        }
    }
}

TEST(TensorElementwise, EdgeValues) {
    // auto makes a copy, which is needed because the Value from run1 is gone at the end of the
    // statement. relu follows x > 0, which is false for -0 and NaN, so both give +0; the checks
    // use bits because -0 == 0 would pass.
    auto relu = data_of(run1(bi_tensor_relu, {-0.0f, NAN, 2.0f}));
    EXPECT_EQ(bits(relu[0]), 0u);
    EXPECT_EQ(bits(relu[1]), 0u);
    EXPECT_EQ(relu[2], 2.0f);
    EXPECT_EQ(data_of(run1(bi_tensor_step, {0, -1, 1e-30f, NAN})), (std::vector<float>{0, 0, 1, 0}));
    EXPECT_EQ(bits(data_of(run1(bi_tensor_abs, {-0.0f}))[0]), 0u);
    EXPECT_TRUE(std::isnan(data_of(run1(bi_tensor_sqrt, {-1.0f}))[0]));
    EXPECT_EQ(bits(data_of(run1(bi_tensor_sqrt, {-0.0f}))[0]), 0x80000000u);
    EXPECT_EQ(data_of(run1(bi_tensor_log, {0.0f}))[0], -INFINITY);
    // A direct exp(x) / (exp(x) + 1) would give NaN at 1000, where the exponential is infinite.
    EXPECT_EQ(data_of(run1(bi_tensor_sigmoid, {-1000.0f, 1000.0f})), (std::vector<float>{0.0f, 1.0f}));
    // At 50 the tanh part is 1, so the result is (1 + 1) * 25 = 50. At -50 it is -1 and the
    // product is a zero of either sign, which == accepts.
    auto gelu = data_of(run1(bi_tensor_gelu, {50.0f, -50.0f}));
    EXPECT_EQ(gelu[0], 50.0f);
    EXPECT_EQ(gelu[1], 0.0f);

    Call p = call(bi_tensor_pow, {T({1}, {-0.0f}), R(0.5)});
    EXPECT_EQ(bits(data_of(p.value)[0]), 0u) << "powf(-0, 0.5) is +0 where sqrt keeps -0";

    std::vector<float> x = sample(3, 300000);
    Value tx = T({600, 500}, x);
    Call one = call(bi_tensor_gelu_grad, {tx});
    // A second tensor of ones must leave every bit of the one-argument result unchanged.
    Call with_g = call(bi_tensor_gelu_grad, {tx, T({600, 500}, std::vector<float>(x.size(), 1.0f))});
    expect_same_bits(data_of(with_g.value), data_of(one.value), "gelu_grad(x, 1) == gelu_grad(x)");
    // tx went into both calls, so a result written over its input would show here.
    EXPECT_EQ(data_of(tx), x) << "the argument keeps its values";
}

TEST(TensorElementwise, SameBitsWhateverTheThreadCount) {
    // 2^23 elements do not divide evenly by three, so the three-lane run cannot give every lane an
    // equal share.
    std::vector<float> x = sample(8, 1 << 23, -30, 30);
    Value t = T({int64_t(x.size())}, x);
    Call many = call(bi_tensor_gelu, {t});
    // The lane count is global to the pool and each setting holds until the next, so the order of
    // calls decides which result belongs to which count. The final 0 keeps the setting of three
    // from reaching later tests.
    set_tensor_pool_lanes_for_test(1);
    Call one = call(bi_tensor_gelu, {t});
    set_tensor_pool_lanes_for_test(3);
    Call three = call(bi_tensor_gelu, {t});
    set_tensor_pool_lanes_for_test(0);
    expect_same_bits(data_of(many.value), data_of(one.value), "all lanes against one");
    expect_same_bits(data_of(three.value), data_of(one.value), "three lanes against one");
}
