// What the default sound output plays, captured as 48 kHz stereo 16-bit
// through a shared-mode loopback stream.
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include "hal/native_desktop.h"
#include "hal/text.h"

namespace ovex::hal::desk {

namespace {

template <class T>
void drop(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// The multithreaded apartment for the whole process, so that the sound
// thread needs no start of its own.
bool com_started() {
    static const bool started = [] {
        if (HMODULE ole = LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            using Fn = HRESULT(WINAPI*)(void**);
            if (auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ole, "CoIncrementMTAUsage")))) {
                void* cookie = nullptr;
                return SUCCEEDED(fn(&cookie));
            }
        }
        return SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    }();
    return started;
}

std::string hr_text(HRESULT hr) { return windows_error_text(static_cast<std::uint32_t>(hr)); }

constexpr DWORD kLoopbackFlags = 0x88060000;  // loopback, event callback, convert PCM, default quality
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);

}  // namespace

struct SoundLoopback::State {
    IMMDeviceEnumerator* devices = nullptr;
    IAudioClient* client = nullptr;
    IAudioCaptureClient* capture = nullptr;
    HANDLE event = nullptr;
    std::wstring id;
};

SoundLoopback::SoundLoopback() : s_(std::make_unique<State>()) {}
SoundLoopback::~SoundLoopback() { release(); }

bool SoundLoopback::running() const { return s_->capture != nullptr; }

void SoundLoopback::release() {
    State& s = *s_;
    if (s.client) s.client->Stop();
    drop(s.capture);
    drop(s.client);
    drop(s.devices);
    s.id.clear();
    if (s.event) CloseHandle(s.event);
    s.event = nullptr;
}

bool SoundLoopback::open(std::string& error) {
    State& s = *s_;
    if (!com_started()) {
        error = "COM did not start";
        return false;
    }
    HRESULT hr;
    if (!s.devices) {
        hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(&s.devices));
        if (FAILED(hr)) {
            error = "no Windows audio: " + hr_text(hr);
            return false;
        }
    }
    IMMDevice* device = nullptr;
    hr = s.devices->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    if (hr == kNotFound) {
        error = "this machine has no sound output";
        return false;
    }
    if (FAILED(hr)) {
        error = "no default sound output: " + hr_text(hr);
        return false;
    }
    std::wstring id;
    LPWSTR raw = nullptr;
    if (SUCCEEDED(device->GetId(&raw)) && raw) id = raw;
    if (raw) CoTaskMemFree(raw);
    if (s.capture && id == s.id) {
        drop(device);
        return true;
    }
    // First open, or the default output changed.
    if (s.client) s.client->Stop();
    drop(s.capture);
    drop(s.client);
    if (!s.event) s.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&s.client));
    drop(device);
    if (FAILED(hr)) {
        error = "the sound output does not open: " + hr_text(hr);
        return false;
    }
    WAVEFORMATEX wf = {};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = 2;
    wf.nSamplesPerSec = 48000;
    wf.nAvgBytesPerSec = 192000;
    wf.nBlockAlign = 4;
    wf.wBitsPerSample = 16;
    hr = s.client->Initialize(AUDCLNT_SHAREMODE_SHARED, kLoopbackFlags, 2000000, 0, &wf, nullptr);
    if (SUCCEEDED(hr)) hr = s.client->SetEventHandle(s.event);
    if (SUCCEEDED(hr)) hr = s.client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&s.capture));
    if (SUCCEEDED(hr)) hr = s.client->Start();
    if (FAILED(hr)) {
        drop(s.capture);
        error = "the sound output cannot be listened to: " + hr_text(hr);
        return false;
    }
    s.id = id;
    return true;
}

SoundLoopback::Packet SoundLoopback::next(const std::int16_t*& samples, std::uint32_t& frames, bool& silent) {
    BYTE* data = nullptr;
    UINT32 n = 0;
    DWORD flags = 0;
    const HRESULT hr = s_->capture->GetBuffer(&data, &n, &flags, nullptr, nullptr);
    if (hr == S_OK) {
        samples = reinterpret_cast<const std::int16_t*>(data);
        frames = n;
        silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
        return Packet::got;
    }
    return SUCCEEDED(hr) ? Packet::none : Packet::failed;
}

void SoundLoopback::done(std::uint32_t frames) { s_->capture->ReleaseBuffer(frames); }

void SoundLoopback::wait(std::uint32_t ms) {
    if (s_->event) WaitForSingleObject(s_->event, ms);
    else Sleep(ms);
}

}  // namespace ovex::hal::desk
