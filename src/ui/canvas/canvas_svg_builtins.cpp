// SVG pictures painted on canvases, rendered once per size, colour and
// text through a process-wide cache.
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/vm/vm.h"
#include "ui/canvas/builtin_util.h"
#include "ui/canvas/canvas.h"
#include "ui/canvas/canvas_builtins.h"
#include "ui/canvas/colors.h"
#include "ui/svg/svg_render.h"

namespace ovex::userland::velth {

namespace {

using Args = std::vector<Value>;

// Pixels are stored row by row, width to a row. Once cached, a bitmap is held as const and shared,
// so it must not be altered.
struct Bitmap {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// A pane redrawing the same icon every frame renders it once; the bound
// keeps memory flat, dropping everything when it is reached.
struct SvgPictureCache {
    // Guards the map only. The bitmaps are read without it, which their being const allows.
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<const Bitmap>> map;
};

// The static local is built on first use, and the language makes that safe across threads.
SvgPictureCache& svg_picture_cache() {
    static SvgPictureCache cache;
    return cache;
}

// Counts pictures, not bytes.
constexpr size_t kCacheEntries = 512;

Value bi_canvas_draw_svg(Vm&, Args& args, std::string& err) {
    static const char* const kName = "canvas_draw_svg";
    auto cv = canvas_from_arg(args[0], err, kName);
    if (!cv) return make_nil();
    if (args[1].tag != ValueTag::String) {
        err = "canvas_draw_svg(): the picture is SVG text";
        return make_nil();
    }
    if (!want_numbers(args, 2, 5, err, kName)) return make_nil();
    VelthCanvas& c = *cv;
    const uint32_t colour = has_arg(args, 6) ? parse_css_color(args[6], c.fill_color) : c.fill_color;
    const PathPoint corner = c.transform_point(real_arg(args[2]), real_arg(args[3]));
    // The absolute scale keeps the size positive under mirroring, and rounding gives whole pixels:
    // 0.4 becomes 0 and is not drawn.
    const double pw = std::round(real_arg(args[4]) * std::fabs(c.scale_x));
    const double ph = std::round(real_arg(args[5]) * std::fabs(c.scale_y));
    if (!(pw >= 1) || !(ph >= 1)) return args[0];
    // Beyond the renderer's range it fails with its own message.
    const int w = pw > 1e6 ? 1000000 : int(pw), h = ph > 1e6 ? 1000000 : int(ph);
    const std::string& text = args[1].as_string();
    // The text comes last, so nothing in it can be mistaken for the size or colour.
    std::string key = std::to_string(w) + "x" + std::to_string(h) + "#" + std::to_string(colour) + "|" + text;

    SvgPictureCache& cache = svg_picture_cache();
    std::shared_ptr<const Bitmap> bitmap;
    {
        // Held just for the lookup. The copied pointer keeps the bitmap alive even if another
        // thread empties the map meanwhile.
        std::lock_guard<std::mutex> g(cache.lock);
        auto it = cache.map.find(key);
        if (it != cache.map.end()) bitmap = it->second;
    }
    // Rendering runs without the lock, so other threads need not wait. Two may render the same
    // picture, and the later one then replaces an equal entry. Failures return before anything is
    // stored.
    if (!bitmap) {
        const SvgDocument doc = read_svg_document(text);
        if (!doc.svg) {
            err = "canvas_draw_svg(): no <svg> element in the picture";
            return make_nil();
        }
        // Forces the alpha byte to full: 0x80112233 is rendered as 0xFF112233.
        DecodedImage img = render_svg(*doc.svg, w, h, colour | 0xFF000000u);
        if (!img.ok) {
            err = "canvas_draw_svg(): " + img.error.message;
            return make_nil();
        }
        auto made = std::make_shared<Bitmap>();
        made->width = img.width;
        made->height = img.height;
        made->pixels = std::move(img.pixels);
        bitmap = made;
        std::lock_guard<std::mutex> g(cache.lock);
        if (cache.map.size() >= kCacheEntries) cache.map.clear();
        cache.map[std::move(key)] = bitmap;
    }
    const double cx = std::round(corner.x), cy = std::round(corner.y);
    // Must precede the integer casts, which are undefined for huge values. NaN fails the test too.
    if (!(std::fabs(cx) < 1e9) || !(std::fabs(cy) < 1e9)) return args[0];
    const int64_t x0 = int64_t(cx), y0 = int64_t(cy);
    for (uint32_t k = 0; k < bitmap->height; ++k) {
        const int64_t y = y0 + k;
        // Parts outside the canvas are skipped pixel by pixel, so a picture at x0 = -3 shows from
        // its fourth column on.
        if (y < 0 || y >= c.height) continue;
        for (uint32_t m = 0; m < bitmap->width; ++m) {
            const int64_t x = x0 + m;
            if (x < 0 || x >= c.width) continue;
            const uint32_t p = bitmap->pixels[size_t(k) * bitmap->width + m];
            if ((p >> 24) != 0) c.blend_pixel(int32_t(x), int32_t(y), p, 1.0);
        }
    }
    return args[0];
}

}  // namespace

// The canvas, text, position and size are required; the seventh argument is the colour.
void register_canvas_svg_builtins(Vm& vm) { vm.register_native("canvas_draw_svg", 6, 7, bi_canvas_draw_svg); }

}  // namespace ovex::userland::velth
