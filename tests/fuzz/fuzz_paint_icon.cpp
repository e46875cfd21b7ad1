// Any icon number, size and centre into buffers of any shape, some shorter
// than width x height: nothing is written outside the array, and white on
// black only ever gives opaque greys.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ui/painters/paint_icon.h"

using namespace ovex::userland::velth::painters;

namespace {

std::int32_t take32(const std::uint8_t*& data, std::size_t& size) {
    std::uint32_t v = 0;
    const std::size_t n = size < 4 ? size : 4;
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return static_cast<std::int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    const int width = data[0] % 200, height = data[1] % 200;
    const std::uint8_t shape = data[2];
    int icon = data[3] % 72;  // 0 and 70, 71 are no icons
    data += 4;
    size -= 4;
    int32_t big = take32(data, size);
    // Mostly sizes and centres near the buffer, sometimes anything at all.
    int icon_size = shape & 1 ? big : big % 300;
    int cx = take32(data, size), cy = take32(data, size);
    if (!(shape & 2)) {
        cx %= 400;
        cy %= 400;
    }
    if (shape & 4) icon = take32(data, size);
    std::size_t length = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (shape & 8) length = length / 2 + (shape >> 4);
    IconPixels px(length, 0);
    const std::size_t capacity = px.capacity();
    paint_icon(px, width, height, cx, cy, icon, icon_size, 0xffffffffu, 0);
    if (px.size() != length || px.capacity() != capacity) std::abort();
    for (std::uint32_t v : px) {
        if (v == 0) continue;
        const std::uint32_t r = v >> 16 & 0xff, g = v >> 8 & 0xff, b = v & 0xff;
        if (v >> 24 != 0xff || r != g || g != b) std::abort();
    }
    return 0;
}
