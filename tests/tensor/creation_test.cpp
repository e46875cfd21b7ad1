// Tensors from shapes, lists, seeded generators and bytes, and back out.
#include <cmath>

#include "tensor_call.h"

using namespace tensor_test;

namespace {

// Reads one float per line, written as the hexadecimal digits of its bits: 3f800000 gives 1.0.
// Passing bits avoids decimal rounding and keeps the sign of zero. Blank lines are skipped, a last
// line without a newline still counts, and text that is not hexadecimal makes std::stoul throw.
std::vector<float> floats_of(const std::string& text) {
    std::vector<float> v;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty()) {
            uint32_t b = uint32_t(std::stoul(line, nullptr, 16));
            float f;
            std::memcpy(&f, &b, 4);
            v.push_back(f);
        }
        at = end + 1;
    }
    return v;
}

}  // namespace

// The generator's own steps, written out again in Python, with negative
// seeds, lo above hi and odd lengths.
TEST(TensorCreationOracle, SeededGeneratorsMatchAPortOfTheirSteps) {
    REQUIRE_NUMPY();
    struct Case {
        const char* kind;
        int64_t n;
        double a, b;
        int64_t seed;
    };
    // The randn rows leave b unused. With a = 0 each value is a cosine or sine times zero, which
    // may be -0, so the bit comparison checks signs there too. The two extreme seeds test that the
    // seed is taken as 64 raw bits.
    const std::vector<Case> cases = {
        {"randn", 7, 1.0, 0, 42},  {"randn", 1, 0.02, 0, -1}, {"randn", 1000, 3.5, 0, INT64_MIN},
        {"randn", 4, 0.0, 0, 9},   {"uniform", 9, -1, 1, 7},  {"uniform", 5, 5, -2, -123456789},
        {"uniform", 3, 2, 2, 0},   {"uniform", 1001, 0, 1, INT64_MAX},
    };
    std::string input;
    // std::to_string writes six decimals. That is exact enough for the values above, but an a of
    // 1e-7 would arrive in Python as 0.
    for (const auto& c : cases)
        input += std::string(c.kind) + " " + std::to_string(c.n) + " " + std::to_string(c.a) + " " +
                 std::to_string(c.b) + " " + std::to_string(c.seed) + "\n";
    // Python integers do not wrap, so every step is masked to 64 bits, and the mask turns seed -1
    // into 2^64 - 1. The top 53 bits times 2^-53 give a number in [0, 1). randn takes two draws
    // per pair even when an odd length drops the sine, and u1 is raised to 1e-300 so that the
    // logarithm never sees zero.
    auto out = python(R"(
import sys, math, struct
import numpy as np
M = (1 << 64) - 1
def draws(seed):
    s = seed & M
    while True:
        s = (s + 0x9E3779B97F4A7C15) & M
        z = s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M
        z ^= z >> 31
        yield (z >> 11) * 2.0 ** -53
def f32(x):
    return struct.unpack('<I', np.float32(x).tobytes())[0]
for line in sys.stdin:
    kind, n, a, b, seed = line.split()
    n, a, b, seed = int(n), float(a), float(b), int(seed)
    g = draws(seed)
    vals = []
    if kind == 'randn':
        i = 0
        while i < n:
            u1, u2 = next(g), next(g)
            u1 = max(u1, 1e-300)
            r = math.sqrt(-2 * math.log(u1)) * a
            th = u2 * 6.283185307179586
            vals.append(math.cos(th) * r)
            if i + 1 < n: vals.append(math.sin(th) * r)
            i += 2
    else:
        span = b - a
        vals = [next(g) * span + a for _ in range(n)]
    for v in vals: print('%08x' % f32(v))
)", input);
    ASSERT_TRUE(out);
    auto want = floats_of(*out);
    // The script prints all cases one after another without separators, so this offset has to
    // advance by each case's length in the same order.
    size_t at = 0;
    for (const auto& c : cases) {
        Call r = std::string(c.kind) == "randn"
                     ? call(bi_tensor_randn, {L({I(c.n)}), R(c.a), I(c.seed)})
                     : call(bi_tensor_uniform, {L({I(c.n)}), R(c.a), R(c.b), I(c.seed)});
        ASSERT_EQ(r.error, "");
        // Checked before slicing, because iterators past the end of a short output would be
        // undefined behaviour.
        ASSERT_LE(at + size_t(c.n), want.size());
        std::vector<float> slice(want.begin() + long(at), want.begin() + long(at + size_t(c.n)));
        expect_same_bits(data_of(r.value), slice, std::string(c.kind) + " seed " + std::to_string(c.seed));
        at += size_t(c.n);
    }
    // lo above hi stays between them; lo = hi gives lo.
    Call u = call(bi_tensor_uniform, {L({I(50)}), I(5), I(-2), I(3)});
    // Both ends are allowed: the draw 0 gives exactly 5, and a draw just below 1 can round to -2
    // when narrowed to float.
    for (float x : data_of(u.value)) EXPECT_TRUE(x <= 5 && x >= -2) << x;
    Call same = call(bi_tensor_uniform, {L({I(3)}), I(2), I(2), I(0)});
    for (float x : data_of(same.value)) EXPECT_EQ(x, 2.0f);
}

TEST(TensorCreation, ShapesListsAndNumbers) {
    Call z = call(bi_tensor_zeros, {L({I(2), I(3)})});
    EXPECT_EQ(shape_of(z.value), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(data_of(z.value), std::vector<float>(6, 0.0f));

    // 0.1 comes in as a double and is stored as the nearest float, so the expected value is 0.1f.
    Call f = call(bi_tensor_full, {L({I(2)}), R(0.1)});
    EXPECT_EQ(data_of(f.value), std::vector<float>(2, 0.1f));

    Call v = call(bi_tensor_from, {L({I(1), R(2.5), I(-3)})});
    EXPECT_EQ(shape_of(v.value), std::vector<int64_t>{3});
    EXPECT_EQ(data_of(v.value), (std::vector<float>{1, 2.5f, -3}));
    Call m = call(bi_tensor_from, {L({L({I(1), I(2)}), L({I(3), I(4)})})});
    EXPECT_EQ(shape_of(m.value), (std::vector<int64_t>{2, 2}));

    // 7.5 has an exact float form, so the widened result can be compared with ==.
    Call item = call(bi_tensor_item, {T({1, 1}, {7.5f})});
    EXPECT_EQ(item.value.as_real(), 7.5);
    Call shape = call(bi_tensor_shape, {T({2, 2, 2}, std::vector<float>(8))});
    EXPECT_EQ(shape.value.to_text(), "[2, 2, 2]") << "the motion tensor answers its three dimensions";

    // A single row keeps its outer list; only a tensor of one dimension gives a flat list.
    Call row = call(bi_tensor_list, {T({1, 3}, {1, 2, 3})});
    EXPECT_EQ(row.value.to_text(), "[[1.0, 2.0, 3.0]]");
    Call flat = call(bi_tensor_list, {T({3}, {1, 2, 3})});
    EXPECT_EQ(flat.value.as_list().size(), 3u);

    Value orig = T({2}, {1, 2});
    Call copy = call(bi_tensor_copy, {orig});
    // Different objects could still share one buffer, so the write through the copy below tests
    // the data as well.
    EXPECT_NE(copy.value.object, orig.object);
    tensor_of(copy.value)->data[0] = 9;
    EXPECT_EQ(data_of(orig)[0], 1.0f) << "a copy shares nothing";
}

TEST(TensorCreation, BytesRoundTripEveryType) {
    // The list includes -0, an infinity and -1e-40, which is below the smallest normal float. The
    // bit comparison would catch a lost sign or a subnormal flushed to zero.
    std::vector<float> vals = {0.0f, -0.0f, 1.5f, -2.25f, INFINITY, -1e-40f, 3.4e38f};
    Value t = T({7}, vals);
    Call b = call(bi_tensor_bytes, {t});
    ASSERT_EQ(b.value.as_bytes().size(), 28u);
    // 1.5 is the third value and fills bytes 8 to 11. Its bits are 3fc00000, stored as 00 00 c0
    // 3f.
    EXPECT_EQ(b.value.as_bytes()[8], 0x00);
    EXPECT_EQ(b.value.as_bytes()[11], 0x3f) << "1.5 little-endian";
    Call back = call(bi_tensor_from_bytes, {b.value, L({I(7)})});
    expect_same_bits(data_of(back.value), vals, "f32");
    // The string is built from a pair of iterators, so the zero bytes inside do not cut it short.
    // The nil type argument must mean the same as leaving it out.
    Call as_string = call(bi_tensor_from_bytes, {S(std::string(b.value.as_bytes().begin(), b.value.as_bytes().end())),
                                                 L({I(7)}), Value{}});
    expect_same_bits(data_of(as_string.value), vals, "f32 from a string");

    // The same four bytes are read both ways: 0x80 is -128 as i8 and 128 as u8.
    std::vector<uint8_t> raw = {0x00, 0x7f, 0x80, 0xff};
    struct Typed {
        const char* type;
        std::vector<float> want;
    };
    for (const auto& c : std::vector<Typed>{{"i8", {0, 127, -128, -1}}, {"u8", {0, 127, 128, 255}}}) {
        Call r = call(bi_tensor_from_bytes, {make_bytes(raw), L({I(2), I(2)}), S(c.type)});
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(data_of(r.value), c.want) << c.type;
    }
    // The words are -1, 0x80000001 and 0x01000001. The last is 16777217, which a float cannot
    // hold, so it rounds to the even neighbour 16777216. The second rounds to -2147483648, as does
    // the literal it is compared with.
    std::vector<uint8_t> i32 = {0xff, 0xff, 0xff, 0xff, 0x01, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x01};
    Call r = call(bi_tensor_from_bytes, {make_bytes(i32), L({I(3)}), S("i32")});
    EXPECT_EQ(data_of(r.value), (std::vector<float>{-1.0f, -2147483647.0f, 16777216.0f}));

    // i8 out: clamped, rounded half away from zero, NaN to -127.
    std::vector<float> in = {126.5f, -126.5f, 200, -0.4f, 0.5f, NAN, 0.49999997f, -1.5f, -1000, 2.5f};
    std::vector<int8_t> want = {127, -127, 127, 0, 1, -127, 0, -2, -127, 3};
    Call q = call(bi_tensor_bytes, {T({10}, in), S("i8")});
    ASSERT_EQ(q.value.as_bytes().size(), want.size());
    // The bytes are unsigned, so the cast is what turns 0x81 back into -127.
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(int8_t(q.value.as_bytes()[i]), want[i]) << in[i];
    // Reading back gives the rounded 127, not the 126.5 that went in.
    Call q2 = call(bi_tensor_from_bytes, {q.value, L({I(10)}), S("i8")});
    EXPECT_EQ(data_of(q2.value)[0], 127.0f);
}
