// Finding a few whole moves (a scrolled page, a dragged window) that explain
// a frame's changed tiles.
#pragma once

#include <cstdint>
#include <vector>

#include "vistarune/codec/crew.h"
#include "vistarune/codec/image.h"

namespace ovex::vistarune {

struct Move {
    int32_t dx = 0;
    int32_t dy = 0;
    friend bool operator==(const Move&, const Move&) = default;
};

struct MoveList {
    Move move[4];
    int count = 0;
};

// Offsets (previous position - new position) for which runs of the changed
// tiles of picture are found in previous; previous has picture's size.
MoveList find_moves(const Image& picture, const Image& previous, const uint8_t* changed, int tiles_across,
                    Crew& crew);

// Keeps the offsets seen at least 3 times, most frequent first, equal counts
// by their (u32 dx << 32 | u32 dy) key, highest first; at most four.
MoveList rank_moves(std::vector<Move> matches);

}  // namespace ovex::vistarune
