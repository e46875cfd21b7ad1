// Hyperdimensional vectors, holographic binding and the Walsh-Hadamard
// transform: their rules, and their numbers beside numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "learn/sketch/hdc.h"
#include "run_process.h"
#include "sketch_fixtures.h"

using namespace sketch_test;

namespace {

// A command that succeeds just where this python3 can import numpy; the peer tests name it as
// their requirement before they start.
const char* kNumpy = "/usr/bin/python3 -c 'import numpy'";

std::string hex(const std::vector<uint8_t>& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    // The braces build a string of two characters; parentheses would take the first as a repeat
    // count.
    for (uint8_t c : b) s += std::string{d[c >> 4], d[c & 15]};
    return s;
}

}  // namespace

TEST(Hdc, RandomVectorsComeFromTheChainedSeed) {
    // A width of 64.9 is cut to 64 bits, hence 8 bytes.
    auto v = ok(bi_hdc_random, {R(64.9), I(7)}).as_bytes();
    ASSERT_EQ(v.size(), 8u);
    // The seed is mixed once and then again to give the first word, whose bytes are laid out
    // lowest first. Each later word is the mix of the one before it, so byte 8 of a longer vector
    // starts mix64(word), and a short vector is a prefix of a longer one with the same seed.
    uint64_t word = mix64(mix64(7));
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(v[i], uint8_t(word >> (8 * i)));
    auto longer = ok(bi_hdc_random, {I(256), I(7)}).as_bytes();
    EXPECT_TRUE(std::equal(v.begin(), v.end(), longer.begin()));
    uint64_t next = mix64(word);
    EXPECT_EQ(longer[8], uint8_t(next));
    // A negative seed is its two's-complement pattern.
    EXPECT_EQ(ok(bi_hdc_random, {I(8), I(-1)}).as_bytes()[0], uint8_t(mix64(mix64(~uint64_t(0)))));
    // The widest vector allowed: 2^24 bits are 2^21 bytes.
    EXPECT_EQ(ok(bi_hdc_random, {I(16777216), I(1)}).as_bytes().size(), 2u << 20);
    // 12 is no multiple of 8, 0 is refused although it is one, and 16777224 is 2^24 + 8, which
    // fails on size alone.
    for (int64_t bad : {int64_t(12), int64_t(0), int64_t(16777224)})
        EXPECT_EQ(call(bi_hdc_random, {I(bad), I(1)}).err, "hdc_random(): bits a multiple of 8, up to 2^24");
}

TEST(Hdc, BindBundlePermuteAndSimilarityRules) {
    Value a = ok(bi_hdc_random, {I(1024), I(1)}), b = ok(bi_hdc_random, {I(1024), I(2)}),
          c = ok(bi_hdc_random, {I(1024), I(3)});
    Value ab = ok(bi_hdc_bind, {a, b});
    // Binding is its own inverse: binding with b a second time gives a back, and a vector bound
    // with itself leaves 128 zero bytes, the 1024 bits all clear.
    EXPECT_EQ(ok(bi_hdc_bind, {ab, b}).as_bytes(), a.as_bytes());
    EXPECT_EQ(ok(bi_hdc_bind, {a, a}).as_bytes(), std::vector<uint8_t>(128, 0));
    EXPECT_EQ(ok(bi_hdc_bundle, {L({a})}).as_bytes(), a.as_bytes());
    // With two vectors every bit that differs is a tie, and ties go to the first vector, so the
    // result is a itself.
    EXPECT_EQ(ok(bi_hdc_bundle, {L({a, b})}).as_bytes(), a.as_bytes());
    // Rotation: by the width or 0 nothing moves; -1 takes bit 0 to the top.
    for (int64_t s : {int64_t(0), int64_t(1024), int64_t(-2048)}) EXPECT_EQ(ok(bi_hdc_permute, {a, I(s)}).as_bytes(), a.as_bytes());
    EXPECT_EQ(ok(bi_hdc_permute, {B({1, 0}), I(-1)}).as_bytes(), (std::vector<uint8_t>{0, 0x80}));
    // Bits are numbered from the low end of byte 0. 0x81 sets bits 0 and 7; moved up by 3 they
    // become 3 and 10, which is 0x08 in the first byte and 0x04 in the second.
    EXPECT_EQ(ok(bi_hdc_permute, {B({0x81, 0}), I(3)}).as_bytes(), (std::vector<uint8_t>{0x08, 0x04}));
    // A shift by a whole byte, with wrap-around: bits 0, 7 and 8 go to 8, 15 and 0.
    EXPECT_EQ(ok(bi_hdc_permute, {B({0x81, 0x01}), I(8)}).as_bytes(), (std::vector<uint8_t>{0x01, 0x81}));
    // Rotating by k and then by -k restores the vector, also for a shift far beyond the 1024-bit
    // width.
    for (int64_t k : {int64_t(5), int64_t(-77), int64_t(1000003)})
        EXPECT_EQ(ok(bi_hdc_permute, {ok(bi_hdc_permute, {c, I(k)}), I(-k)}).as_bytes(), c.as_bytes()) << k;
    // An empty vector has width 0, so the shift cannot be reduced by the width; the answer is
    // empty again.
    EXPECT_EQ(ok(bi_hdc_permute, {B({}), I(5)}).as_bytes(), std::vector<uint8_t>{});
    EXPECT_EQ(ok(bi_hdc_similarity, {a, a}).to_real(), 1.0);
    std::vector<uint8_t> comp = a.as_bytes();
    // The cast is needed because ~ works on an int and would leave the high bits set.
    for (auto& x : comp) x = uint8_t(~x);
    EXPECT_EQ(ok(bi_hdc_similarity, {a, B(comp)}).to_real(), -1.0);
    // With no bits to compare, the share of differing bits is 0 / 0. The result is not a number,
    // which equals nothing, so isnan has to test it.
    EXPECT_TRUE(std::isnan(ok(bi_hdc_similarity, {B({}), B({})}).to_real()));

    const std::string pair = "() wants two hdc vectors of the same width";
    EXPECT_EQ(call(bi_hdc_bind, {a, B({1})}).err, "hdc_bind" + pair);
    EXPECT_EQ(call(bi_hdc_similarity, {a, S("x")}).err, "hdc_similarity" + pair);
    EXPECT_EQ(call(bi_hdc_bundle, {L({})}).err, "hdc_bundle() wants a non-empty list of hdc vectors");
    EXPECT_EQ(call(bi_hdc_bundle, {a}).err, "hdc_bundle() wants a non-empty list of hdc vectors");
    // The first item decides what is said: if it is no vector, the message asks for vectors. A
    // later item that is no vector gets the message about equal width, the same as one of another
    // length.
    EXPECT_EQ(call(bi_hdc_bundle, {L({I(1), a})}).err, "hdc_bundle() wants hdc vectors");
    EXPECT_EQ(call(bi_hdc_bundle, {L({a, B({1})})}).err, "hdc_bundle() wants hdc vectors of the same width");
    EXPECT_EQ(call(bi_hdc_bundle, {L({a, I(1)})}).err, "hdc_bundle() wants hdc vectors of the same width");
    EXPECT_EQ(call(bi_hdc_permute, {S("x"), I(1)}).err, "hdc_permute() wants an hdc vector and a number");
    EXPECT_EQ(call(bi_hdc_permute, {a, S("1")}).err, "hdc_permute() wants a number, got a string");
}

TEST(Hdc, TransformsAndTheirMessages) {
    // The transform is not scaled: a single 1 in front spreads to four ones, not to halves or
    // quarters.
    EXPECT_EQ(real_items(ok(bi_fwht, {ints({1, 0, 0, 0})})), (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(real_items(ok(bi_fwht, {ints({5})})), std::vector<double>{5.0});
    EXPECT_EQ(call(bi_fwht, {ints({1, 2, 3})}).err, "fwht(): the length is a power of two");
    // An empty list counts as a wrong length, not as a transform with nothing to do.
    EXPECT_EQ(call(bi_fwht, {ints({})}).err, "fwht(): the length is a power of two");
    EXPECT_EQ(call(bi_fwht, {B({1})}).err, "fwht() wants a list of numbers");
    auto near = [](const std::vector<double>& got, const std::vector<double>& want) {
        // A fatal check inside the lambda leaves just the lambda, which is enough to keep the loop
        // from reading past the shorter list.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
    };
    Value a = reals({1.5, -2, 3, 4});
    // A 1 in place 0 is the neutral element of circular convolution, so binding with it returns
    // the list up to rounding.
    near(real_items(ok(bi_hrr_bind, {a, ints({1, 0, 0, 0})})), {1.5, -2, 3, 4});
    // A 1 in place 1 turns the list right by one, and the last item, 4, wraps to the front.
    // Unbinding with the same key is circular correlation and turns it back.
    Value rotated = ok(bi_hrr_bind, {a, ints({0, 1, 0, 0})});
    near(real_items(rotated), {4, 1.5, -2, 3});
    near(real_items(ok(bi_hrr_unbind, {rotated, ints({0, 1, 0, 0})})), {1.5, -2, 3, 4});
    for (const char* name : {"hrr_bind", "hrr_unbind"}) {
        NativeFn fn = std::string(name) == "hrr_bind" ? bi_hrr_bind : bi_hrr_unbind;
        const std::string msg = std::string(name) + "(): two lists of the same length, a power of two";
        // 4 and 8 are both powers of two and fail for being unequal; 6 and 6 are equal and fail
        // for not being a power of two.
        EXPECT_EQ(call(fn, {ints({1, 2, 3, 4}), ints({1, 2, 3, 4, 5, 6, 7, 8})}).err, msg);
        EXPECT_EQ(call(fn, {ints({1, 2, 3, 4, 5, 6}), ints({1, 2, 3, 4, 5, 6})}).err, msg);
        EXPECT_EQ(call(fn, {ints({}), ints({})}).err, msg);
        EXPECT_EQ(call(fn, {S("x"), ints({1})}).err, std::string(name) + "() wants a list of numbers");
    }
}

TEST(HdcPeer, HolographicBindingMatchesNumpyFftForEveryLength) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE(kNumpy);
    std::mt19937_64 rng(42);
    std::normal_distribution<double> g(0, 1);
    std::ostringstream in;
    // 17 significant digits carry a double through text unchanged, so numpy works on the same
    // inputs.
    in.precision(17);
    std::vector<std::pair<std::vector<double>, std::vector<double>>> cases;
    // The thirteen powers of two from 1 to 4096, each with a fresh pair of lists.
    for (size_t n = 1; n <= 4096; n *= 2) {
        std::vector<double> a(n), b(n);
        for (auto& x : a) x = g(rng);
        for (auto& x : b) x = g(rng);
        for (double x : a) in << x << ' ';
        in << '\n';
        for (double x : b) in << x << ' ';
        in << '\n';
        cases.emplace_back(a, b);
    }
    // Two input lines make one case and give two output lines, the convolution first and then the
    // correlation, which conjugates the second spectrum. The final newline leaves an empty last
    // piece, which the len(lines) - 1 keeps out.
    std::string out = run_python(R"(import sys, numpy as np
lines = sys.stdin.read().split("\n")
for i in range(0, len(lines) - 1, 2):
    a = np.array([float(t) for t in lines[i].split()]); b = np.array([float(t) for t in lines[i + 1].split()])
    conv = np.real(np.fft.ifft(np.fft.fft(a) * np.fft.fft(b)))
    corr = np.real(np.fft.ifft(np.fft.fft(a) * np.conj(np.fft.fft(b))))
    print(" ".join(repr(float(x)) for x in conv))
    print(" ".join(repr(float(x)) for x in corr))
)", in.str());
    std::istringstream res(out);
    for (const auto& [a, b] : cases) {
        auto bound = real_items(ok(bi_hrr_bind, {reals(a), reals(b)}));
        auto unbound = real_items(ok(bi_hrr_unbind, {reals(a), reals(b)}));
        // The order must match the script's: all bound numbers of a case come before its unbound
        // ones.
        for (const auto* got : {&bound, &unbound})
            for (double x : *got) {
                double want = 0;
                // Stops when the numbers run out, so a script that failed or printed too little
                // cannot pass.
                ASSERT_TRUE(res >> want) << a.size();
                EXPECT_NEAR(x, want, 1e-9) << a.size();
            }
    }
}

TEST(HdcPeer, HadamardBundleAndHammingMatchNumpy) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE(kNumpy);
    std::mt19937_64 rng(43);
    std::ostringstream in;
    in.precision(17);
    std::vector<std::vector<double>> fw;
    for (size_t n = 1; n <= 512; n *= 2) {
        std::vector<double> v(n);
        // Eighths between -125 and 125: sums of up to 512 of them are exact in a double, so the
        // transform can be compared with equality below.
        for (auto& x : v) x = double(int64_t(rng() % 2001) - 1000) / 8;
        fw.push_back(v);
        in << "F";
        for (double x : v) in << ' ' << x;
        in << '\n';
    }
    std::vector<std::vector<Value>> bundles;
    for (int t = 0; t < 12; ++t) {
        // From 1 to 9 vectors, so even counts bring ties and a count of 1 makes the first vector
        // also the last.
        size_t count = 1 + rng() % 9;
        std::vector<Value> vs;
        in << "B";
        for (size_t i = 0; i < count; ++i) {
            // Every draw picks its own width of 8 to 512 bits. A vector that does not match the
            // first is drawn again at the first one's width, because a bundle takes a single
            // width.
            vs.push_back(ok(bi_hdc_random, {I(8 * int64_t(1 + rng() % 64)), I(int64_t(rng()))}));
            if (i && vs[i].as_bytes().size() != vs[0].as_bytes().size())
                vs[i] = ok(bi_hdc_random, {I(int64_t(vs[0].as_bytes().size()) * 8), I(int64_t(rng()))});
            in << ' ' << hex(vs[i].as_bytes());
        }
        in << '\n';
        bundles.push_back(vs);
    }
    // For F lines the matrix is doubled from [[1]] until it has the list's size, then multiplied
    // out. For B lines each bit votes +1 or -1, a sum of 0 takes the first vector's bit, and the
    // count of bits that differ between the first and last vectors follows the majority.
    std::string out = run_python(R"(import sys, numpy as np
def bits(h):
    return np.unpackbits(np.frombuffer(bytes.fromhex(h), dtype=np.uint8), bitorder="little").astype(np.int64)
for line in sys.stdin:
    parts = line.split()
    if parts[0] == "F":
        v = np.array([float(t) for t in parts[1:]]); n = len(v)
        H = np.array([[1.0]])
        while H.shape[0] < n:
            H = np.block([[H, H], [H, -H]])
        print(" ".join(repr(float(x)) for x in H @ v))
    else:
        vs = [bits(h) for h in parts[1:]]
        votes = sum(2 * b - 1 for b in vs)
        maj = np.where(votes > 0, 1, np.where(votes < 0, 0, vs[0]))
        print(np.packbits(maj.astype(np.uint8), bitorder="little").tobytes().hex(),
              int(np.count_nonzero(vs[0] != vs[-1])))
)", in.str());
    std::istringstream res(out);
    // All F lines were written before the B lines, so the answers are read in that order too.
    for (const auto& v : fw) {
        for (double x : real_items(ok(bi_fwht, {reals(v)}))) {
            double want = 0;
            ASSERT_TRUE(res >> want);
            EXPECT_EQ(x, want) << v.size();
        }
    }
    for (const auto& vs : bundles) {
        std::string want_hex;
        int64_t hamming = 0;
        ASSERT_TRUE(res >> want_hex >> hamming);
        EXPECT_EQ(hex(ok(bi_hdc_bundle, {L(vs)}).as_bytes()), want_hex);
        double width = double(vs[0].as_bytes().size()) * 8;
        // Similarity is 1 minus twice the share of differing bits: 6 of 24 bits apart gives 1 - 12
        // / 24 = 0.5. The comparison is exact.
        EXPECT_EQ(ok(bi_hdc_similarity, {vs[0], vs.back()}).to_real(), 1.0 - 2.0 * double(hamming) / width);
    }
}
