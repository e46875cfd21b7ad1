/*
 * Paints an icon by looking up its function in a table of atomic pointers and calling it with the
 * buffer, centre, sizes and colours. The table is filled on first use, and both the lookup and the
 * setter go through drawings(), so seeding cannot overwrite a replacement.
 */
#include "ui/painters/paint_icon.h"

#include <array>
#include <atomic>

#include "ui/painters/icon_drawings.h"

namespace ovex::userland::velth::painters {

namespace {

std::array<std::atomic<IconDrawing>, kIconCount + 1>& drawings() {
    // Seeded with the built-in drawings; set_icon_drawing may replace them.
    static std::array<std::atomic<IconDrawing>, kIconCount + 1> table{};
    // The language runs this initialiser once even when threads race to it. Slot 0 stays null, as
    // icon numbers start at 1.
    static const bool seeded = [] {
        for (int i = 1; i <= kIconCount; ++i) table[static_cast<std::size_t>(i)].store(builtin_icon_drawing(i));
        return true;
    }();
    (void)seeded;
    return table;
}

}  // namespace

IconDrawing icon_drawing(int icon) {
    if (icon < 1 || icon > kIconCount) return nullptr;
    return drawings()[static_cast<std::size_t>(icon)].load(std::memory_order_acquire);
}

void set_icon_drawing(int icon, IconDrawing drawing) {
    if (icon < 1 || icon > kIconCount) return;
    drawings()[static_cast<std::size_t>(icon)].store(drawing, std::memory_order_release);
}

void paint_icon(IconPixels& pixels, int width, int height, int centre_x, int centre_y, int icon, int size,
                std::uint32_t colour, std::uint32_t accent) {
    if (size <= 0) return;
    const float fsize = static_cast<float>(size);
    // A size of 24 gives h = 12.
    IconCall call{&pixels,   width,  height, static_cast<float>(centre_x), static_cast<float>(centre_y),
                  fsize * 0.5f, fsize, colour, accent == 0 ? colour : accent};
    IconDrawing drawing = icon_drawing(icon);
    if (drawing) drawing(call);
}

}  // namespace ovex::userland::velth::painters
