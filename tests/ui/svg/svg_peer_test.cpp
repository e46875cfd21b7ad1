// Hand-written pictures beside the system's SVG rasteriser, through the
// renderer at 64 and 256 pixels and through decode_image at its own size;
// the packed application's logo drawn on a canvas; and a sample of the
// icons and clip art Debian ships, sized in units and not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

namespace {

// Whether the root's width carries an absolute unit, as drawing programs
// write a page size ("72pt", "210mm").
bool unit_sized_root(const std::string& text) {
    size_t at = text.find("<svg");
    while (at != std::string::npos && at + 4 < text.size() && text[at + 4] != ' ' && text[at + 4] != '\n' &&
           text[at + 4] != '\t' && text[at + 4] != '\r')
        at = text.find("<svg", at + 4);
    if (at == std::string::npos) return false;
    const std::string tag = text.substr(at, text.find('>', at) - at);
    for (size_t w = tag.find("width"); w != std::string::npos; w = tag.find("width", w + 5)) {
        if (w == 0 || !(tag[w - 1] == ' ' || tag[w - 1] == '\n' || tag[w - 1] == '\t' || tag[w - 1] == '\r')) continue;
        size_t q = tag.find_first_of("\"'", w);
        if (q == std::string::npos) return false;
        const size_t end = tag.find(tag[q], q + 1);
        std::string v = tag.substr(q + 1, end - q - 1);
        while (!v.empty() && v.back() == ' ') v.pop_back();
        if (v.size() < 3) return false;
        const char last = v[v.size() - 3];
        if (!((last >= '0' && last <= '9') || last == '.')) return false;
        const std::string unit = v.substr(v.size() - 2);
        return unit == "pt" || unit == "mm" || unit == "cm" || unit == "in" || unit == "pc";
    }
    return false;
}

struct Likeness {
    double off_share = 0;  // pixels more than a quarter of a channel apart
    double mean_gap = 0;   // per premultiplied channel
};

Likeness likeness(const DecodedImage& ours, const DecodedImage& peer) {
    Likeness l;
    const size_t n = ours.pixels.size();
    size_t off = 0;
    double total = 0;
    for (size_t i = 0; i < n; ++i) {
        const int gap = velth_test::channel_gap(ours.pixels[i], peer.pixels[i]);
        off += gap > 64;
        total += gap;
    }
    l.off_share = double(off) / double(n);
    l.mean_gap = total / double(n);
    return l;
}

bool inked(const DecodedImage& d) {
    for (uint32_t p : d.pixels)
        if (p >> 24) return true;
    return false;
}

}  // namespace

// Real files at 96 pixels on their longer side, beside the peer's picture
// at the same size (kept to the document's proportions): those whose root
// is sized in pt, mm, cm or in are held to the bound the files sized in
// plain numbers meet, and none that the peer draws comes out empty.
TEST(SvgPeer, PackagedIconsAndClipArtAt96Pixels) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("rsvg-convert --version");
    ovex::userland::web::install_svg_readers();
    const struct {
        const char* package;
        const char* dir;
    } packages[] = {{"tango-icon-theme", "/usr/share/icons/Tango/scalable"},
                    {"gnome-icon-theme-gartoon", "/usr/share/icons/gartoon/scalable"},
                    {"openclipart-svg", "/usr/share/openclipart/svg"}};
    // Plain files meet this today, in all three packages; the worst of the
    // sample is some way inside it.
    constexpr double kOffShare = 0.2, kMeanGap = 20;
    constexpr size_t kPerGroup = 30;
    size_t compared[2] = {0, 0};
    Likeness worst[2];
    for (const auto& pkg : packages) {
        if (!fs::is_directory(pkg.dir)) VELTH_PEER_MISSING(pkg.package) << pkg.dir;
        std::vector<fs::path> groups[2];  // plain, unit-sized
        std::vector<fs::path> all;
        for (const auto& e : fs::recursive_directory_iterator(pkg.dir))
            if (e.is_regular_file() && e.path().extension() == ".svg") all.push_back(e.path());
        std::sort(all.begin(), all.end());
        for (const fs::path& p : all) {
            std::string head = read_all(p).substr(0, 20000);
            groups[unit_sized_root(head) ? 1 : 0].push_back(p);
        }
        for (int g = 0; g < 2; ++g) {
            const std::vector<fs::path>& files = groups[g];
            const size_t step = std::max<size_t>(1, files.size() / kPerGroup);
            for (size_t i = 0; i < files.size(); i += step) {
                const fs::path& file = files[i];
                const std::string out = velth_test::temp_path("svg-packaged") + ".png";
                const auto r = velth_test::run_shell("rsvg-convert -a -w 96 -h 96 -o " + velth_test::sh_quote(out) +
                                                     " " + velth_test::sh_quote(file.string()));
                const DecodedImage peer = r.status == 0 ? decode_bytes(read_all(out)) : DecodedImage{};
                fs::remove(out);
                if (!peer.ok) continue;  // the peer cannot read it either
                const DecodedImage ours =
                    render_svg_text(read_all(file), int(peer.width), int(peer.height), 0xFF000000u);
                ASSERT_TRUE(ours.ok) << file << ": " << ours.error.message;
                ASSERT_EQ(ours.pixels.size(), peer.pixels.size()) << file;
                ++compared[g];
                EXPECT_TRUE(inked(ours) || !inked(peer)) << file << " drew nothing";
                const Likeness l = likeness(ours, peer);
                worst[g].off_share = std::max(worst[g].off_share, l.off_share);
                worst[g].mean_gap = std::max(worst[g].mean_gap, l.mean_gap);
                EXPECT_LE(l.off_share, kOffShare) << file;
                EXPECT_LE(l.mean_gap, kMeanGap) << file;
            }
        }
    }
    for (int g = 0; g < 2; ++g)
        std::printf("%s: %zu files, worst %.3f of pixels off, worst mean gap %.2f\n", g ? "unit-sized" : "plain",
                    compared[g], worst[g].off_share, worst[g].mean_gap);
    EXPECT_GE(compared[0], 60u);
    EXPECT_GE(compared[1], 40u);
}
