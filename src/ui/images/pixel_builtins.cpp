// Direct pixel reads and writes, bypassing the drawing state, and the
// change rectangle as scripts take it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/decimal/decimal.h"
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "ui/canvas/canvas.h"
#include "ui/canvas/colors.h"
#include "ui/images/blit.h"
#include "ui/images/image_builtins.h"

namespace ovex::userland::velth {

namespace {

using Args = std::vector<Value>;

// A coordinate as a 32-bit integer: reals truncate toward zero, and what
// lies beyond 32 bits saturates so it stays outside the canvas.
std::int32_t coord(const Value& v) {
    // The value is widened to 64 bits first and clamped once at the end, so the numeric kinds
    // share one saturation step.
    std::int64_t i;
    if (v.tag == ValueTag::Real) {
        const double d = v.as_real();
        // NaN fails every comparison, itself included. It becomes the lowest integer, which the
        // bounds tests of the pixel calls reject as negative.
        if (!(d == d)) return std::numeric_limits<std::int32_t>::min();
        // Casting a double that does not fit 64 bits is undefined, so both ends are cut off before
        // the cast. Truncation toward zero means -0.5 becomes 0 and still hits the first column or
        // row.
        i = d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : std::int64_t(d);
    } else if (v.tag == ValueTag::Decimal) {
        i = decimal_to_int(v);
    } else if (v.tag == ValueTag::Int) {
        i = v.as_int();
    } else {
        // Anything that is not a number counts as 0. The pixel calls rule this out beforehand with
        // want_number_arg, but bi_blit relies on it.
        return 0;
    }
    // 5e9 becomes 2147483647 here; a plain cast would wrap it to 705032704, which could look like
    // a real coordinate.
    return std::int32_t(std::clamp<std::int64_t>(i, INT32_MIN, INT32_MAX));
}

// Lends out the storage of a bytes or string value without copying, so p holds only while v lives
// unchanged. On false, p and n are left unset and must not be read.
bool byte_data(const Value& v, const std::uint8_t*& p, std::size_t& n) {
    if (v.tag == ValueTag::Bytes) {
        const auto& b = v.as_bytes();
        p = b.data(), n = b.size();
        return true;
    }
    if (v.tag == ValueTag::String) {
        const std::string& s = v.as_string();
        p = reinterpret_cast<const std::uint8_t*>(s.data()), n = s.size();
        return true;
    }
    return false;
}

// Expects args and err in the calling function and returns nil from it when the first argument
// yields no canvas. It leaves c as the canvas, with cv holding what c refers to until the function
// ends.
#define CANVAS_OR_FAIL(name)                       \
    auto cv = canvas_from_arg(args[0], err, name); \
    if (!cv) return make_nil();                    \
    VelthCanvas& c = *cv

Value bi_get_pixel(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_get_pixel";
    CANVAS_OR_FAIL(name);
    if (!want_number_arg(args[1], err, name) || !want_number_arg(args[2], err, name)) return make_nil();
    const std::int32_t x = coord(args[1]), y = coord(args[2]);
    // The test comes before the casts to size_t, which would turn a negative coordinate into a
    // huge index. Outside the canvas the answer is 0, the same as for a stored pixel of 0.
    if (x < 0 || y < 0 || x >= c.width || y >= c.height) return make_int(0);
    // Pixels lie row by row: on a canvas 10 wide, x 3 and y 2 give index 23.
    return make_int(c.pixels[std::size_t(y) * std::size_t(c.width) + std::size_t(x)]);
}

Value bi_set_pixel(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_set_pixel";
    CANVAS_OR_FAIL(name);
    if (!want_number_arg(args[1], err, name) || !want_number_arg(args[2], err, name)) return make_nil();
    const std::int32_t x = coord(args[1]), y = coord(args[2]);
    const std::uint32_t colour = parse_css_color(args[3], 0xFF000000u);
    if (x >= 0 && y >= 0 && x < c.width && y < c.height) {
        c.pixels[std::size_t(y) * std::size_t(c.width) + std::size_t(x)] = colour;
        // The far edges are exclusive, so pixel (5, 7) marks 5, 7, 6, 8, which bi_take_changed
        // would report as 1 by 1.
        c.mark_dirty(x, y, x + 1, y + 1);
    }
    // A write outside the canvas is no error: nothing changes, nothing is marked, and the canvas
    // comes back as usual.
    return args[0];
}

Value bi_get_pixels(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_get_pixels");
    std::vector<Value> out;
    out.reserve(c.pixels.size());
    for (std::uint32_t v : c.pixels) out.push_back(make_int(v));
    return make_list(std::move(out));
}

Value bi_set_pixels(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_set_pixels";
    CANVAS_OR_FAIL(name);
    c.mark_all_dirty();
    const std::size_t n = c.pixels.size();
    const std::uint8_t* p;
    std::size_t len;
    if (byte_data(args[1], p, len)) {
        // The length alone picks the layout and must match exactly, since the loops read without
        // further tests. A 2 by 2 canvas takes 16 bytes as RGBA or 12 as RGB. Bytes 10 20 30 FF in
        // hex become 0xFF102030.
        if (len == 4 * n) {
            for (std::size_t i = 0; i < n; ++i, p += 4)
                c.pixels[i] = std::uint32_t(p[3]) << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        } else if (len == 3 * n) {
            for (std::size_t i = 0; i < n; ++i, p += 3)
                c.pixels[i] = 0xFF000000u | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        } else {
            err = "canvas_set_pixels() wants " + std::to_string(4 * n) + " bytes (RGBA) or " + std::to_string(3 * n) +
                  " (RGB) for this canvas, got " + std::to_string(len);
            return make_nil();
        }
        return args[0];
    }
    if (!want_list_arg(args[1], err, name)) return make_nil();
    const auto& list = args[1].as_list();
    // The shorter of list and canvas sets the end: surplus entries are ignored, and pixels past a
    // short list keep their old colour.
    for (std::size_t i = 0; i < n && i < list.size(); ++i) c.pixels[i] = parse_css_color(list[i], 0xFF000000u);
    return args[0];
}

Value bi_set_indexed_pixels(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_set_indexed_pixels");
    c.mark_all_dirty();
    const std::uint8_t* p;
    std::size_t len;
    if (!byte_data(args[1], p, len)) {
        err = "canvas_set_indexed_pixels() wants bytes or string";
        return make_nil();
    }
    // Zero marks a pixel as not set. That works because the records below write full alpha, so no
    // written pixel can be mistaken for a gap.
    std::fill(c.pixels.begin(), c.pixels.end(), 0u);
    // Each record is five bytes: a big-endian 16-bit pixel index, then red, green and blue. An
    // incomplete record at the end is dropped, an index past the canvas is skipped, and the last
    // record for an index wins.
    for (std::size_t at = 0; at + 5 <= len; at += 5) {
        const std::size_t index = std::size_t(p[at]) << 8 | p[at + 1];
        if (index < c.pixels.size())
            c.pixels[index] = 0xFF000000u | std::uint32_t(p[at + 2]) << 16 | std::uint32_t(p[at + 3]) << 8 | p[at + 4];
    }
    // Gaps take the colour before them, so this must run in ascending order. With six pixels, red
    // at 0 and blue at 3 give three red, then three blue. The run carries on across row ends, and
    // an unset first pixel turns opaque black.
    for (std::size_t i = 0; i < c.pixels.size(); ++i)
        if ((c.pixels[i] >> 24) == 0) c.pixels[i] = i ? c.pixels[i - 1] : 0xFF000000u;
    return args[0];
}

Value bi_take_changed(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_take_changed");
    if (!c.dirty) return make_nil();
    Value out = args.size() > 1 && args[1].tag == ValueTag::Map ? args[1] : make_map_value();
    MapObj* m = out.map_obj();
    m->set("x", make_int(c.dirty_x0));
    m->set("y", make_int(c.dirty_y0));
    m->set("w", make_int(c.dirty_x1 - c.dirty_x0));
    m->set("h", make_int(c.dirty_y1 - c.dirty_y0));
    // Taking the rectangle consumes it: another call with no change in between returns nil.
    c.dirty = false;
    return out;
}

Value bi_present(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_present");
    Value out = make_map_value();
    MapObj* m = out.map_obj();
    m->set("width", make_int(c.width));
    m->set("height", make_int(c.height));
    m->set("format", make_string("argb32"));
    // This is the number of pixels, not their contents: 640 by 480 gives 307200. The product is
    // formed in 64 bits.
    m->set("pixels", make_int(std::int64_t(c.width) * c.height));
    return out;
}

Value bi_blit(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_blit");
    auto src = canvas_from_arg(args[1], err, "canvas_blit");
    if (!src) return make_nil();
    // Defaults apply only to arguments left out. One that is present but not a number goes through
    // coord and becomes 0, even where the default is the source's size.
    auto arg = [&](std::size_t i, std::int32_t dflt) { return i < args.size() ? coord(args[i]) : dflt; };
    double alpha = 1.0;
    // Left out, alpha is 1.0; given as something other than a number, it is 0.0.
    if (args.size() > 8) alpha = args[8].is_number() ? args[8].to_real() : 0.0;
    blit_canvas(c, *src, arg(2, 0), arg(3, 0), arg(4, 0), arg(5, 0), arg(6, src->width), arg(7, src->height), alpha);
    return args[0];
}

Value bi_blur(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_blur");
    int radius = 3;
    // A radius that is not a number leaves the 3 in place; a real one is truncated, so 2.9 blurs
    // with 2.
    if (args.size() > 1 && args[1].is_number()) radius = coord(args[1]);
    blur_canvas_box(c, radius);
    return args[0];
}

#undef CANVAS_OR_FAIL

}  // namespace

// The two numbers are the fewest and most arguments. The functions index up to the minimum without
// looking at args.size(), so lowering one here needs a matching test there.
VELTH_STARTUP_CODE void register_pixel_builtins(Vm& vm) {
    vm.register_native("canvas_get_pixel", 3, 3, bi_get_pixel);
    vm.register_native("canvas_set_pixel", 4, 4, bi_set_pixel);
    vm.register_native("canvas_get_pixels", 1, 1, bi_get_pixels);
    vm.register_native("canvas_set_pixels", 2, 2, bi_set_pixels);
    vm.register_native("canvas_set_indexed_pixels", 2, 2, bi_set_indexed_pixels);
    vm.register_native("canvas_take_changed", 1, 2, bi_take_changed);
    vm.register_native("canvas_present", 1, 2, bi_present);
    vm.register_native("canvas_blit", 3, 9, bi_blit);
    // Both names run the same function, so errors raised through this one also say canvas_blit.
    vm.register_native("canvas_draw_image", 3, 9, bi_blit);
    vm.register_native("canvas_blur", 1, 2, bi_blur);
}

}  // namespace ovex::userland::velth
