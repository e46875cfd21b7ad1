// The asset records that a render target's frames draw from: textures,
// materials, models with their primitives, environment cubes and probes.
// Assets are shared objects; several targets' tables may point at one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ovex::userland::velth {

struct TexImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, row-major, top row first

    // Columns always wrap; rows wrap when `wrap`, else read as clear.
    uint32_t texel(int64_t column, int64_t row, bool wrap) const;
    // (u, v) in texels of this level; nearest or bilinear with 8-bit weights.
    uint32_t sample(double u, double v, bool wrap, bool bilinear) const;
    // Both axes wrap; opaque bilinear quads skip the alpha weighting.
    uint32_t sample_fast(double x, double y, double inv_width, double inv_height,
                         bool bilinear) const;
    // The next mip level, written into `out` (its buffer reused).
    static void half(const TexImage& level, TexImage& out);
};

// Twice the width and height, smoothing stair steps of similar colours;
// edges wrap or read as clear.
TexImage scale2x_image(const TexImage& image, bool wrap_edges);

// Appends halvings of the last level down to 1 x 1, reusing buffers of
// levels already present beyond level 0.
void complete_mip_chain(std::vector<TexImage>& levels);

struct R3dTex {
    std::vector<TexImage> levels;  // level 0 full size, then halvings down to 1 x 1
    TexImage second;
    bool translucent = false;
    bool flag_a = false, flag_b = false, flag_c = false;
    int32_t texel_scale = 1;
};

// A sampling view of up to 16 levels of a texture.
struct TexView {
    R3dTex* texture = nullptr;
    std::weak_ptr<R3dTex> keep;
    int32_t level_count = 0;
    int32_t scale = 1;
    std::array<int32_t, 16> widths{};
    std::array<int32_t, 16> heights{};
    std::array<const uint32_t*, 16> pixels{};
    TexView() = default;
    explicit TexView(const std::shared_ptr<R3dTex>& tex);
};

struct R3dMat {
    std::array<float, 4> base_color{1, 1, 1, 1};
    float metallic = 1;
    float roughness = 1;
    float normal_scale = 1;
    float occlusion_strength = 1;
    std::array<float, 3> emissive{0, 0, 0};
    std::shared_ptr<R3dTex> mr_tex, normal_tex, occlusion_tex, emissive_tex;
};

struct ModelNode {
    int32_t parent = -1;
    std::array<double, 3> t{0, 0, 0};
    std::array<double, 4> r{0, 0, 0, 1};
    std::array<double, 3> s{1, 1, 1};
};

struct PrimVertex {
    float pos[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float uv[2] = {0, 0};
    uint8_t joints[4] = {0, 0, 0, 0};
    float weights[4] = {0, 0, 0, 0};
    float color[3] = {0, 0, 0};
    float mats[2] = {0, 0};
};

struct ModelPrim {
    int32_t node = 0;
    bool skinned = false;
    bool flag_80 = false;
    std::shared_ptr<R3dTex> tex;
    std::array<float, 4> color{1, 1, 1, 1};
    bool vertex_colors = false;
    std::vector<PrimVertex> vertices;
    std::vector<uint32_t> indices;
    std::shared_ptr<R3dTex> detail;
    float detail_repeats = 1;
    int32_t detail_gain = 65536;
    std::shared_ptr<R3dMat> material;
    std::vector<float> tangents;
    std::array<double, 3> centre{0, 0, 0};
    double radius = 0;
    ModelPrim() = default;
    ModelPrim(ModelPrim&&) = default;
    ModelPrim& operator=(ModelPrim&&) = default;
    ModelPrim(const ModelPrim&) = delete;
    ModelPrim& operator=(const ModelPrim&) = delete;
};

struct AnimChannel {
    int32_t node = 0;
    int32_t path = 0;
    int32_t interpolation = 0;
    std::vector<float> times;
    std::vector<float> values;
};

struct R3dModel {
    std::vector<ModelNode> nodes;
    std::vector<int32_t> order;
    std::vector<int32_t> joints;
    std::vector<double> inv_bind;
    std::vector<ModelPrim> prims;
    std::unordered_map<int64_t, std::vector<AnimChannel>> animations;
    std::array<double, 12> frame{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    double bound_radius = 0;
    double bound_top = 0;
    R3dModel();
};

struct EnvCube {
    int32_t size = 0;
    std::array<std::vector<float>, 5> levels;
    std::array<double, 27> sh{};
    std::vector<float> depth;
};

struct R3dProbe {
    double x = 0, y = 0, z = 0;
    double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    int64_t tag = 0;
    int32_t face_size = 128;
    int32_t every = 0;
    int32_t frames = 0;
    bool done = false;
    std::shared_ptr<EnvCube> cube;
};

// One view of a sprite set: {texture id, flip, left, top}.
struct SpriteView {
    int64_t texture = 0;
    bool flip = false;
    double left = 0, top = 0;
};
using SpriteSet = std::vector<SpriteView>;

struct MeshVertex {
    float pos[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float color[3] = {0, 0, 0};
    float shine = 0, glow = 0;
    uint8_t j0 = 0, j1 = 0;
    float w0 = 1;
};

struct R3dMesh {
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;  // triples
    std::vector<double> rest;       // 12 doubles a bone
    int32_t bones = 0;
    double reach = 0;  // largest horizontal distance of a vertex from the origin
    double top = 0;    // largest vertex height
};

std::shared_ptr<R3dTex> make_r3d_tex();
std::shared_ptr<R3dMat> make_r3d_mat();
std::shared_ptr<R3dModel> make_r3d_model();

}  // namespace ovex::userland::velth
