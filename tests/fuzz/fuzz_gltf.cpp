// Any bytes as a .glb or .gltf: reading must fail cleanly or give a model
// whose every accessor and picture either reads or fails with a message,
// never touching memory outside the buffers.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "r3d/scene/gltf.h"

using namespace ovex::userland::velth;

namespace {

int64_t list_size(const Value& json, const char* key) {
    const Value* v = gltf_field(json, key);
    return v && v->tag == ValueTag::List ? static_cast<int64_t>(v->as_list().size()) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string err;
    auto m = gltf_read_bytes(std::span<const uint8_t>(data, size), err);
    if (!m) {
        if (err.empty()) std::abort();
        return 0;
    }
    // One past the end as well, so the missing-element paths run too.
    const int64_t accessors = list_size(m->json, "accessors");
    for (int64_t i = 0; i <= accessors && i < 64; ++i) {
        GltfArray a;
        err.clear();
        if (gltf_read_accessor(*m, i, a, err)) {
            if (a.data.size() != static_cast<size_t>(a.count * a.comps * 4)) std::abort();
        } else if (err.empty()) {
            std::abort();
        }
    }
    const int64_t images = list_size(m->json, "images");
    for (int64_t i = 0; i <= images && i < 16; ++i) {
        GltfPicture p;
        err.clear();
        if (gltf_read_image(*m, i, p, err)) {
            if (p.rgba.size() != size_t{p.w} * p.h * 4) std::abort();
        } else if (err.empty()) {
            std::abort();
        }
    }
    return 0;
}
