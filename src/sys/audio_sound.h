// Sound clips (mono, signed 16-bit samples at one rate) and the WAV reader
// and writer behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hal/result.h"

namespace ovex::media {

struct Sound;
// Clips are shared and never changed once made.
using SoundPtr = std::shared_ptr<const Sound>;

struct Sound {
    std::uint32_t sample_rate = 44100;
    std::vector<std::int16_t> samples;

    // Limits of clips made from outside data.
    static constexpr std::uint32_t kMinRate = 8000;
    static constexpr std::uint32_t kMaxRate = 192000;
    static constexpr std::uint64_t kMaxSeconds = 300;

    static Result<SoundPtr> from_wav(const std::uint8_t* bytes, std::size_t length);
    static Result<SoundPtr> from_pcm(const std::uint8_t* bytes, std::size_t length, std::uint32_t sample_rate);
    static Result<SoundPtr> tone(double hz, double seconds, double volume, std::int64_t sample_rate);
    static Result<SoundPtr> mix(const std::vector<SoundPtr>& clips);
    // Records from the default input; blocks until the recording is over.
    static Result<SoundPtr> record(double seconds, std::uint32_t sample_rate);

    // A one-channel WAV file: 44 + 2n bytes.
    std::vector<std::uint8_t> to_wav() const;
    // The samples as signed 16-bit little-endian.
    std::vector<std::uint8_t> to_pcm() const;
};

struct WavData {
    std::vector<std::int16_t> samples;  // already mono
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 1;
};

Result<WavData> wav_decode(const std::uint8_t* bytes, std::size_t length);
// A 16-bit PCM file of `count` frames, each of `channels` interleaved
// samples (a channel count of 0 is written as 1).
std::vector<std::uint8_t> wav_encode(const std::int16_t* samples, std::size_t count, std::uint32_t sample_rate,
                                     std::uint16_t channels);

}  // namespace ovex::media
