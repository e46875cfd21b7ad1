// Hand-written pictures beside the system's SVG rasteriser, through the
// renderer at 64 and 256 pixels and through decode_image at its own size;
// and the packed application's logo drawn on a canvas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "docs/markup/svg_tree.h"
#include "support/picture_compare.h"
#include "support/run_process.h"
#include "support/script.h"
#include "ui/fonts/builtin_fonts.h"
#include "ui/images/decoded_image.h"
#include "ui/svg/svg_render.h"

namespace fs = std::filesystem;
using namespace ovex::userland::velth;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

DecodedImage decode_bytes(const std::string& bytes) {
    return decode_image(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The peer's picture of `svg` at size x size.
DecodedImage peer_picture(const fs::path& svg, int size) {
    const std::string out = velth_test::temp_path("svg-peer") + ".png";
    const auto r = velth_test::run_shell("rsvg-convert -w " + std::to_string(size) + " -h " + std::to_string(size) +
                                         " -o " + velth_test::sh_quote(out) + " " +
                                         velth_test::sh_quote(svg.string()));
    EXPECT_EQ(r.status, 0) << r.err;
    const DecodedImage d = decode_bytes(read_all(out));
    fs::remove(out);
    return d;
}

void expect_close(const DecodedImage& ours, const DecodedImage& peer, const std::string& what,
                  int edge_tolerance = velth_test::kEdgeTolerance) {
    ASSERT_TRUE(ours.ok) << what << ": " << ours.error.message;
    ASSERT_TRUE(peer.ok) << what;
    ASSERT_EQ(ours.width, peer.width) << what;
    ASSERT_EQ(ours.height, peer.height) << what;
    const velth_test::PictureGap gap =
        velth_test::compare_pictures(ours.pixels, peer.pixels, int(ours.width), int(ours.height));
    EXPECT_EQ(gap.flat_misses, 0) << what << " first at " << gap.where;
    EXPECT_LE(gap.worst, edge_tolerance) << what;
}

}  // namespace

TEST(SvgPeer, FixturesMatchTheSystemRasteriser) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    ovex::userland::web::install_svg_readers();
    const fs::path dir = fs::path(VELTH_TEST_DATA) / "svg";
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".svg") continue;
        ++seen;
        const std::string text = read_all(entry.path());
        const std::string name = entry.path().filename().string();
        // A repeating ramp wraps from its last colour to its first in one
        // step: we average that step over the samples, the peer does not.
        // A filter region's edge falling inside a pixel is cut on our
        // supersampled grid and on the peer's own: the one-pixel rim may
        // differ by most of a channel; flat areas are held as tightly.
        int tolerance = name == "gradients.svg" ? 160 : velth_test::kEdgeTolerance;
        if (name.rfind("filters_", 0) == 0) tolerance = 192;
        for (int size : {64, 256})
            expect_close(render_svg_text(text, size, size, 0xFF000000u), peer_picture(entry.path(), size),
                         name + " at " + std::to_string(size), tolerance);
        const DecodedImage decoded = decode_bytes(text);
        ASSERT_TRUE(decoded.ok) << name;
        expect_close(decoded, peer_picture(entry.path(), int(decoded.width)), name + " decoded", tolerance);
    }
    EXPECT_GT(seen, 0);
}

// A blur of three boxes stands in for the true Gaussian, and noise is
// averaged over our supersamples: both are judged on the mean.
TEST(SvgPeer, BlurAndNoiseAreCloseOnTheMean) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    ovex::userland::web::install_svg_readers();
    // Noise at 64 pixels is finer than a pixel in its top octaves: our
    // average over the supersamples and the peer's single sample differ
    // there by design, so it is judged at 256 only.
    const struct {
        const char* file;
        int size;
    } cases[] = {{"blur/blur.svg", 64}, {"blur/blur.svg", 256}, {"noise/noise.svg", 256}};
    for (const auto& [file, size] : cases) {
        const fs::path svg = fs::path(VELTH_TEST_DATA) / "svg" / file;
        const DecodedImage ours = render_svg_text(read_all(svg), size, size, 0xFF000000u);
        const DecodedImage peer = peer_picture(svg, size);
        ASSERT_TRUE(ours.ok && peer.ok);
        ASSERT_EQ(ours.pixels.size(), peer.pixels.size());
        double total = 0;
        // On premultiplied channels: the colour of a nearly clear pixel says little.
        auto channel = [](uint32_t p, int shift) {
            const int a = int(p >> 24);
            return shift == 24 ? a : int((p >> shift) & 255) * a / 255;
        };
        for (size_t i = 0; i < ours.pixels.size(); ++i)
            for (int shift : {0, 8, 16, 24})
                total += std::abs(channel(ours.pixels[i], shift) - channel(peer.pixels[i], shift));
        EXPECT_LE(total / double(ours.pixels.size() * 4), 2.0) << file << " at " << size;
    }
}

// Text anchored chunk by chunk, judged by where each line's glyphs land
// beside the peer's (the same face, so the same advances): lines whose
// tspans repeat the text's x, as diagram tools write labels, a tspan with
// only a y, and a plain one-line label.
TEST(SvgPeer, TextAnchorsEachPositionedChunk) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    ovex::userland::web::install_svg_readers();
    ensure_builtin_fonts();
    const std::string face = "font-family='liberation_sans, Liberation Sans' font-size='16'";
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='240' height='240' viewBox='0 0 240 240'>"
        "<text x='120' y='20' " + face + " text-anchor='middle'><tspan x='120' dy='20'>one</tspan>"
        "<tspan x='120' dy='20'>a longer line</tspan></text>"
        "<text x='220' y='110' " + face + " text-anchor='end'>ab<tspan y='90'>cdef</tspan></text>"
        "<text x='60' y='100' " + face + " text-anchor='middle'>mid</text>"
        "<text x='120' y='150' " + face + " text-anchor='end'>to<tspan x='120' dy='30' dx='5'>end</tspan></text>"
        "</svg>";
    const fs::path file = velth_test::temp_path("svg-anchor") + ".svg";
    {
        std::ofstream out(file, std::ios::binary);
        out << svg;
    }
    const DecodedImage ours = render_svg_text(svg, 240, 240, 0xFF000000u);
    const DecodedImage peer = peer_picture(file, 240);
    fs::remove(file);
    ASSERT_TRUE(ours.ok && peer.ok);
    ASSERT_EQ(ours.pixels.size(), peer.pixels.size());
    // The first and last inked column inside a box of the picture.
    auto columns = [](const DecodedImage& d, int x0, int x1, int y0, int y1) {
        int lo = 1 << 30, hi = -1;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if ((d.pixels[size_t(y) * d.width + size_t(x)] >> 24) > 96) lo = std::min(lo, x), hi = std::max(hi, x);
        return std::pair<int, int>{lo, hi};
    };
    const struct {
        const char* line;
        int x0, x1, y0, y1;
    } lines[] = {{"one", 40, 200, 26, 44},        {"a longer line", 20, 220, 46, 64}, {"cdef", 130, 240, 74, 94},
                 {"ab", 130, 240, 96, 116},        {"mid", 0, 120, 84, 104},           {"to", 60, 180, 134, 154},
                 {"end", 60, 180, 164, 184}};
    for (const auto& l : lines) {
        const auto [ours_lo, ours_hi] = columns(ours, l.x0, l.x1, l.y0, l.y1);
        const auto [peer_lo, peer_hi] = columns(peer, l.x0, l.x1, l.y0, l.y1);
        ASSERT_GE(peer_hi, 0) << l.line;
        EXPECT_NEAR(ours_lo, peer_lo, 2) << l.line;
        EXPECT_NEAR(ours_hi, peer_hi, 2) << l.line;
    }
}

TEST(SvgPeer, LogoOnACanvas) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    ovex::userland::web::install_svg_readers();
    const fs::path logo = fs::path(VELTH_SOURCE_DIR) / "apps/vistarune/icon.svg";
    const std::string out1 = velth_test::temp_path("svg-logo") + ".png", out2 = out1 + "2.png";
    velth_test::ScriptVm vm;
    const auto r = vm.run("let svg = read_file(" + velth_test::sh_quote(logo.string()).replace(0, 1, "\"").replace(
                              velth_test::sh_quote(logo.string()).size() - 1, 1, "\"") +
                          ")\n"
                          "for path in [\"" + out1 + "\", \"" + out2 + "\"] {\n"
                          "  let c = canvas_create(96, 96)\n"
                          "  canvas_draw_svg(c, svg, 0, 0, 96, 96)\n"
                          "  canvas_save_png(c, path)\n"
                          "}\n");
    ASSERT_TRUE(r.ok) << r.error;
    const std::string first = read_all(out1), second = read_all(out2);
    fs::remove(out1);
    fs::remove(out2);
    EXPECT_EQ(first, second);  // the cached picture, byte for byte
    expect_close(decode_bytes(first), peer_picture(logo, 96), "logo at 96");
}
