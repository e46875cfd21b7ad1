/*
 * Computes with long vectors in two forms: packed bits bound by XOR and bundled by majority, and
 * real lists bound by circular convolution. The builtins check types, widths and lengths first,
 * because the transforms below them index without checks and rely on a power-of-two length. Real
 * binding runs two forward FFTs, a pointwise product and one inverse FFT. Nothing is shared
 * between calls: each works on its own arguments and returns a new value. In the bit vectors, bit
 * i is bit i % 8, counted from the low end, of byte i / 8.
 */
#include "learn/sketch/hdc.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <string>

#include "core/lang/builtin_args.h"
#include "learn/sketch/sketch_builtins.h"
#include "learn/sketch/sketch_common.h"

namespace ovex::userland::velth {

// Each mix of the state yields eight bytes, taken from the low end. A byte depends only on the
// seed and its index, so a longer vector from one seed starts with the shorter one.
std::vector<uint8_t> hdc_random_bytes(uint64_t bits, uint64_t seed) {
    std::vector<uint8_t> out(size_t(bits / 8));
    uint64_t state = mix64(seed);
    for (size_t i = 0; i < out.size(); ++i) {
        if (i % 8 == 0) state = mix64(state);
        out[i] = uint8_t(state >> (8 * (i % 8)));
    }
    return out;
}

std::vector<uint8_t> hdc_permute_bytes(const std::vector<uint8_t>& v, int64_t shift) {
    // An empty vector has no width to rotate within: it stays empty.
    if (v.empty()) return {};
    const uint64_t w = uint64_t(v.size()) * 8;
    const int64_t sw = int64_t(w);
    // Brings any shift into 0..w-1. The remainder keeps the sign of the shift, hence the added
    // width: with w = 16, a shift of -3 gives 13 and a shift of 19 gives 3.
    const uint64_t r = uint64_t((sw + shift % sw) % sw);
    std::vector<uint8_t> out(v.size(), 0);
    // A shift by whole bytes moves no bit within its byte, so bytes can be copied directly instead
    // of walking all the bits.
    if (r % 8 == 0) {
        size_t bytes = size_t(r / 8);
        for (size_t i = 0; i < v.size(); ++i) out[(i + bytes) % v.size()] = v[i];
        return out;
    }
    // Only set bits are moved, since the output starts as zeros.
    for (uint64_t i = 0; i < w; ++i)
        if (v[size_t(i / 8)] >> (i % 8) & 1) {
            uint64_t j = (i + r) % w;
            out[size_t(j / 8)] |= uint8_t(1u << (j % 8));
        }
    return out;
}

// Each pass replaces pairs h apart by their sum and difference, with h doubling. The length must
// be a power of two, or v[j + h] runs past the end. Nothing is scaled: {3, 1} becomes {4, 2}, and
// a second run gives {6, 2}, the input times n.
void fwht_in_place(std::vector<double>& v) {
    const size_t n = v.size();
    for (size_t h = 1; h < n; h *= 2)
        for (size_t i = 0; i < n; i += 2 * h)
            for (size_t j = i; j < i + h; ++j) {
                double x = v[j], y = v[j + h];
                v[j] = x + y;
                v[j + h] = x - y;
            }
}

// Iterative radix-2 transform; the length must be a power of two. The forward direction turns by a
// positive angle and the inverse by the negative one, and only the inverse divides by n, so
// forward then inverse returns the input up to rounding.
void fft_in_place(std::vector<std::complex<double>>& x, bool inverse) {
    const size_t n = x.size();
    if (n < 2) return;
    // Bit reversal, the reversed index carried along instead of rebuilt.
    for (size_t i = 1, rev = 0; i < n; ++i) {
        // Adds one to the reversed index, with the carry running from the top bit down. For n = 8,
        // rev goes from 6 (110) to 1 (001): the two upper bits clear and the lowest is set.
        size_t bit = n >> 1;
        for (; rev & bit; bit >>= 1) rev ^= bit;
        rev |= bit;
        // Swapping only when i < rev exchanges each pair once; without the test the second visit
        // would undo the first.
        if (i < rev) std::swap(x[i], x[rev]);
    }
    // Every block of a stage steps its twiddle through the same values, so
    // each stage makes them once, by the same products, and every block
    // reads them from the table.
    std::vector<double> twr(n / 2), twi(n / 2);
    // The standard lets an array of std::complex<double> be read as doubles, real and imaginary
    // parts alternating, hence the factors of 2 in the indices.
    double* data = reinterpret_cast<double*>(x.data());
    for (size_t len = 2; len <= n; len *= 2) {
        double theta = 2.0 * std::numbers::pi / double(len);
        if (inverse) theta = -theta;
        const double c = std::cos(theta), s = std::sin(theta);
        const size_t half = len / 2;
        double wr = 1.0, wi = 0.0;
        for (size_t k = 0; k < half; ++k) {
            twr[k] = wr;
            twi[k] = wi;
            const double nr = wr * c - wi * s, ni = wr * s + wi * c;
            wr = nr;
            wi = ni;
        }
        for (size_t g = 0; g < n; g += len) {
            double* lo = data + 2 * g;
            double* hi = data + 2 * (g + half);
            for (size_t k = 0; k < half; ++k) {
                const double xr = hi[2 * k], xi = hi[2 * k + 1];
                const double vr = twr[k] * xr - twi[k] * xi, vi = twr[k] * xi + twi[k] * xr;
                const double ur = lo[2 * k], ui = lo[2 * k + 1];
                lo[2 * k] = ur + vr;
                lo[2 * k + 1] = ui + vi;
                hi[2 * k] = ur - vr;
                hi[2 * k + 1] = ui - vi;
            }
        }
    }
    if (inverse)
        for (auto& e : x) e = {e.real() / double(n), e.imag() / double(n)};
}

// For a = {1, 2} and b = {3, 4}, binding gives {1*3 + 2*4, 1*4 + 2*3} = {11, 10}. Both inputs need
// the same power-of-two length, which hrr_builtin checks.
std::vector<double> hrr_convolve(const std::vector<double>& a, const std::vector<double>& b, bool unbind) {
    const size_t n = a.size();
    std::vector<std::complex<double>> fa(n), fb(n);
    for (size_t i = 0; i < n; ++i) {
        if (unbind) {
            // Reversing b around index 0 turns the convolution into a correlation. For n = 4 the
            // source indices are 0, 3, 2, 1; the outer % n keeps i = 0 from reading b[n].
            fa[i] = {b[(n - i) % n], 0.0};
            fb[i] = {a[i], 0.0};
        } else {
            fa[i] = {a[i], 0.0};
            fb[i] = {b[i], 0.0};
        }
    }
    fft_in_place(fa, false);
    fft_in_place(fb, false);
    for (size_t k = 0; k < n; ++k) {
        const double ar = fa[k].real(), ai = fa[k].imag(), br = fb[k].real(), bi = fb[k].imag();
        fa[k] = {ar * br - ai * bi, ar * bi + ai * br};
    }
    fft_in_place(fa, true);
    std::vector<double> out(n);
    // Both inputs are real, so the imaginary parts left here are only rounding noise.
    for (size_t i = 0; i < n; ++i) out[i] = fa[i].real();
    return out;
}

namespace {

bool want_hdc_pair(std::vector<Value>& args, std::string& err, const char* name) {
    if (args[0].tag == ValueTag::Bytes && args[1].tag == ValueTag::Bytes &&
        args[0].as_bytes().size() == args[1].as_bytes().size())
        return true;
    err = std::string(name) + "() wants two hdc vectors of the same width";
    return false;
}

// A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4. Zero would
// pass that test and is excluded on its own.
bool power_of_two(size_t n) { return n > 0 && (n & (n - 1)) == 0; }

Value hrr_builtin(std::vector<Value>& args, std::string& err, bool unbind) {
    const char* name = unbind ? "hrr_unbind" : "hrr_bind";
    std::vector<double> a, b;
    if (!want_real_list(args[0], a, err, name) || !want_real_list(args[1], b, err, name)) return make_nil();
    if (a.size() != b.size() || !power_of_two(a.size())) {
        err = std::string(name) + "(): two lists of the same length, a power of two";
        return make_nil();
    }
    return real_list_value(hrr_convolve(a, b, unbind));
}

}  // namespace

Value bi_hdc_random(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_number_arg(args[0], err, "hdc_random") || !want_number_arg(args[1], err, "hdc_random")) return make_nil();
    int64_t bits = whole_number(args[0]);
    if (bits < 8 || bits % 8 != 0 || bits > (int64_t(1) << 24)) {
        err = "hdc_random(): bits a multiple of 8, up to 2^24";
        return make_nil();
    }
    return make_bytes(hdc_random_bytes(uint64_t(bits), uint64_t(whole_number(args[1]))));
}

// XOR undoes itself, so binding the result with either input again gives back the other.
Value bi_hdc_bind(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_hdc_pair(args, err, "hdc_bind")) return make_nil();
    const auto& a = args[0].as_bytes();
    const auto& b = args[1].as_bytes();
    std::vector<uint8_t> out(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = uint8_t(a[i] ^ b[i]);
    return make_bytes(std::move(out));
}

Value bi_hdc_bundle(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::List || args[0].as_list().empty()) {
        err = "hdc_bundle() wants a non-empty list of hdc vectors";
        return make_nil();
    }
    const auto& items = args[0].as_list();
    if (items[0].tag != ValueTag::Bytes) {
        err = "hdc_bundle() wants hdc vectors";
        return make_nil();
    }
    const auto& first = items[0].as_bytes();
    // The widths are checked for the whole list before counting, since the loops below index each
    // vector by the size of the first.
    for (const Value& v : items)
        if (v.tag != ValueTag::Bytes || v.as_bytes().size() != first.size()) {
            err = "hdc_bundle() wants hdc vectors of the same width";
            return make_nil();
        }
    std::vector<int32_t> count(first.size() * 8, 0);
    for (const Value& v : items) {
        const auto& b = v.as_bytes();
        // A set bit votes +1 and a clear one -1, so the sign of the sum is the majority.
        for (size_t i = 0; i < count.size(); ++i) count[i] += (b[i / 8] >> (i % 8) & 1) ? 1 : -1;
    }
    std::vector<uint8_t> out(first.size(), 0);
    for (size_t i = 0; i < count.size(); ++i) {
        // An even number of vectors can tie, and the first vector then decides. Bits 1, 1, 0 sum
        // to 1 and give 1; bits 1, 0 sum to 0 and take the first vector's 1.
        bool one = count[i] > 0 || (count[i] == 0 && (first[i / 8] >> (i % 8) & 1));
        if (one) out[i / 8] |= uint8_t(1u << (i % 8));
    }
    return make_bytes(std::move(out));
}

Value bi_hdc_permute(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::Bytes) {
        err = "hdc_permute() wants an hdc vector and a number";
        return make_nil();
    }
    if (!want_number_arg(args[1], err, "hdc_permute")) return make_nil();
    return make_bytes(hdc_permute_bytes(args[0].as_bytes(), whole_number(args[1])));
}

Value bi_hdc_similarity(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_hdc_pair(args, err, "hdc_similarity")) return make_nil();
    const auto& a = args[0].as_bytes();
    const auto& b = args[1].as_bytes();
    uint64_t h = 0;
    for (size_t i = 0; i < a.size(); ++i) h += uint64_t(std::popcount(unsigned(a[i] ^ b[i])));
    double w = double(a.size()) * 8.0;
    // Maps the number of differing bits to 1 for equal vectors, 0 for half different and -1 for
    // opposite ones. With 16 bits of which 4 differ, the result is 1 - 8/16 = 0.5.
    return make_real(1.0 - 2.0 * double(h) / w);
}

Value bi_fwht(Vm&, std::vector<Value>& args, std::string& err) {
    std::vector<double> v;
    if (!want_real_list(args[0], v, err, "fwht")) return make_nil();
    if (!power_of_two(v.size())) {
        err = "fwht(): the length is a power of two";
        return make_nil();
    }
    fwht_in_place(v);
    return real_list_value(v);
}

Value bi_hrr_bind(Vm&, std::vector<Value>& args, std::string& err) { return hrr_builtin(args, err, false); }
Value bi_hrr_unbind(Vm&, std::vector<Value>& args, std::string& err) { return hrr_builtin(args, err, true); }

}  // namespace ovex::userland::velth
