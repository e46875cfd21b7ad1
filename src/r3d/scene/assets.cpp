/*
 * Connects textures, models, meshes and sprite sets to the render targets that draw from them.
 * Targets in a share group hold the same asset tables: share_assets pushes one target's tables to
 * the other members once their pending work has been waited for. make_sub_target instead starts a
 * new square HDR target from another's tables and scene settings. Neither duplicates texture or
 * model records, since the tables point at shared objects.
 */
#include "r3d/scene/assets.h"

#include <algorithm>

#include "r3d/target.h"

namespace ovex::userland::velth {

// The pixel pointers are borrowed and keep is weak, so an owner elsewhere must hold the texture,
// with its levels unchanged, while the view is in use. A null texture leaves level_count at 0.
TexView::TexView(const std::shared_ptr<R3dTex>& tex) : texture(tex.get()), keep(tex) {
    if (!tex) return;
    // The arrays have 16 slots. A 65536-wide texture has 17 levels, so its 1 x 1 level is left
    // out.
    level_count = static_cast<int32_t>(std::min<size_t>(16, tex->levels.size()));
    scale = tex->texel_scale;
    for (int32_t i = 0; i < level_count; ++i) {
        widths[i] = tex->levels[i].width;
        heights[i] = tex->levels[i].height;
        pixels[i] = tex->levels[i].pixels.data();
    }
}

R3dModel::R3dModel() {
    animations.max_load_factor(1.0f);
}

std::shared_ptr<R3dTex> make_r3d_tex() {
    return std::make_shared<R3dTex>();
}
std::shared_ptr<R3dMat> make_r3d_mat() {
    return std::make_shared<R3dMat>();
}
std::shared_ptr<R3dModel> make_r3d_model() {
    return std::make_shared<R3dModel>();
}

std::shared_ptr<R3dTex> R3dTarget::texture(int64_t id) const {
    if (id < 0 || id >= static_cast<int64_t>(textures.size())) return nullptr;
    return textures[static_cast<size_t>(id)];
}

void R3dTarget::forget_prims(const R3dModel& model) {
    // kept_parts is keyed by the primitive's address, so entries must go before the model can be
    // freed and its addresses reused.
    for (const auto& prim : model.prims) kept_parts.erase(&prim);
}

void R3dTarget::share_assets() {
    if (!share_group) return;
    // A copy: the group only grows, and a member made while we walk it
    // copied our tables already.
    const auto members = *share_group;
    for (const auto& weak : members) {
        auto member = weak.lock();
        if (!member || member.get() == this) continue;
        if (!on_submit_worker()) member->wait_idle();
        for (const auto& [id, model] : member->models) {
            auto mine = models.find(id);
            // Done while the member's old table still keeps the model alive. Models that stay the
            // same object under the same id keep their parts.
            if (mine == models.end() || mine->second != model) member->forget_prims(*model);
        }
        member->textures = textures;
        member->models = models;
        member->meshes = meshes;
        member->sprite_sets = sprite_sets;
    }
}

std::shared_ptr<R3dTarget> make_sub_target(const R3dTarget& source, int32_t size) {
    auto t = make_r3d_target();
    t->width = size;
    t->height = size;
    const size_t n = static_cast<size_t>(size) * static_cast<size_t>(size);
    t->color.fill(n, 0);
    t->depth.fill(n, 0.0f);
    t->hdr = true;
    // Three floats a pixel.
    t->hdr_color.assign(n * 3, 0.0f);
    t->textures = source.textures;
    t->models = source.models;
    t->meshes = source.meshes;
    t->sprite_sets = source.sprite_sets;
    t->lights = source.lights;
    t->sun_on = source.sun_on;
    t->sun_dir = source.sun_dir;
    t->ambient = source.ambient;
    t->sun_light = source.sun_light;
    t->pbr = source.pbr;
    t->wet = source.wet;
    t->env_on = source.env_on;
    t->env_cube = source.env_cube;
    t->haze_on = source.haze_on;
    t->haze_rgb = source.haze_rgb;
    t->haze_linear = source.haze_linear;
    t->haze_start_m = source.haze_start_m;
    t->haze_end_m = source.haze_end_m;
    t->haze_table = source.haze_table;
    t->shadows_on = source.shadows_on;
    t->shadow_cascades = source.shadow_cascades;
    // Shadow maps are capped for the sub-target: a source size of 2048 becomes 1024, while 512
    // stays.
    t->shadow_size = std::min(source.shadow_size, 1024);
    t->shadow_lights = source.shadow_lights;
    t->shadow_light_size = std::min(source.shadow_light_size, 256);
    t->shadow_reach = source.shadow_reach;
    t->shadow_soft = source.shadow_soft;
    t->bilinear = source.bilinear;
    t->mipmaps = source.mipmaps;
    t->light_gain = source.light_gain;
    t->light_lift = source.light_lift;
    t->light_fall = source.light_fall;
    t->time = source.time;
    t->env_fixed = true;
    return t;
}

}  // namespace ovex::userland::velth
