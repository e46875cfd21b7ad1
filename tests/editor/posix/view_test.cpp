// The drawn editor view, saved as PNG and read back by python3's zlib: pixel
// probes of the ground, gutter, bands, panels, strip, theme colours, tabs
// and popups.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../editor_files_fixture.h"
#include "editor/code_editor.h"
#include "support/run_process.h"

using namespace ovex::userland;

namespace {

struct Probe {
    int x, y;
};

// Frames of one width stacked top to bottom into one PNG, so one decoder run
// answers every probe; probes name a frame and a point in it.
struct Sheet {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::vector<int> tops;

    int add(const std::vector<std::uint32_t>& frame, int w, int h) {
        if (width == 0) width = w;
        EXPECT_EQ(w, width);
        tops.push_back(height);
        pixels.insert(pixels.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(w) * h);
        height += h;
        return static_cast<int>(tops.size()) - 1;
    }

    // An RGBA PNG of unfiltered rows in stored deflate blocks: the decoder
    // then only inflates, which keeps it quick on whole frames.
    std::string png() const {
        std::string raw;
        raw.reserve(static_cast<std::size_t>(width * 4 + 1) * height);
        for (int y = 0; y < height; ++y) {
            raw += '\0';
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
                raw += static_cast<char>(p >> 16);
                raw += static_cast<char>(p >> 8);
                raw += static_cast<char>(p);
                raw += static_cast<char>(p >> 24);
            }
        }
        std::string z = "\x78\x01";
        std::uint32_t a = 1, b = 0;
        for (unsigned char c : raw) {
            a = (a + c) % 65521;
            b = (b + a) % 65521;
        }
        for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
            const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
            z += static_cast<char>(at + n >= raw.size() ? 1 : 0);
            z += static_cast<char>(n & 0xFF);
            z += static_cast<char>(n >> 8);
            z += static_cast<char>(~n & 0xFF);
            z += static_cast<char>((~n >> 8) & 0xFF);
            z.append(raw, at, n);
        }
        const auto be32 = [](std::string& o, std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) o += static_cast<char>(v >> s);
        };
        be32(z, (b << 16) | a);
        std::string out = "\x89PNG\r\n\x1a\n";
        const auto chunk = [&](const char* type, const std::string& data) {
            be32(out, static_cast<std::uint32_t>(data.size()));
            const std::string body = type + data;
            std::uint32_t crc = 0xFFFFFFFF;
            for (unsigned char c : body) {
                crc ^= c;
                for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
            }
            out += body;
            be32(out, ~crc);
        };
        std::string ihdr;
        be32(ihdr, static_cast<std::uint32_t>(width));
        be32(ihdr, static_cast<std::uint32_t>(height));
        ihdr += std::string("\x08\x06\x00\x00\x00", 5);
        chunk("IHDR", ihdr);
        chunk("IDAT", z);
        chunk("IEND", "");
        return out;
    }

    std::vector<std::uint32_t> probe(const std::vector<std::pair<int, Probe>>& points) const {
        const std::string png = this->png();
        const std::string file = velth_test::temp_path("velth-view") + ".png";
        std::ofstream(file, std::ios::binary) << png;
        std::string input;
        for (const auto& [frame, p] : points)
            input += std::to_string(p.x) + "," + std::to_string(tops[frame] + p.y) + "\n";
        const std::string script = std::string(VELTH_SOURCE_DIR) + "/tests/editor/peers/png_probe.py";
        const auto r = velth_test::run_shell("python3 " + velth_test::sh_quote(script) + " " + velth_test::sh_quote(file), input);
        std::remove(file.c_str());
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::uint32_t> out;
        std::istringstream in(r.out);
        std::string hex;
        while (in >> hex) out.push_back(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
        EXPECT_EQ(out.size(), points.size());
        out.resize(points.size());
        return out;
    }
};

struct View {
    std::shared_ptr<CodeEditor> ed = make_code_editor({});
    std::vector<std::uint32_t> px;
    int w, h;
    View(int width, int height, std::vector<std::string> lines) : w(width), h(height) {
        ed->lines = std::move(lines);
        ed->now_ms = [] { return std::uint64_t{1000}; };  // the caret's visible half
    }
    void draw(PointerState p = {}) {
        PixelTarget t{px, w, h};
        ed->draw(t, p);
    }
    EditorLayout layout() const { return ed->layout(w, h); }
};

TEST(EditorView, GroundGutterCursorBandAndPanelWidths) {
    Sheet sheet;
    std::vector<std::pair<int, Probe>> probes;
    std::vector<std::uint32_t> want;
    const auto expect = [&](int frame, int x, int y, std::uint32_t c) {
        probes.push_back({frame, {x, y}});
        want.push_back(c);
    };

    View big(1200, 800, {"int main() {", "  return 0;", "}"});
    big.draw();
    const EditorLayout l = big.layout();
    const int f0 = sheet.add(big.px, 1200, 800);
    expect(f0, 5, 5, 0xFF171717);
    expect(f0, l.gutter_x, l.top + 1, 0xFF2A2A2A);
    expect(f0, l.area_x + 3, l.top + 7, 0xFF161B22);            // the cursor line's band
    expect(f0, l.area_x + 3, l.top + 8 + 22, 0xFF0D1117);       // not on the next line
    expect(f0, l.text_x + 1, l.top + 8 + 5, 0xFFE6E6E6);        // the caret at column 0
    EXPECT_EQ(l.top, 90);  // no open documents, no tab row

    // Side panel 0 / 150 / 150 / 200 and the strip only from 711: each in a
    // 1200-wide frame so the sheet has one width.
    struct Width {
        int w, side;
        bool strip;
    } widths[] = {{420, 0, false}, {421, 150, false}, {620, 150, false}, {621, 200, false},
                  {710, 200, false}, {711, 200, true}};
    for (const Width& c : widths) {
        View v(c.w, 500, std::vector<std::string>(3000, "x = 1;"));
        v.draw();
        const EditorLayout vl = v.layout();
        EXPECT_EQ(vl.side_width, c.side) << c.w;
        std::vector<std::uint32_t> framed(1200 * 500, 0);
        for (int y = 0; y < 500; ++y)
            std::copy(v.px.begin() + y * c.w, v.px.begin() + (y + 1) * c.w, framed.begin() + y * 1200);
        const int f = sheet.add(framed, 1200, 500);
        const int low = vl.top + vl.height - 20;
        expect(f, 25, low, c.side ? 0xFF101010 : 0xFF0D1117);
        if (c.side) expect(f, 20 + c.side - 1, low, 0xFF2A2A2A);
        const int ox = vl.area_x + vl.area_width - 54;
        expect(f, ox + 30, low, c.strip ? 0xFF0B0E14 : 0xFF0D1117);
        // The viewport box keeps its alpha: it is stored, not blended.
        if (c.strip) expect(f, ox + 25, vl.top + 4, 0x33388BFD);
    }

    const auto got = sheet.probe(probes);
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << std::hex << "probe " << std::dec << i << " at " << probes[i].second.x << ","
                                   << probes[i].second.y;
}

// A line of 17 solid blocks, one token kind each, drawn in every theme:
// the middle of each block is that kind's colour.
TEST(EditorView, EveryThemeColoursEveryTokenKind) {
    const std::string block = "\xE2\x96\x88";
    std::string line;
    for (int k = 0; k < 17; ++k) line += block;
    Sheet sheet;
    std::vector<std::pair<int, Probe>> probes;
    std::vector<std::uint32_t> want;
    const char* names[] = {"boba", "panic-boba", "panic-dark", "panic-light", "nord", "solarized", "monokai"};
    for (const char* name : names) {
        ASSERT_TRUE(set_editor_theme(name));
        View v(500, 200, {line});
        v.ed->cursor_line = 0;
        // The cache holds the tokens: a hit needs the line's hash, length and
        // entering state.
        v.ed->highlight_cache.resize(1);
        HighlightCacheEntry& e = v.ed->highlight_cache[0];
        e.valid = true;
        e.hash = line_hash(line);
        e.length = line.size();
        for (int k = 0; k < 17; ++k) e.tokens.push_back({3 * k, 3, static_cast<TokenKind>(k)});
        v.draw();
        const EditorLayout l = v.layout();
        const int f = sheet.add(v.px, 500, 200);
        for (int k = 0; k < 17; ++k) {
            probes.push_back({f, {l.text_x + 10 * k + 5, l.top + 8 + 9}});
            want.push_back(editor_theme().token(static_cast<TokenKind>(k)));
        }
    }
    set_editor_theme("boba");
    EXPECT_FALSE(set_editor_theme("Nord"));
    EXPECT_STREQ(editor_theme().name, "boba");
    const auto got = sheet.probe(probes);
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << names[i / 17] << " kind " << i % 17;
}

TEST(EditorView, TabsMarkChangesAndThePopupsShow) {
    editor_test::FileFixture files;
    files.put("a.txt", "alpha\n");
    files.put("b.txt", "beta\n");
    View v(1200, 800, {});
    v.ed = files.ed;
    ASSERT_TRUE(v.ed->open_file(files.path("a.txt")));
    ASSERT_TRUE(v.ed->open_file(files.path("b.txt")));
    v.ed->insert_text("x");
    v.draw();
    Sheet sheet;
    std::vector<std::pair<int, Probe>> probes;
    std::vector<std::uint32_t> want;
    const auto expect = [&](int frame, int x, int y, std::uint32_t c) {
        probes.push_back({frame, {x, y}});
        want.push_back(c);
    };
    const EditorLayout l = v.layout();
    EXPECT_EQ(l.top, 118);
    const int f0 = sheet.add(v.px, 1200, 800);
    const int a = text_width("a.txt", EditorFont::Small), b = text_width("b.txt *", EditorFont::Small);
    expect(f0, 20 + a + 26 - 1, 100, 0xFF2A2A2A);              // the parked tab's outline
    const int bx = 20 + a + 30;
    expect(f0, bx + b + 26 - 1, 100, 0xFF767676);              // the active tab, " *" included
    expect(f0, bx + b + 26 + 1, 100, 0xFF101010);

    // Completion below the cursor line, its side box, the info box above the
    // text and the references box.
    v.ed->completion_shown = {{"print", "", 3, "fn print()", "writes"}, {"proc", "", 6, "", ""}};
    v.ed->completion_open = true;
    v.ed->cursor_line = 5;
    v.ed->lines.assign(20, "");
    v.draw();
    const int f1 = sheet.add(v.px, 1200, 800);
    const int cx = l.text_x, by = l.top + 22 * 6 + 8;
    expect(f1, cx, by, 0xFFE6E6E6);
    expect(f1, cx + 250, by + 30, 0xFF161B22);
    expect(f1, cx + 4, by + 6, 0xFF1E1E1E);                     // the selected row
    expect(f1, cx + 264 + 210, by + 30, 0xFF21262D);            // detail box
    v.ed->completion_open = false;
    v.ed->info_open = true;
    v.ed->info_text = "int x";
    v.ed->references_open = true;
    v.ed->references = {{"", "a.c", 1, 2}, {"", "b.c", 3, 4}};
    v.draw();
    const int f2 = sheet.add(v.px, 1200, 800);
    expect(f2, cx + 330, l.top + 22 * 5 - 24 + 40, 0xFF21262D);  // info
    expect(f2, l.area_x + l.area_width - 45, l.top + 95, 0xFF161B22);  // references
    expect(f2, l.area_x + 44, l.top + 30 + 26 + 9, 0xFF1E1E1E);  // its first row, selected

    const auto got = sheet.probe(probes);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << std::hex << "probe " << std::dec << i;
}

}  // namespace
