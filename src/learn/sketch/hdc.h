// Bit-valued hyperdimensional vectors, holographic binding through a
// radix-2 FFT, and the Walsh-Hadamard transform.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace ovex::userland::velth {

std::vector<uint8_t> hdc_random_bytes(uint64_t bits, uint64_t seed);
std::vector<uint8_t> hdc_permute_bytes(const std::vector<uint8_t>& v, int64_t shift);
void fwht_in_place(std::vector<double>& v);
void fft_in_place(std::vector<std::complex<double>>& x, bool inverse);
// Circular convolution of a and b, or with `unbind` the circular
// correlation of a (the bound vector) with b.
std::vector<double> hrr_convolve(const std::vector<double>& a, const std::vector<double>& b, bool unbind);

}  // namespace ovex::userland::velth
