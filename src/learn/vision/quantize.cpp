/*
 * Turns a canvas into one palette index per pixel plus a mask of the pixels that were matched. The
 * arguments are checked first, then the palette is converted to L*a*b* once and the picture is
 * scanned row by row. The scan order matters when dithering, because a pixel's colour error is
 * handed to the pixel on its right and to the row below before those are read.
 */
#include "learn/vision/quantize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "learn/vision/option_range.h"
#include "learn/vision/picture_routines.h"
#include "learn/vision/vision_args.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

Value bi_image_quantize(Vm&, std::vector<Value>& args, std::string& err) {
    int32_t W = 0, H = 0;
    std::vector<uint32_t>* src = nullptr;
    if (!canvas_pixels_arg(args[0], W, H, src, err, "image_quantize")) return make_nil();
    std::string_view palette;
    if (const BytesObj* b = args[1].bytes_obj())
        palette = {reinterpret_cast<const char*>(b->data.data()), b->data.size()};
    else if (args[1].tag == ValueTag::String)
        palette = args[1].as_string();
    // At most 256 colours, so an index fits in a uint8_t. A palette that is neither bytes nor a
    // string is still empty here and gets the same error.
    if (palette.size() < 3 || palette.size() % 3 != 0 || palette.size() > 768) {
        err = "image_quantize(): the palette wants bytes, 3 a colour (R G B), 1 to 256 colours";
        return make_nil();
    }
    const size_t colours = palette.size() / 3;
    // The cast matters where char is signed: a byte of 200 would otherwise read as -56.
    auto byte_at = [&](size_t i) { return uint8_t(palette[i]); };
    const MapObj* opts = map_arg_at(args, 2);
    bool dither = false;
    // Only nil and false switch dithering off; a number 0 switches it on.
    if (const Value* v = opts ? opts->find("dither") : nullptr)
        dither = !(v->is_nil() || (v->tag == ValueTag::Bool && !v->as_bool()));
    const uint32_t threshold = uint32_t(option_in_range(opts, "alpha", 128, 1.0, 255.0));
    std::vector<uint8_t> allowed(colours, 1);
    if (const Value* v = opts ? opts->find("exclude") : nullptr; v && v->tag == ValueTag::List)
        for (const Value& e : v->as_list()) {
            // Entries that are not numbers or lie outside the palette are skipped without an
            // error.
            if (!e.is_number()) continue;
            const int64_t k = e.to_int();
            if (k >= 0 && k < int64_t(colours)) allowed[size_t(k)] = 0;
        }
    std::vector<Lab> lab(colours);
    for (size_t c = 0; c < colours; ++c) lab[c] = srgb_to_lab(byte_at(3 * c), byte_at(3 * c + 1), byte_at(3 * c + 2));
    // From here on at least one colour is allowed, so nearest() cannot fall back on index 0 while
    // that colour is excluded.
    if (std::find(allowed.begin(), allowed.end(), uint8_t(1)) == allowed.end()) {
        err = "image_quantize(): every palette colour is excluded";
        return make_nil();
    }
    const size_t w = size_t(W), h = size_t(H);
    const uint32_t* px = src->data();
    std::vector<uint8_t> indices(w * h, 0), mask(w * h, 0);
    // Pixel x keeps its error at slot x + 1; the spare slot at each end keeps x - 1 and x + 1
    // inside the buffer.
    std::vector<float> cur((w + 2) * 3, 0.0f), next((w + 2) * 3, 0.0f);
    std::unordered_map<uint32_t, uint8_t> cache;
    // Remembers the answer per packed RGB value. The strict comparison gives a tie to the lower
    // index.
    auto nearest = [&](uint32_t key) {
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
        const Lab c = srgb_to_lab(key >> 16, (key >> 8) & 255, key & 255);
        float best = std::numeric_limits<float>::max();
        uint8_t pick = 0;
        for (size_t k = 0; k < colours; ++k) {
            if (!allowed[k]) continue;
            const float dl = c.L - lab[k].L, da = c.a - lab[k].a, db = c.b - lab[k].b;
            const float d = dl * dl + da * da + db * db;
            if (d < best) best = d, pick = uint8_t(k);
        }
        cache.emplace(key, pick);
        return pick;
    };
    auto opaque = [&](size_t x, size_t y) { return (px[y * w + x] >> 24) >= threshold; };
    for (size_t y = 0; y < h; ++y) {
        std::fill(next.begin(), next.end(), 0.0f);
        for (size_t x = 0; x < w; ++x) {
            // Skipped pixels keep index 0, which is also a real colour, so a reader needs the mask
            // to tell them apart.
            if (!opaque(x, y)) continue;
            const size_t i = y * w + x;
            mask[i] = 1;
            const uint32_t p = px[i];
            float ch[3] = {float((p >> 16) & 255), float((p >> 8) & 255), float(p & 255)};
            // The clamp also keeps each rounded channel within 8 bits, so it cannot spill into its
            // neighbour in the key.
            if (dither)
                for (int c = 0; c < 3; ++c) ch[c] = std::clamp(ch[c] + cur[(x + 1) * 3 + size_t(c)], 0.0f, 255.0f);
            uint32_t key = 0;
            for (int c = 0; c < 3; ++c) key = key << 8 | uint32_t(std::lround(ch[c]));
            const uint8_t k = nearest(key);
            indices[i] = k;
            if (!dither) continue;
            const bool right = x + 1 < w && opaque(x + 1, y);
            const bool below = y + 1 < h && opaque(x, y + 1);
            for (int c = 0; c < 3; ++c) {
                // An error of 16 sends 7 right, 3 below left, 5 below and 1 below right; shares
                // without an opaque receiver are dropped.
                const float e = ch[c] - float(byte_at(3 * size_t(k) + size_t(c)));
                if (right) cur[(x + 2) * 3 + size_t(c)] += e * 7 * 0.0625f;
                if (below) {
                    if (x > 0) next[x * 3 + size_t(c)] += e * 3 * 0.0625f;
                    next[(x + 1) * 3 + size_t(c)] += e * 5 * 0.0625f;
                    if (x + 1 < w) next[(x + 2) * 3 + size_t(c)] += e * 1 * 0.0625f;
                }
            }
        }
        std::swap(cur, next);
    }
    auto m = new_map();
    m->set("indices", make_bytes(std::move(indices)));
    m->set("mask", make_bytes(std::move(mask)));
    m->set("w", make_int(W));
    m->set("h", make_int(H));
    return make_map_value(std::move(m));
}

}  // namespace ovex::userland::velth
