// The glTF 2.0 reader: .glb containers and .gltf texts with embedded data,
// their accessors as flat 4-byte arrays and their embedded pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// The object behind a "gltf_model" handle. The description is the script's
// own map (shared, so its later changes are seen); the buffers never change.
// Buffers without a URI share the one copy of the BIN data, so a file that
// names it many times cannot multiply its size in memory.
struct GltfBuffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t length = 0;
    const uint8_t* data() const { return bytes.get(); }
    size_t size() const { return length; }
};

struct GltfModel {
    Value json;
    std::vector<std::shared_ptr<const GltfBuffer>> buffers;
};

// One accessor read out: count × comps values of 4 bytes, little-endian
// float32 when is_float, else uint32.
struct GltfArray {
    int64_t count = 0;
    std::string type;
    int64_t comps = 0;
    bool is_float = false;
    std::vector<uint8_t> data;
};

// One embedded picture decoded: w × h pixels of R, G, B, A, rows top down.
struct GltfPicture {
    uint32_t w = 0;
    uint32_t h = 0;
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> encoded;
};

// The bytes of one bufferView.
struct GltfView {
    const uint8_t* data = nullptr;
    int64_t length = 0;
    int64_t stride = 0;
};

// Largest accessor: elements, and values of all components together.
inline constexpr int64_t gltf_max_values = int64_t{1} << 26;

// The value under key when v is a map holding it; null otherwise.
const Value* gltf_field(const Value& v, const std::string& key);
// True when the key holds a number (int, real truncated toward zero, or
// decimal), with the number in out.
bool gltf_int_field(const Value& v, const std::string& key, int64_t& out);

// Decodes a base64 data: URI, appending to out.
bool gltf_data_uri(const std::string& uri, std::vector<uint8_t>& out, std::string& err);

// The native forms of the three builtins; err holds the whole message.
std::shared_ptr<GltfModel> gltf_read_bytes(std::span<const uint8_t> input, std::string& err);
bool gltf_buffer_view(const GltfModel& m, int64_t view, GltfView& out, std::string& err);
bool gltf_read_accessor(const GltfModel& m, int64_t n, GltfArray& out, std::string& err);
bool gltf_read_image(const GltfModel& m, int64_t n, GltfPicture& out, std::string& err);

// The model of a "gltf_model" handle, or null with err set.
std::shared_ptr<GltfModel> gltf_model_arg(const Value& v, std::string& err, const char* name);
Value make_gltf_model_value(std::shared_ptr<GltfModel> model);

Value bi_gltf_read(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_gltf_accessor(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_gltf_image(Vm& vm, std::vector<Value>& args, std::string& err);

void register_gltf_builtins(Vm& vm);

}  // namespace ovex::userland::velth
