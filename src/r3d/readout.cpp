// r3d_pixels, r3d_stats and the frame lent to canvas_draw_r3d.
#include "r3d/readout.h"

#include <cstring>

#include "core/vm/vm.h"
#include "r3d/post/post_chain.h"
#include "r3d/r3d_builtins.h"
#include "r3d/post/resolve.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

// The outputs are written only on success. pixels points into the target's own colour buffer, so
// the caller must hold keep for as long as it reads them.
bool r3d_frame_pixels(const Value& v, const uint32_t*& pixels, int32_t& width, int32_t& height,
                      std::shared_ptr<R3dTarget>& keep) {
    // The caller gets only true or false, so the message for a bad argument is discarded here.
    std::string dropped;
    auto t = r3d_target_arg(v, dropped, "canvas_draw_r3d", false);
    if (!t) return false;
    resolve(*t);
    // The error is cleared once seen, so that a later call doesn't report it again for a different
    // frame.
    if (!t->resolve_error.empty()) {
        t->resolve_error.clear();
        return false;
    }
    pixels = t->color.data();
    width = t->width;
    height = t->height;
    // Moving t comes last because the lines above still read through it.
    keep = std::move(t);
    return true;
}

Value bi_r3d_pixels(Vm&, std::vector<Value>& args, std::string& err) {
    auto t = r3d_target_arg(args[0], err, "r3d_pixels", false);
    if (!t) return make_nil();
    if (args.size() > 1 && !args[1].is_nil()) {
        // Any other string is refused rather than ignored, so a misspelt mode can't silently
        // return 8-bit pixels.
        if (args[1].tag != ValueTag::String || args[1].as_string() != "linear") {
            err = "r3d_pixels(): the second argument is \"linear\" or nothing";
            return make_nil();
        }
        if (!t->hdr) {
            err = "r3d_pixels(): \"linear\" wants an hdr target (r3d_target's {hdr: true})";
            return make_nil();
        }
        // The floats are read finished: the effects run once per frame.
        if (t->frame_drawn && t->wants_post()) post_chain(*t);
        // Both builds run on little-endian machines: the floats' own bytes.
        std::vector<uint8_t> out(t->hdr_color.size() * 4);
        // Each float takes four bytes, which the output size above allows for. The copy is skipped
        // for an empty buffer, whose data pointer may be null.
        if (!out.empty()) std::memcpy(out.data(), t->hdr_color.data(), out.size());
        return make_bytes(std::move(out));
    }
    // The 8-bit colours are read only after resolve() has run and its error has been checked.
    resolve(*t);
    if (!t->resolve_error.empty()) {
        err = "r3d_pixels(): " + t->resolve_error;
        t->resolve_error.clear();
        return make_nil();
    }
    const size_t n = t->color.size();
    std::vector<uint8_t> out(n * 4);
    const uint32_t* p = t->color.data();
    // Turns packed words into R, G, B, A bytes. The word's own top byte is dropped and alpha is
    // written as 255: 0x00102030 gives 10 20 30 FF.
    for (size_t i = 0; i < n; ++i) {
        out[4 * i] = static_cast<uint8_t>(p[i] >> 16);
        out[4 * i + 1] = static_cast<uint8_t>(p[i] >> 8);
        out[4 * i + 2] = static_cast<uint8_t>(p[i]);
        out[4 * i + 3] = 255;
    }
    return make_bytes(std::move(out));
}

Value bi_r3d_stats(Vm&, std::vector<Value>& args, std::string& err) {
    auto t = r3d_target_arg(args[0], err, "r3d_stats", false);
    if (!t) return make_nil();
    // A map given as the second argument is used for the result instead of a new one. Any other
    // value there is ignored without an error.
    Value result = args.size() > 1 && args[1].tag == ValueTag::Map ? args[1] : make_map_value();
    MapObj& m = *result.map_obj();
    uint64_t allocs;
    {
        // The lock covers just this one copy and is released before the map is filled.
        std::lock_guard<std::mutex> hold(t->mutex);
        allocs = t->allocs;
    }
    // gpu_then_cpu is tested first because it takes precedence over drawn_on_gpu. The "path" entry
    // below looks at drawn_on_gpu alone, so with both set it says "gpu" while "drawn_on" says
    // "gpu, then cpu".
    const char* drawn_on = t->gpu_then_cpu ? "gpu, then cpu" : t->drawn_on_gpu ? "gpu" : "cpu";
    m.set("tris", make_int(t->tris));
    m.set("filled", make_int(t->filled));
    // This entry and the device, calls, texture parts, timing and sync entries below are
    // constants, whatever the target did. To learn where a frame was drawn, read "drawn_on" or
    // "path".
    m.set("gpu", make_bool(false));
    m.set("gpu_why", make_string(t->gpu_why));
    m.set("gpu_device", make_string(""));
    m.set("gpu_calls", make_list({}));
    m.set("gpu_tex_parts", make_list({}));
    m.set("gpu_ms", make_real(0.0));
    m.set("gpu_wait_ms", make_real(0.0));
    m.set("gpu_sync", make_string("none"));
    m.set("sky_on", make_string(t->sky_on));
    m.set("blit_on", make_string(t->blit_on));
    m.set("fog_on", make_string(t->fog_on));
    m.set("drawn_on", make_string(drawn_on));
    m.set("path", make_string(t->drawn_on_gpu ? "gpu" : "cpu"));
    m.set("clipped", make_int(t->clipped));
    m.set("pixels", make_int(t->pixels));
    m.set("setup_ms", make_real(t->setup_ms));
    m.set("fill_ms", make_real(t->fill_ms));
    m.set("parts_ms", make_real(t->parts_ms));
    m.set("part_verts", make_int(t->part_verts));
    m.set("part_faces", make_int(t->part_faces));
    m.set("gpu_parts", make_int(t->gpu_parts));
    m.set("gpu_part_faces", make_int(t->gpu_part_faces));
    m.set("gpu_meshes", make_bool(t->gpu_meshes));
    m.set("allocs", make_int(static_cast<int64_t>(allocs)));
    m.set("skipped", make_int(t->skipped));
    m.set("hdr", make_bool(t->hdr));
    m.set("exposure", make_real(t->exposure));
    m.set("post_ms", make_real(t->post_ms));
    m.set("shadow_ms", make_real(t->shadow_ms));
    m.set("probe_ms", make_real(t->probe_ms));
    m.set("probe_draws", make_int(t->probe_draws));
    m.set("ssr_ms", make_real(t->ssr_ms));
    m.set("air_ms", make_real(t->air_ms));
    m.set("motion_ms", make_real(t->motion_ms));
    // This is the number of parts held at the time of the call, taken from the container itself
    // rather than from a counter.
    m.set("kept_parts", make_int(static_cast<int64_t>(t->kept_parts.size())));
    m.set("culled_things", make_int(t->culled_things));
    m.set("culled_parts", make_int(t->culled_parts));
    m.set("taa_ms", make_real(t->taa_ms));
    m.set("dof_ms", make_real(t->dof_ms));
    m.set("blur_ms", make_real(t->blur_ms));
    m.set("bloom_ms", make_real(t->bloom_ms));
    m.set("shadow_maps", make_int(t->shadow_maps));
    m.set("shadow_dropped", make_int(t->shadow_dropped));
    return result;
}

}  // namespace ovex::userland::velth
