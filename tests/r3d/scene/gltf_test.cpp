// The glTF reader on small hand-made files: every failure of the three
// builtins, the container walk, the data: URI decoder, the accessor layouts
// and conversions, and the bounds that a hostile file must not get past.
#include "r3d/scene/gltf.h"

#include <bit>
#include <cstring>

#include "crypto/base64.h"
#include "r3d/r3d_call.h"
#include "ui/images/decoded_image.h"

using namespace r3d_test;

namespace {

std::vector<uint8_t> bytes_of_text(const std::string& s) {
    return {s.begin(), s.end()};
}

// Low byte first, the byte order of a .glb: 0x46546C67 goes out as 67 6C 54 46, which is "glTF" in
// ASCII.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Holds no length, since glb() takes that from data.size(). The data is written as it stands,
// without padding to 4 bytes, so odd sizes reach the reader.
struct Chunk {
    uint32_t type;
    std::vector<uint8_t> data;
};

constexpr uint32_t kJson = 0x4E4F534A, kBin = 0x004E4942;

// A container of the chunks; length 0 means the true length.
std::vector<uint8_t> glb(const std::vector<Chunk>& chunks, uint32_t version = 2,
                         uint32_t length = 0) {
    std::vector<uint8_t> out;
    put32(out, 0x46546C67);
    put32(out, version);
    put32(out, 0);
    for (const auto& c : chunks) {
        put32(out, static_cast<uint32_t>(c.data.size()));
        put32(out, c.type);
        out.insert(out.end(), c.data.begin(), c.data.end());
    }
    // A nonzero length is written unchecked, which is how the tests declare too much or too little
    // for the same bytes. A declared length of zero cannot be made this way.
    const uint32_t n = length ? length : static_cast<uint32_t>(out.size());
    std::memcpy(out.data() + 8, &n, 4);
    return out;
}

Chunk json_chunk(const std::string& s) {
    return {kJson, bytes_of_text(s)};
}

// A member without the outer braces, so that a test can set further members beside it. In braces
// and alone it makes a complete description of 27 bytes.
const std::string kAsset = R"("asset":{"version":"2.0"})";

std::string data_uri(const std::vector<uint8_t>& b) {
    return "data:application/octet-stream;base64," + ovex::crypto::base64_encode(b);
}

// A description over one embedded buffer, with the given further members.
std::string described(const std::vector<uint8_t>& buffer, const std::string& rest) {
    // The rest comes without a leading comma; one is added only when something follows, as JSON
    // allows none before the closing brace. The buffer is number 0 and its byteLength is exact.
    return "{" + kAsset + R"(,"buffers":[{"uri":")" + data_uri(buffer) + R"(","byteLength":)" +
           std::to_string(buffer.size()) + "}]" + (rest.empty() ? "" : "," + rest) + "}";
}

std::string read_error(const std::vector<uint8_t>& input) {
    std::string err;
    auto m = gltf_read_bytes(input, err);
    return m ? "ok" : err;
}

// A failed read is recorded and the null pointer still goes back, because gtest's ASSERT macros do
// not work in a function that returns a value. A test that must stop there asserts on the result
// itself.
std::shared_ptr<GltfModel> model_of(const std::string& text) {
    std::string err;
    auto m = gltf_read_bytes(bytes_of_text(text), err);
    EXPECT_TRUE(m) << err << "\n" << text;
    return m;
}

// Prints count, type, components per element, kind and values, or the error text in their place,
// so that one string comparison covers the whole result.
std::string accessor_outcome(const GltfModel& m, int64_t n) {
    GltfArray a;
    std::string err;
    if (!gltf_read_accessor(m, n, a, err)) return err;
    std::string s = std::to_string(a.count) + " " + a.type + " " + std::to_string(a.comps) +
                    (a.is_float ? " float:" : " uint:");
    // Whatever the component type in the file, the output has 4 bytes a component, so the walk
    // goes word by word. It relies on a.data being a whole number of words.
    for (size_t i = 0; i < a.data.size(); i += 4) {
        uint32_t u;
        std::memcpy(&u, a.data.data() + i, 4);
        s += " ";
        if (a.is_float) {
            char buf[32];
            // Nine significant digits tell any two different floats apart, so a result one bit off
            // gives another string.
            std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(std::bit_cast<float>(u)));
            s += buf;
        } else {
            s += std::to_string(u);
        }
    }
    return s;
}

}  // namespace

// The length rows use one file of 12 + 8 + 27 = 47 bytes. Declared as 500 it is longer than the
// input; as 19 it leaves 7 bytes behind the file header, too few for a chunk header, so no JSON
// chunk is found; as 40 the chunk header fits, but its 27 bytes would end at 47.
TEST(GltfRead, ContainerAndDescriptionFailures) {
    const std::string good = "{" + kAsset + "}";
    // expected is the whole message, except in the row ending in "not JSON: ". In the raw strings
    // \t is JSON's own escape, so that tab is made by the JSON parser.
    struct Row {
        std::vector<uint8_t> input;
        std::string expected;
    } rows[] = {
        {glb({}, 2, 12), "gltf_read(): the .glb has no JSON chunk"},
        {glb({json_chunk(good)}, 1), "gltf_read(): a .glb of version 1 (only glTF 2.0 is read)"},
        {glb({json_chunk(good)}, 4294967295u),
         "gltf_read(): a .glb of version 4294967295 (only glTF 2.0 is read)"},
        {glb({json_chunk(good)}, 2, 500), "gltf_read(): the .glb says it is 500 bytes and is 47"},
        {glb({json_chunk(good)}, 2, 19), "gltf_read(): the .glb has no JSON chunk"},
        {glb({{kBin, {1, 2, 3, 4}}}), "gltf_read(): the .glb has no JSON chunk"},
        {glb({json_chunk("")}), "gltf_read(): the .glb has no JSON chunk"},
        // The chunk claims more bytes than the container holds.
        {glb({json_chunk(good)}, 2, 40), "gltf_read(): a chunk runs past the end of the .glb"},
        {bytes_of_text("{\"asset\":"), "gltf_read(): the description is not JSON: "},
        {bytes_of_text("[1, 2]"), "gltf_read(): the description is not a JSON object"},
        {bytes_of_text("{}"), "gltf_read(): not a glTF 2.0 description (asset.version)"},
        {bytes_of_text(R"({"asset":{"version":"1.0"}})"),
         "gltf_read(): not a glTF 2.0 description (asset.version)"},
        {bytes_of_text(R"({"asset":{"version":2}})"),
         "gltf_read(): not a glTF 2.0 description (asset.version)"},
        {bytes_of_text(R"({"asset":{"version":"2.1"}})"), "ok"},
        {bytes_of_text(R"({"asset":{"version":"2"}})"), "ok"},
        {bytes_of_text("{" + kAsset + R"(,"buffers":[{"uri":"b.bin"}]})"),
         "gltf_read(): buffer 0: the URI is not a base64 data: URI (a buffer or image in another "
         "file: read it "
         "and embed it)"},
        {bytes_of_text("{" + kAsset +
                       R"(,"buffers":[{"uri":"data:x;base64,AA"},{"uri":"data:x;base64,A\tA"}]})"),
         "gltf_read(): buffer 1: the data: URI is not valid base64"},
        {bytes_of_text("{" + kAsset + R"(,"buffers":[{"uri":7}]})"), "gltf_read(): buffer 0: "},
        {bytes_of_text("{" + kAsset + R"(,"buffers":[{"byteLength":4}]})"),
         "gltf_read(): buffer 0 has no URI and the file no BIN chunk"},
        {bytes_of_text("{" + kAsset +
                       R"(,"buffers":[{"uri":"data:x;base64,AAEC","byteLength":4}]})"),
         "gltf_read(): buffer 0 has 3 bytes of its 4"},
        {bytes_of_text("{" + kAsset +
                       R"(,"buffers":[{"uri":"data:x;base64,AAEC","byteLength":2.9}]})"),
         "ok"},
    };
    // The byteLength rows set the rule for sizes: 3 decoded bytes satisfy a byteLength of 2.9 but
    // not one of 4. Of the versions, the strings "2.1" and "2" pass and the number 2 does not.
    for (const auto& r : rows) {
        const std::string got = read_error(r.input);
        // The parser's own text follows the fixed prefix.
        if (r.expected.ends_with("not JSON: "))
            EXPECT_TRUE(got.starts_with(r.expected) && got.size() > r.expected.size()) << got;
        else
            EXPECT_EQ(got, r.expected) << std::string(r.input.begin(), r.input.end());
    }
}

TEST(GltfRead, ContainerWalk) {
    std::string err;
    // The last JSON chunk wins, unknown chunks are skipped, the first BIN
    // chunk is the data, and bytes past the declared length are ignored.
    const std::string first = "{" + kAsset + R"(,"buffers":[{"byteLength":1}],"n":1})";
    // Asks for 3 bytes, which the first BIN chunk has and the second, with 1, has not. n differs
    // between the two descriptions to show which one was taken.
    const std::string second = "{" + kAsset + R"(,"buffers":[{"byteLength":3},{}],"n":2})";
    auto file = glb({json_chunk(first),
                     {0x12345678, {9, 9}},
                     json_chunk(second),
                     {kBin, {1, 2, 3}},
                     {kBin, {7}}});
    const size_t true_length = file.size();
    // The header still declares the old size. Read as a chunk header, these bytes would claim a
    // length of 0xEEEEEEEE and fail the file.
    file.resize(true_length + 20, 0xEE);
    auto m = gltf_read_bytes(file, err);
    ASSERT_TRUE(m) << err;
    EXPECT_EQ(gltf_field(m->json, "n")->to_int(), 2);
    ASSERT_EQ(m->buffers.size(), 2u);
    EXPECT_EQ(
        std::vector<uint8_t>(m->buffers[0]->data(), m->buffers[0]->data() + m->buffers[0]->size()),
        (std::vector<uint8_t>{1, 2, 3}));
    // Every buffer without a URI is the whole BIN data, held once.
    EXPECT_EQ(m->buffers[1].get(), m->buffers[0].get());

    // Declared 100 of 120 bytes: a chunk inside the first 100 reads, the
    // one behind it is never seen.
    const std::string text = "{" + kAsset + "}";
    // 27 bytes of description and 53 spaces make 80, so with 12 bytes of file header and 8 of
    // chunk header the JSON chunk ends at exactly 100. JSON allows the trailing white space.
    auto json = json_chunk(text + std::string(100 - 20 - text.size(), ' '));
    auto hundred = glb({json, {kBin, std::vector<uint8_t>(12, 5)}}, 2, 100);
    ASSERT_EQ(hundred.size(), 120u);
    m = gltf_read_bytes(hundred, err);
    ASSERT_TRUE(m) << err;
    // A BIN chunk of several megabytes, not a whole number of copy chunks,
    // comes through byte for byte.
    std::vector<uint8_t> big(5 * 1048576 + 12345);
    // Bits 13 to 20 of the multiplied index give an uneven pattern, so a block that was dropped,
    // repeated or copied to the wrong place shows up as a difference. A constant fill would hide
    // it.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    m = gltf_read_bytes(glb({json_chunk("{" + kAsset + R"(,"buffers":[{}]})"), {kBin, big}}), err);
    ASSERT_TRUE(m) << err;
    EXPECT_TRUE(std::equal(big.begin(), big.end(), m->buffers[0]->data()) &&
                m->buffers[0]->size() == big.size());
    // A chunk header with fewer than 8 bytes left ends the walk.
    auto tail = glb({json_chunk(text)});
    tail.insert(tail.end(), {1, 2, 3, 4, 5, 6, 7});
    const uint32_t tail_length = static_cast<uint32_t>(tail.size());
    // The 7 added bytes must lie inside the declared length, now 54 and not 47. Left outside, they
    // would be ignored as bytes past the end and the short header would go untested.
    std::memcpy(tail.data() + 8, &tail_length, 4);
    EXPECT_EQ(read_error(tail), "ok");
}

// AAEC is the bits 000000 000000 000100 000010, so the bytes 0, 1, 2. The refusal of
// "data:a,b;base64,AAEC" shows that the first comma ends the part where ;base64 is looked for.
// Space, CR and LF are passed over in the data; a tab is refused.
TEST(GltfRead, DataUris) {
    struct Row {
        const char* uri;
        const char* bytes;  // decimal bytes, or the error
    } rows[] = {
        {"data:application/octet-stream;base64,AAEC", "0 1 2"},
        {"data:application/octet-stream,AAEC",
         "the URI is not a base64 data: URI (a buffer or image in another "
         "file: read it and embed it)"},
        {"data:;base64",
         "the URI is not a base64 data: URI (a buffer or image in another file: read it and "
         "embed it)"},
        {"data:x;base64,AA\tEC", "the data: URI is not valid base64"},
        {"data:x;base64,A A\r\nE C", "0 1 2"},
        // Both alphabets; the first '=' ends the data, whatever follows.
        {"data:x;base64,-_+/", "251 255 191"},
        {"data:x;base64,AAE=Cz!!", "0 1"},
        // Leftover bits are dropped.
        {"data:x;base64,AAECA", "0 1 2"},
        {"data:x;base64,", ""},
        {"data:a,b;base64,AAEC",
         "the URI is not a base64 data: URI (a buffer or image in another file: read it "
         "and embed it)"},
    };
    for (const auto& r : rows) {
        // The 42 is there before the call, so a decoder that cleared or replaced the vector would
        // be caught.
        std::vector<uint8_t> out{42};
        std::string err, got;
        if (!gltf_data_uri(r.uri, out, err)) {
            got = err;
        } else {
            EXPECT_EQ(out[0], 42) << "appends";
            // Starts behind the 42. With no decoded bytes got stays empty, which is what the row
            // "data:x;base64," expects of a success.
            for (size_t i = 1; i < out.size(); ++i) {
                if (i > 1) got.push_back(' ');
                got.append(std::to_string(out[i]));
            }
        }
        EXPECT_EQ(got, r.bytes) << r.uri;
    }
}

// The views cut up a single 66-byte buffer, and several accessors read the same bytes in different
// ways. The 0xEE bytes and the floats 99 lie in gaps and must not turn up in the output.
TEST(GltfAccessor, LayoutsAndConversions) {
    std::vector<uint8_t> b = {0,    255,  51,   102,               // 0: u8 VEC2 x2
                              0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF,  // 4: i16 -32768, 32767, -1
                              0,    0};
    // 12: MAT3 of u8, each 3-byte column in a 4-byte slot.
    for (int i = 0; i < 12; ++i) b.push_back(static_cast<uint8_t>(i % 4 == 3 ? 0xEE : 10 + i));
    // 24: MAT2 of i8, each 2-byte column in a 4-byte slot.
    for (uint8_t v : {0x81, 0x80, 0xEE, 0xEE, 0x7F, 0x01, 0xEE, 0xEE}) b.push_back(v);
    // 32: float VEC2 elements 12 bytes apart (interleaved).
    for (float f : {1.5f, -2.0f, 99.0f, 3.25f, 4.0f, 99.0f}) {
        uint32_t u = std::bit_cast<uint32_t>(f);
        put32(b, u);
    }
    // 56: u32 0, 4294967295, and u8 200 at odd stride, i8 -128
    put32(b, 0);
    put32(b, 4294967295u);
    // These two bytes share view 5 with the u32 values, at offsets 8 and 9 in it. Read as i8, 200
    // is -56, which prints as 4294967240.
    b.push_back(200);
    b.push_back(0x80);
    const std::string views = R"("bufferViews":[{"buffer":0,"byteLength":4},
        {"buffer":0,"byteOffset":4,"byteLength":6},
        {"buffer":0,"byteOffset":12,"byteLength":12},
        {"buffer":0,"byteOffset":24,"byteLength":8},
        {"buffer":0,"byteOffset":32,"byteLength":24,"byteStride":12},
        {"buffer":0,"byteOffset":56,"byteLength":10}])";
    // An accessor's place here is its index. Number 10 has no bufferView and reads as zeros;
    // number 11 has count 0, so a byteOffset of 1000 in a 4-byte view is accepted; number 12
    // starts 4 bytes into the interleaved view and so picks the second float of each pair, -2 and
    // 4.
    const std::string accessors = R"("accessors":[
        {"bufferView":0,"count":2,"componentType":5121,"type":"VEC2","normalized":true},
        {"bufferView":0,"count":2,"componentType":5121,"type":"VEC2"},
        {"bufferView":1,"count":3,"componentType":5122,"type":"SCALAR","normalized":true},
        {"bufferView":1,"count":3,"componentType":5122,"type":"SCALAR"},
        {"bufferView":2,"count":1,"componentType":5121,"type":"MAT3"},
        {"bufferView":3,"count":1,"componentType":5120,"type":"MAT2","normalized":true},
        {"bufferView":4,"count":2,"componentType":5126,"type":"VEC2"},
        {"bufferView":5,"count":2,"componentType":5125,"type":"SCALAR","normalized":true},
        {"bufferView":5,"byteOffset":8,"count":2,"componentType":5120,"type":"SCALAR"},
        {"bufferView":5,"byteOffset":9,"count":1,"componentType":5120,"type":"SCALAR","normalized":true},
        {"count":2,"componentType":5123,"type":"VEC3"},
        {"bufferView":0,"count":0,"componentType":5126,"type":"MAT4","byteOffset":1000},
        {"bufferView":4,"byteOffset":4,"count":2,"componentType":5126,"type":"SCALAR"},
        {"bufferView":0,"count":1,"componentType":5121,"type":"VEC4","normalized":false}])";
    auto m = model_of(described(b, views + "," + accessors));
    ASSERT_TRUE(m);
    // Normalized values are divided by the type's largest value and clamped at -1: u8 51 gives 51
    // / 255 = 0.2, and i16 -32768 gives -1, not -1.00003. Otherwise integers are widened to 32
    // bits with their sign, so i16 -1 prints as 4294967295. Matrix columns lose their padding: 10
    // 11 12, then 14.
    const char* expected[] = {
        "2 VEC2 2 float: 0 1 0.200000003 0.400000006",
        "2 VEC2 2 uint: 0 255 51 102",
        "3 SCALAR 1 float: -1 1 -3.05185094e-05",
        "3 SCALAR 1 uint: 4294934528 32767 4294967295",
        "1 MAT3 9 uint: 10 11 12 14 15 16 18 19 20",
        "1 MAT2 4 float: -1 -1 1 0.00787401572",
        "2 VEC2 2 float: 1.5 -2 3.25 4",
        "2 SCALAR 1 float: 0 1",
        "2 SCALAR 1 uint: 4294967240 4294967168",
        "1 SCALAR 1 float: -1",
        "2 VEC3 3 uint: 0 0 0 0 0 0",
        "0 MAT4 16 float:",
        "2 SCALAR 1 float: -2 4",
        "1 VEC4 4 uint: 0 255 51 102",
    };
    // The expected strings set the range, so an accessor added above is tested only once it has a
    // string in the same place.
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(accessor_outcome(*m, static_cast<int64_t>(i)), expected[i]) << "accessor " << i;
}

TEST(GltfAccessor, Failures) {
    const std::vector<uint8_t> b(64, 1);
    // View 0 is sound. View 1 ends at 68 of the buffer's 64 bytes. View 5 has the largest signed
    // 64-bit offset, to which no length can be added without overflow. View 7 has a stride of
    // 2^62: its fifth element would start at 4 * 2^62 = 2^64, which wraps to 0 in 64 bits and
    // would then seem to fit.
    const std::string views = R"("bufferViews":[{"byteLength":16},{"byteOffset":8,"byteLength":60},
        {"buffer":3,"byteLength":4},{"byteOffset":-4,"byteLength":8},{"byteLength":16,"byteStride":-4},
        {"byteOffset":9223372036854775807,"byteLength":16},{},
        {"byteLength":16,"byteStride":4611686018427387904},{"byteOffset":60,"byteLength":-1}])";
    // Each accessor goes in as the only one, so the messages name accessor 0. In view 0's 16
    // bytes, 4 floats at offset 1 would end at 17, while a MAT2 of floats fills them exactly. A
    // MAT3 of u8 takes three 4-byte slots, so one fits and two do not. 4194305 MAT4s are 67108880
    // components, just over 2^26.
    struct Row {
        const char* accessor;
        const char* expected;
    } rows[] = {
        {R"({"count":1,"componentType":5126,"type":"SCALAR","sparse":{}})",
         "gltf_accessor(): accessor 0 is sparse, which is not read"},
        {R"({"componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0 needs count and componentType"},
        {R"({"count":"1","componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0 needs count and componentType"},
        {R"({"count":1,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0 needs count and componentType"},
        {R"({"count":1,"componentType":5126,"type":"VEC5"})",
         "gltf_accessor(): accessor 0 has type \"VEC5\""},
        {R"({"count":1,"componentType":5126})", "gltf_accessor(): accessor 0 has type \"\""},
        {R"({"count":1,"componentType":5124,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0 has componentType 5124"},
        {R"({"count":-1,"componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0 has count -1"},
        {R"({"count":67108865,"componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0 has count 67108865"},
        // 2^26 MAT4s without a view would be 4 GiB of zeros.
        {R"({"count":67108864,"componentType":5126,"type":"MAT4"})",
         "gltf_accessor(): accessor 0 has count 67108864"},
        {R"({"count":4194305,"componentType":5126,"type":"MAT4"})",
         "gltf_accessor(): accessor 0 has count 4194305"},
        {R"({"bufferView":9,"count":1,"componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0: no bufferView 9"},
        {R"({"bufferView":-1,"count":1,"componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0: no bufferView -1"},
        {R"({"bufferView":6,"count":1,"componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0: bufferView 6 has no byteLength"},
        {R"({"bufferView":2,"count":1,"componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0: bufferView 2 names buffer 3, which there is not"},
        {R"({"bufferView":1,"count":1,"componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0: bufferView 1 runs past its buffer"},
        {R"({"bufferView":3,"count":1,"componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0: bufferView 3 runs past its buffer"},
        {R"({"bufferView":5,"count":1,"componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0: bufferView 5 runs past its buffer"},
        {R"({"bufferView":8,"count":0,"componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0: bufferView 8 runs past its buffer"},
        {R"({"bufferView":0,"count":5,"componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0 runs past its bufferView"},
        {R"({"bufferView":0,"count":4,"byteOffset":1,"componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0 runs past its bufferView"},
        {R"({"bufferView":0,"count":1,"byteOffset":-4,"componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0 runs past its bufferView"},
        {R"({"bufferView":0,"count":1,"byteOffset":9223372036854775807,"componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0 runs past its bufferView"},
        {R"({"bufferView":4,"count":2,"componentType":5126,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0 runs past its bufferView"},
        {R"({"bufferView":7,"count":5,"componentType":5121,"type":"SCALAR"})",
         "gltf_accessor(): accessor 0 runs past its bufferView"},
        {R"({"bufferView":0,"count":1,"componentType":5121,"type":"MAT3"})", "ok"},
        {R"({"bufferView":0,"count":2,"componentType":5121,"type":"MAT3"})",
         "gltf_accessor(): accessor 0 runs past its bufferView"},
        {R"({"bufferView":0,"count":1,"componentType":5126,"type":"MAT2"})", "ok"},
        {R"({"bufferView":0,"count":1,"componentType":5126,"type":"MAT3"})",
         "gltf_accessor(): accessor 0 runs past its bufferView"},
    };
    for (const auto& r : rows) {
        // The model reads in each row, however bad the view or accessor: those are looked at only
        // when the accessor is asked for.
        auto m = model_of(described(b, views + R"(,"accessors":[)" + r.accessor + "]"));
        ASSERT_TRUE(m);
        std::string got = accessor_outcome(*m, 0);
        // A printed array has no "accessor 0" in it. The rows marked ok test only that the read is
        // accepted, so the values are dropped.
        if (got.find("accessor 0") == std::string::npos) got = "ok";
        EXPECT_EQ(got, r.expected) << r.accessor;
    }
    auto m = model_of(described(b, R"("accessors":[])"));
    EXPECT_EQ(accessor_outcome(*m, 0), "gltf_accessor(): no accessor 0");
    EXPECT_EQ(accessor_outcome(*m, -1), "gltf_accessor(): no accessor -1");
}

TEST(GltfImage, DecodesAndFails) {
    // Colours are 0xAARRGGBB, three to a row. Partly transparent ones are among them, so colours
    // scaled by alpha on the way would be noticed.
    const std::vector<uint32_t> px = {0xFF102030, 0x80405060, 0x00000000,
                                      0xFFFFFFFF, 0x7F010203, 0xFF00FF00};
    const auto png = encode_png(px.data(), 3, 2);
    std::vector<uint8_t> b(5, 0);  // the picture starts off the 4-byte grid
    b.insert(b.end(), png.begin(), png.end());
    // View 0 is the picture, and its byteStride of 7 must have no effect. View 1 is the five zeros
    // in front, which are no picture; view 2 names a buffer that is not there.
    const std::string views = R"("bufferViews":[{"byteOffset":5,"byteLength":)" +
                              std::to_string(png.size()) +
                              R"(,"byteStride":7},{"byteLength":5},{"byteLength":4,"buffer":2}])";
    // Image 0 claims image/jpeg while its bytes are a PNG, and must decode all the same. Image 1
    // is the same picture through a URI, so both must give equal results.
    const std::string images =
        R"("images":[{"bufferView":0,"mimeType":"image/jpeg"},{"uri":")" + data_uri(png) +
        R"("},{"bufferView":1},{"uri":"picture.png"},{"mimeType":"image/png"},
        {"bufferView":2},{"uri":"data:x;base64,A?"},{"uri":4}])";
    auto m = model_of(described(b, views + "," + images));
    ASSERT_TRUE(m);
    for (int64_t n : {0, 1}) {
        GltfPicture p;
        std::string err;
        ASSERT_TRUE(gltf_read_image(*m, n, p, err)) << err;
        EXPECT_EQ(p.w, 3u);
        EXPECT_EQ(p.h, 2u);
        EXPECT_EQ(p.encoded, png);
        std::vector<uint8_t> want;
        // The shifts 16, 8, 0, 24 give red, green, blue, alpha: 0x80405060 becomes 64, 80, 96,
        // 128.
        for (uint32_t v : px)
            for (int s : {16, 8, 0, 24}) want.push_back(static_cast<uint8_t>(v >> s));
        EXPECT_EQ(p.rgba, want);
    }
    // Two null entries keep the array's index equal to the image's number, as images 0 and 1
    // decode. Number 7 has a URI that is not a string and counts as having none; number 8 is one
    // past the last.
    const char* expected[] = {
        nullptr,
        nullptr,
        "gltf_image(): image 2: ",  // the decoder's text follows
        "gltf_image(): image 3: the URI is not a base64 data: URI (a buffer or image in another "
        "file: read it "
        "and embed it)",
        "gltf_image(): image 4 has neither a bufferView nor a URI",
        "gltf_image(): image 5: bufferView 2 names buffer 2, which there is not",
        "gltf_image(): image 6: the data: URI is not valid base64",
        "gltf_image(): image 7 has neither a bufferView nor a URI",
        "gltf_image(): no image 8",
    };
    for (size_t n = 2; n < std::size(expected); ++n) {
        GltfPicture p;
        std::string err;
        EXPECT_FALSE(gltf_read_image(*m, static_cast<int64_t>(n), p, err));
        if (n == 2)
            EXPECT_TRUE(err.starts_with(expected[n]) && err.size() > strlen(expected[n])) << err;
        else
            EXPECT_EQ(err, expected[n]);
    }
}

TEST(GltfBuiltins, ResultsAndArgumentErrors) {
    velth_test::ScriptVm s;
    const std::string text =
        described({0, 255, 51, 102},
                  R"("bufferViews":[{"byteLength":4}],"accessors":[{"bufferView":0,"count":2,)"
                  R"("componentType":5121,"type":"VEC2","normalized":true}])");
    s.vm->set_global("TEXT", make_string(text));
    // Each row is a script and its printed last value or its error. The index 0.9 is cut to 0, and
    // two VEC2 make 4 components of 4 bytes, hence the 16 bytes of data.
    const Case cases[] = {
        {"let g = gltf_read(bytes(TEXT))\nkeys(gltf_accessor(g.model, 0))",
         R"(["count", "type", "comps", "kind", "data"])"},
        {"let g = gltf_read(bytes(TEXT))\nlet a = gltf_accessor(g.model, 0.9)\n[a.count, a.kind, "
         "len(a.data)]",
         R"([2, "float", 16])"},
        // The description is the script's map: its changes are seen.
        {"let g = gltf_read(bytes(TEXT))\ng.json.accessors[0].count = 1\ngltf_accessor(g.model, "
         "0).count",
         "1"},
        {"keys(gltf_read(bytes(TEXT)))", R"(["json", "model"])"},
        {"gltf_read(TEXT)", "error: gltf_read() wants the file's bytes (read_bytes), got a string"},
        {"gltf_accessor(1, 0)",
         "error: gltf_accessor() wants a glTF model (gltf_read's) as its first argument, got a "
         "int"},
        {"gltf_image(r3d_target(2, 2), 0)",
         "error: gltf_image() wants a glTF model (gltf_read's) as its first argument, got a "
         "handle"},
        {"gltf_accessor(gltf_read(bytes(TEXT)).model, \"0\")",
         "error: gltf_accessor() wants a number, got a string"},
        {"gltf_accessor(gltf_read(bytes(TEXT)).model, 3)", "error: gltf_accessor(): no accessor 3"},
    };
    // The rows that need a model read it anew from TEXT, so the count changed in one of them does
    // not reach the next.
    expect_cases(s, cases);
}
