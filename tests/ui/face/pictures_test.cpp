// Canvases and image files: where they land, which picture pixel each shown
// pixel takes (against a python3 transcription), the layout state a backdrop
// writes, decoding once and the picture table's memory bound.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "support/oracle.h"
#include "ui/face/layout.h"
#include "ui/face/rasterize.h"
#include "oracle.h"

namespace {

namespace face = ovex::userland::face;
using Opts = std::vector<std::pair<std::string, std::string>>;

// Options keep their order as name and value pairs; words are bare flags such as "grow" or
// "backdrop". Tests hold on to the returned pointer when they need to find the widget's own hit
// box again.
std::shared_ptr<face::Widget> widget(const std::string& kind, Opts opts = {}, std::vector<std::string> words = {}) {
    auto w = std::make_shared<face::Widget>();
    w->kind = kind;
    w->opts = std::move(opts);
    w->words = std::move(words);
    return w;
}

// Fills the picture with noise, so that taking a neighbouring pixel by mistake almost surely shows
// as a different colour. All pixels are opaque, and one seed gives the same picture on each
// platform, as the output of std::mt19937 is fixed by the standard.
std::shared_ptr<face::Bitmap> bitmap(int w, int h, std::uint32_t seed = 1) {
    auto b = std::make_shared<face::Bitmap>();
    b->width = w;
    b->height = h;
    std::mt19937 rng(seed);
    b->pixels.resize(static_cast<std::size_t>(w) * h);
    for (auto& p : b->pixels) p = 0xff000000u | (rng() & 0xffffffu);
    return b;
}

// A 24-bit bottom-up BMP file of one colour.
std::string bmp_file(int w, int h, std::uint32_t colour) {
    // BMP rows are padded to a multiple of 4 bytes: 6 pixels take 18 bytes and are stored in 20.
    const int stride = (w * 3 + 3) / 4 * 4;
    const std::uint32_t data = static_cast<std::uint32_t>(stride) * h;
    // The two headers take 14 + 40 = 54 bytes. The string starts out all zero, so header fields
    // not set below, such as the compression, read as 0, and so do the padding bytes.
    std::string f(54 + data, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        // BMP numbers are little-endian, so the lowest byte goes first whatever the machine's own
        // order.
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, 54 + data);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(w));
    // A positive height means that the bottom row comes first in the file.
    put32(22, static_cast<std::uint32_t>(h));
    // The number of planes and the bits per pixel are 16-bit fields; their high bytes are already
    // zero.
    f[26] = 1;
    f[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t at = 54 + static_cast<std::size_t>(y) * stride + x * 3;
            // Each pixel is stored blue, green, red, so the low byte of 0xRRGGBB comes first.
            f[at] = static_cast<char>(colour);
            f[at + 1] = static_cast<char>(colour >> 8);
            f[at + 2] = static_cast<char>(colour >> 16);
        }
    return f;
}

// Serves files from a map in memory and counts the reads for each path. The hook captures this, so
// a Pane must stay where it was built and not be copied or moved.
struct Pane {
    face::Runtime rt;
    std::map<std::string, std::string> files;
    std::map<std::string, int> reads;
    Pane() {
        face::HostBindings host;
        host.read_text_file = [this](const std::string& path) {
            // Counted before the lookup, so tries for a path that is not in the map show up as
            // well.
            ++reads[path];
            auto it = files.find(path);
            // A missing file is reported as an empty string, the same as an empty file.
            return it == files.end() ? std::string() : it->second;
        };
        rt.set_host(std::move(host));
        rt.load(face::FaceSpec());
    }
    // Replaces the face but keeps the runtime, so pictures shared before this call are still there
    // for the new widgets.
    void roots(std::vector<std::shared_ptr<face::Widget>> r) {
        face::FaceSpec spec;
        spec.roots = std::move(r);
        rt.load(std::move(spec));
    }
    void layout(int w, int h) { rt.layout(16, w, h); }
    // The pointers lead into the draw list and hold until the next layout; call it again after
    // laying out.
    std::vector<const face::DrawItem*> pictures() {
        std::vector<const face::DrawItem*> out;
        for (const auto& d : rt.impl->draw_list)
            if (d.kind == 7) out.push_back(&d);
        return out;
    }
};

// Reads up to the end of the line or the first token that is not a number.
std::vector<int> numbers(const std::string& line) {
    std::istringstream in(line);
    std::vector<int> out;
    for (int v; in >> v;) out.push_back(v);
    return out;
}

TEST(PicturesOracle, NearestNeighbourMatchesTheReference) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    struct Case {
        std::string mode;
        // For "inline", a is the height cap and 0 means none. For "image", a and b are the width
        // and height options, left out when -1, and c is the "grow" word. A backdrop uses none of
        // them, as its size comes from the pane.
        int pw, ph, width, a, b, c;  // per mode: see the oracle
        int pane_w, pane_h;
    };
    std::mt19937 rng(112);
    // std::uniform_int_distribution may give other numbers with another standard library. That
    // does no harm, because the reference is sent the very cases drawn here.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Case> cases;
    for (int i = 0; i < 60; ++i) {
        const int pw = pick(1, 48), ph = pick(1, 48);
        cases.push_back({"backdrop", pw, ph, 0, 0, 0, 0, pick(40, 160), pick(40, 160)});
        const int width = pick(8, 120), h0 = pick(0, 3) == 0 ? 0 : pick(1, 80);
        // Taking 32 off for the padding leaves the wanted width. The pane is 40 higher than the
        // picture scaled to that width, so the whole of it can be painted and compared.
        cases.push_back({"inline", pw, ph, width, h0, 0, 0, width + 32,
                         std::max<int>(1, width * ph / pw) + 40});
        const int wo = pick(0, 2) == 0 ? -1 : pick(1, 90), ho = pick(0, 2) == 0 ? -1 : pick(1, 90);
        const int grow = pick(0, 3) == 0;
        cases.push_back({"image", pw, ph, width, wo, ho, grow, width + 32, std::max({ho, ph, 40}) + 40});
    }
    // All cases go to the reference in a single run, so python starts once rather than 180 times.
    std::ostringstream in;
    for (const Case& c : cases) {
        in << c.mode << " " << c.pw << " " << c.ph;
        if (c.mode == "backdrop") in << " " << c.pane_w << " " << c.pane_h << "\n";
        else if (c.mode == "inline") in << " " << c.width << " " << c.a << "\n";
        else in << " " << c.width << " " << c.a << " " << c.b << " " << c.c << "\n";
    }
    auto out = velth_test::run_oracle(std::string("/usr/bin/python3 ") + VELTH_SOURCE_DIR + "/tests/ui/face/picture_oracle.py", in.str());
    // Under Wine the reference may start but not read its input.
    if (!out) VELTH_PEER_MISSING("python3") << "the python3 reference did not run";
    std::istringstream lines(*out);
    int n = 0;
    for (const Case& c : cases) {
        std::string head, cols, rows;
        // The reference answers with three lines for each case: the box, then the picture column
        // for each shown column, then the picture row for each shown row. They must be read in the
        // order in which the cases were sent.
        ASSERT_TRUE(std::getline(lines, head) && std::getline(lines, cols) && std::getline(lines, rows));
        const std::vector<int> box = numbers(head), xs = numbers(cols), ys = numbers(rows);
        // Building this text also raises n, so the case called 0 gets its bitmap from seed 1.
        const std::string what = c.mode + " " + std::to_string(c.pw) + "x" + std::to_string(c.ph) + " case " +
                                 std::to_string(n++);
        Pane p;
        auto pic = bitmap(c.pw, c.ph, static_cast<std::uint32_t>(n));
        Opts opts;
        std::vector<std::string> words;
        if (c.mode == "image") {
            // The source names a shared picture, which is found without reading a file; this Pane
            // has no files to offer.
            p.rt.set_shared("shot.png", pic);
            opts.push_back({"src", "shot.png"});
            if (c.a >= 0) opts.push_back({"width", std::to_string(c.a)});
            if (c.b >= 0) opts.push_back({"height", std::to_string(c.b)});
            if (c.c) words.push_back("grow");
        } else {
            p.rt.set_shared("screen", pic);
            opts.push_back({"src", "screen"});
            if (c.mode == "backdrop") words.push_back("backdrop");
            if (c.mode == "inline" && c.a > 0) opts.push_back({"height", std::to_string(c.a)});
        }
        p.roots({widget(c.mode == "image" ? "image" : "canvas", opts, words)});
        p.layout(c.pane_w, c.pane_h);
        const auto items = p.pictures();
        ASSERT_EQ(items.size(), 1u) << what;
        const face::DrawItem& d = *items[0];
        // A backdrop starts at the pane's own corner and ignores the padding, while the other two
        // modes start inside it.
        const int left = c.mode == "backdrop" ? 0 : 16, top = c.mode == "backdrop" ? 0 : 16;
        EXPECT_EQ(d.x, left + box[0]) << what;
        EXPECT_EQ(d.y, top + box[1]) << what;
        // The sizes have to agree before going on, since the loops below index the reference's
        // columns and rows by them.
        ASSERT_EQ(d.w, box[2]) << what;
        ASSERT_EQ(d.h, box[3]) << what;
        ASSERT_EQ(xs.size(), static_cast<std::size_t>(d.w));
        ASSERT_EQ(ys.size(), static_cast<std::size_t>(d.h));
        // Starts as zero, which no opaque picture pixel equals, so a spot that is never painted
        // counts as wrong.
        std::vector<std::uint32_t> px(static_cast<std::size_t>(c.pane_w) * c.pane_h, 0);
        face::rasterize(p.rt, px, c.pane_w, c.pane_h, 0, 0, 1.0);
        int wrong = 0;
        // An image with a width but no height option may come out taller than the pane, so rows
        // and columns past the buffer are left out.
        for (int r = 0; r < d.h && d.y + r < c.pane_h; ++r)
            for (int k = 0; k < d.w && d.x + k < c.pane_w; ++k) {
                // The source column depends on k alone and the row on r alone, so two short lists
                // describe the whole mapping.
                const std::uint32_t want = pic->pixels[static_cast<std::size_t>(ys[r]) * c.pw + xs[k]];
                // Counting gives one failure for a case instead of one for each differing pixel.
                wrong += px[static_cast<std::size_t>(d.y + r) * c.pane_w + d.x + k] != want;
            }
        EXPECT_EQ(wrong, 0) << what;
    }
}

TEST(Pictures, CanvasPlacesAndLayoutState) {
    // The numbers in used are the height taken in the flow, 0 for a backdrop. To cover 400 x 400,
    // the 1000 x 500 picture keeps its full height and the middle 500 columns, from 250. In the
    // pane of 332 the others have 300 across: 200 x 100 would be 300 x 150, but the cap of 60
    // makes it 120 wide and moves it by (300 - 120) / 2 = 90.
    struct Case {
        int pw, ph;
        Opts opts;
        std::vector<std::string> words;
        int pane_w, pane_h;
        int x, y, w, h, used;
        int sx, sy, sw, sh;
    } cases[] = {
            // cropped about the centre to cover the pane; no room in the flow
            {1000, 500, {{"id", "s"}}, {"backdrop"}, 400, 400, 0, 0, 400, 400, 0, 250, 0, 500, 500},
            {200, 100, {{"height", "60"}}, {}, 332, 600, 16 + 90, 16, 120, 60, 60, 0, 0, 200, 100},
            {200, 100, {{"height", "500"}}, {}, 332, 600, 16, 16, 300, 150, 150, 0, 0, 200, 100},
            {3, 7, {}, {}, 332, 900, 16, 16, 300, 700, 700, 0, 0, 3, 7},
    };
    for (const Case& c : cases) {
        Pane p;
        p.rt.set_shared("screen", bitmap(c.pw, c.ph));
        Opts opts = c.opts;
        opts.push_back({"src", "screen"});
        auto w = widget("canvas", opts, c.words);
        // The spacer after the canvas makes the height it took show up in the content height.
        p.roots({w, widget("spacer", {{"size", "5"}})});
        p.layout(c.pane_w, c.pane_h);
        const auto items = p.pictures();
        ASSERT_EQ(items.size(), 1u);
        const face::DrawItem& d = *items[0];
        EXPECT_EQ(std::vector<int>({d.x, d.y, d.w, d.h, d.src_x, d.src_y, d.src_w, d.src_h}),
                  std::vector<int>({c.x, c.y, c.w, c.h, c.sx, c.sy, c.sw, c.sh}));
        // Padding, canvas, a gap of 12, the spacer and padding again. The gap stays even when a
        // backdrop takes no height, which gives 49 there.
        EXPECT_EQ(p.rt.content_height, 16 + c.used + 12 + 5 + 16);
        const face::HitBox* box = nullptr;
        for (const auto& b : p.rt.hit_boxes)
            if (b.widget == w.get() && b.whole) box = &b;
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(std::vector<int>({box->x, box->y, box->w, box->h}), std::vector<int>({c.x, c.y, c.w, c.h}));
    }
    // The backdrop's state, written only when it changes.
    Pane p;
    p.rt.set_shared("screen", bitmap(1000, 500));
    p.roots({widget("canvas", {{"src", "screen"}, {"id", "s"}}, {"backdrop", "live"})});
    p.layout(400, 400);
    // These are the edges left, top, right, bottom and not a size: the 500 columns from 250 end at
    // 750.
    EXPECT_EQ(p.rt.impl->fields["s@shown"], "250,0,750,500");
    EXPECT_EQ(p.rt.impl->fields["s@pane"], "400,400");
    EXPECT_EQ(p.rt.impl->states["s@pane"].to_text(), "400,400");
    EXPECT_TRUE(p.rt.impl->animating);
    // Plants a value that no layout would write. If the next layout of the same size wrote the
    // state again, "kept" would turn back into "400,400".
    p.rt.impl->states["s@pane"] = face::Value::make_text("kept");
    p.layout(400, 400);
    EXPECT_EQ(p.rt.impl->states["s@pane"].to_text(), "kept");
    // A different pane size is a real change, so the planted value is replaced.
    p.layout(500, 400);
    EXPECT_EQ(p.rt.impl->states["s@pane"].to_text(), "500,400");
    // Nothing shared yet: one line of text, no picture, no widget box.
    Pane q;
    // Held in a variable so that its address can be compared with the hit boxes below.
    auto c = widget("canvas", {{"src", "absent"}});
    q.roots({c});
    q.layout(332, 400);
    EXPECT_TRUE(q.pictures().empty());
    bool line = false;
    for (const auto& d : q.rt.impl->draw_list) line |= d.kind == 4 && d.text == "no picture yet";
    EXPECT_TRUE(line);
    // Text does not count as the canvas: a whole box for this widget would let a pointer hit a
    // picture that is not there.
    for (const auto& b : q.rt.hit_boxes) EXPECT_FALSE(b.widget == c.get() && b.whole);
}

TEST(Pictures, ImageSizes) {
    // Without a picture the place is a square of 100, or the width when that is smaller. A picture
    // of 400 x 300 shrinks to fit 200 as 200 x 150 but is not enlarged for 500. With "grow" it
    // takes the full 800 across while its height stays 300. A width or height option of 0 comes
    // out as 40.
    struct Case {
        int pw, ph;  // 0: no picture
        Opts opts;
        std::vector<std::string> words;
        int width, w, h;
    } cases[] = {
            {0, 0, {}, {}, 300, 100, 100},          {0, 0, {}, {}, 50, 50, 50},
            {400, 300, {}, {"grow"}, 800, 800, 300}, {400, 300, {}, {}, 200, 200, 150},
            {400, 300, {}, {}, 500, 400, 300},       {400, 300, {{"width", "0"}}, {}, 500, 40, 300},
            {400, 300, {{"height", "0"}}, {}, 500, 400, 40},
    };
    for (const Case& c : cases) {
        Pane p;
        Opts opts = c.opts;
        opts.push_back({"src", "pic"});
        if (c.pw) p.rt.set_shared("pic", bitmap(c.pw, c.ph));
        p.roots({widget("image", opts, c.words)});
        p.layout(c.width + 32, 1000);
        const auto items = p.pictures();
        // An image that has no picture still puts one item in the draw list, with a null picture,
        // so its place stays reserved.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]->w, c.w) << c.width;
        EXPECT_EQ(items[0]->h, c.h) << c.width;
        EXPECT_EQ(items[0]->picture != nullptr, c.pw != 0);
    }
}

TEST(Pictures, FilesDecodeOnceAndBadOnesAreTriedAgain) {
    Pane p;
    p.files["a.bmp"] = bmp_file(6, 4, 0x336699);
    p.files["bad.png"] = "not a picture";
    // This widget has no options at all; its label serves as the path, where the first one uses
    // "file" and the others "src".
    auto label_only = widget("img");
    label_only->label = "a.bmp";
    p.roots({widget("image", {{"file", "a.bmp"}}), label_only, widget("image", {{"src", "bad.png"}}),
             widget("image", {{"src", "missing.gif"}})});
    p.layout(400, 600);
    p.layout(400, 600);
    // Two widgets show this file in two layouts, four uses for one read. The failing files are
    // read once in each layout, so a file that turns up later can still appear.
    EXPECT_EQ(p.reads["a.bmp"], 1);
    EXPECT_EQ(p.reads["bad.png"], 2);
    EXPECT_EQ(p.reads["missing.gif"], 2);
    const auto items = p.pictures();
    ASSERT_EQ(items.size(), 4u);
    ASSERT_TRUE(items[0]->picture && items[1]->picture);
    // Both widgets hold the same bitmap and not equal copies, so a picture shown twice takes its
    // memory once.
    EXPECT_EQ(items[0]->picture, items[1]->picture);
    // The file has no alpha, so the decoder must fill in 0xff; a swap of red and blue would show
    // here too.
    EXPECT_EQ(items[0]->picture->pixels[0], 0xff336699u);
    EXPECT_EQ(items[0]->w, 6);
    EXPECT_FALSE(items[2]->picture);
    EXPECT_EQ(items[2]->w, 100);
    // Without the host's file hook nothing is read and nothing fails.
    face::Runtime bare;
    face::FaceSpec spec;
    spec.roots = {widget("image", {{"src", "a.bmp"}})};
    bare.load(std::move(spec));
    bare.layout(16, 400, 600);
    // A failed picture leaves no entry behind, so the table does not fill up with names that
    // cannot be read.
    EXPECT_TRUE(bare.impl->pictures.empty());
}

TEST(Pictures, PastTheBoundTheOldestNotShownThisPassGoesFirst) {
    Pane p;
    // At 4 bytes a pixel, 1024 x 256 is 1 MiB, so fake(100) counts as 100 MiB. With no pixels
    // behind them these bitmaps may be laid out but must not be rasterized.
    auto fake = [](int mib) {  // pixels never allocated: only the size counts
        auto b = std::make_shared<face::Bitmap>();
        b->width = 1024;
        b->height = 256 * mib;
        return b;
    };
    face::LayoutMemory& mem = face::layout_memory(*p.rt.impl);
    // The pass number is what ages a picture, so setting it by hand before each put makes "a"
    // older than "b" without running layouts.
    mem.pass = 1;
    p.rt.impl->put_shared("a", fake(100));  // oldest
    mem.pass = 2;
    p.rt.impl->put_shared("b", fake(100));
    // This pass shows "a", then reads a 64 MiB file: 264 MiB in all, so
    // one picture goes, and it is "b", not the older but shown "a".
    p.files["c.bmp"] = bmp_file(4096, 4096, 0x102030);
    // Has the same name as the shared picture, so that once "b" is evicted there is a file to read
    // it from.
    p.files["b"] = bmp_file(2, 2, 0x405060);
    // The order matters: "a" is laid out first and so counts as shown in this pass by the time
    // reading "c.bmp" calls for room.
    p.roots({widget("image", {{"src", "a"}}), widget("image", {{"src", "c.bmp"}})});
    p.layout(400, 600);
    EXPECT_EQ(p.rt.impl->pictures.count("a"), 1u);
    EXPECT_EQ(p.rt.impl->pictures.count("b"), 0u);
    EXPECT_EQ(p.rt.impl->pictures.count("c.bmp"), 1u);
    EXPECT_EQ(p.reads["c.bmp"], 1);
    // Once evicted, it is read and decoded again when shown.
    p.roots({widget("image", {{"src", "b"}})});
    p.layout(400, 600);
    // The earlier layout did not show "b" and so did not read it; this single read comes from the
    // layout just done.
    EXPECT_EQ(p.reads["b"], 1);
    ASSERT_EQ(p.pictures().size(), 1u);
    ASSERT_TRUE(p.pictures()[0]->picture);
    // The fake "b" had no pixels, so this colour can come from the file alone.
    EXPECT_EQ(p.pictures()[0]->picture->pixels[0], 0xff405060u);
}

}  // namespace
