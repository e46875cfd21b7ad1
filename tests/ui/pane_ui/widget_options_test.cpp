// Widget option readers and picture data URIs with their two caches.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>

#include "support/script.h"
#include "ui/images/decoded_image.h"
#include "crypto/base64.h"
#include "ui/images/jpeg.h"
#include "ui/pane_ui/face_pane.h"

using namespace ovex::userland::velth;
using velth_test::ScriptVm;
namespace fs = std::filesystem;

namespace {

// An option set to nil is present: widget_opt gives a pointer to it and map_opt_text prints "nil".
// An absent one gives nullptr and "". Code that must tell the two apart has to ask widget_opt,
// since widget_opt_on and map_opt_int_or treat nil as off or unset.
TEST(WidgetOptions, ReadersAgreeOnAbsentNilAndMistypedOptions) {
    ScriptVm s;
    Value w = s.run("{\"widget\": \"x\", \"label\": \"\", \"opts\": {\"n\": nil, \"r\": 2.9, \"m\": -2.9, "
                    "\"z\": 0, \"s\": \"7\", \"label\": \"L\"}}",
                    "<w>", true)
                  .value;
    EXPECT_NE(widget_opt(w, "n"), nullptr);
    EXPECT_FALSE(widget_opt_on(w, "n"));
    EXPECT_EQ(map_opt_text(w, "n"), "nil");
    EXPECT_EQ(map_opt_int_or(w, "n", 5), 5);
    // Reals are cut toward zero, so 2.9 gives 2 and -2.9 gives -2, not -3. The text "7" is not
    // parsed, and the default 4 comes back.
    EXPECT_EQ(map_opt_int_or(w, "r", 0), 2);
    EXPECT_EQ(map_opt_int_or(w, "m", 0), -2);
    EXPECT_EQ(map_opt_int_or(w, "s", 4), 4);
    // Zero counts as on.
    EXPECT_TRUE(widget_opt_on(w, "z"));
    EXPECT_EQ(map_opt_text(w, "absent"), "");
    EXPECT_EQ(widget_opt(w, "absent"), nullptr);
    EXPECT_EQ(widget_opt(make_int(3), "n"), nullptr);
    // The widget's own label is empty here, so the one in opts is used. A filled top label beats
    // opts, and with neither the caller's default is returned.
    EXPECT_EQ(widget_label(w, "D"), "L");
    Value bare = s.run("{\"widget\": \"x\", \"label\": \"\"}", "<w>", true).value;
    EXPECT_EQ(widget_label(bare, "D"), "D");
    Value top = s.run("{\"widget\": \"x\", \"label\": \"T\", \"opts\": {\"label\": \"L\"}}", "<w>", true).value;
    EXPECT_EQ(widget_label(top, "D"), "T");
}

TEST(WidgetOptions, PictureUrisAreEncodedOnlyWhenPixelsChange) {
    FacePane p(make_nil(), 1, 1);
    std::vector<uint32_t> px(6, 0xff102030u);
    const std::string first = p.picture_uri("canvas:a", 3, 2, px, false, 80);
    ASSERT_EQ(first.rfind("data:image/png;base64,", 0), 0u);
    // The address of the cached string is kept, because comparing addresses shows that the same
    // entry was handed back, which equal text alone would not.
    const std::string* held = &p.picture_uris["canvas:a"].uri;
    // A JPEG ask for the same pixels keeps the PNG answer.
    EXPECT_EQ(&p.picture_uri("canvas:a", 3, 2, px, true, 80), held);
    EXPECT_EQ(*held, first);
    // One changed pixel under the same key is enough to drop the held answer.
    px[4] = 0xffffffffu;
    EXPECT_NE(p.picture_uri("canvas:a", 3, 2, px, false, 80), first);
    EXPECT_EQ(p.picture_uri("photo:b", 2, 3, px, true, 50).rfind("data:image/jpeg;base64,", 0), 0u);
    // The same six pixels as 3 by 2 and 2 by 3 must hash apart, or a reshaped picture would get
    // the old URI.
    EXPECT_NE(pixels_hash(3, 2, px), pixels_hash(2, 3, px));
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(WidgetOptions, PictureFilesShipPngAndJpegAsTheyAre) {
    const fs::path dir = fs::temp_directory_path() / "panedrv_pictures";
    fs::create_directories(dir);
    std::vector<uint32_t> px(4, 0xff00ff00u);
    const std::vector<uint8_t> png = encode_png(px.data(), 2, 2);
    const std::vector<uint8_t> jpg = encode_jpeg(px.data(), 2, 2, 80);
    // The smallest GIF there is: one transparent pixel.
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0,
                                      0, '!', 0xf9, 4, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D',
                                      1, 0, ';'};
    write_bytes(dir / "a.png", png);
    // A whole second survives every file system's time resolution.
    const auto stamp = std::chrono::time_point_cast<std::chrono::seconds>(fs::last_write_time(dir / "a.png"));
    fs::last_write_time(dir / "a.png", stamp);
    write_bytes(dir / "a.jpg", jpg);
    write_bytes(dir / "a.gif", gif);
    // Eight bytes are just the PNG signature, so a file that starts like a PNG but holds no
    // picture yields no URI.
    write_bytes(dir / "short.png", std::vector<uint8_t>(png.begin(), png.begin() + 8));
    FacePane p(make_nil(), 1, 1);
    auto uri_of = [&](const char* name) {
        PictureFile* f = picture_file_uri(p, (dir / name).string());
        return f ? f->uri : std::string("none");
    };
    const std::string png_uri = uri_of("a.png");
    EXPECT_EQ(png_uri, "data:image/png;base64," + ovex::crypto::base64_encode(std::span<const uint8_t>(png)));
    EXPECT_EQ(uri_of("a.jpg"), "data:image/jpeg;base64," + ovex::crypto::base64_encode(std::span<const uint8_t>(jpg)));
    // A GIF is decoded and encoded again as PNG, unlike the two formats above, whose bytes go out
    // unchanged.
    EXPECT_EQ(uri_of("a.gif").rfind("data:image/png;base64,", 0), 0u);
    EXPECT_EQ(p.picture_files[(dir / "a.gif").string()].width, 1);
    EXPECT_EQ(uri_of("short.png"), "none");
    EXPECT_EQ(uri_of("missing.png"), "none");

    // Replaced under the same last-write time, the old answer stays.
    write_bytes(dir / "a.png", jpg);
    fs::last_write_time(dir / "a.png", stamp);
    EXPECT_EQ(uri_of("a.png"), png_uri);
    fs::last_write_time(dir / "a.png", stamp + std::chrono::seconds(5));
    // With the time moved on, the file is read again. Its type comes from the bytes, since JPEG
    // data under a .png name is announced as image/jpeg.
    EXPECT_EQ(uri_of("a.png").rfind("data:image/jpeg;base64,", 0), 0u);
    fs::remove_all(dir);
}

}  // namespace
