/*
 * Plays and records clips on background threads. A playback's thread feeds scaled blocks to the
 * device and writes the final state, while other threads only set flags under its lock and wake
 * it. Device calls are made with that lock free, so status, pause and stop are not held up by a
 * write. Destroying a playback or a recording joins its thread, which is why its thread can use a
 * plain pointer to it. A playback dropped by its holders may live on in a shared list until it has
 * finished.
 */
#include "sys/audio_playback.h"

#include <algorithm>
#include <cmath>

namespace ovex::media {

namespace {

// Playbacks that nobody holds but that are still playing to their end.
// Finished ones are swept out whenever a playback starts or is released;
// the rest are stopped at process exit.
struct Unattended {
    // Guards list. It is held while done() takes each playback's own lock, so code holding a
    // playback's lock must not take this one.
    std::mutex lock;
    std::vector<std::shared_ptr<SoundPlayback>> list;

    // Takes the finished playbacks out, to be destroyed without the lock.
    std::vector<std::shared_ptr<SoundPlayback>> take_finished(bool (*done)(SoundPlayback&)) {
        std::vector<std::shared_ptr<SoundPlayback>> out;
        std::lock_guard<std::mutex> g(lock);
        // Moves the unfinished playbacks to the front and the finished ones to the back, then cuts
        // off the back. The order within the list may change, which nothing here depends on.
        auto keep = std::partition(list.begin(), list.end(), [&](const auto& p) { return !done(*p); });
        out.assign(std::make_move_iterator(keep), std::make_move_iterator(list.end()));
        list.erase(keep, list.end());
        return out;
    }
};

Unattended& unattended() {
    static Unattended u;
    return u;
}

// The remaining states, "playing" and "paused", still have a running thread behind them.
bool terminal(const std::string& state) { return state == "done" || state == "stopped" || state == "error"; }

const char* const kRecordMessage = "record: seconds >0..30, rate 8000..192000";

bool record_args_ok(double seconds, std::uint32_t rate) {
    return std::isfinite(seconds) && seconds > 0 && seconds <= 30 && rate >= Sound::kMinRate &&
           rate <= Sound::kMaxRate;
}

}  // namespace

SoundPlayback::SoundPlayback(SoundPtr clip, std::shared_ptr<hal::AudioOutput> output, bool loop, double volume)
    : clip_(std::move(clip)), output_(std::move(output)), loop_(loop), volume_(volume) {}

// Checks its input, sweeps finished playbacks, opens the output at the clip's own rate and only
// then starts the thread, once the object is fully built.
Result<std::shared_ptr<SoundPlayback>> SoundPlayback::start(SoundPtr clip, bool loop, double volume) {
    if (!clip || clip->samples.empty() || !std::isfinite(volume) || volume < 0 || volume > 1)
        return Error(error_kind::invalid, "play: nonempty clip and volume 0..1 required");
    unattended().take_finished([](SoundPlayback& p) { return p.finished(); });
    auto output = hal::open_audio_output(static_cast<int>(clip->sample_rate));
    if (!output.ok) return std::move(output.error);
    std::shared_ptr<SoundPlayback> p(new SoundPlayback(std::move(clip), std::move(output.value()), loop, volume));
    // The thread works on the object without owning it; the destructor
    // joins it before anything is freed.
    SoundPlayback* self = p.get();
    p->thread_ = hal::Thread([self] { self->run(); });
    if (!p->thread_.joinable()) return Error(error_kind::io_error, "play: the playback thread could not start");
    return p;
}

SoundPlayback::~SoundPlayback() {
    // Without the stop, join would wait for the rest of the clip, and without end for a looping or
    // paused one.
    stop();
    thread_.join();
}

// Thread body: sends the clip block by block until it ends, fails or is stopped, then settles the
// final state.
void SoundPlayback::run() {
    std::int16_t block[hal::kAudioBlockSamples];
    const std::vector<std::int16_t>& samples = clip_->samples;
    std::size_t pos = 0;
    std::string failure;
    std::shared_ptr<hal::AudioOutput> output;
    {
        std::lock_guard<std::mutex> g(lock_);
        // run() keeps its own reference so that it can write without the lock.
        output = output_;
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> g(lock_);
            // A stop also ends the wait, so a paused playback can be stopped without being
            // resumed.
            wake_.wait(g, [this] { return !paused_ || stop_; });
            if (stop_) break;
        }
        if (pos >= samples.size()) {
            if (!loop_) break;
            // start() refuses empty clips, so after wrapping there is at least one sample to send.
            pos = 0;
        }
        const std::size_t n = std::min(hal::kAudioBlockSamples, samples.size() - pos);
        // With volume at most 1 the product stays within 16 bits. Rounding goes to the nearest
        // value, halves away from zero: -3 at 0.5 is -1.5 and becomes -2.
        for (std::size_t i = 0; i < n; ++i)
            block[i] = static_cast<std::int16_t>(std::lround(static_cast<double>(samples[pos + i]) * volume_));
        Error e = output->write(block, n);
        if (e.kind != error_kind::ok) {
            failure = e.message;
            break;
        }
        pos += n;
        std::lock_guard<std::mutex> g(lock_);
        // Repeats are counted too, so a looping playback can report more submitted frames than the
        // clip has.
        submitted_frames_ += n;
    }
    bool stopped;
    {
        std::lock_guard<std::mutex> g(lock_);
        stopped = stop_;
    }
    // Only a clip that reached its end is drained; a stopped or failed one goes straight to its
    // final state.
    if (!stopped && failure.empty()) {
        Error e = output->drain();
        if (e.kind != error_kind::ok) failure = e.message;
    }
    std::shared_ptr<hal::AudioOutput> last;
    {
        std::lock_guard<std::mutex> g(lock_);
        // stop_ is read again because a stop may arrive during drain(). It takes precedence over a
        // failure, so an error met while stopping is reported as "stopped" with no message.
        if (stop_) {
            state_ = "stopped";
            error_.clear();
        } else if (!failure.empty()) {
            state_ = "error";
            error_ = failure;
        } else {
            state_ = "done";
        }
        // Emptied under the lock, so a later stop() finds no output to call.
        last = std::move(output_);
    }
    // The device is reset and closed when the last reference goes.
    output.reset();
    last.reset();
}

// Takes effect between blocks: a write already under way is completed first. Once the playback has
// ended the call does nothing.
void SoundPlayback::set_paused(bool paused) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (state_ != "playing" && state_ != "paused") return;
        paused_ = paused;
        state_ = paused ? "paused" : "playing";
    }
    wake_.notify_all();
}

void SoundPlayback::stop() {
    std::shared_ptr<hal::AudioOutput> output;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The flag is set before the output is told to stop, so if that makes a write fail, run()
        // already sees a stop and not an error. Calling this twice is fine, and the destructor
        // does so after an explicit stop.
        stop_ = true;
        output = output_;
    }
    wake_.notify_all();
    if (output) output->stop();
}

SoundStatus SoundPlayback::status() {
    std::lock_guard<std::mutex> g(lock_);
    SoundStatus s;
    s.state = state_;
    s.error = error_;
    s.frames = clip_->samples.size();
    s.submitted_frames = submitted_frames_;
    s.sample_rate = clip_->sample_rate;
    s.loop = loop_;
    return s;
}

bool SoundPlayback::finished() {
    std::lock_guard<std::mutex> g(lock_);
    return terminal(state_);
}

void SoundPlayback::release(std::shared_ptr<SoundPlayback> playback) {
    if (!playback) return;
    const auto done = unattended().take_finished([](SoundPlayback& p) { return p.finished(); });
    bool keep;
    {
        std::lock_guard<std::mutex> g(playback->lock_);
        // Only a playback that will end by itself is kept. A looping or paused one would stay
        // forever with no handle left to stop or resume it.
        keep = playback->state_ == "playing" && !playback->stop_ && !playback->paused_ && !playback->loop_;
    }
    if (keep) {
        // The playback's own lock has been let go by now, which keeps the lock order used in
        // take_finished.
        std::lock_guard<std::mutex> g(unattended().lock);
        unattended().list.push_back(std::move(playback));
    }
    // Otherwise the last reference goes here: stopped and joined.
}

Result<std::shared_ptr<SoundRecording>> SoundRecording::start(double seconds, std::uint32_t sample_rate) {
    if (!record_args_ok(seconds, sample_rate)) return Error(error_kind::invalid, kRecordMessage);
    std::shared_ptr<SoundRecording> r(new SoundRecording(sample_rate));
    SoundRecording* self = r.get();
    r->thread_ = hal::Thread([self, seconds] { self->run(seconds); });
    if (!r->thread_.joinable()) return Error(error_kind::io_error, "record: the recording thread could not start");
    return r;
}

// There is no way to cut a capture short here, so destroying a running recording blocks until
// Sound::record returns.
SoundRecording::~SoundRecording() { thread_.join(); }

void SoundRecording::run(double seconds) {
    // The capture runs without the lock, so status() can answer meanwhile. Clip and state then
    // change together under it.
    auto clip = Sound::record(seconds, sample_rate_);
    std::lock_guard<std::mutex> g(lock_);
    if (clip.ok) {
        clip_ = std::move(clip.value());
        state_ = "done";
    } else {
        error_ = clip.error.message;
        state_ = "error";
    }
}

SoundStatus SoundRecording::status() {
    std::lock_guard<std::mutex> g(lock_);
    SoundStatus s;
    s.state = state_;
    s.error = error_;
    // Frames stay 0 until the whole capture is in; there is no partial count.
    s.frames = clip_ ? clip_->samples.size() : 0;
    s.sample_rate = sample_rate_;
    return s;
}

// Can be called repeatedly: every caller gets the same shared clip.
Result<SoundPtr> SoundRecording::result() {
    std::lock_guard<std::mutex> g(lock_);
    if (state_ == "error") return Error(error_kind::io_error, error_);
    if (clip_) return clip_;
    return Error(error_kind::invalid, "recording has not finished");
}

// Blocks the calling thread for the whole capture. It checks the arguments itself because it can
// also be called without a SoundRecording.
Result<SoundPtr> Sound::record(double seconds, std::uint32_t sample_rate) {
    if (!record_args_ok(seconds, sample_rate)) return Error(error_kind::invalid, kRecordMessage);
    // Rounds to whole frames with a minimum of one: 0.5 seconds at 44100 is 22050, while 0.00001
    // seconds at 8000 is 0.08, rounds to 0 and is raised to 1.
    const std::uint64_t frames =
        static_cast<std::uint64_t>(std::max<long long>(1, std::llround(static_cast<double>(sample_rate) * seconds)));
    // The length in milliseconds plus a margin of 3000: 2.5 seconds gives 5500.
    const int timeout_ms = static_cast<int>(std::trunc(seconds * 1000)) + 3000;
    auto samples = hal::capture_samples(sample_rate, frames, timeout_ms);
    if (!samples.ok) return std::move(samples.error);
    auto s = std::make_shared<Sound>();
    s->sample_rate = sample_rate;
    s->samples = std::move(samples.value());
    return SoundPtr(std::move(s));
}

Result<std::vector<DeviceInfo>> audio_devices() { return hal::audio_devices(); }

}  // namespace ovex::media
