// r3d_lights: the target's point lights, replaced whole by each call.
#include <string>

#include "core/lang/builtin_args.h"
#include "r3d/r3d_builtins.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

// The new list is built aside in kept and moved into the target at the end, so an error at any
// light leaves the old lights as they were.
Value bi_r3d_lights(Vm&, std::vector<Value>& args, std::string& err) {
    static const char* name = "r3d_lights";
    auto tp = r3d_target_arg(args[0], err, name, false);
    if (!tp) return make_nil();
    if (!want_list_arg(args[1], err, name)) return make_nil();
    const auto& items = args[1].as_list();
    std::vector<R3dLight> kept;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string who = "r3d_lights(): light " + std::to_string(i);
        const MapObj* m = items[i].map_obj();
        if (!m) {
            err = who + " is a " + type_name(items[i].tag) + ", not a map";
            return make_nil();
        }
        static const char* keys[7] = {"x", "y", "z", "radius", "r", "g", "b"};
        double v[7];
        for (int k = 0; k < 7; ++k) {
            const Value* f = m->find(keys[k]);
            if (!f || !f->is_number()) {
                err = who + " needs numbers x y z radius r g b";
                return make_nil();
            }
            v[k] = f->to_real();
        }
        // A missing shadow means no shadow. Like the number checks, this runs before the radius
        // test, so a light that would be dropped can still raise an error.
        const Value* shadow = m->find("shadow");
        if (shadow && shadow->tag != ValueTag::Bool) {
            err = who + "'s shadow wants true or false";
            return make_nil();
        }
        // Drops a light with a zero, negative or NaN radius without an error. With three lights of
        // radius 5, 0 and 2 the call stores two and returns 2.
        if (!(v[3] > 0)) continue;
        R3dLight L;
        L.x = v[0];
        L.y = v[1];
        L.z = v[2];
        L.radius = v[3];
        L.r = v[4];
        L.g = v[5];
        L.b = v[6];
        L.shadow = shadow && shadow->as_bool();
        kept.push_back(L);
    }
    tp->lights = std::move(kept);
    return make_int(static_cast<int64_t>(tp->lights.size()));
}

}  // namespace ovex::userland::velth
