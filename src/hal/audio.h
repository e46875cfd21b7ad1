// The platform's sound devices: an output that takes mono 16-bit samples
// in pieces, one-shot capture from the default input, and the list of
// devices. Windows uses the waveform-audio devices; other systems get a
// stand-in with the same pacing (see posix/audio_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hal/result.h"

namespace ovex::hal {

// Samples per device block and blocks queued at most: a writer stays at
// most 4096 samples ahead of what is heard.
inline constexpr std::size_t kAudioBlockSamples = 512;
inline constexpr std::size_t kAudioBlockCount = 8;

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Queues the samples, waiting for free blocks as the device plays.
    // invalid "playback stopped" once stop has been called.
    virtual Error write(const std::int16_t* samples, std::size_t count) = 0;
    // Waits until everything queued has been played.
    virtual Error drain() = 0;
    // Any thread: makes a waiting write or drain return at once.
    virtual void stop() = 0;
};

// An output on the default device, mono 16-bit at `sample_rate`.
Result<std::shared_ptr<AudioOutput>> open_audio_output(int sample_rate);

// Records `frames` mono 16-bit samples from the default input device. A
// timeout_ms of 0 means frames * 1000 / rate + 3000.
Result<std::vector<std::int16_t>> capture_samples(std::uint32_t sample_rate, std::uint64_t frames,
                                                  int timeout_ms);

struct DeviceInfo {
    std::string id;  // device number in decimal, counted apart for outputs and inputs
    std::string name;
    bool input = false;
    bool is_default = false;
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
};

// Output devices first, then input devices.
std::vector<DeviceInfo> audio_devices();

}  // namespace ovex::hal
