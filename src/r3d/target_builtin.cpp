// r3d_target and the one way every renderer builtin takes its target.
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/platform_host.h"
#include "r3d/options.h"
#include "r3d/r3d_builtins.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {
// Turns render targets into script values and back. A target travels as a Handle object stamped
// with this kind and holding a shared pointer, and r3d_target_arg tests the stamp before it
// recovers the pointer. bi_r3d_target checks size and options before it creates the target, and
// reads its share option through that same function.
constexpr const char* kTargetKind = "r3d_target";
}  // namespace

Value make_r3d_target_value(std::shared_ptr<R3dTarget> target) {
    return make_object_value(ValueTag::Handle,
                             std::make_shared<ExternObj>(kTargetKind, std::move(target)));
}

// Returns null with err filled when v is not a target; name goes into that message. changes_frame
// matters for an HDR target alone, where true marks it dirty before the caller has done its work.
std::shared_ptr<R3dTarget> r3d_target_arg(const Value& v, std::string& err, const char* name,
                                          bool changes_frame) {
    ExternObj* e = v.extern_obj();
    if (!e || !e->payload || e->kind_name != kTargetKind) {
        err = std::string(name) +
              "() wants an r3d target (r3d_target) as its first argument, got a " +
              type_name(v.tag);
        return nullptr;
    }
    // The payload carries no static type, so this cast relies wholly on the kind test above.
    auto t = std::static_pointer_cast<R3dTarget>(e->payload);
    // Off the submit worker the target has been waited for once this returns; on the worker there
    // is no wait.
    if (!on_submit_worker()) t->wait_idle();
    if (t->hdr && changes_frame) t->hdr_dirty = true;
    return t;
}

Value bi_r3d_target(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_number_arg(args[0], err, "r3d_target") ||
        !want_number_arg(args[1], err, "r3d_target"))
        return make_nil();
    const int64_t w = args[0].to_int(), h = args[1].to_int();
    if (w < 1 || w > 8192 || h < 1 || h > 8192) {
        err = "r3d_target(): size out of range (1..8192)";
        return make_nil();
    }
    bool gpu = hal::platform_host().get_env("OVEX_R3D") == "gpu";
    bool hdr = false;
    std::shared_ptr<R3dTarget> share;
    if (args.size() > 2 && !args[2].is_nil()) {
        MapObj* opts = args[2].map_obj();
        if (!opts) {
            err = "r3d_target(): opts wants a map ({gpu: true, hdr: true})";
            return make_nil();
        }
        for (const auto& e : opts->entries) {
            if (e.key == "gpu") {
                // Overrides the environment in both directions: nil and false turn it off, other
                // values, even 0, turn it on.
                gpu = !(e.value.is_nil() || (e.value.tag == ValueTag::Bool && !e.value.as_bool()));
            } else if (e.key == "hdr") {
                if (e.value.tag != ValueTag::Bool) {
                    err = "r3d_target(): hdr wants true or false";
                    return make_nil();
                }
                hdr = e.value.as_bool();
            } else if (e.key == "share") {
                std::string dropped;
                share = r3d_target_arg(e.value, dropped, "r3d_target", true);
                if (!share) {
                    err = "r3d_target(): share wants another r3d target";
                    return make_nil();
                }
            } else {
                err = "r3d_target(): no option " + e.key + " (gpu, hdr, share)";
                return make_nil();
            }
        }
    }
    auto t = make_r3d_target();
    if (share) {
        // The group is made at the first share and lists its source first. Sharing from a later
        // member joins the same list, and the weak pointers keep the list from holding targets
        // alive.
        if (!share->share_group) {
            share->share_group = std::make_shared<std::vector<std::weak_ptr<R3dTarget>>>();
            share->share_group->push_back(share);
        }
        t->share_group = share->share_group;
        t->share_group->push_back(t);
        t->textures = share->textures;
        t->models = share->models;
        t->meshes = share->meshes;
        t->sprite_sets = share->sprite_sets;
    }
    t->width = static_cast<int32_t>(w);
    t->height = static_cast<int32_t>(h);
    // At 8192 by 8192 this is 67108864 pixels, and the HDR colour below takes three floats for
    // each.
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    t->color.fill(n, 0);
    t->depth.fill(n, 0.0f);
    if (hdr) {
        t->hdr = true;
        t->hdr_color.assign(n * 3, 0.0f);
        t->grade_on = true;
        t->grade_strength = 1.0;
        t->grade_saturation = 1.0;
        build_grade_curve(1.0, t->grade_curve);
    }
    // Asking for the GPU stores this text and changes nothing else here; the call still succeeds.
    if (gpu)
        t->gpu_why = "the r3d GPU path is Metal and Vulkan only (docs/design/r3d-gpu, r3d-vulkan)";
    return make_r3d_target_value(std::move(t));
}

}  // namespace ovex::userland::velth
