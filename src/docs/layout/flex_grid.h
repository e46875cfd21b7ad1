// Flex and grid formatting contexts and their pure sizing steps. Each
// context takes the container's content box and returns its content height.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docs/layout/engine.h"

namespace ovex::userland::web {

// A flex row keeps at most this many items; the children past them are
// counted in LaidOutDocument::dropped.
inline constexpr size_t kMaxFlexItems = 20000;

// A row flex container's items (flex_row.cpp), or its children as blocks
// when none is an item. Engine::percent_height is the definite height the
// lines share; Engine::forced_height is set for each item it stretches and
// reset to -1 after each item.
int32_t lay_out_flex_row(Engine& e, const Node& element, const Style& style, int32_t x, int32_t y, int32_t width,
                         int depth);
// A column flex container's items (flex_column.cpp). Engine::column_height
// is the least height the caller asks for, read and reset to -1.
int32_t lay_out_flex_column(Engine& e, const Node& element, const Style& style, int32_t x, int32_t y, int32_t width,
                            int depth);
// A grid container's items (grid.cpp); leaves nothing in Engine.
int32_t lay_out_grid(Engine& e, const Node& element, const Style& style, int32_t x, int32_t y, int32_t width,
                     int depth);

// The main sizes of one flex line's items from their base sizes, limits
// (max -1 for none) and factors, for `space` to fill; single precision.
void resolve_flexible_lengths(std::vector<float>& sizes, const std::vector<float>& base,
                              const std::vector<float>& min, const std::vector<float>& max,
                              const std::vector<float>& grow, const std::vector<float>& shrink, float space);

enum TrackKind : uint8_t {
    kTrackSized = 0,
    kTrackMinContent = 1,
    kTrackMaxContent = 2,
    kTrackAuto = 3,
    kTrackBounded = 4,
};

struct GridTrack {
    float fr = 0;
    int32_t fixed = 0;
    int32_t min = 0;
    int32_t max = -1;
    uint8_t kind = kTrackSized;
};

inline constexpr size_t kMaxGridTracks = 24;

// Whole-pixel sizes of a track list filling `available` (0 for rows).
// content: measured sizes of intrinsic tracks, or null; kinds: filled with
// each track's kind when not null; items: the grid's children, for auto-fit.
void size_grid_tracks(std::vector<int32_t>& sizes, std::string_view list, int32_t available, int32_t gap,
                      int32_t font_size, const std::vector<int32_t>* content, std::vector<uint8_t>* kinds,
                      int32_t items);
void parse_grid_track(std::string_view token, int32_t available, int32_t font_size, std::vector<GridTrack>& tracks);
int32_t resolve_track_length(std::string_view text, int32_t base, int32_t font_size);
// A grid-row or grid-column text: start is a zero-based line or -1 for
// automatic, span at least 1.
void parse_grid_line(std::string_view text, int32_t& start, int32_t& span);

}  // namespace ovex::userland::web
