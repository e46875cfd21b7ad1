// Refusals of shapes, arguments, operators and builtins, each with its exact
// message.
#include "tensor_call.h"

using namespace tensor_test;

namespace {

// One refused call. The label goes into the failure output, since several rows expect the same
// text, and error is the whole message, compared by equality and not by a fragment.
struct Case {
    const char* label;
    NativeFn fn;
    std::vector<Value> args;
    std::string error;
};

// Eight ones fill 2 * 2 * 2. The shape lists that tensor_zeros accepts stop at two dimensions, so
// a tensor of rank three is built directly with T.
Value motion() { return T({2, 2, 2}, std::vector<float>(8, 1.0f)); }

}  // namespace

// Rows that break two rules pin the order of the checks: tensor_pow names the bad power before the
// bad tensor, and tensor_from_bytes rejects the shape before it looks at the type "zz".
TEST(TensorMessages, RefusalsNameTheBuiltinAndTheFault) {
    // Both hold the same six numbers, so where tensor_gelu_grad refuses [6] against [1, 6], or [2,
    // 3] against [3, 2], the shape is at fault and not the element count.
    Value m23 = T({2, 3}, {1, 2, 3, 4, 5, 6});
    Value v6 = T({6}, {1, 2, 3, 4, 5, 6});
    // The size rows sit around the cap of 2^30 = 1073741824. 32768 * 32769 is 1073774592, just
    // 32768 too many. 4294967296 squared is 2^64, which wraps to 0 in 64 bits, so a check made on
    // the finished product would let it through. INT64_MAX breaks the cap with no product at all.
    // Further down, "row 1" in the ragged case counts from 0, and the ten-byte case leaves the
    // type out, which means f32: 2 * 3 * 4 = 24 bytes.
    const std::vector<Case> cases = {
        // shapes
        {"not a list", bi_tensor_zeros, {I(5)}, "tensor_zeros() wants a shape: a list like [3] or [2, 4]"},
        {"no dims", bi_tensor_zeros, {L({})}, "tensor_zeros(): a shape has 1 or 2 dimensions, got 0"},
        {"three dims", bi_tensor_zeros, {L({I(1), I(2), I(3)})}, "tensor_zeros(): a shape has 1 or 2 dimensions, got 3"},
        {"zero dim", bi_tensor_zeros, {L({I(0)})}, "tensor_zeros(): each dimension is a whole number above 0"},
        {"negative dim", bi_tensor_zeros, {L({I(-2)})}, "tensor_zeros(): each dimension is a whole number above 0"},
        {"real dim", bi_tensor_zeros, {L({R(2.0)})}, "tensor_zeros(): each dimension is a whole number above 0"},
        {"string dim", bi_tensor_zeros, {L({S("3")})}, "tensor_zeros(): each dimension is a whole number above 0"},
        {"over cap", bi_tensor_zeros, {L({I(32768), I(32769)})}, "tensor_zeros(): more than 1073741824 elements"},
        {"product overflows", bi_tensor_zeros, {L({I(4294967296), I(4294967296)})},
         "tensor_zeros(): more than 1073741824 elements"},
        {"huge single dim", bi_tensor_full, {L({I(INT64_MAX)}), I(1)}, "tensor_full(): more than 1073741824 elements"},
        // creation
        {"full value", bi_tensor_full, {L({I(2)}), S("x")}, "tensor_full() wants a number for the value, got a string"},
        {"from empty", bi_tensor_from, {L({})}, "tensor_from() wants a non-empty list of numbers, or of lists of numbers"},
        {"from not list", bi_tensor_from, {I(3)}, "tensor_from() wants a non-empty list of numbers, or of lists of numbers"},
        {"from ragged", bi_tensor_from, {L({L({I(1), I(2)}), L({I(3)})})}, "tensor_from(): row 1 is not a list of 2 numbers"},
        {"from empty row", bi_tensor_from, {L({L({}), L({I(1)})})}, "tensor_from(): a row is empty"},
        {"from list later", bi_tensor_from, {L({I(1), L({I(2)})})}, "tensor_from(): a list is not a number"},
        {"from nil in row", bi_tensor_from, {L({L({I(1), Value{}})})}, "tensor_from(): a nil is not a number"},
        {"randn std", bi_tensor_randn, {L({I(2)}), S("s"), I(1)},
         "tensor_randn() wants a number for the standard deviation, got a string"},
        {"randn real seed", bi_tensor_randn, {L({I(2)}), R(1), R(1.0)}, "tensor_randn() wants a whole number for the seed"},
        {"uniform lo", bi_tensor_uniform, {L({I(2)}), Value{}, I(1), I(1)}, "tensor_uniform() wants a number for lo, got a nil"},
        {"uniform hi", bi_tensor_uniform, {L({I(2)}), I(0), S("1"), I(1)}, "tensor_uniform() wants a number for hi, got a string"},
        {"uniform seed", bi_tensor_uniform, {L({I(2)}), I(0), I(1), R(1.0)}, "tensor_uniform() wants a whole number for the seed"},
        {"shape of int", bi_tensor_shape, {I(1)}, "tensor_shape() wants a tensor for its argument, got a int"},
        {"item of two", bi_tensor_item, {T({2}, {1, 2})}, "tensor_item() wants a tensor of one element, got shape [2]"},
        {"bytes type", bi_tensor_bytes, {v6, S("f16")}, "tensor_bytes(): the type is \"f32\" or \"i8\""},
        {"bytes type int", bi_tensor_bytes, {v6, I(1)}, "tensor_bytes(): the type is \"f32\" or \"i8\""},
        {"from_bytes kind", bi_tensor_from_bytes, {I(1), L({I(1)})}, "tensor_from_bytes() wants bytes, got a int"},
        {"from_bytes shape first", bi_tensor_from_bytes, {make_bytes({1}), I(1), S("zz")},
         "tensor_from_bytes() wants a shape: a list like [3] or [2, 4]"},
        {"from_bytes type kind", bi_tensor_from_bytes, {make_bytes({1}), L({I(1)}), I(3)},
         "tensor_from_bytes(): the type is \"f32\", \"i8\", \"u8\" or \"i32\""},
        {"from_bytes type name", bi_tensor_from_bytes, {make_bytes({1}), L({I(1)}), S("f64")},
         "tensor_from_bytes(): the type is \"f32\", \"i8\", \"u8\" or \"i32\", got \"f64\""},
        {"from_bytes length", bi_tensor_from_bytes, {make_bytes(std::vector<uint8_t>(10)), L({I(2), I(3)})},
         "tensor_from_bytes(): 10 bytes, but [2, 3] of f32 needs 24"},
        {"from_bytes i32 length", bi_tensor_from_bytes, {S("abc"), L({I(1)}), S("i32")},
         "tensor_from_bytes(): 3 bytes, but [1] of i32 needs 4"},
        // element-wise
        {"exp of list", bi_tensor_exp, {L({I(1)})}, "tensor_exp() wants a tensor for its argument, got a list"},
        {"pow power first", bi_tensor_pow, {I(1), S("p")}, "tensor_pow() wants a number for the power, got a string"},
        {"pow tensor", bi_tensor_pow, {I(1), I(2)}, "tensor_pow() wants a tensor for its argument, got a int"},
        {"gelu_grad one", bi_tensor_gelu_grad, {S("x")}, "tensor_gelu_grad() wants a tensor for its argument, got a string"},
        {"gelu_grad x", bi_tensor_gelu_grad, {S("x"), m23}, "tensor_gelu_grad() wants a tensor for x, got a string"},
        {"gelu_grad g", bi_tensor_gelu_grad, {m23, I(1)}, "tensor_gelu_grad() wants a tensor for g, got a int"},
        {"gelu_grad shapes", bi_tensor_gelu_grad, {m23, T({3, 2}, {1, 2, 3, 4, 5, 6})},
         "tensor_gelu_grad(): x is [2, 3], g is [3, 2]"},
        {"gelu_grad row vs vector", bi_tensor_gelu_grad, {v6, T({1, 6}, {1, 2, 3, 4, 5, 6})},
         "tensor_gelu_grad(): x is [6], g is [1, 6]"},
        // the three-dimensional motion tensor is read only by shape, bytes and copy
        {"motion exp", bi_tensor_exp, {motion()},
         "tensor_exp() wants a tensor of 1 or 2 dimensions for its argument, got shape [2, 2, 2]"},
        {"motion list", bi_tensor_list, {motion()},
         "tensor_list() wants a tensor of 1 or 2 dimensions for its argument, got shape [2, 2, 2]"},
        {"motion gelu_grad g", bi_tensor_gelu_grad, {m23, motion()},
         "tensor_gelu_grad() wants a tensor of 1 or 2 dimensions for g, got shape [2, 2, 2]"},
    };
    for (const auto& c : cases) {
        Call r = call(c.fn, c.args);
        EXPECT_EQ(r.error, c.error) << c.label;
        // A refusal must also leave the result nil, so the caller gets no half-built tensor beside
        // the error.
        EXPECT_TRUE(r.value.is_nil()) << c.label;
    }
}

// These call the shared checkers directly. The name "f" and the phrase for the argument are passed
// in by the caller and must come out in the text unchanged, which lets one checker serve more than
// one builtin.
TEST(TensorMessages, ArgumentChecks) {
    std::string err;
    // Six elements would fit a matrix, but the rank decides: a vector is not taken as a single
    // row. err is reused without clearing, so the equality checks also show that a later refusal
    // overwrites the old text.
    EXPECT_FALSE(want_matrix_arg(T({6}, std::vector<float>(6)), err, "f", "the table"));
    EXPECT_EQ(err, "f() wants a matrix [rows, cols] for the table, got shape [6]");
    EXPECT_FALSE(want_matrix_arg(S("x"), err, "f", "the table"));
    EXPECT_EQ(err, "f() wants a tensor for the table, got a string");
    // Rank three gets the matrix wording here, not the "1 or 2 dimensions" wording that tensor_exp
    // gives.
    EXPECT_FALSE(want_matrix_arg(T({2, 2, 2}, std::vector<float>(8)), err, "f", "m"));
    EXPECT_EQ(err, "f() wants a matrix [rows, cols] for m, got shape [2, 2, 2]");
    EXPECT_FALSE(want_number_for(make_bytes({}), err, "f", "the value"));
    EXPECT_EQ(err, "f() wants a number for the value, got a bytes");
    EXPECT_EQ(shape_text({1, 1}), "[1, 1]");

    std::vector<int64_t> shape;
    // The limit itself is allowed, while the table above refuses one column more.
    ASSERT_TRUE(read_shape(L({I(32768), I(32768)}), shape, err, "f")) << "exactly 2^30 elements";
    EXPECT_EQ(shape, (std::vector<int64_t>{32768, 32768}));
    // The vector still holds two entries from the call before, so read_shape must replace its
    // contents: appending would give [32768, 32768, 3].
    ASSERT_TRUE(read_shape(L({I(3)}), shape, err, "f"));
    EXPECT_EQ(shape, std::vector<int64_t>{3});
}

TEST(TensorMessages, Operators) {
    Value m23 = T({2, 3}, std::vector<float>(6, 1.0f));
    // The operator's character picks the verb in the message: '+' gives add, '-' subtract, '*'
    // multiply and '/' divide.
    struct Op {
        char op;
        Value l, r;
        std::string error;
    };
    // Shapes are printed left to right, but kinds are not: "s" + m23 and m23 + "s" both say "a
    // tensor and a string". [3, 1] with [1, 3] is refused although numpy would stretch both to [3,
    // 3]; here one operand must already have the shape of the result. Rank three is refused even
    // beside a plain number.
    const std::vector<Op> cases = {
        {'+', T({3, 1}, {1, 2, 3}), T({1, 3}, {1, 2, 3}), "cannot add tensors of shapes [3, 1] and [1, 3]"},
        {'+', m23, T({3, 2}, std::vector<float>(6)), "cannot add tensors of shapes [2, 3] and [3, 2]"},
        {'-', T({4}, std::vector<float>(4)), m23, "cannot subtract tensors of shapes [4] and [2, 3]"},
        {'*', m23, Value{}, "cannot multiply a tensor and a nil"},
        {'+', m23, S("s"), "cannot add a tensor and a string"},
        {'+', S("s"), m23, "cannot add a tensor and a string"},
        {'/', L({}), m23, "cannot divide a tensor and a list"},
        {'+', T({2, 2, 2}, std::vector<float>(8)), I(1),
         "cannot add a tensor of shape [2, 2, 2]: tensors of 1 or 2 dimensions only"},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so the nil check below can't be spoiled by an earlier result.
        Value out;
        std::string err;
        EXPECT_FALSE(tensor_arith(c.op, c.l, c.r, out, err)) << c.error;
        EXPECT_EQ(err, c.error);
        EXPECT_TRUE(out.is_nil());
    }
}
