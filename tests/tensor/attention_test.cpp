// Attention masks, the log-sum-exp variant against the probability form,
// independence from the lane count, and the refusals of attention, the
// losses and layer normalisation.
#include <cmath>

#include "tensor_call.h"

using namespace tensor_test;

namespace {

// One call that must be refused. label only names the case in failure messages; error is the
// complete text.
struct Case {
    const char* label;
    NativeFn fn;
    std::vector<Value> args;
    std::string error;
};

void expect_refusals(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        Call r = call(c.fn, c.args);
        // A refused call has to give nil as well as the message, so no partly filled result gets
        // out.
        EXPECT_TRUE(r.value.is_nil()) << c.label;
        EXPECT_EQ(r.error, c.error) << c.label;
    }
}

// For the refusal tables, where shapes decide and the contents do not matter.
Value zeros(int64_t r, int64_t c) {
    return T({r, c}, std::vector<float>(size_t(r * c), 0.0f));
}

// Every probability row: zero after `last(s, i)`, positive up to it, and a
// sum of 1 within float rounding.
template <class Last>
void expect_masked(const std::vector<float>& probs, int64_t B, int64_t H, int64_t rows,
                   int64_t keys, Last last) {
    for (int64_t s = 0; s < B; ++s)
        for (int64_t h = 0; h < H; ++h)
            for (int64_t i = 0; i < rows; ++i) {
                // Rows are ordered by sequence, then head, then position. With H = 2 and rows = 5,
                // sequence 1, head 1, position 2 is row (1 * 2 + 1) * 5 + 2 = 17, and it starts at
                // 17 * keys.
                const float* p = probs.data() + ((s * H + h) * rows + i) * keys;
                // Summed in double, so the addition adds next to no rounding of its own to the
                // check.
                double sum = 0;
                for (int64_t j = 0; j < keys; ++j) {
                    // The masked side compares bits: a tiny leftover probability fails, and so
                    // does a negative zero, which == would let through. The visible side must be
                    // strictly positive, so a mask that hides one key too many is found as well.
                    if (j > last(s, i))
                        EXPECT_EQ(bits(p[j]), 0u) << s << " " << h << " " << i << " " << j;
                    else
                        EXPECT_GT(p[j], 0.0f) << s << " " << h << " " << i << " " << j;
                    sum += p[j];
                }
                EXPECT_NEAR(sum, 1.0, 1e-6);
            }
}

}  // namespace

TEST(TensorAttention, MasksAreExactAndRowsSumToOne) {
    // The tensors below hold 2 * len = 10 rows, that is two sequences of five stacked on each
    // other; the functions get only the sequence length and derive the count.
    const int64_t len = 5, d = 8, heads = 2;
    Value qkv = T({2 * len, 3 * d}, sample(1, size_t(2 * len * 3 * d), -2, 2));
    Value q = T({2 * len, d}, sample(2, size_t(2 * len * d), -2, 2));
    // The same tensor serves as q, k and v, which makes this self-attention.
    Call causal = call(bi_tensor_attention, {q, q, q, I(heads), I(len), make_bool(true)});
    ASSERT_EQ(causal.error, "");
    // The result is a list with the output first and the probabilities second. Under the causal
    // mask position i sees keys 0 to i, so row 0 has all its weight on key 0.
    expect_masked(data_of(causal.value.as_list()[1]), 2, heads, len, len,
                  [](int64_t, int64_t i) { return i; });
    // Lengths 3 and 5: sequence 0 never sees keys 3 and 4, sequence 1 sees all.
    Call lens =
        call(bi_tensor_attention_qkv, {qkv, I(heads), I(len), make_bool(false), L({I(3), I(5)})});
    ASSERT_EQ(lens.error, "");
    // The last visible key is the length minus one: 2 for length 3 and 4 for length 5. It is the
    // same for all rows, also for those past the sequence's own length.
    expect_masked(data_of(lens.value.as_list()[1]), 2, heads, len, len,
                  [](int64_t s, int64_t) { return s == 0 ? int64_t{2} : int64_t{4}; });
    Call both =
        call(bi_tensor_attention_qkv, {qkv, I(heads), I(len), make_bool(true), L({I(2), I(4)})});
    // With both masks the stricter one wins. In sequence 0, with length 2, row 0 sees only key 0,
    // and rows 1 to 4 see keys 0 and 1.
    expect_masked(data_of(both.value.as_list()[1]), 2, heads, len, len, [](int64_t s, int64_t i) {
        return std::min(i, s == 0 ? int64_t{1} : int64_t{3});
    });
    // A nil lens is no lens.
    Call none = call(bi_tensor_attention_qkv, {qkv, I(heads), I(len), make_bool(false)});
    // An explicit nil must give the same bits as leaving the argument out.
    Call nil = call(bi_tensor_attention_qkv, {qkv, I(heads), I(len), make_bool(false), Value{}});
    expect_same_bits(data_of(nil.value.as_list()[0]), data_of(none.value.as_list()[0]), "nil lens");
    // Eight key rows are two sequences of 4, against two query sequences of 5. The lengths differ
    // on purpose: mixing up rows and keys would give a wrong shape or mask.
    Value kv = T({8, d}, sample(3, size_t(8 * d), -2, 2));
    Call cross =
        call(bi_tensor_cross_attention, {q, kv, kv, I(heads), I(5), I(4), L({I(1), I(3)})});
    ASSERT_EQ(cross.error, "");
    // The lengths here apply to the keys: 1 leaves only key 0, which then takes the whole weight,
    // and 3 leaves keys 0 to 2.
    expect_masked(data_of(cross.value.as_list()[1]), 2, heads, 5, 4,
                  [](int64_t s, int64_t) { return s == 0 ? int64_t{0} : int64_t{2}; });
}

TEST(TensorAttention, LogSumExpFormGivesTheSameOutAndGradient) {
    const int64_t len = 7, d = 12, heads = 3, B = 3;
    Value qkv = T({B * len, 3 * d}, sample(4, size_t(B * len * 3 * d), -2, 2));
    Value dout = T({B * len, d}, sample(5, size_t(B * len * d), -1, 1));
    // Together the two loops cover no mask, each mask alone and both at once.
    for (bool causal : {false, true}) {
        for (Value lens : {Value{}, L({I(7), I(2), I(5)})}) {
            // Names the combination in any failure below; without it the loop index alone would
            // not tell which of the four runs went wrong.
            SCOPED_TRACE(testing::Message() << "causal " << causal << ", lens " << !lens.is_nil());
            Call full =
                call(bi_tensor_attention_qkv, {qkv, I(heads), I(len), make_bool(causal), lens});
            Call lse =
                call(bi_tensor_attention_qkv_lse, {qkv, I(heads), I(len), make_bool(causal), lens});
            ASSERT_EQ(lse.error, "");
            // This form keeps one number a row where the other keeps T probabilities: 3 * 3 * 7 =
            // 63 rows of 1 instead of 63 rows of 7.
            EXPECT_EQ(shape_of(lse.value.as_list()[1]), (std::vector<int64_t>{B * heads * len, 1}));
            const auto& o1 = data_of(full.value.as_list()[0]);
            const auto& o2 = data_of(lse.value.as_list()[0]);
            // The two forms round differently, so the outputs agree only within a tolerance,
            // absolute near zero and relative for larger values.
            for (size_t i = 0; i < o1.size(); ++i)
                EXPECT_NEAR(o1[i], o2[i], 1e-6f * (1 + std::fabs(o1[i])));
            Value probs = full.value.as_list()[1];
            // The probabilities already carry the masks as zeros, so this gradient takes neither
            // causal nor lens. The log-sum-exp gradient below is given both again and must get the
            // same values as its forward call, since one number a row cannot show which keys were
            // hidden.
            Call g1 = call(bi_tensor_attention_qkv_grad, {dout, qkv, probs, I(heads), I(len)});
            Call g2 = call(
                bi_tensor_attention_qkv_lse_grad,
                {dout, qkv, lse.value.as_list()[1], I(heads), I(len), make_bool(causal), lens});
            ASSERT_EQ(g2.error, "");
            const auto& a = data_of(g1.value);
            const auto& b = data_of(g2.value);
            // The bound follows the largest gradient entry, not each entry's own size: small
            // entries are sums whose terms nearly cancel, and their relative error can be large
            // without anything being wrong.
            float scale = 0;
            for (float v : a) scale = std::max(scale, std::fabs(v));
            for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-5f * scale) << i;
        }
    }
}

TEST(TensorAttention, ResultsDoNotDependOnTheLaneCount) {
    // B * H * dh * T * T reaches the pool's threshold.
    const int64_t B = 8, len = 128, d = 128, heads = 4;
    Value qkv = T({B * len, 3 * d}, sample(6, size_t(B * len * 3 * d), -1, 1));
    Value dout = T({B * len, d}, sample(7, size_t(B * len * d), -1, 1));
    // Collects output, probabilities and gradient. The gradient uses the probabilities of the same
    // run, so a difference in the forward pass would show there too.
    auto run = [&] {
        Call f = call(bi_tensor_attention_qkv, {qkv, I(heads), I(len), make_bool(true)});
        Call g =
            call(bi_tensor_attention_qkv_grad, {dout, qkv, f.value.as_list()[1], I(heads), I(len)});
        return std::vector<std::vector<float>>{data_of(f.value.as_list()[0]),
                                               data_of(f.value.as_list()[1]), data_of(g.value)};
    };
    // The first run uses the pool's usual lanes and must come before the setting is changed.
    auto many = run();
    set_tensor_pool_lanes_for_test(1);
    auto one = run();
    // Set back before the comparisons, because the setting belongs to the whole pool and would
    // otherwise stay in force for later tests.
    set_tensor_pool_lanes_for_test(0);
    // Bits and not a tolerance: splitting the work over lanes may not change even the rounding.
    for (size_t i = 0; i < many.size(); ++i)
        expect_same_bits(many[i], one[i], "output " + std::to_string(i));
}

// Each row breaks a call in one way and expects the complete message. The texts name the function
// that was called, so variants that share a check still have to report under their own name.
TEST(TensorAttention, RefusalsInTheOrderOfTheChecks) {
    // The digit is the row count of a matrix of width 8; v is a vector of 8, which is refused
    // although its size equals the width.
    Value m8 = zeros(8, 8), m6 = zeros(6, 8), v = T({8}, std::vector<float>(8, 0));
    // qkv10 is valid: 10 rows of 3 * 8, two sequences of 5. w10 has width 10, which three does not
    // divide. p fits qkv10 with two heads: 2 * 2 * 5 = 20 rows of 5 keys.
    Value qkv10 = zeros(10, 24), w10 = zeros(10, 10), d10 = zeros(10, 8), p = zeros(20, 5);
    Value t = make_bool(true);
    // Some cases need arithmetic. "cross sequences" has 6 / 3 = 2 query sequences against 8 / 2 =
    // 4 of keys. "cross grad probs" wants 2 * 2 * 3 = 12 rows of N = 4 but gets 3 columns.
    // "sequence real" passes 4 as a real, which is refused though 4 divides 8. "too many" has
    // small inputs, but one sequence of 65536 would need 65536 * 65536 probabilities, about 4.3
    // billion.
    expect_refusals({
        {"heads",
         bi_tensor_attention,
         {m8, m8, m8, I(3), I(4), t},
         "tensor_attention(): heads must divide the width 8"},
        {"heads zero",
         bi_tensor_attention,
         {m8, m8, m8, I(0), I(4), t},
         "tensor_attention(): heads must divide the width 8"},
        {"sequence",
         bi_tensor_attention,
         {m8, m8, m8, I(2), I(3), t},
         "tensor_attention(): the sequence length must divide the rows 8"},
        {"sequence real",
         bi_tensor_attention,
         {m8, m8, m8, I(2), R(4), t},
         "tensor_attention(): the sequence length must divide the rows 8"},
        {"shapes",
         bi_tensor_attention,
         {m8, m6, m8, I(2), I(4), t},
         "tensor_attention(): q, k and v must have the same shape"},
        {"vector v",
         bi_tensor_attention,
         {m8, m8, v, I(2), I(4), t},
         "tensor_attention() wants a matrix [rows, cols] for v, got shape [8]"},
        {"grad dout",
         bi_tensor_attention_grad,
         {m6, m8, m8, m8, zeros(16, 4), I(2), I(4)},
         "tensor_attention_grad(): dout must have q's shape"},
        {"grad probs",
         bi_tensor_attention_grad,
         {m8, m8, m8, m8, zeros(16, 8), I(2), I(4)},
         "tensor_attention_grad(): probs is not [B*H*T, T]"},
        {"width",
         bi_tensor_attention_qkv,
         {w10, I(1), I(5), t},
         "tensor_attention_qkv(): the width must be three times the model width"},
        {"lens count",
         bi_tensor_attention_qkv,
         {qkv10, I(2), I(5), t, L({I(3)})},
         "tensor_attention_qkv(): lens is a list of 2 lengths, one a sequence"},
        {"lens kind",
         bi_tensor_attention_qkv,
         {qkv10, I(2), I(5), t, I(3)},
         "tensor_attention_qkv(): lens is a list of 2 lengths, one a sequence"},
        {"length 0",
         bi_tensor_attention_qkv,
         {qkv10, I(2), I(5), t, L({I(0), I(5)})},
         "tensor_attention_qkv(): a length is a whole number from 1 to 5, got 0"},
        {"length T+1",
         bi_tensor_attention_qkv,
         {qkv10, I(2), I(5), t, L({I(5), I(6)})},
         "tensor_attention_qkv(): a length is a whole number from 1 to 5, got 6"},
        {"lse width",
         bi_tensor_attention_qkv_lse,
         {w10, I(1), I(5), t},
         "tensor_attention_qkv_lse(): the width must be three times the model width"},
        {"qkv grad dout",
         bi_tensor_attention_qkv_grad,
         {zeros(10, 24), qkv10, p, I(2), I(5)},
         "tensor_attention_qkv_grad(): dout must be [rows, d]"},
        {"qkv grad probs",
         bi_tensor_attention_qkv_grad,
         {d10, qkv10, zeros(20, 4), I(2), I(5)},
         "tensor_attention_qkv_grad(): probs is not [B*H*T, T]"},
        {"qkv grad width",
         bi_tensor_attention_qkv_grad,
         {d10, w10, p, I(2), I(5)},
         "tensor_attention_qkv_grad(): the width must be three times the model width"},
        {"lse grad lse",
         bi_tensor_attention_qkv_lse_grad,
         {d10, qkv10, zeros(20, 2), I(2), I(5), t},
         "tensor_attention_qkv_lse_grad(): lse is not [B*H*T, 1]"},
        {"lse grad dout",
         bi_tensor_attention_qkv_lse_grad,
         {m8, qkv10, zeros(20, 1), I(2), I(5), t},
         "tensor_attention_qkv_lse_grad(): dout must be [rows, d]"},
        {"lse grad lens",
         bi_tensor_attention_qkv_lse_grad,
         {d10, qkv10, zeros(20, 1), I(2), I(5), t, L({I(9), I(1)})},
         "tensor_attention_qkv_lse_grad(): a length is a whole number from 1 to 5, got 9"},
        {"cross sequences",
         bi_tensor_cross_attention,
         {m6, m8, m8, I(2), I(3), I(2)},
         "tensor_cross_attention(): q holds 2 sequences, k holds 4"},
        {"cross M",
         bi_tensor_cross_attention,
         {m6, m8, m8, I(2), I(4), I(2)},
         "tensor_cross_attention(): M must divide q's rows 6"},
        {"cross N",
         bi_tensor_cross_attention,
         {m6, m8, m8, I(2), I(3), I(3)},
         "tensor_cross_attention(): N must divide k's rows 8"},
        {"cross heads",
         bi_tensor_cross_attention,
         {m6, m8, m8, I(5), I(3), I(4)},
         "tensor_cross_attention(): heads must divide the width 8"},
        {"cross kv",
         bi_tensor_cross_attention,
         {m6, m8, zeros(8, 4), I(2), I(3), I(4)},
         "tensor_cross_attention(): k and v must have the same shape, and q's width"},
        {"cross lens",
         bi_tensor_cross_attention,
         {m6, m8, m8, I(2), I(3), I(4), L({I(1), I(5)})},
         "tensor_cross_attention(): a length is a whole number from 1 to 4, got 5"},
        {"cross grad dout",
         bi_tensor_cross_attention_grad,
         {m8, m6, m8, m8, zeros(12, 4), I(2), I(3), I(4)},
         "tensor_cross_attention_grad(): dout must have q's shape"},
        {"cross grad probs",
         bi_tensor_cross_attention_grad,
         {m6, m6, m8, m8, zeros(12, 3), I(2), I(3), I(4)},
         "tensor_cross_attention_grad(): probs is not [B*H*M, N]"},
        {"too many",
         bi_tensor_attention,
         {zeros(65536, 1), zeros(65536, 1), zeros(65536, 1), I(1), I(65536), t},
         "tensor_attention(): too many elements"},
    });
}

TEST(TensorLosses, EdgesOfTheLossAndTheNorm) {
    // Large logits: the row maximum is subtracted first.
    Call big = call(bi_tensor_cross_entropy, {T({1, 3}, {1000, 1001, 1002}), L({I(2)})});
    ASSERT_EQ(big.error, "");
    // The target is the largest logit, so the loss is ln(1 + e^-1 + e^-2) = 0.4076. Taking e^1000
    // directly would overflow, and the result would not be a number.
    EXPECT_NEAR(data_of(big.value.as_list()[0])[0], 0.40760596f, 1e-6f);
    // With a single column each row's probability is 1 whatever its logit, so the loss is exactly
    // zero.
    Call one = call(bi_tensor_cross_entropy, {T({2, 1}, {3, -7}), L({I(0), I(0)})});
    EXPECT_EQ(data_of(one.value.as_list()[0])[0], 0.0f);
    EXPECT_EQ(data_of(one.value.as_list()[1]), (std::vector<float>{1, 1}));
    // dloss as a [1, 1] tensor, and 1 over N rows.
    Value probs = T({2, 2}, {0.25f, 0.75f, 0.5f, 0.5f});
    // The targets come as bytes here, four for each 32-bit number with the low byte first: the
    // eight bytes are targets 1 and 0.
    Call g = call(bi_tensor_cross_entropy_grad,
                  {probs, make_bytes({1, 0, 0, 0, 0, 0, 0, 0}), T({1, 1}, {1})});
    // Each entry is the probability, less 1 at the target, divided by the two rows. Row 0 gives
    // 0.25 / 2 and (0.75 - 1) / 2, row 1 gives (0.5 - 1) / 2 and 0.5 / 2. All these values are
    // exact in binary, so plain equality works.
    EXPECT_EQ(data_of(g.value), (std::vector<float>{0.125f, -0.125f, -0.25f, 0.25f}));
    // A flat row normalises to the bias; gain and bias of [1, D] give
    // gradients of that shape.
    Call flat = call(bi_tensor_layernorm,
                     {T({1, 3}, {2, 2, 2}), T({1, 3}, {1, 1, 1}), T({1, 3}, {0.5f, 1, 2})});
    ASSERT_EQ(flat.error, "");
    EXPECT_EQ(data_of(flat.value.as_list()[0]), (std::vector<float>{0.5f, 1, 2}));
    // The variance of a flat row is zero, so only the small term under the root is left: 1 /
    // sqrt(1e-5) = 316.2278. Without that term this would be a division by zero.
    EXPECT_NEAR(data_of(flat.value.as_list()[2])[0], 316.22775f, 1e-3f);
    // The backward call takes the mean and the reciprocal deviation from the forward result,
    // entries 1 and 2, so the x given here must be the one they were computed from.
    Call lg = call(bi_tensor_layernorm_grad,
                   {T({1, 3}, {1, 2, 3}), T({1, 3}, {2, 2, 2}), T({1, 3}, {1, 1, 1}),
                    flat.value.as_list()[1], flat.value.as_list()[2]});
    EXPECT_EQ(shape_of(lg.value.as_list()[1]), (std::vector<int64_t>{1, 3}));
    // The bias gradient is the sum of dy over the rows; with a single row it is dy itself.
    EXPECT_EQ(data_of(lg.value.as_list()[2]), (std::vector<float>{1, 2, 3}));
    // The gain and bias sums go through fixed blocks: any lane count agrees.
    Value x = T({1000, 300}, sample(8, 300000, -2, 2)),
          dy = T({1000, 300}, sample(9, 300000, -1, 1));
    // Gain and bias are plain vectors here, the other accepted shape beside the [1, D] used above.
    Value gain = T({300}, sample(10, 300, 0.5, 1.5)), bias = T({300}, sample(11, 300, -1, 1));
    // Returns the normalised output and the gradients of x, gain and bias. The last two add up
    // 1000 rows, and as float addition depends on its order, they are the ones a different split
    // would change.
    auto run = [&] {
        Call f = call(bi_tensor_layernorm, {x, gain, bias});
        Call b = call(bi_tensor_layernorm_grad,
                      {dy, x, gain, f.value.as_list()[1], f.value.as_list()[2]});
        return std::vector<std::vector<float>>{
            data_of(f.value.as_list()[0]), data_of(b.value.as_list()[0]),
            data_of(b.value.as_list()[1]), data_of(b.value.as_list()[2])};
    };
    auto many = run();
    set_tensor_pool_lanes_for_test(2);
    auto two = run();
    // Restored before comparing, so the two-lane setting does not reach later tests.
    set_tensor_pool_lanes_for_test(0);
    for (size_t i = 0; i < many.size(); ++i)
        expect_same_bits(many[i], two[i], "output " + std::to_string(i));
}

TEST(TensorLosses, Refusals) {
    // m42 is four rows over two classes, g2 fits its width, and n4 holds one number a row, as mean
    // and rstd do.
    Value m42 = zeros(4, 2), g2 = T({2}, {1, 1}), n4 = zeros(4, 1);
    // Targets count from 0, so with two columns the target 2 is the first one outside. "dloss two"
    // fails because the gradient of one loss is one number, not two. In "norm grad x" dy and x do
    // have equal shapes, but they are vectors, and a matrix is required. "norm grad mean" brings 5
    // means for 4 rows.
    expect_refusals({
        {"target V",
         bi_tensor_cross_entropy,
         {m42, L({I(0), I(1), I(2), I(0)})},
         "tensor_cross_entropy(): row 2 is outside 0..1"},
        {"targets count",
         bi_tensor_cross_entropy,
         {m42, L({I(0), I(1), I(1)})},
         "tensor_cross_entropy(): 3 targets for 4 rows"},
        {"targets kind",
         bi_tensor_cross_entropy,
         {m42, S("0")},
         "tensor_cross_entropy() wants a list of row numbers (or bytes of 32-bit ones)"},
        {"logits",
         bi_tensor_cross_entropy,
         {g2, L({I(0)})},
         "tensor_cross_entropy() wants a matrix [rows, cols] for logits, got shape [2]"},
        {"grad targets",
         bi_tensor_cross_entropy_grad,
         {m42, L({I(0)}), I(1)},
         "tensor_cross_entropy_grad(): 1 targets for 4 rows"},
        {"dloss two",
         bi_tensor_cross_entropy_grad,
         {m42, L({I(0), I(0), I(0), I(0)}), g2},
         "tensor_cross_entropy_grad(): the loss's gradient is a number or a [1] tensor"},
        {"dloss string",
         bi_tensor_cross_entropy_grad,
         {m42, L({I(0), I(0), I(0), I(0)}), S("1")},
         "tensor_cross_entropy_grad(): the loss's gradient is a number or a [1] tensor"},
        {"norm width",
         bi_tensor_layernorm,
         {m42, g2, T({3}, {1, 1, 1})},
         "tensor_layernorm(): gain and bias must have the row's width 2"},
        {"norm gain",
         bi_tensor_layernorm,
         {m42, I(1), g2},
         "tensor_layernorm() wants a tensor for gain, got a int"},
        {"norm grad dy",
         bi_tensor_layernorm_grad,
         {zeros(4, 3), m42, g2, n4, n4},
         "tensor_layernorm_grad(): dy and x must be the same matrix shape"},
        {"norm grad mean",
         bi_tensor_layernorm_grad,
         {m42, m42, g2, zeros(5, 1), n4},
         "tensor_layernorm_grad(): gain, mean or rstd has the wrong size"},
        {"norm grad x",
         bi_tensor_layernorm_grad,
         {g2, g2, g2, n4, n4},
         "tensor_layernorm_grad(): dy and x must be the same matrix shape"},
        {"norm grad kind",
         bi_tensor_layernorm_grad,
         {m42, m42, g2, n4, Value{}},
         "tensor_layernorm_grad() wants a tensor for its argument, got a nil"},
    });
}
