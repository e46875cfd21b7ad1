// image_barcodes: the grey conversion, the size limit, the options, the
// order and tally of results, and the work split over threads.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "barcode_symbols.h"
#include "core/value/value.h"
#include "learn/vision/barcode_reader.h"
#include "support/script.h"
#include "ui/canvas/canvas.h"
#include "ui/images/decoded_image.h"

using namespace ovex::userland::velth;

namespace {

// Corpus pictures are decoded into pixel buffers and pasted onto white pages, or bars are drawn
// from module widths, and the reader is driven at several levels: the grey conversion alone, the
// threaded line-code scan on a grey image, the builtin called from C++, and a script. Most builtin
// checks go through call(), which wraps the pixels as a canvas value and flattens the returned
// list of maps to format and text, so a whole result, order included, compares in one line. Tests
// that need end points or corners read them from the results directly.
struct Pic {
    int32_t w = 0, h = 0;
    std::vector<uint32_t> px;
};

// The EXPECT records a bad decode but does not stop: the fatal ASSERT macros need a void function,
// and this one returns a picture.
Pic load(const std::string& name) {
    std::ifstream f(std::string(VELTH_SOURCE_DIR) + "/tests/learn/vision/barcode_corpus/" + name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    DecodedImage d = decode_image(bytes);
    EXPECT_TRUE(d.ok) << name;
    return {int32_t(d.width), int32_t(d.height), d.pixels};
}

// The target must be large enough: the asserts check the right and bottom edges, while x and y are
// taken to be non-negative. A failed assert leaves this function but not the test that called it.
void paste(Pic& into, const Pic& from, int32_t x, int32_t y) {
    ASSERT_LE(x + from.w, into.w);
    ASSERT_LE(y + from.h, into.h);
    for (int32_t j = 0; j < from.h; ++j)
        for (int32_t i = 0; i < from.w; ++i)
            into.px[size_t(y + j) * size_t(into.w) + size_t(x + i)] = from.px[size_t(j) * size_t(from.w) + size_t(i)];
}

// A QR symbol, two Code 128 labels of one text, and an EAN-13.
Pic scene() {
    const Pic qr = load("qr-alnum-clean.png"), label = load("c128-setb-clean.png"), ean = load("ean13-clean.png");
    Pic s{1000, 700, std::vector<uint32_t>(1000 * 700, 0xFFFFFFFFu)};
    paste(s, qr, 20, 20);
    // The same label goes in twice, at two heights, so that a scene with three line symbols must
    // still give two line-code results.
    paste(s, label, 300, 40);
    paste(s, label, 300, 300);
    paste(s, ean, 40, 450);
    return s;
}

// The defaulted equality lets gtest compare whole vectors of these, and PrintTo makes a mismatch
// print as format:text.
struct Found {
    std::string format, text;
    bool operator==(const Found&) const = default;
    friend void PrintTo(const Found& f, std::ostream* os) { *os << f.format << ":" << f.text; }
};

// Without with_options the builtin gets one argument, which is a different call from passing nil
// as a second. Each returned item must be a map holding format, text and corners; a QR symbol has
// four corners, a line code its two end points.
std::vector<Found> call(const Pic& p, Value options = make_nil(), bool with_options = false) {
    static Vm vm;
    std::vector<Value> args{make_canvas_value(p.w, p.h, p.px)};
    if (with_options) args.push_back(options);
    std::string err;
    Value out = bi_image_barcodes(vm, args, err);
    EXPECT_TRUE(err.empty()) << err;
    std::vector<Found> found;
    const ListObj* list = out.list_obj();
    EXPECT_NE(list, nullptr);
    // EXPECT_NE does not end the function, so the null list needs its own return before the loop.
    if (!list) return found;
    for (const Value& item : list->items) {
        const MapObj* m = item.map_obj();
        found.push_back({m->find("format")->str_obj()->text, m->find("text")->str_obj()->text});
        const ListObj* corners = m->find("corners")->list_obj();
        EXPECT_EQ(corners->items.size(), found.back().format == "qr" ? 4u : 2u);
    }
    return found;
}

Value options(const char* key, Value v) {
    auto m = new_map();
    m->set(key, v);
    return make_map_value(std::move(m));
}

}  // namespace

TEST(BarcodeReader, GreyIsTheColourOverWhite) {
    const uint32_t px[4] = {0xFF000000u, 0x00000000u, 0x80000000u, 0xFF336699u};
    GreyImage g = grey_over_white(px, 4, 1);
    // Black at alpha 128 over white leaves 255 - 128 = 127. The last pixel is opaque, and its
    // weights add up to 256, hence the shift by 8: 3927 + 15300 + 4437 = 23664, which gives 92.
    EXPECT_EQ(g.pixels, (std::vector<uint8_t>{0, 255, 127, uint8_t((77 * 0x33 + 150 * 0x66 + 29 * 0x99) >> 8)}));
    EXPECT_EQ(g.stride, 4);
}

TEST(BarcodeReader, OrderAndTallyOfASceneWithTheOptions) {
    const Pic s = scene();
    // QR comes ahead of the line codes, though "qr" would sort after them by name.
    const std::vector<Found> all = {{"qr", "HELLO WORLD 42"}, {"code128", "Hello, world!"}, {"ean13", "5901234123457"}};
    EXPECT_EQ(call(s), all);
    EXPECT_EQ(call(s, options("one_d", make_bool(false)), true), std::vector<Found>{all[0]});
    EXPECT_EQ(call(s, options("qr", make_bool(false)), true), (std::vector<Found>{all[1], all[2]}));
    // The integer 0 does not switch QR off as the boolean false above does.
    EXPECT_EQ(call(s, options("qr", make_int(0)), true), all);
    EXPECT_EQ(call(s, make_int(7), true), all);  // not a map: ignored
    // Too small, and fully transparent.
    Pic small{15, 100, std::vector<uint32_t>(1500, 0xFF000000u)};
    EXPECT_TRUE(call(small).empty());
    // Alpha 0 turns white in the grey conversion, so this is a blank page.
    Pic clear{300, 300, std::vector<uint32_t>(90000, 0)};
    EXPECT_TRUE(call(clear).empty());
}

// The page order differs from the wanted order: the UPC-A symbol at the top must come out last.
// The two Code 128 texts settle the second key, '1' sorting before 'H'.
TEST(BarcodeReader, ResultsAreSortedByFormatThenText) {
    const Pic a = load("c128-setc-clean.png"), b = load("c39-clean.png"), c = load("ean8-clean.png"),
              d = load("upca-clean.png"), e = load("c128-setb-clean.png");
    Pic s{1000, 900, std::vector<uint32_t>(900000, 0xFFFFFFFFu)};
    paste(s, d, 20, 20);
    paste(s, c, 20, 200);
    paste(s, b, 20, 380);
    paste(s, a, 20, 560);
    paste(s, e, 20, 740);
    const std::vector<Found> want = {{"code128", "1234567890123456"}, {"code128", "Hello, world!"},
                                     {"code39", "CODE-39 TEST"}, {"ean8", "96385074"}, {"upca", "036000291452"}};
    EXPECT_EQ(call(s), want);
}

TEST(BarcodeReader, ThreadCountAndRefusedWorkersChangeNothing) {
    const Pic s = scene();
    GreyImage g = grey_over_white(s.px.data(), s.w, s.h);
    auto run = [&](uint32_t threads, uint32_t refuse) {
        std::vector<BarcodeRead> out;
        scan_one_d_threads(g, out, threads, refuse);
        return out;
    };
    // Compares format and text in order but not the end points, which are checked further down
    // between runs of the same thread count.
    auto same_reads = [](const std::vector<BarcodeRead>& a, const std::vector<BarcodeRead>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].format != b[i].format || a[i].text != b[i].text) return false;
        return true;
    };
    const std::vector<BarcodeRead> one = run(1, 0);
    // One Code 128 and one EAN-13; this scan does not look for the scene's QR symbol.
    ASSERT_EQ(one.size(), 2u);
    for (uint32_t t : {2u, 3u, 5u, 8u, 0u, 100u}) EXPECT_TRUE(same_reads(one, run(t, 0))) << t;
    // Workers the system refuses leave their items to the calling thread,
    // into their own tallies: even the kept end points stay the same.
    const std::vector<BarcodeRead> four = run(4, 0), refused = run(4, 0b1010), none = run(4, 0b1110);
    for (const auto* r : {&refused, &none}) {
        // Has to be fatal, since equal sizes are what make the indexing below valid.
        ASSERT_TRUE(same_reads(four, *r));
        for (size_t i = 0; i < four.size(); ++i)
            for (size_t k = 0; k < 2; ++k) {
                EXPECT_EQ(four[i].corners[k].x, (*r)[i].corners[k].x);
                EXPECT_EQ(four[i].corners[k].y, (*r)[i].corners[k].y);
            }
    }
}

TEST(BarcodeReader, ScriptCallAndItsErrors) {
    velth_test::ScriptVm vm;
    auto r = vm.run("print(image_barcodes(5))");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("image_barcodes() expects a canvas handle as first argument"), std::string::npos) << r.error;
}

TEST(BarcodeReader, EveryLineCodeNeedsTwoReads) {
    // A strip of bars 3 rows high at y 15..17 is crossed by one horizontal
    // line of a 60-row picture (lines at y = 5.45 k); 15..22 by two. A
    // single line may have met stray marks that happen to decode.
    struct Case {
        std::vector<int> modules;
        const char* text;
    };
    // In Code 128, 104 is start B, where a character's value is its ASCII code less 32: 'O' is 47
    // and 'K' is 43. The helper adds the check value, (104 + 47 + 2 * 43) % 103 = 31. The EAN-8
    // digits already end in their check digit, 4.
    const std::vector<Case> cases = {{barcode_test::code39_modules("A"), "A"},
                                     {barcode_test::code128_modules({104, 'O' - 32, 'K' - 32}), "OK"},
                                     {barcode_test::ean_modules("96385074"), "96385074"}};
    for (const Case& c : cases) {
        int w = 0;
        // Draws a single row at 2 pixels a module with 15 light modules on each side, and sets w,
        // which the picture below is sized by. EAN-8 has 67 modules, so w = (67 + 30) * 2 = 194.
        const std::vector<uint32_t> bars = barcode_test::draw_bars(c.modules, 2, 1, 15, w);
        for (int rows : {3, 8}) {
            std::vector<uint32_t> px(size_t(w) * 60, 0xFFFFFFFFu);
            for (int y = 15; y < 15 + rows; ++y) std::copy(bars.begin(), bars.end(), px.begin() + long(y) * w);
            GreyImage g = grey_over_white(px.data(), w, 60);
            std::vector<BarcodeRead> out;
            scan_one_d_threads(g, out, 1);
            EXPECT_EQ(out.size(), rows == 3 ? 0u : 1u) << c.text << " " << rows;
            if (!out.empty()) {
                EXPECT_EQ(out[0].text, c.text);
            }
        }
    }
}

TEST(BarcodeReader, OneQrSymbolAtMost) {
    const Pic a = load("qr-alnum-clean.png"), b = load("qr-numeric-clean.png");
    Pic two{400, 200, std::vector<uint32_t>(80000, 0xFFFFFFFFu)};
    paste(two, a, 10, 10);
    paste(two, b, 220, 30);
    const std::vector<Found> found = call(two);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].format, "qr");
    // Which of the two symbols is reported is left open.
    EXPECT_TRUE(found[0].text == "HELLO WORLD 42" || found[0].text == "0012") << found[0].text;
    // With its bottom-left finder painted over, two finders are left: no symbol.
    Pic one = a;
    // The margin is 4 modules of 4 pixels and a finder is 7 modules wide, so the painted square
    // runs 28 pixels from x = 16 and ends 16 pixels above the bottom edge.
    for (int32_t y = one.h - 4 * 4 - 7 * 4; y < one.h - 16; ++y)
        for (int32_t x = 16; x < 16 + 7 * 4; ++x) one.px[size_t(y) * size_t(one.w) + size_t(x)] = 0xFFFFFFFFu;
    EXPECT_TRUE(call(one).empty());
    // The corners of the clean symbol: its outer module edges.
    static Vm vm;
    // Calls the builtin directly because call() checks the number of corners but drops their
    // positions.
    std::vector<Value> args{make_canvas_value(a.w, a.h, a.px)};
    std::string err;
    Value out = bi_image_barcodes(vm, args, err);
    const ListObj* corners = out.list_obj()->items[0].map_obj()->find("corners")->list_obj();
    // Clockwise from the top left: the near edge is 4 * 4 = 16 and the far edge 16 + 25 * 4 = 116.
    // The tolerance of 1 pixel is a quarter of a module.
    const double want[4][2] = {{16, 16}, {116, 16}, {116, 116}, {16, 116}};  // 4 px modules, margin 4, dim 25
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(corners->items[k].list_obj()->items[0].as_real(), want[k][0], 1.0) << k;
        EXPECT_NEAR(corners->items[k].list_obj()->items[1].as_real(), want[k][1], 1.0) << k;
    }
}
