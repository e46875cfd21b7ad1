// r3d_sprite_set and r3d_blit.
#include <algorithm>
#include <cmath>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "r3d/r3d_builtins.h"
#include "r3d/raster/srgb.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

// Registers sprite frames under an id, and paints a texture rectangle straight onto a target's
// colour buffer. Both builtins check their arguments first and on failure set err and return nil.
// The views are gathered in a local list and stored after the last check, so a rejected call
// leaves an older set under that id untouched. The blit takes its texture from the target by id,
// clips the rectangle, and samples the texture's first level once per covered pixel without
// reading or writing depth.
Value bi_r3d_sprite_set(Vm&, std::vector<Value>& args, std::string& err) {
    static const char* name = "r3d_sprite_set";
    auto t = r3d_target_arg(args[0], err, name, false);
    if (!t || !want_number_arg(args[1], err, name) || !want_list_arg(args[2], err, name))
        return make_nil();
    const int64_t id = args[1].to_int();
    SpriteSet views;
    for (const Value& item : args[2].as_list()) {
        const MapObj* m = item.map_obj();
        if (!m) {
            err = "r3d_sprite_set(): each view is a map {tex, flip, left, top}";
            return make_nil();
        }
        const Value* fields[3] = {m->find("tex"), m->find("left"), m->find("top")};
        for (const Value* f : fields)
            if (!f || !f->is_number()) {
                err = "r3d_sprite_set(): each view needs numbers tex, left and top";
                return make_nil();
            }
        SpriteView v;
        v.texture = fields[0]->to_int();
        v.left = fields[1]->to_real();
        v.top = fields[2]->to_real();
        if (!t->texture(v.texture)) {
            err = "r3d_sprite_set(): texture " + std::to_string(v.texture) +
                  " was not given to r3d_texture";
            return make_nil();
        }
        const Value* flip = m->find("flip");
        if (flip) {
            if (flip->tag == ValueTag::Bool)
                v.flip = flip->as_bool();
            else if (flip->is_number())
                v.flip = flip->to_real() != 0;
        }
        views.push_back(v);
    }
    if (views.size() != 1 && views.size() != 8) {
        err =
            "r3d_sprite_set(): a sprite frame has 1 view or 8, not " + std::to_string(views.size());
        return make_nil();
    }
    t->sprite_sets[id] = std::move(views);
    t->share_assets();
    return make_int(id);
}

// Maps pixel centres back into the texture, so scaling needs no intermediate image. A rectangle
// that is empty or off the target is no error: the target comes back unchanged.
Value bi_r3d_blit(Vm&, std::vector<Value>& args, std::string& err) {
    static const char* name = "r3d_blit";
    auto t = r3d_target_arg(args[0], err, name, true);
    if (!t) return make_nil();
    for (size_t i = 1; i <= 6; ++i)
        if (!want_number_arg(args[i], err, name)) return make_nil();
    const int64_t id = args[1].to_int();
    auto tex = t->texture(id);
    if (!tex || tex->levels.empty()) {
        err = "r3d_blit(): texture " + std::to_string(id) + " was not given to r3d_texture";
        return make_nil();
    }
    const double x = args[2].to_real(), y = args[3].to_real(), w = args[4].to_real(),
                 h = args[5].to_real();
    const double shade = args[6].to_real() / 255;
    // Shade 255 keeps the texel as it is and 0 gives black; values outside that range are clamped
    // and NaN counts as 0.
    const double s = std::isnan(shade) ? 0.0 : std::min(1.0, std::max(0.0, shade));
    const int32_t W = t->width, H = t->height;
    // The negated comparisons also turn away NaN, which would pass the plain opposite tests. They
    // must come before the int32_t casts below, which need finite values within the target.
    if (!(w > 0) || !(h > 0) || !(std::ceil(x + w) >= 0) || !(std::ceil(y + h) >= 0) ||
        !(std::floor(x) <= W - 1) || !(std::floor(y) <= H - 1))
        return args[0];
    const int32_t c0 = static_cast<int32_t>(std::max(std::floor(x), 0.0));
    // Inclusive, so it may name one column too many; the tu test drops it. With x = 10 and w = 4,
    // c1 is 14, where tu is 4.5 / 4 of the width and is skipped, leaving columns 10 to 13.
    const int32_t c1 = static_cast<int32_t>(std::min(std::ceil(x + w), W - 1.0));
    const int32_t r0 = static_cast<int32_t>(std::max(std::floor(y), 0.0));
    const int32_t r1 = static_cast<int32_t>(std::min(std::ceil(y + h), H - 1.0));
    t->blit_on = "cpu";
    const TexImage& L = tex->levels[0];
    const bool hdr = t->hdr && t->hdr_color.size() == 3 * t->color.size();
    const float* lin = srgb_tables().byte_to_linear;
    for (int32_t r = r0; r <= r1; ++r) {
        const double tv = (r + 0.5 - y) / h * L.height;
        if (!(tv >= 0 && tv < L.height)) continue;
        for (int32_t c = c0; c <= c1; ++c) {
            const double tu = (c + 0.5 - x) / w * L.width;
            if (!(tu >= 0 && tu < L.width)) continue;
            const uint32_t texel = L.sample(tu, tv, false, t->bilinear);
            // Alpha is a cutout with no blending: below 128 the pixel keeps its colour, from 128
            // up it is replaced.
            if ((texel >> 24) < 128) continue;
            const size_t i =
                static_cast<size_t>(r) * static_cast<size_t>(W) + static_cast<size_t>(c);
            const uint32_t R = texel >> 16 & 0xFF, G = texel >> 8 & 0xFF, B = texel & 0xFF;
            t->color[i] = static_cast<uint32_t>(R * s) << 16 | static_cast<uint32_t>(G * s) << 8 |
                          static_cast<uint32_t>(B * s);
            // The linear buffer gets the decoded texel times s, while the 8-bit colour scales the
            // encoded byte, so the two are not conversions of each other when s is below 1.
            if (hdr) {
                float* p = &t->hdr_color[3 * i];
                p[0] = static_cast<float>(lin[R] * s);
                p[1] = static_cast<float>(lin[G] * s);
                p[2] = static_cast<float>(lin[B] * s);
            }
        }
    }
    return args[0];
}

}  // namespace ovex::userland::velth
