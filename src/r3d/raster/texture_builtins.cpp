// r3d_texture, r3d_texture_rgba, r3d_texture_canvas and r3d_texture_drop.
#include <string>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "r3d/r3d_builtins.h"
#include "r3d/target.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

namespace {

constexpr uint64_t max_texture_id = 1000000;

bool texture_id(const Value& v, int64_t& id, std::string& err, const char* name) {
    id = v.to_int();
    // A negative id becomes a huge unsigned number, so this one comparison covers both ends of the
    // range.
    if (static_cast<uint64_t>(id) > max_texture_id) {
        err = std::string(name) + "(): id out of range (0..1000000)";
        return false;
    }
    return true;
}

// The raw bytes of a bytes or string argument; null for anything else.
const uint8_t* raw_bytes(const Value& v, size_t& size) {
    // On a null result size is left as the caller set it. The pointer refers to the value's own
    // storage and is usable only as long as that storage is alive and unchanged.
    if (v.tag == ValueTag::Bytes) {
        const auto& b = v.as_bytes();
        size = b.size();
        return b.data();
    }
    if (v.tag == ValueTag::String) {
        const auto& s = v.as_string();
        size = s.size();
        return reinterpret_cast<const uint8_t*>(s.data());
    }
    return nullptr;
}

// The list grows to reach the id, and slots passed over stay null, so readers must expect gaps. A
// texture already in the slot is replaced, not modified. share_assets() runs after the slot is
// set.
void store_texture(R3dTarget& t, int64_t id, std::shared_ptr<R3dTex> tex) {
    const size_t slot = static_cast<size_t>(id);
    if (t.textures.size() <= slot) t.textures.resize(slot + 1);
    t.textures[slot] = std::move(tex);
    t.share_assets();
}

// Both ends are inclusive, and the caller must make sure that args reaches as far as to.
bool numbers(std::vector<Value>& args, size_t from, size_t to, std::string& err, const char* name) {
    for (size_t i = from; i <= to; ++i)
        if (!want_number_arg(args[i], err, name)) return false;
    return true;
}

}  // namespace

// All arguments are checked before anything is stored, so a failed call leaves the texture already
// under this id in place.
Value bi_r3d_texture(Vm&, std::vector<Value>& args, std::string& err) {
    static const char* name = "r3d_texture";
    auto t = r3d_target_arg(args[0], err, name, false);
    if (!t || !numbers(args, 1, 3, err, name)) return make_nil();
    int64_t id;
    if (!texture_id(args[1], id, err, name)) return make_nil();
    const int64_t w = args[2].to_int(), h = args[3].to_int();
    if (w < 1 || w > 4096 || h < 1 || h > 4096) {
        err = "r3d_texture(): size out of range (1..4096)";
        return make_nil();
    }
    // An explicit nil counts as no mask.
    const bool has_mask = args.size() > 6 && args[6].tag != ValueTag::Nil;
    size_t n_idx = 0, n_pal = 0, n_mask = 0;
    const char* names[3] = {"indices", "palette", "mask"};
    const uint8_t* data[3] = {raw_bytes(args[4], n_idx), raw_bytes(args[5], n_pal),
                              has_mask ? raw_bytes(args[6], n_mask) : nullptr};
    for (int k = 0; k < (has_mask ? 3 : 2); ++k)
        if (!data[k]) {
            err = std::string("r3d_texture(): ") + names[k] + " wants bytes or a string, got a " +
                  type_name(args[4 + static_cast<size_t>(k)].tag);
            return make_nil();
        }
    const size_t n = static_cast<size_t>(w * h);
    if (n_idx < n) {
        err = "r3d_texture(): " + std::to_string(n_idx) + " indices for a " + std::to_string(w) +
              "x" + std::to_string(h) + " picture";
        return make_nil();
    }
    // An index byte reaches at most 255, whose last palette byte is 3 * 255 + 2 = 767. With 768
    // bytes present no index needs a check in the loop.
    if (n_pal < 768) {
        err = "r3d_texture(): the palette wants 768 bytes (256 RGB), got " + std::to_string(n_pal);
        return make_nil();
    }
    if (has_mask && n_mask < n) {
        err = "r3d_texture(): the mask is shorter than the picture";
        return make_nil();
    }
    auto tex = make_r3d_tex();
    TexImage img;
    img.width = static_cast<int32_t>(w);
    img.height = static_cast<int32_t>(h);
    img.pixels.resize(n);
    const uint8_t* pal = data[1];
    for (size_t k = 0; k < n; ++k) {
        // The mask is a yes or no per pixel: zero gives a fully transparent pixel, any other value
        // an opaque one. A single zero marks the whole texture translucent.
        if (has_mask && data[2][k] == 0) {
            img.pixels[k] = 0;
            tex->translucent = true;
            continue;
        }
        const uint32_t i = data[0][k];
        img.pixels[k] = 0xFF000000u | uint32_t{pal[3 * i]} << 16 | uint32_t{pal[3 * i + 1]} << 8 |
                        pal[3 * i + 2];
    }
    // Each pass doubles the picture, so an upscale of 4 runs two passes and multiplies texel_scale
    // by 4. A value of 3 also runs two. Opaque pictures are scaled as if they tiled, while masked
    // ones see transparency beyond their edges.
    for (int32_t step = 1; step < t->upscale; step *= 2) {
        img = scale2x_image(img, !tex->translucent);
        tex->texel_scale *= 2;
    }
    tex->levels.push_back(std::move(img));
    // The chain is built from level 0, so the finished picture must be in the list first.
    complete_mip_chain(tex->levels);
    store_texture(*t, id, std::move(tex));
    return make_int(id);
}

Value bi_r3d_texture_rgba(Vm&, std::vector<Value>& args, std::string& err) {
    static const char* name = "r3d_texture_rgba";
    auto t = r3d_target_arg(args[0], err, name, false);
    if (!t || !numbers(args, 1, 3, err, name)) return make_nil();
    int64_t id;
    if (!texture_id(args[1], id, err, name)) return make_nil();
    const int64_t w = args[2].to_int(), h = args[3].to_int();
    if (w < 1 || w > 8192 || h < 1 || h > 8192) {
        err = "r3d_texture_rgba(): size out of range (1..8192)";
        return make_nil();
    }
    const size_t n = static_cast<size_t>(w * h);
    size_t size = 0;
    const uint8_t* px = raw_bytes(args[4], size);
    // Dividing the size rounds a trailing partial pixel away, so there must be n whole pixels.
    // Extra bytes are ignored.
    if (!px || size / 4 < n) {
        err = "r3d_texture_rgba(): the pixels want w x h x 4 bytes";
        return make_nil();
    }
    bool argb = false;
    if (args.size() > 5 && args[5].tag != ValueTag::Nil) {
        if (args[5].tag != ValueTag::String || args[5].as_string() != "argb") {
            err = "r3d_texture_rgba(): layout wants \"argb\" (or nothing, for R G B A)";
            return make_nil();
        }
        argb = true;
    }
    auto tex = make_r3d_tex();
    TexImage img;
    img.width = static_cast<int32_t>(w);
    img.height = static_cast<int32_t>(h);
    img.pixels.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const uint32_t b0 = px[4 * k], b1 = px[4 * k + 1], b2 = px[4 * k + 2], b3 = px[4 * k + 3];
        // Alpha is the fourth byte in both layouts; only the first and third swap roles. The bytes
        // 10 20 30 FF become 0xFF102030 by default and 0xFF302010 with "argb".
        img.pixels[k] =
            argb ? (b3 << 24 | b2 << 16 | b1 << 8 | b0) : (b3 << 24 | b0 << 16 | b1 << 8 | b2);
        if (b3 != 255) tex->translucent = true;
    }
    tex->levels.push_back(std::move(img));
    complete_mip_chain(tex->levels);
    store_texture(*t, id, std::move(tex));
    return make_int(id);
}

Value bi_r3d_texture_canvas(Vm&, std::vector<Value>& args, std::string& err) {
    static const char* name = "r3d_texture_canvas";
    auto t = r3d_target_arg(args[0], err, name, false);
    if (!t || !want_number_arg(args[1], err, name)) return make_nil();
    int64_t id;
    if (!texture_id(args[1], id, err, name)) return make_nil();
    std::vector<uint32_t>* pixels = nullptr;
    int32_t w = 0, h = 0;
    if (!canvas_pixels_of(args[2], pixels, w, h) || !pixels) {
        err = "r3d_texture_canvas(): the third argument is a canvas";
        return make_nil();
    }
    if (w < 1 || w > 8192 || h < 1 || h > 8192) {
        err = "r3d_texture_canvas(): size out of range (1..8192)";
        return make_nil();
    }
    // An existing texture object is refilled rather than replaced, so whoever shares it sees the
    // new pixels without another lookup.
    std::shared_ptr<R3dTex> tex = t->texture(id);
    if (!tex) {
        // The new texture is stored while still empty; the levels are filled in below through the
        // same shared object.
        tex = make_r3d_tex();
        store_texture(*t, id, tex);
    } else if (t->share_group) {
        // The texture changes in place: a frame submitted on any member of
        // the group may be sampling it, so every member's frame must end.
        const auto members = *t->share_group;
        // Members that no longer exist fail to lock and are skipped. On a submit worker no wait
        // takes place.
        for (const auto& weak : members)
            if (auto m = weak.lock(); m && !on_submit_worker()) m->wait_idle();
    }
    // A reused object still carries the flags and scale of its previous content, so they are reset
    // before the new pixels are examined.
    tex->translucent = false;
    tex->texel_scale = 1;
    tex->second = TexImage{};
    // With an unchanged size the levels stay, and their storage can be used again for the new
    // pixels.
    if (tex->levels.empty() || tex->levels[0].width != w || tex->levels[0].height != h) {
        tex->levels.clear();
        tex->levels.emplace_back();
        tex->levels[0].width = w;
        tex->levels[0].height = h;
    }
    // This reference is valid only until complete_mip_chain(), which may grow the vector and move
    // its elements.
    TexImage& base = tex->levels[0];
    base.pixels.assign(pixels->begin(), pixels->begin() + static_cast<ptrdiff_t>(w) * h);
    // Alpha is the top byte, so any pixel below 0xFF000000 has an alpha under 255, and one such
    // pixel settles the question.
    for (uint32_t p : base.pixels)
        if (p < 0xFF000000u) {
            tex->translucent = true;
            break;
        }
    complete_mip_chain(tex->levels);
    return make_int(id);
}

Value bi_r3d_texture_drop(Vm&, std::vector<Value>& args, std::string& err) {
    auto t = r3d_target_arg(args[0], err, "r3d_texture_drop", false);
    if (!t || !want_number_arg(args[1], err, "r3d_texture_drop")) return make_nil();
    const int64_t id = args[1].to_int();
    // An id outside the list or an empty slot is not an error; the call just returns false.
    if (id < 0 || id >= static_cast<int64_t>(t->textures.size()) ||
        !t->textures[static_cast<size_t>(id)])
        return make_bool(false);
    // The slot is emptied but not removed, so the other ids keep their places. The texture itself
    // lives on while another owner holds it.
    t->textures[static_cast<size_t>(id)].reset();
    t->share_assets();
    return make_bool(true);
}

}  // namespace ovex::userland::velth
