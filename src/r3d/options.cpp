// r3d_options: the walk over the map, the plain keys and the checks on the
// resulting state.
#include "r3d/options.h"

#include <cmath>

#include "core/vm/vm.h"
#include "r3d/r3d_builtins.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

// Applies a map of settings to a render target, one entry at a time, and then checks the settings
// that depend on each other. Each key goes first to the plain handler here and, if that does not
// know it, to the structured one. Both report through a returned bool plus a known flag, so an
// unknown key can be told from a refused value. Changes are written straight into the target as
// the walk goes, so entries before a refused one stay applied. Rounding here sends 2.5 to 3 and
// -2.5 to -3.
double round_half_away(double x) {
    return std::round(x);
}

namespace {

// Tests the type, not the value: false passes as well as true.
bool is_truth(const Value& v) {
    return v.tag == ValueTag::Bool;
}

bool fail(std::string& err, const std::string& text) {
    err = "r3d_options(): " + text;
    return false;
}

// Sets err itself when the target is not hdr, so a caller only has to return false.
bool hdr_needed(const R3dTarget& t, const std::string& key, std::string& err) {
    if (t.hdr) return true;
    return fail(err, key + " wants an hdr target (r3d_target's {hdr: true})");
}

}  // namespace

// The result and known are read together: true means stored, false with known set means refused
// with err filled, and false with known cleared means the key is not a plain one and err is
// untouched.
bool apply_plain_option(R3dTarget& t, const std::string& key, const Value& v, std::string& err,
                        bool& known) {
    known = true;
    if (key == "bilinear" || key == "mipmaps" || key == "cull" || key == "gpu_meshes") {
        if (!is_truth(v)) return fail(err, key + " wants true or false");
        // Binds to the one field the key names, so the four switches share one check and one
        // store. A key added to the condition above needs its own arm here, or it would write
        // gpu_meshes.
        bool& field = key == "bilinear"  ? t.bilinear
                      : key == "mipmaps" ? t.mipmaps
                      : key == "cull"    ? t.cull
                                         : t.gpu_meshes;
        field = v.as_bool();
        return true;
    }
    if (key == "upscale") {
        // A value that is not a number becomes 0, which the next check refuses along with other
        // factors.
        const int64_t n = v.is_number() ? v.to_int() : 0;
        if (n != 1 && n != 2 && n != 4) return fail(err, "upscale wants 1, 2 or 4");
        t.upscale = static_cast<int32_t>(n);
        return true;
    }
    if (key == "time") {
        if (!v.is_number()) return fail(err, "time wants a number (seconds)");
        t.time = v.to_real();
        return true;
    }
    if (key == "y_scale" || key == "center_y" || key == "light_gain" || key == "light_lift" ||
        key == "light_fall") {
        if (!v.is_number()) return fail(err, key + " wants a number");
        const double x = v.to_real();
        if (key == "y_scale") {
            // Both ends are excluded. Written as a negated range, the test also refuses NaN, for
            // which every comparison is false.
            if (!(x > 0.1 && x < 10)) return fail(err, "y_scale out of range");
            t.y_scale = x;
        } else if (key == "center_y") {
            if (!(x >= -4 && x <= 5)) return fail(err, "center_y out of range (-4..5)");
            t.center_y = x;
        } else if (key == "light_gain") {
            t.light_gain = x;
        } else if (key == "light_lift") {
            t.light_lift = x;
        } else {
            t.light_fall = x;
        }
        return true;
    }
    if (key == "ambient") {
        const double x = v.is_number() ? v.to_real() : -1;
        if (!(x >= 0 && x <= 2)) return fail(err, "ambient wants a number from 0 to 2");
        t.ambient = x;
        return true;
    }
    if (key == "exposure" || key == "sky_light" || key == "sun_light") {
        if (!hdr_needed(t, key, err)) return false;
        const double x = v.is_number() ? v.to_real() : NAN;
        // NAN from a non-number fails isfinite, and so does an infinite value. Zero is accepted
        // for the two lights but not for exposure.
        const bool ok = std::isfinite(x) && x >= 0 && (key != "exposure" || x > 0);
        if (!ok)
            return fail(err, key + (key == "exposure" ? " wants a number above 0"
                                                      : " wants a number 0 or above"));
        if (key == "exposure") {
            t.exposure = x;
            t.hdr_dirty = true;
        } else if (key == "sky_light") {
            t.sky_light = x;
        } else {
            t.sun_light = x;
        }
        return true;
    }
    if (key == "shading") {
        const bool is_str = v.tag == ValueTag::String;
        const std::string& s = v.as_string();
        if (!is_str || (s != "pbr" && s != "classic"))
            return fail(err, "shading wants \"pbr\" or \"classic\"");
        if (s == "pbr" && !t.hdr)
            return fail(err, "shading \"pbr\" wants an hdr target (r3d_target's {hdr: true})");
        // Reached with "classic" on any target, but with "pbr" only on an hdr one.
        t.pbr = s == "pbr";
        return true;
    }
    if (key == "wet") {
        const double x = v.is_number() ? v.to_real() : -1;
        if (!(x >= 0 && x <= 1)) return fail(err, "wet wants a number from 0 to 1");
        t.wet = x;
        return true;
    }
    if (key == "far_m") {
        if (v.is_nil()) {
            // nil and 0 store the same thing, which is how the distance is switched off.
            t.far_m = 0;
            return true;
        }
        const double x = v.is_number() ? v.to_real() : -1;
        if (!(x >= 0))
            return fail(err, "far_m wants a number of metres (0 or nil: no far distance)");
        t.far_m = x;
        return true;
    }
    if (key == "taa") {
        if (!is_truth(v)) return fail(err, "taa wants true or false");
        t.taa = v.as_bool();
        // Dropped on every accepted taa entry, even one that repeats the current setting.
        t.history_valid = false;
        // Switching off also removes the leftovers of the jittered, partly filled frames: the
        // offset goes back to zero and the mask is emptied.
        if (!t.taa) {
            t.taa_jitter = {0, 0};
            t.fill_mask.clear();
        }
        return true;
    }
    if (key == "fill_scale") {
        const double x = v.is_number() ? v.to_real() : -1;
        if (!(x >= 0.25 && x <= 1)) return fail(err, "fill_scale wants 1, 0.5 or 0.25 (needs taa)");
        // The range check above keeps 1 / x between 1 and 4, so n is a whole step from 1 to 4 and
        // is never zero.
        const double n = round_half_away(1.0 / x);
        // Only reciprocals of whole steps pass. For 0.4, 1 / x is 2.5, n is 3, and 1/3 is too far
        // from 0.4. A rounded 0.333 also gives n = 3 but misses 1/3 by about 0.0003, so it is
        // refused too.
        if (std::fabs(1.0 / n - x) > 1e-9)
            return fail(err, "fill_scale wants 1, 0.5, 0.333.. or 0.25 (one pixel in step x step)");
        // Stores the exact reciprocal instead of the caller's x, so scale and step agree.
        t.fill_scale = 1.0 / n;
        t.fill_step = static_cast<int32_t>(n);
        t.history_valid = false;
        if (t.fill_step == 1) t.fill_mask.clear();
        return true;
    }
    if (key == "history") {
        // This key is an action, not a setting: it forgets the history, the previous camera and
        // the previous transforms, and leaves the other options alone.
        if (v.tag != ValueTag::String || v.as_string() != "reset")
            return fail(err, "history wants \"reset\"");
        t.history_valid = false;
        t.prev_camera_valid = false;
        t.prev_transforms.clear();
        return true;
    }
    known = false;
    return false;
}

// Returns the target itself on success and nil on failure.
Value bi_r3d_options(Vm&, std::vector<Value>& args, std::string& err) {
    auto t = r3d_target_arg(args[0], err, "r3d_options", false);
    if (!t) return make_nil();
    MapObj* map = args[1].map_obj();
    if (!map) {
        err = "r3d_options() wants a map of options";
        return make_nil();
    }
    for (const auto& e : map->entries) {
        bool known = false;
        if (apply_plain_option(*t, e.key, e.value, err, known)) continue;
        // The key was recognised but its value refused. Stopping here keeps the handler's own
        // message from being replaced by the "no option" one below.
        if (known) return make_nil();
        if (apply_structured_option(*t, e.key, e.value, err, known)) continue;
        if (known) return make_nil();
        err = "r3d_options(): no option " + e.key +
              " (bilinear, mipmaps, upscale, time, y_scale, center_y, sun, ambient, light_gain, "
              "light_lift, "
              "light_fall, haze, grade, exposure, sky_light, sun_light, shading, shadows, env, "
              "ssr, wet, "
              "atmosphere, taa, fill_scale, history, dof, motion_blur, bloom, cull, far_m)";
        return make_nil();
    }
    // Checked after the walk because it concerns the resulting state: the order of keys in the map
    // does not matter, and a setting left from an earlier call counts too. One call can therefore
    // swap haze for atmosphere by giving haze: nil with it.
    if (t->air && t->haze_on) {
        err =
            "r3d_options(): haze and atmosphere are both set: the atmosphere makes its own haze; "
            "set haze: nil "
            "or atmosphere: nil";
        return make_nil();
    }
    if (t->air && !t->sun_on) {
        err = "r3d_options(): atmosphere needs sun (its direction lights the air)";
        return make_nil();
    }
    return args[0];
}

}  // namespace ovex::userland::velth
