// Paints a face's draw list, then its paint area, into 32-bit ARGB pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/face/face.h"

namespace ovex::userland::face {

// Style bits of a draw item's FontKey::flags.
constexpr std::uint32_t kFontBold = 1, kFontItalic = 2, kFontMono = 4;

// The fields of a draw item under the names its kinds give them.
inline std::int32_t item_aux(const DrawItem& d) { return d.extra; }
inline std::uint32_t item_colour2(const DrawItem& d) { return static_cast<std::uint32_t>(d.extra2); }
inline void set_item_colour2(DrawItem& d, std::uint32_t c) { d.extra2 = static_cast<std::int32_t>(c); }
inline bool item_honours_alpha(const DrawItem& d) { return (d.flags & 1) != 0; }

// What one pass paints; the runtime form below fills it from a Runtime.
struct RasterScene {
    const std::vector<DrawItem>* items = nullptr;
    std::int32_t layout_w = 0, layout_h = 0;
    bool paint_area = false;
    std::int32_t area_x = 0, area_y = 0, area_w = 0, area_h = 0;
    const std::vector<PaintCmd>* cmds = nullptr;
};

// Clears the covered layout rectangle to the palette's background, then
// paints every item in order. Offsets are added to every position (a
// damaged rectangle is painted into its own buffer with negative ones);
// `scale` is device pixels per layout pixel (not above 0 means 1).
void rasterize(const RasterScene& scene, std::vector<std::uint32_t>& pixels, std::int32_t width,
               std::int32_t height, std::int32_t offset_x, std::int32_t offset_y, double scale);
void rasterize(const Runtime& rt, std::vector<std::uint32_t>& pixels, std::int32_t width, std::int32_t height,
               std::int32_t offset_x, std::int32_t offset_y, double scale);

// Icon names of kind-10 items resolve through this lookup (name -> 1..69,
// 0 for none) once the icon table is installed; until then a name that is
// a plain number is taken as that icon.
using IconLookup = int (*)(const std::string& name);
void set_icon_lookup(IconLookup lookup);
int face_icon_number(const std::string& name);

}  // namespace ovex::userland::face
