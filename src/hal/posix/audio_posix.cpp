// Sound devices on systems without the waveform-audio API. The output is a
// device model with the same eight blocks of 512 samples, each of which is
// "played" in real time (samples / rate seconds after the device reaches
// it), so pacing, pause, stop and drain behave as on the real device.
//
// VELTH_AUDIO_SINK names a WAV file that receives every sample the device
// played, in order; VELTH_AUDIO_SOURCE names a 16-bit PCM WAV file that the
// input device plays back (silence after its end). Without a source there
// is no input device.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "hal/audio.h"

namespace ovex::hal {

namespace {

using Clock = std::chrono::steady_clock;

// The time limit applies to each wait for a free block in write and to a whole drain; the poll
// step caps one sleep between checks.
constexpr int kTimeoutMs = 5000;
constexpr int kPollMs = 10;

// Unset and empty variables give the same empty string, so callers only test empty().
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Writing byte by byte gives the little-endian order WAV needs whatever the host's own order:
// 0x1234 becomes 34 12.
void put_u16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get_u16(const std::uint8_t* p) { return p[0] | (std::uint32_t(p[1]) << 8); }
std::uint32_t get_u32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// The 44-byte header of a mono 16-bit PCM file holding `frames` samples.
void wav_header(std::uint8_t h[44], std::uint32_t rate, std::uint64_t frames) {
    // The cap keeps 36 + data within 32 bits. For 1000 frames data is 2000 and the RIFF size field
    // holds 2036; a longer recording has its stated size clamped instead of wrapping round.
    const std::uint32_t data = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames * 2, 0xFFFFFFFFull - 36));
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);
    put_u16(h + 22, 1);
    put_u32(h + 24, rate);
    // Bytes per second: one channel of two-byte samples, so 48000 Hz gives 96000.
    put_u32(h + 28, rate * 2);
    put_u16(h + 32, 2);
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, data);
}

Error stopped_error() { return Error(error_kind::invalid, "playback stopped"); }

// No thread stands behind the device. Each queued block carries the time at which it ends, and
// write, drain and the destructor call reap to catch up with the clock, so samples reach the sink
// only during those calls.
class ModelOutput final : public AudioOutput {
public:
    explicit ModelOutput(int rate) : rate_(rate) {}

    ~ModelOutput() override {
        // A reset: what the device already played stays played, including
        // the part of the block it was in the middle of; the rest is dropped.
        std::lock_guard<std::mutex> g(lock_);
        const auto now = Clock::now();
        // Finished blocks go to the sink first, which leaves at most the front block partly
        // played.
        reap(now);
        if (!queue_.empty()) {
            Block& b = blocks_[queue_.front()];
            const auto began = b.done_at - block_duration(b.samples.size());
            if (now > began) {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - began).count();
                // Elapsed time turned back into samples: 10 ms into a block at 24000 Hz gives 240.
                // The minimum keeps rounding from reading past the block's end.
                const auto played = std::min<std::size_t>(
                    b.samples.size(), static_cast<std::size_t>(static_cast<double>(ns) * rate_ / 1e9));
                to_sink(b.samples.data(), played);
            }
        }
        if (sink_) {
            std::uint8_t h[44];
            wav_header(h, static_cast<std::uint32_t>(rate_), sink_frames_);
            // The frame count is known only now, so the header that open_sink wrote for zero
            // frames is overwritten in place; both are 44 bytes, so the samples after it stay
            // intact.
            std::fseek(sink_, 0, SEEK_SET);
            std::fwrite(h, 1, sizeof h, sink_);
            std::fclose(sink_);
        }
    }

    Error open_sink(const std::string& path) {
        sink_ = std::fopen(path.c_str(), "wb");
        if (!sink_) return Error(error_kind::io_error, "audio sink " + path + ": " + std::strerror(errno));
        std::uint8_t h[44];
        wav_header(h, static_cast<std::uint32_t>(rate_), 0);
        std::fwrite(h, 1, sizeof h, sink_);
        // Flushed at once, so the file on disk is already a valid, empty WAV while playback runs.
        std::fflush(sink_);
        return Error();
    }

    // Returns once all samples are queued, not once they are played; drain waits for that. The
    // samples are copied into blocks, so the caller may reuse its buffer. 1200 samples take three
    // blocks: 512, 512 and 176. After a stop, blocks queued earlier in the same call remain
    // queued.
    Error write(const std::int16_t* samples, std::size_t count) override {
        while (count > 0 && !stopped_.load()) {
            // Taken anew for every block, so a long write may last far beyond the limit as long as
            // blocks keep coming free.
            const auto noted = Clock::now();
            std::unique_lock<std::mutex> g(lock_);
            int free_block = -1;
            while (!stopped_.load()) {
                const auto now = Clock::now();
                reap(now);
                for (std::size_t i = 0; i < kAudioBlockCount; ++i) {
                    if (!blocks_[i].busy) {
                        free_block = static_cast<int>(i);
                        break;
                    }
                }
                if (free_block >= 0) break;
                if (now - noted > std::chrono::milliseconds(kTimeoutMs))
                    return Error(error_kind::io_error, "Windows audio output timed out");
                wait_a_little(g, now);
            }
            if (stopped_.load()) break;
            const std::size_t n = std::min(count, kAudioBlockSamples);
            Block& b = blocks_[static_cast<std::size_t>(free_block)];
            b.samples.assign(samples, samples + n);
            const auto now = Clock::now();
            // Blocks play back to back while the queue is fed. If the device has run dry,
            // device_free_at_ lies in the past and the block starts now, so the idle gap is not
            // counted as played time.
            const auto begins = device_free_at_ > now ? device_free_at_ : now;
            b.done_at = begins + block_duration(n);
            device_free_at_ = b.done_at;
            b.busy = true;
            queue_.push_back(static_cast<std::size_t>(free_block));
            samples += n;
            count -= n;
        }
        return stopped_.load() ? stopped_error() : Error();
    }

    // Succeeds at once when nothing is queued. A full queue at 8000 Hz is 8 x 512 = 4096 samples,
    // about 512 ms.
    Error drain() override {
        const auto noted = Clock::now();
        std::unique_lock<std::mutex> g(lock_);
        while (!stopped_.load()) {
            const auto now = Clock::now();
            reap(now);
            if (queue_.empty()) return Error();
            if (now - noted > std::chrono::milliseconds(kTimeoutMs))
                return Error(error_kind::io_error, "Windows audio drain timed out");
            wait_a_little(g, now);
        }
        return stopped_error();
    }

    void stop() override {
        // Nothing clears the flag, so later write and drain calls on this object fail too. It is
        // set before the lock is taken: a waiter that saw it clear holds the lock until it sleeps,
        // and therefore cannot miss the notification.
        stopped_.exchange(1);
        std::lock_guard<std::mutex> g(lock_);
        wake_.notify_all();
    }

private:
    struct Block {
        std::vector<std::int16_t> samples;
        Clock::time_point done_at{};
        // True exactly while the block's index is in queue_.
        bool busy = false;
    };

    // Relies on rate_ being positive, which open_audio_output checks. 512 samples at 48000 Hz last
    // 10,666,666 ns, rounded down.
    Clock::duration block_duration(std::size_t n) const {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::nanoseconds(static_cast<std::int64_t>(n) * 1000000000LL / rate_));
    }

    // Waits for the next block to finish, at most kPollMs; stop wakes it.
    void wait_a_little(std::unique_lock<std::mutex>& g, Clock::time_point now) {
        auto until = now + std::chrono::milliseconds(kPollMs);
        if (!queue_.empty()) until = std::min(until, blocks_[queue_.front()].done_at);
        // The lock is released during the wait, which lets stop get in. A wake-up proves nothing
        // by itself, so callers loop and test the flag and the queue again.
        wake_.wait_until(g, until, [this] { return stopped_.load() != 0; });
    }

    // Blocks finish in the order they were queued.
    void reap(Clock::time_point now) {
        // End times never decrease along the queue, so the first unfinished block ends the scan.
        while (!queue_.empty() && blocks_[queue_.front()].done_at <= now) {
            Block& b = blocks_[queue_.front()];
            to_sink(b.samples.data(), b.samples.size());
            b.busy = false;
            queue_.pop_front();
        }
    }

    void to_sink(const std::int16_t* s, std::size_t n) {
        if (!sink_ || n == 0) return;
        std::vector<std::uint8_t> bytes(n * 2);
        // The cast keeps the two's complement bits: -2 becomes 0xFFFE, stored as FE FF.
        for (std::size_t i = 0; i < n; ++i) put_u16(&bytes[2 * i], static_cast<std::uint16_t>(s[i]));
        std::fwrite(bytes.data(), 1, bytes.size(), sink_);
        sink_frames_ += n;
    }

    const int rate_;
    Block blocks_[kAudioBlockCount];
    // Indexes into blocks_, oldest first. lock_ guards this, the blocks, device_free_at_ and the
    // sink's writes.
    std::deque<std::size_t> queue_;
    Clock::time_point device_free_at_{};
    std::mutex lock_;
    std::condition_variable wake_;
    std::atomic<std::uint8_t> stopped_{0};
    std::FILE* sink_ = nullptr;
    std::uint64_t sink_frames_ = 0;
};

// The samples of a 16-bit PCM WAV file, folded to mono.
Result<std::vector<std::int16_t>> read_source(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return Error(error_kind::io_error, "audio source " + path + ": " + std::strerror(errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    const Error bad(error_kind::corrupt, "audio source " + path + ": not a 16-bit PCM WAV file");
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return bad;
    std::uint32_t tag = 0, channels = 0, bits = 0;
    std::size_t data_at = 0, data_size = 0;
    bool have_data = false;
    std::uint64_t pos = 12;
    // Walks the chunks in whatever order they come, skipping unknown ones. The 64-bit position
    // cannot wrap when a large 32-bit size is added.
    while (pos + 8 <= bytes.size()) {
        const std::uint8_t* c = bytes.data() + pos;
        const std::uint64_t at = pos + 8;
        // Clamped to the bytes present, so a data chunk that claims more than the file holds
        // yields what is there and is not read past the end.
        const std::uint64_t size = std::min<std::uint64_t>(get_u32(c + 4), bytes.size() - at);
        // The 16 bytes required here cover the fields read below, the last of which ends at c +
        // 24.
        if (std::memcmp(c, "fmt ", 4) == 0 && size >= 16) {
            tag = get_u16(c + 8);
            channels = get_u16(c + 10);
            bits = get_u16(c + 22);
        } else if (std::memcmp(c, "data", 4) == 0) {
            data_at = at;
            data_size = size;
            // Kept apart from data_size so that an empty data chunk counts as a valid file with no
            // samples.
            have_data = true;
        }
        const std::uint64_t claimed = get_u32(c + 4);
        // Chunks are padded to even length: one at 12 claiming 5 bytes has its content at 20, and
        // the next starts at 26. The unclamped size is used, so an overlong chunk ends the loop.
        pos = at + claimed + (claimed & 1);
    }
    if (!have_data || tag != 1 || bits != 16) return bad;
    // Avoids a division by zero below; such a file is read as mono.
    if (channels == 0) channels = 1;
    // Incomplete frames are dropped: 10 bytes of stereo give 2 frames.
    const std::size_t frames = data_size / 2 / channels;
    std::vector<std::int16_t> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        std::int64_t sum = 0;
        for (std::uint32_t ch = 0; ch < channels; ++ch)
            sum += static_cast<std::int16_t>(get_u16(bytes.data() + data_at + 2 * (i * channels + ch)));
        // The mean of the channels, truncated toward zero: -3 and 0 give -1. A mean of 16-bit
        // values fits 16 bits again.
        out[i] = static_cast<std::int16_t>(sum / static_cast<std::int64_t>(channels));
    }
    return out;
}

}  // namespace

Result<std::shared_ptr<AudioOutput>> open_audio_output(int sample_rate) {
    if (sample_rate <= 0) return Error(error_kind::unsupported, "waveOutOpen failed: 32");
    auto out = std::make_shared<ModelOutput>(sample_rate);
    const std::string sink = env_text("VELTH_AUDIO_SINK");
    if (!sink.empty()) {
        Error e = out->open_sink(sink);
        // On this path sink_ is still null, so the destructor of the abandoned object writes no
        // header and closes nothing.
        if (e.kind != error_kind::ok) return e;
    }
    return std::shared_ptr<AudioOutput>(std::move(out));
}

Result<std::vector<std::int16_t>> capture_samples(std::uint32_t sample_rate, std::uint64_t frames,
                                                  int timeout_ms) {
    // Tested before the rate, so a request for nothing succeeds even with an invalid rate or no
    // source.
    if (frames == 0) return std::vector<std::int16_t>{};
    if (sample_rate < 8000 || sample_rate > 192000 || frames > std::uint64_t(sample_rate) * 30)
        return Error(error_kind::invalid, "Windows capture: rate 8000..192000 and at most 30 seconds");
    const std::string source = env_text("VELTH_AUDIO_SOURCE");
    // 2 is the system's code for "no such device".
    if (source.empty()) return Error(error_kind::denied, "waveInOpen refused: 2");
    auto samples = read_source(source);
    if (!samples.ok) return std::move(samples.error);
    // Zero selects the recording's own length plus three seconds: 16000 frames at 16000 Hz allow
    // 4000 ms. A negative value means no limit.
    if (timeout_ms == 0) timeout_ms = static_cast<int>(frames * 1000 / sample_rate + 3000);
    // The input delivers in real time.
    const auto takes = std::chrono::nanoseconds(static_cast<std::int64_t>(frames * 1000000000ull / sample_rate));
    if (timeout_ms >= 0 && takes > std::chrono::milliseconds(timeout_ms)) {
        // The full timeout passes before the error, and no partial samples are returned.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return Error(error_kind::io_error,
                     "Windows capture failed or timed out before the requested samples arrived");
    }
    std::this_thread::sleep_for(takes);
    std::vector<std::int16_t> out = std::move(samples.value());
    // Cuts a longer source to the request and pads a shorter one with silence. Each call starts
    // again at the beginning of the file.
    out.resize(static_cast<std::size_t>(frames), 0);
    return out;
}

// Output and input both have the id "0" and differ by the first flag. The input is listed whenever
// the variable is set; the file itself is not opened until capture_samples runs.
std::vector<DeviceInfo> audio_devices() {
    std::vector<DeviceInfo> list;
    list.push_back(DeviceInfo{"0", "default output", false, false, 1, 0});
    if (!env_text("VELTH_AUDIO_SOURCE").empty())
        list.push_back(DeviceInfo{"0", "WAV file input", true, false, 1, 0});
    return list;
}

}  // namespace ovex::hal
