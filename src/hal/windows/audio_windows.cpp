// Sound devices over the waveform-audio API: output in eight blocks of 512
// samples with event notification, one-buffer capture, and the device list.
#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstring>

#include "hal/audio.h"

namespace ovex::hal {

namespace {

constexpr DWORD kTimeoutMs = 5000;
constexpr DWORD kPollMs = 10;

WAVEFORMATEX mono16(std::uint32_t rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 2;
    f.nAvgBytesPerSec = rate * 2;
    f.cbSize = 0;
    return f;
}

std::string utf8_of(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(n - 1));
    return s;
}

Error stopped_error() { return Error(error_kind::invalid, "playback stopped"); }

class WinOutput final : public AudioOutput {
public:
    struct Block {
        WAVEHDR header;
        std::int16_t data[kAudioBlockSamples];
    };

    WinOutput() { std::memset(blocks_, 0, sizeof blocks_); }

    ~WinOutput() override {
        if (device_) {
            waveOutReset(device_);
            for (Block& b : blocks_)
                if (b.header.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(device_, &b.header, sizeof(WAVEHDR));
            waveOutClose(device_);
        }
        if (event_) CloseHandle(event_);
    }

    Error open(int rate) {
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!event_) return Error(error_kind::io_error, "Windows audio event could not be created");
        WAVEFORMATEX f = mono16(static_cast<std::uint32_t>(rate));
        const MMRESULT r = waveOutOpen(&device_, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(event_), 0,
                                       CALLBACK_EVENT);
        if (r != MMSYSERR_NOERROR) {
            device_ = nullptr;
            return Error(error_kind::unsupported, "waveOutOpen failed: " + std::to_string(r));
        }
        return Error();
    }

    Error write(const std::int16_t* samples, std::size_t count) override {
        while (count > 0 && !stopped_.load()) {
            const DWORD noted = GetTickCount();
            Block* free_block = nullptr;
            while (!stopped_.load()) {
                ResetEvent(event_);
                for (Block& b : blocks_) {
                    if (!busy(b)) {
                        free_block = &b;
                        break;
                    }
                }
                if (free_block) break;
                if (GetTickCount() - noted > kTimeoutMs)
                    return Error(error_kind::io_error, "Windows audio output timed out");
                WaitForSingleObject(event_, kPollMs);
            }
            if (stopped_.load()) break;
            WAVEHDR& h = free_block->header;
            if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(device_, &h, sizeof(WAVEHDR));
            const std::size_t n = count < kAudioBlockSamples ? count : kAudioBlockSamples;
            std::memcpy(free_block->data, samples, n * 2);
            std::memset(&h, 0, sizeof h);
            h.lpData = reinterpret_cast<LPSTR>(free_block->data);
            h.dwBufferLength = static_cast<DWORD>(n * 2);
            MMRESULT r = waveOutPrepareHeader(device_, &h, sizeof(WAVEHDR));
            if (r == MMSYSERR_NOERROR) r = waveOutWrite(device_, &h, sizeof(WAVEHDR));
            if (r != MMSYSERR_NOERROR)
                return Error(error_kind::io_error, "Windows audio write failed: " + std::to_string(r));
            samples += n;
            count -= n;
        }
        return stopped_.load() ? stopped_error() : Error();
    }

    Error drain() override {
        const DWORD noted = GetTickCount();
        while (!stopped_.load()) {
            ResetEvent(event_);
            bool any_busy = false;
            for (Block& b : blocks_) any_busy = any_busy || busy(b);
            if (!any_busy) return Error();
            if (GetTickCount() - noted > kTimeoutMs)
                return Error(error_kind::io_error, "Windows audio drain timed out");
            WaitForSingleObject(event_, kPollMs);
        }
        return stopped_error();
    }

    void stop() override {
        stopped_.exchange(1);
        if (event_) SetEvent(event_);
    }

private:
    static bool busy(const Block& b) {
        const DWORD f = b.header.dwFlags;
        return (f & WHDR_PREPARED) && !(f & WHDR_DONE);
    }

    Block blocks_[kAudioBlockCount];
    HWAVEOUT device_ = nullptr;
    HANDLE event_ = nullptr;
    std::atomic<std::uint8_t> stopped_{0};
};

}  // namespace

Result<std::shared_ptr<AudioOutput>> open_audio_output(int sample_rate) {
    auto out = std::make_shared<WinOutput>();
    Error e = out->open(sample_rate);
    if (e.kind != error_kind::ok) return e;
    return std::shared_ptr<AudioOutput>(std::move(out));
}

Result<std::vector<std::int16_t>> capture_samples(std::uint32_t sample_rate, std::uint64_t frames,
                                                  int timeout_ms) {
    if (frames == 0) return std::vector<std::int16_t>{};
    if (sample_rate < 8000 || sample_rate > 192000 || frames > std::uint64_t(sample_rate) * 30)
        return Error(error_kind::invalid, "Windows capture: rate 8000..192000 and at most 30 seconds");
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return Error(error_kind::io_error, "Windows capture event failed");
    WAVEFORMATEX f = mono16(sample_rate);
    HWAVEIN device = nullptr;
    const MMRESULT opened =
        waveInOpen(&device, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT);
    if (opened != MMSYSERR_NOERROR) {
        CloseHandle(event);
        return Error(error_kind::denied, "waveInOpen refused: " + std::to_string(opened));
    }
    std::vector<std::int16_t> buffer(static_cast<std::size_t>(frames), 0);
    WAVEHDR h{};
    h.lpData = reinterpret_cast<LPSTR>(buffer.data());
    h.dwBufferLength = static_cast<DWORD>(frames * 2);
    bool ok = waveInPrepareHeader(device, &h, sizeof h) == MMSYSERR_NOERROR;
    const bool prepared = ok;
    if (ok) ok = waveInAddBuffer(device, &h, sizeof h) == MMSYSERR_NOERROR;
    if (ok) ok = waveInStart(device) == MMSYSERR_NOERROR;
    if (timeout_ms == 0) timeout_ms = static_cast<int>(frames * 1000 / sample_rate + 3000);
    const DWORD start = GetTickCount();
    // A negative time-out waits without limit.
    while (ok && !(h.dwFlags & WHDR_DONE) &&
           (timeout_ms < 0 || GetTickCount() - start < static_cast<DWORD>(timeout_ms))) {
        ResetEvent(event);
        if (h.dwFlags & WHDR_DONE) break;
        WaitForSingleObject(event, 20);
    }
    waveInStop(device);
    waveInReset(device);
    const DWORD recorded = h.dwBytesRecorded;
    if (prepared) waveInUnprepareHeader(device, &h, sizeof h);
    waveInClose(device);
    CloseHandle(event);
    if (!ok || recorded != frames * 2)
        return Error(error_kind::io_error, "Windows capture failed or timed out before the requested samples arrived");
    return buffer;
}

std::vector<DeviceInfo> audio_devices() {
    std::vector<DeviceInfo> list;
    for (UINT i = 0; i < waveOutGetNumDevs(); ++i) {
        WAVEOUTCAPSW caps{};
        if (waveOutGetDevCapsW(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        list.push_back(DeviceInfo{std::to_string(i), utf8_of(caps.szPname), false, false, caps.wChannels, 0});
    }
    for (UINT i = 0; i < waveInGetNumDevs(); ++i) {
        WAVEINCAPSW caps{};
        if (waveInGetDevCapsW(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        list.push_back(DeviceInfo{std::to_string(i), utf8_of(caps.szPname), true, false, caps.wChannels, 0});
    }
    return list;
}

}  // namespace ovex::hal
