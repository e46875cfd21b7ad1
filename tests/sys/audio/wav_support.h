// Builders of small WAV files for the sound tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace audio_test {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void chunk(Bytes& b, const char* id, const Bytes& body, std::uint32_t claimed_size) {
    b.insert(b.end(), id, id + 4);
    put32(b, claimed_size);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
}
inline void chunk(Bytes& b, const char* id, const Bytes& body) {
    chunk(b, id, body, static_cast<std::uint32_t>(body.size()));
}
inline Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    Bytes f;
    put16(f, tag);
    put16(f, channels);
    put32(f, rate);
    put32(f, rate * channels * bits / 8);
    put16(f, static_cast<std::uint16_t>(channels * bits / 8));
    put16(f, bits);
    return f;
}
inline Bytes samples16(const std::vector<std::int16_t>& s) {
    Bytes b;
    for (std::int16_t v : s) put16(b, static_cast<std::uint16_t>(v));
    return b;
}
// "RIFF", a size, "WAVE", then the chunks already laid out in `body`.
inline Bytes riff(const Bytes& body) {
    Bytes b{'R', 'I', 'F', 'F'};
    put32(b, static_cast<std::uint32_t>(4 + body.size()));
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
inline Bytes pcm16_wav(std::uint16_t channels, std::uint32_t rate, const std::vector<std::int16_t>& s) {
    Bytes body;
    chunk(body, "fmt ", fmt_body(1, channels, rate, 16));
    chunk(body, "data", samples16(s));
    return riff(body);
}

inline Bytes read_all(const std::string& path) {
    Bytes out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::uint8_t buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}
inline bool write_all(const std::string& path, const Bytes& b) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace audio_test
