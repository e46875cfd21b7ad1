// The reader against files written by the node glTF toolkit and passed by
// the validator: every accessor equals the toolkit's own array under the
// reader's conversions, every PNG the PNG decoder's pixels.
#include <filesystem>

#include "crypto/base64.h"
#include "r3d/scene/gltf.h"
#include "r3d/r3d_call.h"
#include "stdlib/json.h"

using namespace r3d_test;

namespace {

// Checks the glTF reader against files that a node script generates while the test runs. The
// script writes them to a temporary directory with an expect.json, which lists for each file the
// validator's error count and the expected accessors and images, with binary data in base64. The
// test then loads each file from bytes and compares what the reader returns.
std::string modules_dir() {
    return std::string(VELTH_SOURCE_DIR) + "/build/node-peers/node_modules";
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    const std::string s = read_text(path);
    return {s.begin(), s.end()};
}

std::vector<uint8_t> unbase64(const Value& v) {
    auto r = ovex::crypto::base64_decode(v.as_string());
    // A bad string is recorded as a failure but does not stop the test. The empty result then
    // fails the comparison too, unless the reader returned nothing either.
    EXPECT_TRUE(r.ok);
    return r.ok ? *r : std::vector<uint8_t>{};
}

// A missing key yields an empty Value, so lookups need no null check. It is static because a
// reference is returned, and a local one would be gone by then.
const Value& at(const Value& v, const char* key) {
    static const Value none;
    const Value* f = gltf_field(v, key);
    return f ? *f : none;
}

}  // namespace

TEST(GltfCorpus, EqualsTheToolkitsArraysAndTheDecodersPixels) {
    if (velth_test::windows_programs())
        GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("node --version");
    VELTH_REQUIRE_ORACLE("cjpeg -version");
    // Looks for the packages before starting the script, so a missing install is reported by name
    // and not as a failed script.
    for (const char* m : {"/@gltf-transform/core", "/gltf-validator", "/pngjs"})
        if (!std::filesystem::exists(modules_dir() + m))
            VELTH_PEER_MISSING("node-peers (tools/install-node-peers)")
                << "no " << m << " in " << modules_dir();
    const std::string dir = velth_test::temp_path("velth-gltf-corpus");
    const std::string script = std::string(VELTH_SOURCE_DIR) + "/tests/r3d/gltf_corpus.mjs";
    auto made =
        velth_test::run_oracle("node '" + script + "' '" + modules_dir() + "' '" + dir + "'");
    ASSERT_TRUE(made) << "the corpus script failed";
    std::string err;
    Value expect = json_to_value(read_text(dir + "/expect.json"), err);
    ASSERT_TRUE(err.empty()) << err;
    const auto& files = at(expect, "files").as_list();
    // Fixed counts, here and below, keep the loops from passing just because a list came out
    // empty.
    ASSERT_EQ(files.size(), 2u);
    for (const Value& f : files) {
        const std::string name = at(f, "name").as_string();
        SCOPED_TRACE(name);
        EXPECT_EQ(at(f, "errors").to_int(), 0) << "the validator found errors";
        auto model = gltf_read_bytes(file_bytes(dir + "/" + name), err);
        ASSERT_TRUE(model) << err;
        const auto& accessors = at(f, "accessors").as_list();
        EXPECT_GE(accessors.size(), 50u);
        for (size_t i = 0; i < accessors.size(); ++i) {
            const Value& a = accessors[i];
            GltfArray got;
            ASSERT_TRUE(gltf_read_accessor(*model, static_cast<int64_t>(i), got, err)) << err;
            const std::string label = at(a, "name").as_string();
            EXPECT_EQ(got.count, at(a, "count").to_int()) << label;
            EXPECT_EQ(got.type, at(a, "type").as_string()) << label;
            EXPECT_EQ(got.comps, at(a, "comps").to_int()) << label;
            EXPECT_EQ(got.is_float ? "float" : "uint", at(a, "kind").as_string()) << label;
            // Compared inside EXPECT_TRUE, so a mismatch prints the accessor's label and not the
            // bytes.
            EXPECT_TRUE(got.data == unbase64(at(a, "data"))) << label;
        }
        const auto& images = at(f, "images").as_list();
        ASSERT_EQ(images.size(), 3u);
        for (size_t i = 0; i < images.size(); ++i) {
            const Value& im = images[i];
            GltfPicture p;
            ASSERT_TRUE(gltf_read_image(*model, static_cast<int64_t>(i), p, err)) << err;
            EXPECT_EQ(p.w, static_cast<uint32_t>(at(im, "w").to_int()));
            EXPECT_EQ(p.h, static_cast<uint32_t>(at(im, "h").to_int()));
            // Pixels are compared for PNG only, which is lossless. Pictures of another type have
            // just their size checked.
            if (at(im, "mime").as_string() == "image/png") {
                EXPECT_TRUE(p.rgba == unbase64(at(im, "rgba"))) << "image " << i;
            }
        }
    }
    // Reached only when no ASSERT has returned earlier, so after such a failure the generated
    // files remain for inspection.
    std::filesystem::remove_all(dir);
}
