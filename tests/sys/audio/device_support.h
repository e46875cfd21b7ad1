// The test side of the audio devices: pointing the output at a WAV sink and
// the input at a WAV source, and waiting on a playback's state.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/oracle.h"
#include "sys/audio_playback.h"
#include "wav_support.h"

namespace audio_test {

// putenv keeps the text it is given, so every setting lives on (a deque
// never moves its elements) for as long as the process.
inline void set_env(const std::string& name, const std::string& value) {
    static auto* kept = new std::deque<std::string>;
    kept->push_back(name + "=" + value);
    putenv(kept->back().data());
}

// While alive, every output opened writes what it plays to a WAV file.
// Systems whose device has no such sink leave the file missing.
struct Sink {
    std::string path = velth_test::temp_path("velth-sink") + ".wav";
    Sink() { set_env("VELTH_AUDIO_SINK", path); }
    ~Sink() {
        set_env("VELTH_AUDIO_SINK", "");
        std::remove(path.c_str());
    }
    // The samples played, or nullopt when no sink was written.
    std::optional<std::vector<std::int16_t>> played() const {
        Bytes b = read_all(path);
        if (b.size() < 44) return std::nullopt;
        const std::uint32_t data = b[40] | (b[41] << 8) | (b[42] << 16) | (std::uint32_t(b[43]) << 24);
        std::vector<std::int16_t> s;
        for (std::size_t i = 44; i + 1 < b.size() && i < 44 + data; i += 2)
            s.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
        return s;
    }
};

struct Source {
    std::string path = velth_test::temp_path("velth-source") + ".wav";
    explicit Source(const Bytes& wav) {
        write_all(path, wav);
        set_env("VELTH_AUDIO_SOURCE", path);
    }
    ~Source() {
        set_env("VELTH_AUDIO_SOURCE", "");
        std::remove(path.c_str());
    }
};

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Polls until the playback's state is `state` or `limit_ms` pass.
template <class P>
bool wait_state(P& p, const std::string& state, int limit_ms) {
    const auto start = Clock::now();
    while (p.status().state != state) {
        if (ms_since(start) > limit_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace audio_test

// Skips the test when this machine has no output device.
#define AUDIO_REQUIRE_OUTPUT(rate)                                                          \
    do {                                                                                    \
        auto probe_ = ::ovex::hal::open_audio_output(rate);                                 \
        if (!probe_.ok) GTEST_SKIP() << "no audio output here: " << probe_.error.message;   \
    } while (0)
