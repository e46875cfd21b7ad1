// The screen codec: successive screen pictures become frames of changed
// 64x64 tiles, and frames become pictures again, bit-exact at both ends.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vistarune/codec/image.h"

namespace ovex::vistarune {

struct EncodeStats {
    int32_t changed_tiles = 0;    // sent because they differ from the last picture
    int32_t sharpened_tiles = 0;  // unchanged, re-sent to improve them
    int32_t copied_blocks = 0;
    int32_t palette_blocks = 0;
    int32_t transform_blocks = 0;
    int32_t exact_blocks = 0;
    bool settled = false;  // every block the viewer holds is exact
};

class ScreenEncoder {
public:
    // workers: participants of the encoder's crew; 0 picks the default.
    explicit ScreenEncoder(unsigned workers);
    ~ScreenEncoder();
    ScreenEncoder(const ScreenEncoder&) = delete;
    ScreenEncoder& operator=(const ScreenEncoder&) = delete;

    // One frame, or nothing when there is nothing to send. The budget in
    // bytes steers choices and quality; it is not a hard limit.
    std::vector<uint8_t> encode(const Image& picture, uint64_t budget, EncodeStats* stats);
    // The next frame will be full.
    void reset();
    void set_quality_range(int min, int max);

    // The picture a decoder holds after every frame made so far.
    const Image& rebuilt() const;
    // The quality the next frame's changed tiles use.
    int quality() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

class ScreenDecoder {
public:
    explicit ScreenDecoder(unsigned workers);
    ~ScreenDecoder();
    ScreenDecoder(const ScreenDecoder&) = delete;
    ScreenDecoder& operator=(const ScreenDecoder&) = delete;

    // Applies one frame to the current picture; on false, error says why.
    bool decode(std::span<const uint8_t> frame, std::string& error);
    const Image& image() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovex::vistarune
