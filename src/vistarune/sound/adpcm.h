// The sound packet coder: 20 ms of 48 kHz mono in 4-bit codes behind a
// 3-byte header (predictor, step index), so each packet decodes on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovex::vistarune {

inline constexpr int kSoundRate = 48000;
inline constexpr size_t kSoundBlock = 960;  // samples per packet
inline constexpr size_t kSoundPacketMax = 8192;

// 89 steps, computed once; entries 85 to 87 exceed 16 bits, so the coder
// works in int.
const std::array<int, 89>& adpcm_step_table();

// Carries `predictor` and `index` from packet to packet. When `trace` is
// given it receives the predictor after each code, which is exactly what the
// decoder will output.
std::vector<uint8_t> adpcm_encode(const int16_t* samples, size_t count, int& predictor, int& index,
                                  std::vector<int16_t>* trace = nullptr);
// No samples for a packet outside 3..8192 bytes.
std::vector<int16_t> adpcm_decode(const uint8_t* packet, size_t size);

// Mixes stereo frames to mono, halving with truncation toward zero; true
// when every sample lies within -2..2 (a block not worth sending).
bool mix_to_mono(const int16_t* stereo, size_t frames, int16_t* mono);

}  // namespace ovex::vistarune
