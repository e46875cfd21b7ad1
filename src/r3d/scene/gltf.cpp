// gltf_read, gltf_accessor and gltf_image. Every count, offset and stride
// comes from the file, so each bound is summed in checked 64-bit arithmetic
// and negative values are refused before any byte is read.
#include "r3d/scene/gltf.h"

#include <bit>
#include <cstring>

#include "core/lang/builtin_args.h"
#include "core/parallel/chunk_pool.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "stdlib/json.h"
#include "ui/images/decoded_image.h"

namespace ovex::userland::velth {

// le32 and the float path of read_elements copy file bytes straight into integers, which gives the
// right values on a little-endian host.
static_assert(std::endian::native == std::endian::little, "the arrays are written in host order");

namespace {

// make_gltf_model_value puts this kind on a handle, and gltf_model_arg checks it before casting
// the payload back.
constexpr const char* kModelKind = "gltf_model";
// These are the ASCII names glTF, JSON and BIN (with a zero byte) as 32-bit words, first letter in
// the lowest byte, ready to compare with le32.
constexpr uint32_t kMagic = 0x46546C67;
constexpr uint32_t kJsonChunk = 0x4E4F534A;
constexpr uint32_t kBinChunk = 0x004E4942;

uint32_t le32(const uint8_t* p) {
    // Copied through memcpy because p may have any alignment.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// a + b and a × b, false when the result leaves int64.
bool add64(int64_t a, int64_t b, int64_t& out) {
    return !__builtin_add_overflow(a, b, &out);
}
bool mul64(int64_t a, int64_t b, int64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}

std::string num(int64_t v) {
    return std::to_string(v);
}

// Base64 value of one character: 0..63, -1 to skip, -2 for the end, -3 bad.
int b64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    // Both the standard and the URL-safe alphabet are accepted, even mixed in one string.
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    // A tab is not among the skipped characters and makes the text invalid.
    if (c == ' ' || c == '\r' || c == '\n') return -1;
    if (c == '=') return -2;
    return -3;
}

struct TypeShape {
    const char* name;
    int rows;
    int cols;
    bool padded;  // columns padded to 4 bytes
};

// MAT4 is listed as one column of 16, since its columns of 4 components fill a multiple of 4 bytes
// at any component size. MAT2 and MAT3 can need padding: three 1-byte rows take 4 bytes.
constexpr TypeShape kTypes[] = {
    {"SCALAR", 1, 1, false}, {"VEC2", 2, 1, false}, {"VEC3", 3, 1, false},  {"VEC4", 4, 1, false},
    {"MAT2", 2, 2, true},    {"MAT3", 3, 3, true},  {"MAT4", 16, 1, false},
};

// Sizes in bytes of glTF's componentType codes. The result 0 makes gltf_read_accessor refuse the
// accessor, so the readers further down meet just the six codes listed here.
int component_size(int64_t code) {
    switch (code) {
        case 5120:
        case 5121:
            return 1;
        case 5122:
        case 5123:
            return 2;
        case 5125:
        case 5126:
            return 4;
        default:
            return 0;
    }
}

// The float32 bits of every normalized 8- or 16-bit value, computed in
// double as the format defines them.
template <int64_t Code>
struct NormTable {
    // Value v sits at index v - low, so for signed bytes -128 is entry 0 and 127 is entry 255.
    static constexpr int64_t low = Code == 5120 ? -128 : Code == 5122 ? -32768 : 0;
    static constexpr int64_t size = Code == 5120 || Code == 5121 ? 256 : 65536;
    std::vector<uint32_t> bits;
    NormTable() : bits(size) {
        for (int64_t i = 0; i < size; ++i) {
            const double v = static_cast<double>(i + low);
            double d;
            // Signed ranges have one more negative value than positive ones: -128 / 127 is about
            // -1.008 and is clamped to -1, the same result as for -127.
            if constexpr (Code == 5120)
                d = std::max(v / 127.0, -1.0);
            else if constexpr (Code == 5121)
                d = v / 255.0;
            else if constexpr (Code == 5122)
                d = std::max(v / 32767.0, -1.0);
            else
                d = v / 65535.0;
            // Stored as raw bits because the output array holds 32-bit words whether they mean
            // floats or integers.
            bits[static_cast<size_t>(i)] = std::bit_cast<uint32_t>(static_cast<float>(d));
        }
    }
};

// One component read at p, converted to the output's 4 bytes.
template <int64_t Code, bool Float>
uint32_t convert(const uint8_t* p, const uint32_t* table) {
    // Floats pass through bit for bit, whatever Float says, so NaNs and infinities reach the
    // caller unchanged.
    if constexpr (Code == 5126) {
        return le32(p);
    } else {
        int64_t v;
        // The cast to a signed type extends the sign: byte 0xFF becomes -1, not 255.
        if constexpr (Code == 5120)
            v = static_cast<int8_t>(p[0]);
        else if constexpr (Code == 5121)
            v = p[0];
        else if constexpr (Code == 5122)
            v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
        else if constexpr (Code == 5123)
            v = static_cast<uint16_t>(p[0] | p[1] << 8);
        else
            v = le32(p);
        if constexpr (Float) {
            // A table for 32-bit values would need 2^32 entries, so these are divided one by one.
            if constexpr (Code == 5125) {
                return std::bit_cast<uint32_t>(
                    static_cast<float>(static_cast<double>(v) / 4294967295.0));
            } else {
                return table[v - NormTable<Code>::low];
            }
        } else {
            // Negative integers wrap to 32 bits: -1 is written as 0xFFFFFFFF, so a reader that
            // takes the word as signed gets -1 back.
            return static_cast<uint32_t>(v);
        }
    }
}

// Describes where an accessor's components lie, with strides in bytes. The readers do no bounds
// checks of their own; gltf_read_accessor proves that the last element fits before it fills this
// in.
struct Layout {
    const uint8_t* base;  // element 0, column 0, row 0
    int64_t count;
    int64_t stride;      // between elements
    int64_t col_stride;  // between columns
    int rows;
    int cols;
};

template <int64_t Code, bool Float>
void read_elements(const Layout& l, uint32_t* out) {
    constexpr int64_t c = Code == 5120 || Code == 5121 ? 1 : Code == 5122 || Code == 5123 ? 2 : 4;
    const int64_t elem = l.rows * c * l.cols;
    // Tightly packed floats need no conversion at all.
    if constexpr (Code == 5126) {
        // Packed VEC3 floats with a stride of 12 are copied in one go, while the same data
        // interleaved at a stride of 32 goes through the loops below.
        if (l.stride == elem && l.col_stride == l.rows * c) {
            std::memcpy(out, l.base, static_cast<size_t>(l.count * elem));
            return;
        }
    }
    // 8- and 16-bit normalized values through a table of their exact results.
    const uint32_t* table = nullptr;
    if constexpr (Float && Code != 5125 && Code != 5126) {
        // Built on the first read of this component type and kept for later ones. C++ makes the
        // initialisation of a local static thread-safe.
        static const NormTable<Code> norm;
        table = norm.bits.data();
    }
    if (l.cols == 1) {
        // Vectors and MAT4: a row count known at compile time lets the
        // compiler unroll the element.
        auto rows = [&]<int R>() {
            const uint8_t* e = l.base;
            for (int64_t k = 0; k < l.count; ++k, e += l.stride, out += R)
                for (int r = 0; r < R; ++r) out[r] = convert<Code, Float>(e + r * c, table);
        };
        // The default stands for 16, the one other row count among the single-column entries of
        // kTypes. A new shape with another count needs its own case here.
        switch (l.rows) {
            case 1:
                return rows.template operator()<1>();
            case 2:
                return rows.template operator()<2>();
            case 3:
                return rows.template operator()<3>();
            case 4:
                return rows.template operator()<4>();
            default:
                return rows.template operator()<16>();
        }
    }
    // MAT2 and MAT3 land here. The output is packed, so column padding is dropped: a MAT3 of bytes
    // takes 12 bytes in the file and gives 9 words.
    for (int64_t k = 0; k < l.count; ++k) {
        const uint8_t* e = l.base + k * l.stride;
        for (int j = 0; j < l.cols; ++j) {
            const uint8_t* col = e + j * l.col_stride;
            for (int r = 0; r < l.rows; ++r) *out++ = convert<Code, Float>(col + r * c, table);
        }
    }
}

template <bool Float>
void read_any(int64_t code, const Layout& l, uint32_t* out) {
    switch (code) {
        case 5120:
            read_elements<5120, Float>(l, out);
            break;
        case 5121:
            read_elements<5121, Float>(l, out);
            break;
        case 5122:
            read_elements<5122, Float>(l, out);
            break;
        case 5123:
            read_elements<5123, Float>(l, out);
            break;
        case 5125:
            read_elements<5125, Float>(l, out);
            break;
        // Reached by 5126 alone, because component_size has already turned unknown codes away.
        default:
            read_elements<5126, Float>(l, out);
            break;
    }
}

// A buffer of its own holding a copy of the bytes. Large copies are spread
// over the chunk pool: most of their cost is the first touch of fresh pages.
std::shared_ptr<const GltfBuffer> copy_buffer(std::span<const uint8_t> from) {
    auto b = std::make_shared<GltfBuffer>();
    b->length = from.size();
    // The array is left uninitialised, so the copying chunks are the first to touch its pages. An
    // empty input still allocates one byte, which keeps the pointer non-null.
    b->bytes.reset(new uint8_t[std::max<size_t>(from.size(), 1)]);
    uint8_t* to = b->bytes.get();
    const uint8_t* src = from.data();
    velth_for_chunks(from.size(), size_t{1} << 20, from.size() / 16,
                     [&](uint64_t first, uint64_t end, uint64_t) {
                         // A chunk writes just its own range of the destination, so chunks need no
                         // locking between them.
                         std::memcpy(to + first, src + first, static_cast<size_t>(end - first));
                     });
    return b;
}

// The list under key holding element i, or null.
const Value* list_element(const Value& root, const char* key, int64_t i) {
    // A missing key, a value that is no list and an index out of range all come back as null, so
    // callers have one failure to report.
    const Value* list = gltf_field(root, key);
    if (!list || list->tag != ValueTag::List || i < 0) return nullptr;
    const auto& items = list->as_list();
    if (static_cast<uint64_t>(i) >= items.size()) return nullptr;
    return &items[static_cast<size_t>(i)];
}

}  // namespace

// Anything but a map gives null, so a caller can look inside a value from the file without
// checking its type first.
const Value* gltf_field(const Value& v, const std::string& key) {
    MapObj* m = v.map_obj();
    return m ? m->find(key) : nullptr;
}

// Leaves out untouched when the field is missing or not a number. Callers depend on this: they set
// the glTF default first, such as a byteOffset of 0, and ignore the result for optional fields.
bool gltf_int_field(const Value& v, const std::string& key, int64_t& out) {
    const Value* f = gltf_field(v, key);
    if (!f || !f->is_number()) return false;
    out = f->to_int();
    return true;
}

// Appends to out and does not clear it, so a caller that reuses a vector must empty it first. On
// invalid base64 the bytes decoded so far stay in out.
bool gltf_data_uri(const std::string& uri, std::vector<uint8_t>& out, std::string& err) {
    const size_t comma = uri.find(',');
    // The base64 marker has to stand before the first comma; the same text inside the payload does
    // not count.
    if (uri.compare(0, 5, "data:") != 0 || comma == std::string::npos ||
        uri.substr(0, comma).find(";base64") == std::string::npos) {
        err =
            "the URI is not a base64 data: URI (a buffer or image in another file: read it and "
            "embed it)";
        return false;
    }
    // Four characters give three bytes; the extra 3 covers the rounding, so the loop does not have
    // to reallocate.
    out.reserve(out.size() + (uri.size() - comma) / 4 * 3 + 3);
    uint32_t bits = 0;
    int have = 0;
    for (size_t i = comma + 1; i < uri.size(); ++i) {
        const int v = b64_value(static_cast<unsigned char>(uri[i]));
        if (v == -1) continue;
        // Decoding ends at the first padding sign. Text without padding is accepted too, and
        // leftover bits short of a byte are dropped.
        if (v == -2) break;
        if (v == -3) {
            err = "the data: URI is not valid base64";
            return false;
        }
        // Six bits come in per character and a byte goes out once eight are waiting. For "TW" the
        // values 19 and 22 make 1238 with have = 12; shifting right by 4 gives 77, the letter M,
        // and 4 bits stay for the next round. Older bits fall off the top of the word or are cut
        // by the cast.
        bits = bits << 6 | static_cast<uint32_t>(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            out.push_back(static_cast<uint8_t>(bits >> have));
        }
    }
    return true;
}

// Accepts both forms of the format: a binary .glb with chunks, or plain JSON text. text and bin
// are views into the input, so it must outlive the parse, while the returned model owns copies of
// its buffers.
std::shared_ptr<GltfModel> gltf_read_bytes(std::span<const uint8_t> in, std::string& err) {
    std::string_view text;
    std::span<const uint8_t> bin;
    bool has_bin = false;
    // Input that is shorter than a header or lacks the magic is taken as JSON text, and errors
    // then come from the parser.
    if (in.size() >= 12 && le32(in.data()) == kMagic) {
        const uint32_t version = le32(in.data() + 4), length = le32(in.data() + 8);
        if (version != 2) {
            err = "gltf_read(): a .glb of version " + std::to_string(version) +
                  " (only glTF 2.0 is read)";
            return nullptr;
        }
        // A file longer than the header says is accepted, and the bytes past length are ignored.
        if (length > in.size()) {
            err = "gltf_read(): the .glb says it is " + std::to_string(length) + " bytes and is " +
                  std::to_string(in.size());
            return nullptr;
        }
        // 12 bytes of header and 8 of a first chunk header are the least that can hold a chunk.
        if (length < 20) {
            err = "gltf_read(): the .glb has no JSON chunk";
            return nullptr;
        }
        uint64_t pos = 12;
        // pos never passes length, because end is checked before it is taken over, so the unsigned
        // subtraction cannot wrap. A tail of fewer than 8 bytes is ignored.
        while (length - pos >= 8) {
            const uint32_t n = le32(in.data() + pos), type = le32(in.data() + pos + 4);
            // Summed in 64 bits: a chunk size near 2^32 would wrap in 32 bits and pass the check
            // below.
            const uint64_t end = pos + 8 + n;
            if (end > length) {
                err = "gltf_read(): a chunk runs past the end of the .glb";
                return nullptr;
            }
            const uint8_t* data = in.data() + pos + 8;
            if (type == kJsonChunk) {
                text = std::string_view(reinterpret_cast<const char*>(data), n);
            } else if (type == kBinChunk && !has_bin) {
                bin = std::span<const uint8_t>(data, n);
                // A separate flag, since a BIN chunk of 0 bytes is present and yet leaves bin
                // empty. Later BIN chunks are passed over, as are chunks of unknown type.
                has_bin = true;
            }
            pos = end;
        }
        if (text.empty()) {
            err = "gltf_read(): the .glb has no JSON chunk";
            return nullptr;
        }
    } else {
        text = std::string_view(reinterpret_cast<const char*>(in.data()), in.size());
    }
    std::string perr;
    Value json = json_to_value(text, perr);
    if (!perr.empty()) {
        err = "gltf_read(): the description is not JSON: " + perr;
        return nullptr;
    }
    if (json.tag != ValueTag::Map) {
        err = "gltf_read(): the description is not a JSON object";
        return nullptr;
    }
    const Value* asset = gltf_field(json, "asset");
    const Value* version = asset ? gltf_field(*asset, "version") : nullptr;
    // The first character decides, so "2.0" and "2.1" both pass.
    if (!version || version->tag != ValueTag::String || version->as_string().empty() ||
        version->as_string()[0] != '2') {
        err = "gltf_read(): not a glTF 2.0 description (asset.version)";
        return nullptr;
    }
    auto model = std::make_shared<GltfModel>();
    model->json = json;
    const Value* buffers = gltf_field(json, "buffers");
    if (buffers && buffers->tag == ValueTag::List) {
        // Buffers without a URI share this one copy of the BIN chunk. It is made at the first such
        // buffer, so a file that embeds everything as URIs copies no chunk.
        std::shared_ptr<const GltfBuffer> bin_copy;
        const auto& items = buffers->as_list();
        for (size_t i = 0; i < items.size(); ++i) {
            const std::string prefix = "gltf_read(): buffer " + std::to_string(i);
            std::shared_ptr<const GltfBuffer> buf;
            if (const Value* uri = gltf_field(items[i], "uri")) {
                if (uri->tag != ValueTag::String) {
                    err = prefix + ": ";
                    return nullptr;
                }
                std::vector<uint8_t> decoded;
                std::string uerr;
                if (!gltf_data_uri(uri->as_string(), decoded, uerr)) {
                    err = prefix + ": " + uerr;
                    return nullptr;
                }
                buf = copy_buffer(decoded);
            } else {
                if (!has_bin) {
                    err = prefix + " has no URI and the file no BIN chunk";
                    return nullptr;
                }
                if (!bin_copy) bin_copy = copy_buffer(bin);
                buf = bin_copy;
            }
            int64_t declared;
            // More bytes than declared are fine, since a BIN chunk may be padded to a multiple of
            // 4. A missing or non-positive byteLength is not checked against the data, and the
            // buffer keeps its real size.
            if (gltf_int_field(items[i], "byteLength", declared) && declared > 0 &&
                static_cast<uint64_t>(declared) > buf->size()) {
                err = prefix + " has " + std::to_string(buf->size()) + " bytes of its " +
                      num(declared);
                return nullptr;
            }
            model->buffers.push_back(std::move(buf));
        }
    }
    return model;
}

// Resolves a bufferView to a pointer and a length inside one of the model's buffers. The view owns
// nothing, so the model must stay alive while it is read. out is written on success alone.
bool gltf_buffer_view(const GltfModel& m, int64_t v, GltfView& out, std::string& err) {
    const Value* view = list_element(m.json, "bufferViews", v);
    if (!view) {
        err = "no bufferView " + num(v);
        return false;
    }
    // A view that names no buffer uses buffer 0, and a stride of 0 tells gltf_read_accessor that
    // the elements are packed.
    int64_t buffer = 0, offset = 0, length = 0, stride = 0;
    gltf_int_field(*view, "buffer", buffer);
    gltf_int_field(*view, "byteOffset", offset);
    if (!gltf_int_field(*view, "byteLength", length)) {
        err = "bufferView " + num(v) + " has no byteLength";
        return false;
    }
    gltf_int_field(*view, "byteStride", stride);
    if (buffer < 0 || static_cast<uint64_t>(buffer) >= m.buffers.size()) {
        err = "bufferView " + num(v) + " names buffer " + num(buffer) + ", which there is not";
        return false;
    }
    const auto& bytes = *m.buffers[static_cast<size_t>(buffer)];
    int64_t end;
    // The signs are tested first, then the sum, so the cast to unsigned sees a non-negative end.
    // An offset of 2^63 - 1 with length 1 fails in add64 instead of wrapping. An empty view at the
    // very end of the buffer passes.
    if (offset < 0 || length < 0 || !add64(offset, length, end) ||
        static_cast<uint64_t>(end) > bytes.size()) {
        err = "bufferView " + num(v) + " runs past its buffer";
        return false;
    }
    out.data = bytes.data() + offset;
    out.length = length;
    out.stride = stride;
    return true;
}

// Turns an accessor into a packed array of 4-byte words, row after row within a column. Shape and
// size are checked before anything is allocated, and the byte range before anything is read. On a
// late failure out may already hold its header and zeros, so callers must go by the result.
bool gltf_read_accessor(const GltfModel& m, int64_t n, GltfArray& out, std::string& err) {
    const std::string prefix = "gltf_accessor(): accessor " + num(n);
    const Value* acc = list_element(m.json, "accessors", n);
    if (!acc) {
        err = "gltf_accessor(): no accessor " + num(n);
        return false;
    }
    if (gltf_field(*acc, "sparse")) {
        err = prefix + " is sparse, which is not read";
        return false;
    }
    int64_t count, code, offset = 0;
    if (!gltf_int_field(*acc, "count", count) || !gltf_int_field(*acc, "componentType", code)) {
        err = prefix + " needs count and componentType";
        return false;
    }
    gltf_int_field(*acc, "byteOffset", offset);
    const Value* type_v = gltf_field(*acc, "type");
    const std::string type = type_v && type_v->tag == ValueTag::String ? type_v->as_string() : "";
    const TypeShape* shape = nullptr;
    for (const auto& t : kTypes)
        if (type == t.name) shape = &t;
    if (!shape) {
        err = prefix + " has type \"" + type + "\"";
        return false;
    }
    const int c = component_size(code);
    if (c == 0) {
        err = prefix + " has componentType " + num(code);
        return false;
    }
    // At most 16. The test below compares count alone with the limit first, so the product count *
    // comps cannot overflow.
    const int64_t comps = int64_t{shape->rows} * shape->cols;
    // The values are bounded too: 2^26 MAT4s would be 4 GiB of zeros from a
    // description of a hundred bytes.
    if (count < 0 || count > gltf_max_values || count * comps > gltf_max_values) {
        err = prefix + " has count " + num(count);
        return false;
    }
    const Value* normalized = gltf_field(*acc, "normalized");
    out.count = count;
    out.type = type;
    out.comps = comps;
    // Normalized integers are delivered as floats, so just plain integer accessors give uint
    // words.
    out.is_float =
        code == 5126 || (normalized && normalized->tag == ValueTag::Bool && normalized->as_bool());
    out.data.assign(static_cast<size_t>(count * comps * 4), 0);
    int64_t view_index;
    // An accessor without a bufferView is valid in glTF and means all zeros, which data already
    // holds.
    if (!gltf_int_field(*acc, "bufferView", view_index)) return true;
    GltfView view;
    if (!gltf_buffer_view(m, view_index, view, err)) {
        err = prefix + ": " + err;
        return false;
    }
    // The bounds check below uses count - 1 and needs at least one element.
    if (count == 0) return true;
    int64_t col_stride = int64_t{shape->rows} * c;
    // Rounds the column up to 4 bytes. A MAT3 of 16-bit values has columns of 6 bytes, which
    // become 8, so an element takes 24 bytes.
    if (shape->padded) col_stride = (col_stride + 3) / 4 * 4;
    const int64_t elem = shape->cols * col_stride;
    const int64_t stride = view.stride != 0 ? view.stride : elem;
    int64_t span, end;
    // The last element needs elem bytes and not a whole stride, so interleaved data may end right
    // after it. Ten VEC3 floats at offset 12 with stride 32 end at 12 + 12 + 9 * 32 = 312. A
    // negative offset or stride is refused, since it could lead to memory before the view.
    if (offset < 0 || stride < 0 || !mul64(stride, count - 1, span) || !add64(offset, elem, end) ||
        !add64(end, span, end) || end > view.length) {
        err = prefix + " runs past its bufferView";
        return false;
    }
    const Layout layout{view.data + offset, count, stride, col_stride, shape->rows, shape->cols};
    // The readers write count * comps words, exactly what data was sized for.
    auto* dst = reinterpret_cast<uint32_t*>(out.data.data());
    if (out.is_float)
        read_any<true>(code, layout, dst);
    else
        read_any<false>(code, layout, dst);
    return true;
}

bool gltf_read_image(const GltfModel& m, int64_t n, GltfPicture& out, std::string& err) {
    const std::string prefix = "gltf_image(): image " + num(n);
    const Value* img = list_element(m.json, "images", n);
    if (!img) {
        err = "gltf_image(): no image " + num(n);
        return false;
    }
    int64_t view_index;
    const Value* uri = gltf_field(*img, "uri");
    // When an image has both a bufferView and a URI, the bufferView is used.
    if (gltf_int_field(*img, "bufferView", view_index)) {
        GltfView view;
        if (!gltf_buffer_view(m, view_index, view, err)) {
            err = prefix + ": " + err;
            return false;
        }
        out.encoded.assign(view.data, view.data + view.length);
    } else if (uri && uri->tag == ValueTag::String) {
        // gltf_data_uri appends, so bytes from an earlier use of out must go first.
        out.encoded.clear();
        if (!gltf_data_uri(uri->as_string(), out.encoded, err)) {
            err = prefix + ": " + err;
            return false;
        }
    } else {
        err = prefix + " has neither a bufferView nor a URI";
        return false;
    }
    DecodedImage pic = decode_image(out.encoded);
    if (!pic.ok) {
        err = prefix + ": " + pic.error.to_text();
        return false;
    }
    out.w = pic.width;
    out.h = pic.height;
    out.rgba.resize(pic.pixels.size() * 4);
    uint8_t* p = out.rgba.data();
    // Pixels come as 0xAARRGGBB and go out as bytes in the order R, G, B, A: 0x80FF4000 becomes FF
    // 40 00 80.
    for (uint32_t px : pic.pixels) {
        p[0] = static_cast<uint8_t>(px >> 16);
        p[1] = static_cast<uint8_t>(px >> 8);
        p[2] = static_cast<uint8_t>(px);
        p[3] = static_cast<uint8_t>(px >> 24);
        p += 4;
    }
    return true;
}

// The handle shares ownership of the model, so its buffers live at least as long as a script holds
// the handle.
Value make_gltf_model_value(std::shared_ptr<GltfModel> model) {
    return make_object_value(ValueTag::Handle,
                             std::make_shared<ExternObj>(kModelKind, std::move(model)));
}

std::shared_ptr<GltfModel> gltf_model_arg(const Value& v, std::string& err, const char* name) {
    ExternObj* e = v.extern_obj();
    // The kind check is what makes the static cast below valid: payloads carry no static type, so
    // a handle of another kind must be turned away here.
    if (!e || !e->payload || e->kind_name != kModelKind) {
        err = std::string(name) +
              "() wants a glTF model (gltf_read's) as its first argument, got a " +
              type_name(v.tag);
        return nullptr;
    }
    return std::static_pointer_cast<GltfModel>(e->payload);
}

// Gives a map with the parsed description under "json" and the handle that gltf_accessor and
// gltf_image take under "model". A failed read returns nil with err set by gltf_read_bytes.
Value bi_gltf_read(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::Bytes) {
        err = std::string("gltf_read() wants the file's bytes (read_bytes), got a ") +
              type_name(args[0].tag);
        return make_nil();
    }
    auto model = gltf_read_bytes(args[0].as_bytes(), err);
    if (!model) return make_nil();
    auto result = new_map();
    result->set("json", model->json);
    result->set("model", make_gltf_model_value(model));
    return make_map_value(result);
}

Value bi_gltf_accessor(Vm&, std::vector<Value>& args, std::string& err) {
    static const char* name = "gltf_accessor";
    auto model = gltf_model_arg(args[0], err, name);
    if (!model || !want_number_arg(args[1], err, name)) return make_nil();
    GltfArray a;
    if (!gltf_read_accessor(*model, args[1].to_int(), a, err)) return make_nil();
    auto result = new_map();
    result->set("count", make_int(a.count));
    result->set("type", make_string(a.type));
    result->set("comps", make_int(a.comps));
    // Tells the script how to read the 4-byte words in "data": as float32 or as unsigned 32-bit
    // integers.
    result->set("kind", make_string(a.is_float ? "float" : "uint"));
    result->set("data", make_bytes(std::move(a.data)));
    return make_map_value(result);
}

Value bi_gltf_image(Vm&, std::vector<Value>& args, std::string& err) {
    static const char* name = "gltf_image";
    auto model = gltf_model_arg(args[0], err, name);
    if (!model || !want_number_arg(args[1], err, name)) return make_nil();
    GltfPicture p;
    if (!gltf_read_image(*model, args[1].to_int(), p, err)) return make_nil();
    auto result = new_map();
    result->set("w", make_int(p.w));
    result->set("h", make_int(p.h));
    // The vectors are moved into the result, so p must not be read for them afterwards.
    result->set("rgba", make_bytes(std::move(p.rgba)));
    // The still encoded file goes along with the decoded pixels.
    result->set("data", make_bytes(std::move(p.encoded)));
    return make_map_value(result);
}

VELTH_STARTUP_CODE void register_gltf_builtins(Vm& vm) {
    // The two numbers agree with the arguments each builtin reads. The functions index args
    // without looking at its size, so a change on one side needs the same change on the other.
    static const BuiltinRow rows[] = {
        {"gltf_read", 1, 1, &bi_gltf_read},
        {"gltf_accessor", 2, 2, &bi_gltf_accessor},
        {"gltf_image", 2, 2, &bi_gltf_image},
    };
    register_rows(vm, rows);
}

}  // namespace ovex::userland::velth
