// The keys of r3d_options whose value is a list or a map. Each checks its
// whole value before it stores anything.
#include <cmath>
#include <memory>

#include "r3d/options.h"
#include "r3d/raster/srgb.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

// Turns the list and map options into target fields, including two lookup tables, one for haze and
// one for grading. The dispatcher at the end picks a handler by key. In each handler nil switches
// the feature off, and any other value is read into locals or a fresh object and stored once its
// checks have passed. The handlers for map values start from defaults, so a field left out returns
// to its default instead of keeping what an earlier call set.
bool fail(std::string& err, const std::string& text) {
    err = "r3d_options(): " + text;
    return false;
}

// A list of exactly n elements: 1. Not a list or the wrong length: 0.
const std::vector<Value>* list_of(const Value& v, size_t n) {
    // The tag is tested first so that as_list() is called only on a list. The result points at the
    // value's own list, not a copy, so it must not outlive v.
    if (v.tag != ValueTag::List || v.as_list().size() != n) return nullptr;
    return &v.as_list();
}

// True for an empty list, so callers fix the length with list_of first.
bool all_numbers(const std::vector<Value>& items) {
    for (const auto& x : items)
        if (!x.is_number()) return false;
    return true;
}

// NaN gives 0, because x > 0 is false for it.
double clamp01(double x) {
    return x > 0 ? (x > 1 ? 1 : x) : 0;
}

const char* kNeedHdrSuffix = " wants an hdr target (r3d_target's {hdr: true})";

// The two branches write different fields: nil puts fixed vectors in sun_view and up_view, while a
// list writes sun_dir and leaves those two as they are. The direction is stored as given, without
// scaling it to unit length.
bool opt_sun(R3dTarget& t, const Value& v, std::string& err) {
    if (v.is_nil()) {
        t.sun_on = false;
        t.sun_view = {-0.417, 0.6157, -0.6686};
        t.up_view = {0.5, -0.35, 0.79};
        return true;
    }
    const auto* l = list_of(v, 3);
    if (!l) return fail(err, "sun wants [x, y, z] (towards the sun) or nil");
    for (int i = 0; i < 3; ++i) t.sun_dir[i] = (*l)[i].is_number() ? (*l)[i].to_real() : 0.0;
    t.sun_on = true;
    return true;
}

bool opt_haze(R3dTarget& t, const Value& v, std::string& err) {
    if (v.is_nil()) {
        t.haze_on = false;
        return true;
    }
    const auto* l = list_of(v, 5);
    if (!l) return fail(err, "haze wants [r, g, b, start_m, end_m] or nil");
    if (!all_numbers(*l)) return fail(err, "haze wants [r, g, b, start_m, end_m], numbers");
    const double start = (*l)[3].to_real(), end = (*l)[4].to_real();
    // The table below relies on this: start is the numerator of every distance, and end - start is
    // a divisor that must stay positive.
    if (!(0 < start && start < end)) return fail(err, "haze wants 0 < start_m < end_m");
    double c[3];
    uint32_t rgb = 0;
    for (int i = 0; i < 3; ++i) {
        c[i] = clamp01((*l)[i].to_real());
        // Packs red highest and blue lowest, 8 bits each. [1, 0.5, 0] becomes 255, 128 (127.5
        // rounds up) and 0, which is 0xFF8000.
        rgb = rgb << 8 | static_cast<uint32_t>(round_half_away(c[i] * 255));
        t.haze_linear[i] = srgb_to_linear(c[i]);
    }
    t.haze_rgb = rgb;
    t.haze_start_m = start;
    t.haze_end_m = end;
    // Entries run from 0 to 1024 with both ends included, hence 1025.
    t.haze_table.assign(1025, 0);
    for (int k = 0; k <= 1024; ++k) {
        // The table is indexed by inverse distance, k = start * 1024 / d. Entry 1024 is d = start,
        // entry 512 is twice as far, and entry 0 stands for endless distance, where 1e30 avoids
        // dividing by zero.
        const double d = k == 0 ? 1e30 : start * 1024.0 / k;
        // The weight is 0 at start and rises towards 256, following 1 - e^-3t, where t is 1 at
        // end. With start 100 and end 200, entry 512 is d = 200 and gets 256 * 0.9502, rounded to
        // 243. So the haze is about 95% at end, not full.
        double w = 256.0 * (1.0 - std::exp(-3.0 * std::max(0.0, d - start) / (end - start)));
        if (w > 256) w = 256;
        // Full haze is 256, which would not fit in 8 bits.
        t.haze_table[k] = static_cast<uint16_t>(round_half_away(w));
    }
    t.haze_on = true;
    return true;
}

bool opt_grade(R3dTarget& t, const Value& v, std::string& err) {
    if (!v.is_nil()) {
        const auto* l = list_of(v, 2);
        if (!l) return fail(err, "grade wants [strength, saturation] or nil");
        if (!all_numbers(*l)) return fail(err, "grade wants [strength, saturation], numbers");
        const double s = (*l)[0].to_real(), sat = (*l)[1].to_real();
        if (!(s >= 0 && s <= 1 && sat >= 0 && sat <= 2))
            return fail(err, "grade wants strength 0..1, saturation 0..2");
        // The curve is rebuilt only when a grade is set. Switching off leaves the old curve and
        // numbers in place, with grade_on alone cleared.
        build_grade_curve(s, t.grade_curve);
        t.grade_strength = s;
        t.grade_saturation = sat;
        t.grade_on = true;
    } else {
        t.grade_on = false;
    }
    // Runs for both setting and clearing the grade, as either one changes the finished picture of
    // an hdr target.
    if (t.hdr) t.hdr_dirty = true;
    return true;
}

// sky is required and must name a texture the target already holds; light is optional and defaults
// to 1. The nil case comes before the hdr check, so env: nil is accepted on any target.
bool opt_env(R3dTarget& t, const Value& v, std::string& err) {
    if (v.is_nil()) {
        t.env_on = false;
        t.env_cube.reset();
        return true;
    }
    if (!t.hdr) return fail(err, std::string("env") + kNeedHdrSuffix);
    MapObj* m = v.map_obj();
    if (!m) return fail(err, "env wants a map {sky, light} or nil");
    const Value* sky = m->find("sky");
    if (!sky || !sky->is_number() || !t.texture(sky->to_int()))
        return fail(err, "env.sky wants a texture id given to r3d_texture");
    double light = 1.0;
    if (const Value* l = m->find("light")) {
        const double x = l->is_number() ? l->to_real() : NAN;
        if (!(std::isfinite(x) && x >= 0)) return fail(err, "env.light wants a number 0 or above");
        light = x;
    }
    // Goes over the whole map after the known fields are read, so a misspelt key is refused
    // instead of ignored.
    for (const auto& e : m->entries)
        if (e.key != "sky" && e.key != "light")
            return fail(err, "env has no field " + e.key + " (sky, light)");
    t.env_on = true;
    t.env_sky = sky->to_int();
    t.env_light = light;
    // Resets the cube's key without dropping the cube, unlike the nil case, which releases the
    // cube itself.
    t.env_cube_key = 0;
    return true;
}

bool opt_ssr(R3dTarget& t, const Value& v, std::string& err) {
    if (v.is_nil()) {
        t.ssr_on = false;
        return true;
    }
    if (!t.hdr) return fail(err, std::string("ssr") + kNeedHdrSuffix);
    MapObj* m = v.map_obj();
    if (!m) return fail(err, "ssr wants a map {max_rough, steps} or nil");
    // A map with only max_rough sets steps back to 32, whatever an earlier call chose.
    double rough = 0.4, steps = 32;
    for (const auto& e : m->entries) {
        if (!e.value.is_number()) return fail(err, "ssr." + e.key + " wants a number");
        const double x = e.value.to_real();
        if (e.key == "max_rough") {
            if (!(x >= 0 && x <= 1)) return fail(err, "ssr.max_rough wants a number from 0 to 1");
            rough = x;
        } else if (e.key == "steps") {
            if (!(x >= 1 && x <= 256)) return fail(err, "ssr.steps wants 1 to 256");
            steps = x;
        } else {
            return fail(err, "ssr has no field " + e.key + " (max_rough, steps)");
        }
    }
    t.ssr_on = true;
    t.ssr_max_rough = rough;
    // Drops the fraction: 32.7 becomes 32. The lower limit of 1 means the result is never 0.
    t.ssr_steps = static_cast<int32_t>(steps);
    return true;
}

// Stores only the settings. The maps are filled from them later by build_shadow_maps, while nil
// empties the maps at once.
bool opt_shadows(R3dTarget& t, const Value& v, std::string& err) {
    if (v.is_nil()) {
        t.shadows_on = false;
        t.cascade_maps.clear();
        t.light_maps.clear();
        return true;
    }
    MapObj* m = v.map_obj();
    if (!m)
        return fail(err,
                    "shadows wants a map {cascades, size, reach, soft, lights, light_size} or nil");
    // With 4-byte floats these defaults ask for 64 MiB of cascades (4 x 2048 x 2048) and up to 24
    // MiB of cubes (4 x 6 x 512 x 512).
    double cascades = 4, size = 2048, lights = 4, light_size = 512, reach = 300, soft = 1.5;
    for (const auto& e : m->entries) {
        const double x = e.value.is_number() ? e.value.to_real() : NAN;
        // Refuses non-numbers, NaN and infinity in one test. It must precede the whole-number
        // test, which infinity would pass since it equals its own floor.
        if (!std::isfinite(x)) return fail(err, "shadows." + e.key + " wants a number");
        const std::string pre = "shadows." + e.key;
        const bool whole = x == std::floor(x);
        if (e.key == "cascades") {
            if (!(whole && x >= 1 && x <= 4)) return fail(err, pre + " wants 1, 2, 3 or 4");
            cascades = x;
        } else if (e.key == "size") {
            if (x != 256 && x != 512 && x != 1024 && x != 2048 && x != 4096)
                return fail(err, pre + " wants 256, 512, 1024, 2048 or 4096");
            size = x;
        } else if (e.key == "light_size") {
            if (x != 128 && x != 256 && x != 512 && x != 1024 && x != 2048)
                return fail(err, pre + " wants 128, 256, 512, 1024 or 2048");
            light_size = x;
        } else if (e.key == "lights") {
            // 0 is accepted, which leaves the sun's cascades without any point light maps.
            if (!(whole && x >= 0 && x <= 16))
                return fail(err, pre + " wants a whole number from 0 to 16");
            lights = x;
        } else if (e.key == "reach") {
            if (!(x > 1 && x <= 100000))
                return fail(err, pre + " wants a number of metres above 1");
            reach = x;
        } else if (e.key == "soft") {
            if (!(x >= 0 && x <= 8))
                return fail(err, pre + " wants a number from 0 to 8 (map texels)");
            soft = x;
        } else {
            return fail(err, "shadows has no field " + e.key +
                                 " (cascades, size, reach, soft, lights, light_size)");
        }
    }
    t.shadows_on = true;
    // These casts lose nothing: the four values were held to whole numbers or to fixed sizes
    // above.
    t.shadow_cascades = static_cast<int32_t>(cascades);
    t.shadow_size = static_cast<int32_t>(size);
    t.shadow_lights = static_cast<int32_t>(lights);
    t.shadow_light_size = static_cast<int32_t>(light_size);
    t.shadow_reach = reach;
    t.shadow_soft = soft;
    return true;
}

bool opt_atmosphere(R3dTarget& t, const Value& v, std::string& err) {
    if (v.is_nil()) {
        t.air.reset();
        return true;
    }
    if (!t.hdr)
        return fail(
            err,
            "atmosphere needs an HDR target (r3d_target(w, h, {hdr: true})): the sky's light from "
            "overhead to the sun's disc does not fit 8 bits");
    MapObj* m = v.map_obj();
    if (!m)
        return fail(
            err,
            "atmosphere wants a map {ground_m, turbidity, far_m, multiple, shafts, fog} or nil");
    // The new settings are built apart from the target, so a refusal at any entry drops this
    // object and leaves the current t.air as it was.
    auto air = std::make_shared<R3dAir>();
    for (const auto& e : m->entries) {
        if (e.key == "multiple") {
            if (e.value.tag != ValueTag::Bool)
                return fail(err, "atmosphere multiple wants true or false");
            air->multiple = e.value.as_bool();
            continue;
        }
        if (e.key == "fog") {
            // nil here means no fog. The entry is skipped and the fresh object keeps its initial
            // fog fields.
            if (e.value.is_nil()) continue;
            const auto* l = list_of(e.value, 6);
            if (!l) return fail(err, "atmosphere fog wants [density, falloff_m, base_z, r, g, b]");
            if (!all_numbers(*l)) return fail(err, "atmosphere fog wants numbers");
            const double density = (*l)[0].to_real(), falloff = (*l)[1].to_real();
            // Falloff must be above zero, but density may be 0.
            if (!(density >= 0 && falloff > 0))
                return fail(err, "atmosphere fog wants density >= 0 and falloff_m > 0");
            air->fog_density = density;
            air->fog_falloff_m = falloff;
            air->fog_base_z = (*l)[2].to_real();
            for (int i = 0; i < 3; ++i) air->fog_rgb[i] = clamp01((*l)[3 + i].to_real());
            // Density 0 is valid and stores the other fog values, yet leaves the fog switched off.
            air->fog_on = density > 0;
            continue;
        }
        // One row for each plain numeric field: its key, its inclusive limits, the member it
        // writes and the end of its error message. A new numeric field needs a row here and a
        // mention in the two messages that list the fields.
        struct Range {
            const char* key;
            double lo, hi;
            double R3dAir::*field;
            const char* tail;
        };
        static const Range ranges[] = {
            {"ground_m", -500, 9000, &R3dAir::ground_m, "ground_m wants -500 to 9000"},
            {"turbidity", 0, 50, &R3dAir::turbidity, "turbidity wants 0 to 50"},
            {"far_m", 100, 1000000, &R3dAir::far_m, "far_m wants 100 to 1000000"},
            {"shafts", 0, 10, &R3dAir::shafts, "shafts wants 0 to 10"},
        };
        // Stays null when no row matches, which is how an unknown key is found. multiple and fog
        // never get here because their branches continue.
        const Range* r = nullptr;
        for (const auto& x : ranges)
            if (e.key == x.key) r = &x;
        if (!r)
            return fail(err, "atmosphere has no field " + e.key +
                                 " (ground_m, turbidity, far_m, multiple, shafts, fog)");
        if (!e.value.is_number()) return fail(err, "atmosphere " + e.key + " wants a number");
        const double x = e.value.to_real();
        if (!(x >= r->lo && x <= r->hi)) return fail(err, std::string("atmosphere ") + r->tail);
        (*air).*(r->field) = x;
    }
    // Replaces the whole object instead of editing it in place, so any other holder of the old
    // shared pointer still sees the old settings.
    t.air = std::move(air);
    t.env_cube_key = 0;
    return true;
}

// dof, motion_blur and bloom share one shape.
bool opt_effect(R3dTarget& t, const std::string& key, const Value& v, std::string& err) {
    const bool dof = key == "dof", blur = key == "motion_blur";
    // A reference to the chosen effect's switch. It is cleared at once for nil, but otherwise set
    // only at the end, after the numbers have passed.
    bool& on = dof ? t.dof_on : blur ? t.motion_blur_on : t.bloom_on;
    if (v.is_nil()) {
        on = false;
        return true;
    }
    // Only bloom depends on hdr. Because nil was handled above, bloom: nil still works on an 8-bit
    // target.
    if (!dof && !blur && !t.hdr)
        return fail(err,
                    "bloom needs an HDR target (r3d_target(w, h, {hdr: true})): in 8 bits nothing "
                    "is brighter "
                    "than white");
    const size_t n = dof || blur ? 3 : 2;
    const char* form = dof    ? "[focus_m, range_m, max_px]"
                       : blur ? "[shutter, max_px, taps]"
                              : "[strength, radius]";
    const auto* l = list_of(v, n);
    if (!l) return fail(err, key + " wants " + form + " or nil");
    if (!all_numbers(*l)) return fail(err, key + " wants " + form + ", numbers");
    // Bloom fills only the first two slots; the third stays 0 and is not read.
    double x[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) x[i] = (*l)[i].to_real();
    if (dof) {
        if (!(x[0] > 0 && x[1] > 0 && x[2] >= 0 && x[2] <= 64))
            return fail(err, "dof wants focus_m > 0, range_m > 0, max_px 0 to 64");
        t.dof = {x[0], x[1], x[2]};
    } else if (blur) {
        // taps is kept as a double and may carry a fraction, since only its range is checked.
        if (!(x[0] >= 0 && x[0] <= 1 && x[1] >= 0 && x[1] <= 256 && x[2] >= 2 && x[2] <= 64))
            return fail(err, "motion_blur wants shutter 0 to 1, max_px 0 to 256, taps 2 to 64");
        t.motion_blur = {x[0], x[1], x[2]};
    } else {
        if (!(x[0] >= 0 && x[0] <= 10 && x[1] >= 0 && x[1] <= 2))
            return fail(err, "bloom wants strength 0 to 10, radius 0 to 2");
        t.bloom = {x[0], x[1]};
    }
    on = true;
    return true;
}

}  // namespace

// Blends between the identity and a fixed tone curve. Strength 0 gives out[k] = k. For k = 255 the
// curve gives about 0.804, so strength 1 stores 205 and strength 0.5 stores 230. The strength must
// be within 0 to 1, as opt_grade ensures: the blend then stays between two values in 0..1 and the
// result fits a byte.
void build_grade_curve(double strength, std::array<uint8_t, 256>& out) {
    for (int k = 0; k < 256; ++k) {
        const double x = k / 255.0;
        // The divisor is at least 0.14 for x from 0 to 1, so it cannot reach zero.
        double a = x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14);
        a = a < 0 ? 0 : (a > 1 ? 1 : a);
        out[k] = static_cast<uint8_t>(round_half_away(((a - x) * strength + x) * 255.0));
    }
}

// Follows the same contract as apply_plain_option: known is set before the dispatch, so a false
// from a handler reads as a refused value. It is cleared only when no key matched, and err is then
// left for the caller to fill.
bool apply_structured_option(R3dTarget& t, const std::string& key, const Value& v, std::string& err,
                             bool& known) {
    known = true;
    if (key == "sun") return opt_sun(t, v, err);
    if (key == "haze") return opt_haze(t, v, err);
    if (key == "grade") return opt_grade(t, v, err);
    if (key == "env") return opt_env(t, v, err);
    if (key == "ssr") return opt_ssr(t, v, err);
    if (key == "shadows") return opt_shadows(t, v, err);
    if (key == "atmosphere") return opt_atmosphere(t, v, err);
    if (key == "dof" || key == "motion_blur" || key == "bloom") return opt_effect(t, key, v, err);
    known = false;
    return false;
}

}  // namespace ovex::userland::velth
