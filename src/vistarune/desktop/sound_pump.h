// Pulling what the machine's sound output plays: loopback packets into a
// buffer under the quiet rule, delivered by the caller's deadline; the
// output is opened at once, re-checked once a second and re-opened at once
// after a failure. The system's side sits behind SoundSystem.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hal/native_desktop.h"
#include "vistarune/desktop/desktop_rules.h"

namespace ovex::vistarune {

class SoundSystem {
public:
    using Packet = hal::desk::SoundLoopback::Packet;
    virtual ~SoundSystem() = default;
    // Opens or follows the default output; false with the text.
    virtual bool open(std::string& error) = 0;
    virtual void release() = 0;
    virtual bool running() = 0;
    virtual Packet next(const int16_t*& samples, uint32_t& frames, bool& silent) = 0;
    virtual void done(uint32_t frames) = 0;
    virtual void wait(uint32_t ms) = 0;  // for the next packet, at most ms
    virtual double now_ms() = 0;
    virtual void sleep_ms(double ms) = 0;
};

class SoundPump {
public:
    explicit SoundPump(SoundSystem& sys) : sys_(sys) {}
    ~SoundPump() { drop(); }
    // Frames written (up to most), or -1 with the error text when there is
    // no capture, after waiting out the wait.
    int32_t capture(int16_t* frames, uint64_t most, int32_t wait_ms, std::string& error);

private:
    void drop();

    SoundSystem& sys_;
    std::string error_;
    double checked_ms_ = -1e9;  // so that the first call opens at once
    std::vector<int16_t> buffer_;
    size_t read_ = 0;
    uint32_t quiet_run_ = kQuietFrames;
};

}  // namespace ovex::vistarune
