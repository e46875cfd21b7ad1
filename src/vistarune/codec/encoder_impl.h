// The encoder's state, shared by the frame logic and the block decisions.
#pragma once

#include <cstdint>
#include <vector>

#include "vistarune/codec/context_set.h"
#include "vistarune/codec/crew.h"
#include "vistarune/codec/moves.h"
#include "vistarune/codec/screen_codec.h"

namespace ovex::vistarune {

// The six counters one band reports.
struct BandCounters {
    int32_t changed_tiles = 0;
    int32_t sharpened_tiles = 0;
    int32_t copied = 0;
    int32_t palette = 0;
    int32_t transform = 0;
    int32_t exact = 0;
};

struct BlockRect {
    int x, y, w, h;
};

struct ScreenEncoder::Impl {
    explicit Impl(unsigned workers) : crew(workers) {}

    Crew crew;
    Image last_input;
    Image reference;
    Image rebuilt;
    std::vector<uint8_t> block_quality;
    std::vector<uint8_t> block_quality_before;
    uint32_t frame_number = 0;
    bool next_full = true;
    int quality = 22;
    int min_quality = 12;
    int max_quality = 44;
    MoveList moves;

    // Per frame, read-only while bands run.
    int tiles_across = 0, tiles_down = 0, blocks_across = 0;
    std::vector<uint8_t> changed;
    std::vector<uint8_t> sharpen;
    // Tiles the previous frame sent: the only places where rebuilt differs
    // from reference when the next frame begins.
    std::vector<uint8_t> sent_before;
    // Tiles sent before but not now, copied from reference into rebuilt.
    std::vector<uint8_t> restore;
    bool tight = false;
    const Image* input = nullptr;

    // Per band.
    std::vector<std::vector<uint8_t>> band_bytes;
    std::vector<BandCounters> band_counters;

    std::vector<uint8_t> encode(const Image& picture, uint64_t budget, EncodeStats* stats);
    // Copies the pixels of the tiles marked in `tiles` from one picture to
    // another of the same size.
    void copy_tiles(const std::vector<uint32_t>& from, std::vector<uint32_t>& to, const std::vector<uint8_t>& tiles);
    // The same for the tiles of one row of tiles.
    void copy_tile_row(const std::vector<uint32_t>& from, std::vector<uint32_t>& to, const std::vector<uint8_t>& tiles,
                       int ty);
    void find_changed_tiles(int band);
    void encode_band(int band);
    void encode_block(RangeEncoder& coder, ContextSet& ctx, const BlockRect& r, uint8_t& qb, bool sharpening,
                      BandCounters& counters);
    void encode_copy_block(RangeEncoder& coder, ContextSet& ctx, const BlockRect& r, Move m, uint8_t& qb,
                           uint8_t new_qb, BandCounters& counters);
};

// Codes a move after the block's mode bits; the band's last move follows it.
void encode_move(RangeEncoder& coder, ContextSet& ctx, Move m);

// Row-by-row comparison of two w x h rectangles.
bool blocks_equal(const uint32_t* a, int a_stride, const uint32_t* b, int b_stride, int w, int h);

}  // namespace ovex::vistarune
