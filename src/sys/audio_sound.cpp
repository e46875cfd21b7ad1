#include "sys/audio_sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace ovex::media {

namespace {

std::uint32_t u16_at(const std::uint8_t* p) { return p[0] | (std::uint32_t(p[1]) << 8); }
std::uint32_t u32_at(const std::uint8_t* p) {
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_tag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

bool rate_ok(std::int64_t rate) { return rate >= Sound::kMinRate && rate <= Sound::kMaxRate; }

SoundPtr make_clip(std::uint32_t rate, std::vector<std::int16_t> samples) {
    auto s = std::make_shared<Sound>();
    s->sample_rate = rate;
    s->samples = std::move(samples);
    return s;
}

const char* const kToneMessage = "tone: hz 20 to below Nyquist, seconds >0..30, volume 0..1, rate 8000..192000";

}  // namespace

Result<WavData> wav_decode(const std::uint8_t* bytes, std::size_t length) {
    if (!bytes || length < 12) return Error(error_kind::corrupt, "not a RIFF file: too short");
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return Error(error_kind::corrupt, "not a RIFF/WAVE file");
    std::uint32_t tag = 0, channels = 0, rate = 0, bits = 0;
    bool have_data = false;
    std::uint64_t data_at = 0, data_size = 0;
    std::uint64_t pos = 12;
    // Each chunk needs its 8-byte head inside the bytes; a size that runs
    // past the end is cut to what is there.
    while (pos + 8 <= length) {
        const std::uint8_t* head = bytes + pos;
        const std::uint64_t at = pos + 8;
        const std::uint64_t claimed = u32_at(head + 4);
        const std::uint64_t size = std::min<std::uint64_t>(claimed, length - at);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            if (size >= 16) {
                tag = u16_at(head + 8);
                channels = u16_at(head + 10);
                rate = u32_at(head + 12);
                bits = u16_at(head + 22);
            }
        } else if (std::memcmp(head, "data", 4) == 0) {
            have_data = true;
            data_at = at;
            data_size = size;
        }
        pos = at + claimed + (claimed & 1);
    }
    if (rate == 0) return Error(error_kind::corrupt, "WAVE file has no format chunk");
    if (!have_data) return Error(error_kind::corrupt, "WAVE file has no data chunk");
    if (tag != 1 || bits != 16)
        return Error(error_kind::unsupported, "WAVE is format " + std::to_string(tag) + " at " +
                                                  std::to_string(bits) + " bits; this boundary carries 16-bit PCM");
    if (channels == 0) channels = 1;
    const std::uint8_t* data = bytes + data_at;
    const std::size_t count = static_cast<std::size_t>(data_size / 2);
    WavData out;
    out.sample_rate = rate;
    out.channels = 1;
    if (channels == 1) {
        out.samples.resize(count);
        for (std::size_t i = 0; i < count; ++i) out.samples[i] = static_cast<std::int16_t>(u16_at(data + 2 * i));
        return out;
    }
    const std::size_t frames = count / channels;
    out.samples.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        std::int64_t sum = 0;
        for (std::uint32_t c = 0; c < channels; ++c)
            sum += static_cast<std::int16_t>(u16_at(data + 2 * (f * channels + c)));
        // Integer division truncates toward zero.
        out.samples[f] = static_cast<std::int16_t>(sum / static_cast<std::int64_t>(channels));
    }
    return out;
}

std::vector<std::uint8_t> wav_encode(const std::int16_t* samples, std::size_t count, std::uint32_t sample_rate,
                                     std::uint16_t channels) {
    if (channels == 0) channels = 1;
    const std::uint32_t data_size = static_cast<std::uint32_t>(count * channels * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + static_cast<std::size_t>(data_size));
    put_tag(out, "RIFF");
    put_u32(out, 36 + data_size);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, channels);
    put_u32(out, sample_rate);
    put_u32(out, sample_rate * channels * 2);
    put_u16(out, channels * 2u);
    put_u16(out, 16);
    put_tag(out, "data");
    put_u32(out, data_size);
    for (std::size_t i = 0; i < count * channels; ++i) put_u16(out, static_cast<std::uint16_t>(samples[i]));
    return out;
}

Result<SoundPtr> Sound::from_wav(const std::uint8_t* bytes, std::size_t length) {
    auto wav = wav_decode(bytes, length);
    if (!wav.ok) return std::move(wav.error);
    WavData& w = wav.value();
    if (!rate_ok(w.sample_rate) || w.samples.size() > std::uint64_t(w.sample_rate) * kMaxSeconds)
        return Error(error_kind::invalid, "WAV: rate 8000..192000 and at most 300 seconds");
    return make_clip(w.sample_rate, std::move(w.samples));
}

Result<SoundPtr> Sound::from_pcm(const std::uint8_t* bytes, std::size_t length, std::uint32_t sample_rate) {
    if (!rate_ok(sample_rate) || (length & 1) != 0 || length / 2 > std::uint64_t(sample_rate) * kMaxSeconds)
        return Error(error_kind::invalid, "PCM: mono s16le, even byte count, rate 8000..192000, at most 300 seconds");
    std::vector<std::int16_t> samples(length / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(u16_at(bytes + 2 * i));
    return make_clip(sample_rate, std::move(samples));
}

Result<SoundPtr> Sound::tone(double hz, double seconds, double volume, std::int64_t sample_rate) {
    const double rate = static_cast<double>(sample_rate);
    const bool ok = rate_ok(sample_rate) && std::isfinite(seconds) && seconds > 0 && seconds <= 30 &&
                    std::isfinite(hz) && hz >= 20 && hz < rate * 0.5 && std::isfinite(volume) && volume >= 0 &&
                    volume <= 1;
    if (!ok) return Error(error_kind::invalid, kToneMessage);
    const std::int64_t n = std::max<std::int64_t>(1, std::llround(rate * seconds));
    const std::int64_t f = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(rate * 0.004)), n / 2);
    const double step = hz * 6.283185307179586 / rate;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        double envelope = 1;
        if (f != 0) envelope = std::min(1.0, static_cast<double>(std::min(i, n - 1 - i)) / static_cast<double>(f));
        const double v = std::sin(static_cast<double>(i) * step) * volume * envelope * 32767;
        samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lround(v));
    }
    return make_clip(static_cast<std::uint32_t>(sample_rate), std::move(samples));
}

Result<SoundPtr> Sound::mix(const std::vector<SoundPtr>& clips) {
    if (clips.empty() || clips.size() > 64 || !clips[0])
        return Error(error_kind::invalid, "mix: 1..64 clips at the same sample rate");
    std::size_t longest = 0;
    for (const auto& c : clips) {
        if (!c) return Error(error_kind::invalid, "mix: 1..64 clips at the same sample rate");
        if (c->sample_rate != clips[0]->sample_rate) return Error(error_kind::invalid, "mix: sample rates differ");
        longest = std::max(longest, c->samples.size());
    }
    std::vector<std::int64_t> sums(longest, 0);
    for (const auto& c : clips)
        for (std::size_t i = 0; i < c->samples.size(); ++i) sums[i] += c->samples[i];
    std::vector<std::int16_t> out(longest);
    for (std::size_t i = 0; i < longest; ++i)
        out[i] = static_cast<std::int16_t>(std::clamp<std::int64_t>(sums[i], -32768, 32767));
    return make_clip(clips[0]->sample_rate, std::move(out));
}

std::vector<std::uint8_t> Sound::to_wav() const {
    return wav_encode(samples.data(), samples.size(), sample_rate, 1);
}

std::vector<std::uint8_t> Sound::to_pcm() const {
    std::vector<std::uint8_t> out;
    out.reserve(samples.size() * 2);
    for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
    return out;
}

}  // namespace ovex::media
