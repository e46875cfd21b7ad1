// Any bytes as CSS values: lengths, calc(), colours and media queries must
// read without a crash, an over-read or unbounded recursion, and a colour
// that fails must leave its output as it was.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "docs/css/color.h"
#include "docs/css/length.h"
#include "docs/css/media.h"

using namespace ovex::userland::web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const CssLength l = parse_length(text, 16, 15);
    if (l.kind > kLengthVh) std::abort();
    if (l.kind == kLengthNone && (l.value != 0 || l.offset != 0)) std::abort();
    (void)resolve_length(l, 1000, -1);
    (void)eval_calc_sum(text, 16, 15);
    (void)eval_calc_product(text, 16, 15);
    uint32_t c = 0x12345678;
    if (!parse_style_color(text, c) && c != 0x12345678) std::abort();
    (void)media_matches(text, 800);
    float px = 0;
    (void)media_calc_px(text, 0, px);
    return 0;
}
