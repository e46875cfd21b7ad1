// Sound in motion: a clip played on the default output on a thread of its
// own, a clip recorded from the default input on a thread of its own, and
// the list of audio devices. Both objects are polled through status().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hal/audio.h"
#include "hal/thread.h"
#include "sys/audio_sound.h"

namespace ovex::media {

struct SoundStatus {
    std::string state;
    std::string error;
    std::uint64_t frames = 0;
    std::uint64_t submitted_frames = 0;
    std::uint32_t sample_rate = 0;
    bool loop = false;
};

using hal::DeviceInfo;

class SoundPlayback {
public:
    // invalid "play: nonempty clip and volume 0..1 required", or the
    // output's error when the device does not open.
    static Result<std::shared_ptr<SoundPlayback>> start(SoundPtr clip, bool loop, double volume);

    // Stops and waits for the thread.
    ~SoundPlayback();
    SoundPlayback(const SoundPlayback&) = delete;
    SoundPlayback& operator=(const SoundPlayback&) = delete;

    // Only while "playing" or "paused"; otherwise nothing changes.
    void set_paused(bool paused);
    // Returns without waiting; the state turns "stopped" when the thread ends.
    void stop();
    SoundStatus status();

    // Called when nobody holds the playback any more. A clip that is playing
    // once through is kept until it has ended, so that a playback nobody
    // watches still sounds in full; a paused or looping one, which would
    // never end by itself, is stopped at once.
    static void release(std::shared_ptr<SoundPlayback> playback);

private:
    SoundPlayback(SoundPtr clip, std::shared_ptr<hal::AudioOutput> output, bool loop, double volume);
    void run();
    bool finished();

    SoundPtr clip_;
    std::shared_ptr<hal::AudioOutput> output_;
    hal::Thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool paused_ = false;
    bool loop_ = false;
    double volume_ = 1;
    std::string state_ = "playing";
    std::string error_;
    std::uint64_t submitted_frames_ = 0;
};

class SoundRecording {
public:
    // invalid "record: seconds >0..30, rate 8000..192000".
    static Result<std::shared_ptr<SoundRecording>> start(double seconds, std::uint32_t sample_rate);
    // Waits for the capture to end.
    ~SoundRecording();
    SoundRecording(const SoundRecording&) = delete;
    SoundRecording& operator=(const SoundRecording&) = delete;

    SoundStatus status();
    // The clip once done; invalid "recording has not finished" before, the
    // stored error (io-error) after a failure.
    Result<SoundPtr> result();

private:
    explicit SoundRecording(std::uint32_t sample_rate) : sample_rate_(sample_rate) {}
    void run(double seconds);

    hal::Thread thread_;
    std::mutex lock_;
    SoundPtr clip_;
    std::string state_ = "recording";
    std::string error_;
    std::uint32_t sample_rate_ = 0;
};

// Output devices first, then input devices; never fails.
Result<std::vector<DeviceInfo>> audio_devices();

}  // namespace ovex::media
