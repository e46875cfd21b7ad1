// `velth build --icon`: the icon entries of the pack, the ICO and ICNS
// layouts, and the 256-pixel picture beside the system's SVG rasteriser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/icons.h"
#include "cli/pack.h"
#include "support/picture_compare.h"
#include "support/run_process.h"
#include "ui/images/decoded_image.h"

namespace fs = std::filesystem;
using namespace ovex::userland::velth;
using velth_test::run_shell;
using velth_test::sh_quote;

namespace {

const std::string kExe = VELTH_EXE;
// Absolute, because the commands run inside the temporary directory.
const std::string kLogo = std::string(VELTH_SOURCE_DIR) + "/apps/vistarune/icon.svg";

// Reads n bytes, at most 8, with the lowest first: 20 00 in hex gives 32. The uint8_t cast stops
// bytes from 0x80 up from being sign-extended into the higher bits. The range is not checked here,
// so callers must keep at + n within s.
uint64_t le(const std::string& s, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}

// The same with the highest byte first, as ICNS stores its lengths: 00 00 01 00 gives 256.
uint64_t be(const std::string& s, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}

DecodedImage decode(std::string_view bytes) {
    return decode_image(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Each test starts with a one-line program in a fresh directory, so what differs between its
// builds is the icon option.
class IconBuild : public ::testing::Test {
protected:
    void SetUp() override {
        dir = velth_test::temp_path("velth-icon");
        fs::create_directories(dir);
        std::ofstream(dir / "hello.vl") << "print(\"hi\")\n";
    }
    void TearDown() override { fs::remove_all(dir); }
    velth_test::ProcessResult velth(const std::string& args) {
        return run_shell(sh_quote(kExe) + " " + args, {}, dir.string());
    }
    fs::path dir;
};

}  // namespace

TEST_F(IconBuild, PackHoldsThePngsAndTheIco) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    // The build without an icon is the baseline of 1 file. The icon adds six PNGs and one ICO,
    // which makes 8.
    const auto plain = velth("build hello.vl -o plain");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const auto r = velth("build hello.vl -o app --icon " + sh_quote(kLogo));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(", 8 file(s))"), std::string::npos) << r.out;  // seven more than without
    EXPECT_NE(plain.out.find(", 1 file(s))"), std::string::npos) << plain.out;

    velth_cli::Pack pack;
    std::string error;
    // The pack is read back from the finished program on disk, so the checks below cover what was
    // really written.
    ASSERT_TRUE(velth_cli::find_pack_in_file((dir / "app").string(), pack, error)) << error;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const auto it = pack.files.find(".icon/" + std::to_string(size) + ".png");
        ASSERT_NE(it, pack.files.end()) << size;
        const DecodedImage d = decode(it->second);
        ASSERT_TRUE(d.ok) << size;
        EXPECT_EQ(d.width, uint32_t(size));
        EXPECT_EQ(d.height, uint32_t(size));
        const fs::path png = dir / ("icon" + std::to_string(size) + ".png");
        std::ofstream(png, std::ios::binary) << it->second;
        // A second opinion from a separate program: a PNG could satisfy the project's own decoder
        // and still break the format.
        const auto check = run_shell("pngcheck -q " + sh_quote(png.string()));
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
    // The larger pictures are rendered for ICNS only and must not make the program bigger.
    EXPECT_EQ(pack.files.count(".icon/512.png"), 0u);

    const std::string ico = pack.files.at(".icon/icon.ico").str();
    // 6 bytes of header and four directory entries of 16 bytes make 70, where the first picture
    // starts.
    ASSERT_GE(ico.size(), 70u);
    // Reserved 0, type 1 for icons and a count of 4, two bytes each. The length 6 must be given,
    // since the literal starts with a zero byte and would otherwise be read as empty.
    EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\4\0", 6));
    uint64_t offset = 70;
    const int sizes[] = {16, 32, 48, 256};
    for (int i = 0; i < 4; ++i) {
        const size_t e = 6 + size_t(i) * 16;
        // Width and height have one byte each, so 256 does not fit and is written as 0.
        EXPECT_EQ(uint8_t(ico[e]), sizes[i] == 256 ? 0 : sizes[i]);
        EXPECT_EQ(uint8_t(ico[e + 1]), sizes[i] == 256 ? 0 : sizes[i]);
        EXPECT_EQ(le(ico, e + 4, 2), 1u);
        EXPECT_EQ(le(ico, e + 6, 2), 32u);
        const uint64_t length = le(ico, e + 8, 4);
        // Pictures follow one another without gaps: each must start where the previous one ended.
        EXPECT_EQ(le(ico, e + 12, 4), offset);
        // The ICO embeds the very bytes of the packed PNG, not a second encoding.
        EXPECT_EQ(ico.substr(offset, length), pack.files.at(".icon/" + std::to_string(sizes[i]) + ".png"));
        offset += length;
    }
    EXPECT_EQ(offset, ico.size());

    // The 256 picture beside the peer's.
    const fs::path peer = dir / "peer256.png";
    const auto conv = run_shell("rsvg-convert -w 256 -h 256 -o " + sh_quote(peer.string()) + " " + sh_quote(kLogo));
    ASSERT_EQ(conv.status, 0) << conv.err;
    std::ifstream in(peer, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string peer_bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const DecodedImage theirs = decode(peer_bytes), ours = decode(pack.files.at(".icon/256.png"));
    ASSERT_TRUE(theirs.ok);
    // The comparison below is told 256 by 256, so the peer's size has to be settled first; ours
    // was checked in the loop above.
    ASSERT_EQ(theirs.width, 256u);
    ASSERT_TRUE(ours.ok);
    const velth_test::PictureGap gap = velth_test::compare_pictures(ours.pixels, theirs.pixels, 256, 256);
    EXPECT_EQ(gap.flat_misses, 0) << gap.where;
    EXPECT_LE(gap.worst, velth_test::kEdgeTolerance);
}

TEST_F(IconBuild, RefusalsAndTheIcns) {
    std::ofstream(dir / "notes.txt") << "no picture here\n";
    struct Case {
        const char* icon;
        const char* message;
    } cases[] = {
        {"notes.txt", "velth build: notes.txt has no <svg> element: --icon takes an SVG picture\n"},
        {"missing.svg", "velth build: cannot read the icon missing.svg\n"},
    };
    for (const auto& c : cases) {
        const auto r = velth(std::string("build hello.vl -o x --icon ") + c.icon);
        EXPECT_EQ(r.status, 1) << c.icon;
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(dir / "x"));
    }

    // An svg below another root is found; the ICNS chunks carry the sizes.
    std::ofstream(dir / "wrapped.svg") << "<html><body><svg viewBox='0 0 2 2'><rect width='1' height='1'/></svg></body></html>";
    velth_cli::IconSet icons;
    std::string error;
    ASSERT_TRUE(velth_cli::render_icon_pngs((dir / "wrapped.svg").string(), icons, error)) << error;
    ASSERT_EQ(icons.size(), 8u);
    const DecodedImage d16 = decode(icons.at(16));
    // The 2 by 2 viewBox is drawn at 16 pixels, a scale of 8, so the 1 by 1 rect covers columns
    // and rows 0 to 7. Pixel 0 lies inside and takes SVG's default black fill; pixel 15, the right
    // end of the top row, stays transparent.
    EXPECT_EQ(d16.pixels[0], 0xFF000000u);  // drawn black
    EXPECT_EQ(d16.pixels[15], 0u);
    const std::string icns = velth_cli::make_icns(icons);
    EXPECT_EQ(icns.substr(0, 4), "icns");
    // The length in the header counts the whole file, its own 8 bytes included, so the first chunk
    // starts at 8.
    EXPECT_EQ(be(icns, 4, 4), icns.size());
    size_t at = 8;
    // The order is part of the check. Sizes 32, 256 and 512 appear twice, under a plain type and a
    // double-density one, and 48 has no chunk.
    const struct {
        const char* type;
        int size;
    } chunks[] = {{"icp4", 16},  {"icp5", 32},  {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
                  {"ic10", 1024}, {"ic11", 32}, {"ic12", 64},  {"ic13", 256}, {"ic14", 512}};
    for (const auto& c : chunks) {
        ASSERT_LE(at + 8, icns.size());
        EXPECT_EQ(icns.substr(at, 4), c.type);
        const uint64_t len = be(icns, at + 4, 4);
        // A chunk's length includes its 8 bytes of type and length, so the picture is len - 8
        // bytes long.
        EXPECT_EQ(icns.substr(at + 8, len - 8), icons.at(c.size)) << c.type;
        at += len;
    }
    // The last chunk must end exactly at the end of the file.
    EXPECT_EQ(at, icns.size());
}
