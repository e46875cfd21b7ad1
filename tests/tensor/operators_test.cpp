// + - * / with broadcasting against numpy float32, unary minus, == and the
// printed form, and the operators as scripts reach them.
#include "core/parallel/worker.h"
#include "support/script.h"
#include "tensor_call.h"

using namespace tensor_test;

namespace {

int64_t count(const std::vector<int64_t>& s) {
    int64_t n = 1;
    for (auto d : s) n *= d;
    return n;
}

// Writes a Python tuple for the script's eval. The comma after each number matters for one
// dimension: {3} becomes "(3,)", while "(3)" would be a plain integer. There are no spaces,
// because the script splits a manifest line on whitespace.
std::string shape_py(const std::vector<int64_t>& s) {
    std::string out = "(";
    for (auto d : s) out += std::to_string(d) + ",";
    return out + ")";
}

}  // namespace

// The operations run here first and leave one manifest line each. A single Python process then
// works through the manifest, and the bits are compared last: 12 pairs * 4 operators * 2 orders +
// 8 number cases = 104 results.
TEST(TensorOperatorsOracle, BroadcastMatchesNumpyBitForBit) {
    REQUIRE_NUMPY();
    struct Pair {
        std::vector<int64_t> a, b;
    };
    // The first shape of a pair is also the shape of the result, which the check on shape_of(out)
    // relies on. The 2048 by 1024 pairs repeat the broadcasts at 2097152 elements.
    const std::vector<Pair> pairs = {
        {{2, 3}, {2, 3}},     {{2, 3}, {3}},     {{2, 3}, {1, 3}}, {{2, 3}, {2, 1}},
        {{2, 3}, {1}},        {{5}, {1, 1}},     {{7}, {7}},       {{1, 1}, {1, 1}},
        {{2048, 1024}, {2048, 1024}}, {{2048, 1024}, {1024}}, {{2048, 1024}, {2048, 1}},
        {{2048, 1024}, {1, 1}},
    };
    Exchange x;
    std::string manifest;
    struct Want {
        std::string label, out;
        Value got;
    };
    std::vector<Want> wants;
    uint64_t seed = 1;
    for (const auto& p : pairs) {
        auto da = sample(seed++, size_t(count(p.a)));
        auto db = sample(seed++, size_t(count(p.b)));
        // Zeros in the divisor exercise the infinities and NaNs of division.
        if (db.size() > 1) db[1] = 0.0f;
        // This zero does the same when the order is swapped and a becomes the divisor. Both zeros
        // go in before the files and tensors are made, so the two sides work on the same numbers.
        da[0] = 0.0f;
        std::string fa = x.put(da), fb = x.put(db);
        Value ta = T(p.a, da), tb = T(p.b, db);
        // A std::string is walked here because a bare literal would also yield its closing zero
        // byte as a fifth operator.
        for (char op : std::string("+-*/")) {
            for (int order = 0; order < 2; ++order) {
                Value out;
                std::string err;
                const Value& l = order ? tb : ta;
                const Value& r = order ? ta : tb;
                ASSERT_TRUE(tensor_arith(op, l, r, out, err)) << err;
                EXPECT_EQ(shape_of(out), p.a);
                std::string fo = x.name();
                // Seven words, read by position: operator, left file and shape, right file and
                // shape, result shape, output file. With {2, 3} and {3} swapped, the shapes read
                // (3,) (2,3,) (2,3,).
                manifest += std::string(1, op) + " " + (order ? fb : fa) + " " + shape_py(order ? p.b : p.a) + " " +
                            (order ? fa : fb) + " " + shape_py(order ? p.a : p.b) + " " + shape_py(p.a) + " " + fo + "\n";
                wants.push_back({std::string(1, op) + " " + shape_text(p.a) + " " + shape_text(p.b) +
                                     (order ? " swapped" : ""),
                                 fo, out});
            }
        }
    }
    // A number on either side, rounded to float first.
    auto dn = sample(99, 2048 * 1024);
    std::string fn = x.put(dn);
    Value tn = T({2048, 1024}, dn);
    for (char op : std::string("+-*/")) {
        for (int order = 0; order < 2; ++order) {
            Value out;
            std::string err;
            // The script uses np.float32(0.1). Working with the double 0.1 and rounding only the
            // result could change the last bit.
            Value num = R(0.1);
            ASSERT_TRUE(tensor_arith(op, order ? num : tn, order ? tn : num, out, err)) << err;
            std::string fo = x.name();
            // N or T stands where the other form has a file name, which is how the script tells
            // them apart: N puts the number on the left, T the tensor.
            manifest += std::string(1, op) + (order ? " N" : " T") + " " + fn + " " + fo + "\n";
            wants.push_back({std::string(1, op) + " number" + (order ? " left" : " right"), fo, out});
        }
    }
    // The script reshapes its result because numpy makes [5] with [1, 1] into (1, 5), where
    // tensor_arith gives [5]. Numpy's warnings are off since the zeros cause divisions by zero on
    // purpose.
    auto ran = python(R"(
import sys, numpy as np
np.seterr(all='ignore')
ops = {'+': np.add, '-': np.subtract, '*': np.multiply, '/': np.divide}
for line in sys.stdin:
    w = line.split()
    f = ops[w[0]]
    if w[1] in ('N', 'T'):
        t = np.fromfile(w[2], dtype=np.float32)
        s = np.float32(0.1)
        r = f(s, t) if w[1] == 'N' else f(t, s)
        r.astype(np.float32).tofile(w[3])
        continue
    a = np.fromfile(w[1], dtype=np.float32).reshape(eval(w[2]))
    b = np.fromfile(w[3], dtype=np.float32).reshape(eval(w[4]))
    r = f(a, b).astype(np.float32)
    r.reshape(eval(w[5])).tofile(w[6])
)", manifest);
    ASSERT_TRUE(ran);
    for (const auto& w : wants) expect_same_bits(data_of(w.got), Exchange::get(w.out), w.label);
}

TEST(TensorOperators, SameBitsWhateverTheThreadCount) {
    auto da = sample(5, 2048 * 1024), db = sample(6, 1024);
    Value a = T({2048, 1024}, da), b = T({1024}, db);
    Value many, one;
    std::string err;
    ASSERT_TRUE(tensor_arith('/', a, b, many, err));
    // One lane keeps the division in a single piece, to compare with the run above on whatever
    // lanes the pool has.
    set_tensor_pool_lanes_for_test(1);
    ASSERT_TRUE(tensor_arith('/', a, b, one, err));
    set_tensor_pool_lanes_for_test(0);
    expect_same_bits(data_of(many), data_of(one), "row broadcast");
}

TEST(TensorOperators, NegateEqualAndText) {
    test_vm();  // registers the library, which installs the interpreter's hooks
    Value z = T({3}, {0.0f, 1.5f, -2.0f});
    Value n = tensor_negate(z);
    // The bits are compared because -0 == 0 as floats. 0x80000000 is the sign bit alone, so
    // negation must flip the sign; computing 0 - x would give +0.
    EXPECT_EQ(bits(data_of(n)[0]), 0x80000000u);
    EXPECT_EQ(data_of(n)[2], 2.0f);
    EXPECT_EQ(tensor_text(n), "<tensor [3]: -0 -1.5 2>");
    EXPECT_TRUE(T({1}, {0.0f}).equals(T({1}, {-0.0f}))) << "0 equals -0";

    std::vector<float> nine = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(tensor_text(T({2, 3}, {1, 2, 3, 4, 5, 6})), "<tensor [2, 3]: 1 2 3 4 5 6>");
    EXPECT_EQ(tensor_text(T({8}, {0, 1, 2, 3, 4, 5, 6, 7})), "<tensor [8]: 0 1 2 3 4 5 6 7>");
    EXPECT_EQ(tensor_text(T({9}, nine)), "<tensor [9]: 0 1 2 3 4 5 6 7 ...>");
    EXPECT_EQ(tensor_text(T({1}, {1.0f / 3})), "<tensor [1]: 0.333333>");

    Value nan = T({2}, {1.0f, NAN});
    // Both sides are one object, so equality can't take a shortcut through the pointer.
    EXPECT_FALSE(nan.equals(nan)) << "NaN is never equal, even to itself";
    EXPECT_FALSE(T({1, 3}, {1, 2, 3}).equals(T({3}, {1, 2, 3})));
    EXPECT_FALSE(T({1}, {1}).equals(make_real(1.0)));
}

TEST(TensorOperators, ScriptsGetTheOperators) {
    // scale shows that + makes a new tensor although s starts as a: three rounds of s + a * 2 give
    // 7 * a, so [-7, -14] after the minus. Adding in place would change a as well and end at 27 *
    // a.
    auto r = velth_test::run_script(R"(
let t = tensor_from([[1, 2, 3], [4, 5, 6]])
print(t + tensor_from([10, 20, 30]))
print(tensor_from([1, 2, 3]) - t)
print(t * tensor_from([[2], [3]]))
print(1 - t)
print(2 / tensor_from([4, 0]), 2 / -tensor_zeros([1]))
print(t / 0)
print(-tensor_zeros([2]))
print(t == tensor_copy(t), t != t, t == 1)
print(t * decimal("1.5"))
fn scale(a, k) {
  let s = a
  for i in range(0, 3) {
    s = s + a * k
  }
  return -s
}
print(scale(tensor_from([1, 2]), 2))
)");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(),
              "<tensor [2, 3]: 11 22 33 14 25 36>\n"
              "<tensor [2, 3]: 0 0 0 -3 -3 -3>\n"
              "<tensor [2, 3]: 2 4 6 12 15 18>\n"
              "<tensor [2, 3]: 0 -1 -2 -3 -4 -5>\n"
              "<tensor [2]: 0.5 inf> <tensor [1]: -inf>\n"
              "<tensor [2, 3]: inf inf inf inf inf inf>\n"
              "<tensor [2]: -0 -0>\n"
              "true false false\n"
              "<tensor [2, 3]: 1.5 3 4.5 6 7.5 9>\n"
              "<tensor [2]: -7 -14>\n");
    auto bad = velth_test::run_script("let t = tensor_zeros([2])\nprint(\"x\" + t)\n");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("cannot add a tensor and a string"), std::string::npos) << bad.error;
}

TEST(TensorOperators, SpawnCopiesATensorIntoTheWorker) {
    velth_test::ScriptVm s;
    auto r = s.run(R"(
let t = tensor_from([[1, 2], [3, 4]])
let pair = [t, t]
print(await(spawn(fn(x) { return x + 1 }, t)))
)");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "<tensor [2, 2]: 2 3 4 5>\n");

    // The worker's tensor is its own object, shared within one copy as the
    // original was.
    auto worker = make_worker_vm(*s.vm, nullptr);
    // One WorkerCopy serves the whole list. Both items of pair are the same tensor, so the copy
    // must hold one new object twice and not two objects.
    WorkerCopy cp(*s.vm, *worker);
    Value pair = *s.vm->get_global("pair"), out;
    std::string err;
    ASSERT_TRUE(copy_to_worker(cp, pair, out, err)) << err;
    const auto& items = out.as_list();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_NE(items[0].object, pair.as_list()[0].object);
    EXPECT_EQ(items[0].object, items[1].object);
    EXPECT_TRUE(items[0].equals(pair.as_list()[0]));
}
