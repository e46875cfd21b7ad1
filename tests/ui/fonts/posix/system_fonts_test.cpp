// The system's font files are looked for at the first drawing that needs
// them, yet with the settings the process started with.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bytes/inflate.h"
#include "ui/fonts/builtin_blobs.h"
#include "ui/fonts/builtin_fonts.h"
#include "ui/fonts/font_cache.h"

using namespace ovex::userland::velth;

namespace {

bool same_bitmap(const GlyphBitmap& a, const GlyphBitmap& b) {
    return a.width == b.width && a.height == b.height && a.x_offset == b.x_offset && a.y_offset == b.y_offset &&
           a.advance == b.advance && std::memcmp(a.data, b.data, size_t{a.width} * a.height) == 0;
}

TEST(SystemFonts, FoundAtFirstUseWithTheSettingsOfStartUp) {
    if (fonts_ready()) GTEST_SKIP() << "another test of this process registered the fonts first";
    // A font folder whose monospaced face is Liberation Sans: the glyphs it
    // gives the mono slot show where they came from.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velth_system_fonts_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const BuiltinBlob& sans = kBuiltinBlobs[5];
    std::vector<uint8_t> bytes(sans.inflated);
    ASSERT_TRUE(ovex::bytes::inflate_exact({sans.bytes, sans.compressed}, bytes.data(), bytes.size()));
    std::ofstream(dir / "DejaVuSansMono.ttf", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    ASSERT_EQ(setenv("OVEX_FONT_DIR", dir.c_str(), 1), 0);
    ASSERT_TRUE(ensure_builtin_fonts());
    unsetenv("OVEX_FONT_DIR");  // a script's later change is not seen

    // A character Liberation Sans draws and JetBrains Mono (the mono slot's
    // built-in face) lacks: the slot's fallback glyph is the folder's.
    uint32_t cp = 0;
    for (uint32_t c = 0xA0; c < 0x3000 && !cp; ++c)
        if (!font_glyph_bitmap(20, 16, c, 0) && font_glyph_bitmap(21, 16, c, 0)) cp = c;
    ASSERT_NE(cp, 0u);
    const GlyphBitmap* from_folder = slot_fallback_glyph(4, 16, 12, cp);
    const GlyphBitmap* from_sans = slot_fallback_glyph(6, 16, 12, cp);
    ASSERT_NE(from_folder, nullptr);
    ASSERT_NE(from_sans, nullptr);
    EXPECT_TRUE(same_bitmap(*from_folder, *from_sans)) << std::hex << cp;
    EXPECT_TRUE(font_slot_present(4));
    std::filesystem::remove_all(dir);
}

}  // namespace
