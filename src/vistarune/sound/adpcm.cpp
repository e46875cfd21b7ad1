#include "vistarune/sound/adpcm.h"

#include <algorithm>

namespace ovex::vistarune {
namespace {

constexpr int kIndexChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Applies one code to the coder state, as both ends do.
inline void step_state(int code, int& predictor, int& index) {
    const int step = adpcm_step_table()[static_cast<size_t>(index)];
    int delta = step >> 3;
    if (code & 4) delta += step;
    if (code & 2) delta += step >> 1;
    if (code & 1) delta += step >> 2;
    predictor += (code & 8) ? -delta : delta;
    predictor = std::clamp(predictor, -32768, 32767);
    index = std::clamp(index + kIndexChange[code & 7], 0, 88);
}

inline int encode_one(int sample, int& predictor, int& index) {
    const int step = adpcm_step_table()[static_cast<size_t>(index)];
    int diff = sample - predictor;
    int code = diff < 0 ? 8 : 0;
    int d = diff < 0 ? -diff : diff;
    if (d >= step) code |= 4, d -= step;
    if (d >= step >> 1) code |= 2, d -= step >> 1;
    if (d >= step >> 2) code |= 1;
    step_state(code, predictor, index);
    return code;
}

}  // namespace

const std::array<int, 89>& adpcm_step_table() {
    static const std::array<int, 89> table = [] {
        std::array<int, 89> t{};
        double x = 7.0;
        for (int k = 0; k <= 87; ++k) {
            t[static_cast<size_t>(k)] = static_cast<int>(x);
            x = x * 1.1 + 0.35;
        }
        t[88] = 32767;
        return t;
    }();
    return table;
}

std::vector<uint8_t> adpcm_encode(const int16_t* samples, size_t count, int& predictor, int& index,
                                  std::vector<int16_t>* trace) {
    index = std::clamp(index, 0, 88);
    std::vector<uint8_t> out;
    out.reserve(3 + (count + 1) / 2);
    out.push_back(static_cast<uint8_t>(predictor & 0xFF));
    out.push_back(static_cast<uint8_t>((predictor >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>(index));
    for (size_t i = 0; i < count; i += 2) {
        int low = encode_one(samples[i], predictor, index);
        if (trace) trace->push_back(static_cast<int16_t>(predictor));
        // A missing last sample is taken as the predictor at that point.
        int second = i + 1 < count ? samples[i + 1] : predictor;
        int high = encode_one(second, predictor, index);
        if (trace) trace->push_back(static_cast<int16_t>(predictor));
        out.push_back(static_cast<uint8_t>(low | (high << 4)));
    }
    return out;
}

std::vector<int16_t> adpcm_decode(const uint8_t* packet, size_t size) {
    if (size < 3 || size > kSoundPacketMax) return {};
    int predictor = static_cast<int16_t>(packet[0] | (packet[1] << 8));
    int index = std::min<int>(packet[2], 88);
    std::vector<int16_t> out;
    out.reserve(2 * (size - 3));
    for (size_t i = 3; i < size; ++i) {
        step_state(packet[i] & 15, predictor, index);
        out.push_back(static_cast<int16_t>(predictor));
        step_state(packet[i] >> 4, predictor, index);
        out.push_back(static_cast<int16_t>(predictor));
    }
    return out;
}

bool mix_to_mono(const int16_t* stereo, size_t frames, int16_t* mono) {
    bool quiet = true;
    for (size_t i = 0; i < frames; ++i) {
        int m = (stereo[2 * i] + stereo[2 * i + 1]) / 2;
        mono[i] = static_cast<int16_t>(m);
        if (m < -2 || m > 2) quiet = false;
    }
    return quiet;
}

}  // namespace ovex::vistarune
