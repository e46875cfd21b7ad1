/*
 * Hashes data to 32 bytes with a sponge: 136-byte blocks are XORed into a state of 25 64-bit
 * lanes, which is permuted after each block. The padding starts with original Keccak's 0x01, not
 * the 0x06 of SHA-3, so digests differ from SHA3-256.
 */
#include "crypto/keccak.h"

#include <cstring>

namespace ovex::crypto {

namespace {

constexpr std::uint64_t RC[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// Rotation offsets and lane order of the combined rho and pi steps.
constexpr int ROTC[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14,
                          27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
constexpr int PILN[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4,
                          15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

// n must be 1 to 63, as 0 would shift by 64, which is undefined; ROTC stays within 1 to 62.
inline std::uint64_t rotl(std::uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

void keccak_f1600(std::uint64_t s[25]) {
    for (int round = 0; round < 24; ++round) {
        std::uint64_t bc[5];
        for (int i = 0; i < 5; ++i) bc[i] = s[i] ^ s[i + 5] ^ s[i + 10] ^ s[i + 15] ^ s[i + 20];
        for (int i = 0; i < 5; ++i) {
            std::uint64_t t = bc[(i + 4) % 5] ^ rotl(bc[(i + 1) % 5], 1);
            for (int j = 0; j < 25; j += 5) s[j + i] ^= t;
        }
        // One lane is carried along a cycle: lane 1 goes to lane 10 rotated by 1, the old lane 10
        // to lane 7 rotated by 3, and so on back to lane 1. Lane 0 stays put.
        std::uint64_t t = s[1];
        for (int i = 0; i < 24; ++i) {
            int j = PILN[i];
            std::uint64_t tmp = s[j];
            s[j] = rotl(t, ROTC[i]);
            t = tmp;
        }
        for (int j = 0; j < 25; j += 5) {
            // The row is copied because each new lane needs the old values of the next two.
            for (int i = 0; i < 5; ++i) bc[i] = s[j + i];
            for (int i = 0; i < 5; ++i) s[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
        }
        // Without the constant an all-zero state would never change.
        s[0] ^= RC[round];
    }
}

void absorb(std::uint64_t s[25], const std::uint8_t* block) {
    // Input reaches 17 lanes (136 bytes); the other 8 change only through the permutation.
    for (int i = 0; i < 17; ++i) {
        std::uint64_t lane = 0;
        for (int b = 0; b < 8; ++b) lane |= std::uint64_t(block[8 * i + b]) << (8 * b);
        s[i] ^= lane;
    }
    keccak_f1600(s);
}

constexpr std::size_t kRate = 136;

}  // namespace

std::array<std::uint8_t, 32> keccak256(std::span<const std::uint8_t> data) {
    std::uint64_t s[25] = {};
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    for (; n >= kRate; p += kRate, n -= kRate) absorb(s, p);
    std::uint8_t last[kRate] = {};
    if (n) std::memcpy(last, p, n);
    // n is at most 135 here. At 135 both marks share one byte, and XOR makes it 0x81; at 0 the
    // block is padding alone.
    last[n] ^= 0x01;
    last[kRate - 1] ^= 0x80;
    absorb(s, last);
    std::array<std::uint8_t, 32> out;
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 8; ++b) out[8 * i + b] = std::uint8_t(s[i] >> (8 * b));
    return out;
}

std::array<std::uint8_t, 32> keccak256(std::string_view data) {
    return keccak256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace ovex::crypto
