// image_barcodes beside zbarimg on symbols drawn by zint with an exact light
// margin of q modules on every side: at the picture's edge (nothing beyond
// the margin), or inside a dark frame (the margin lies between bars). Each
// picture must give its symbol wherever zbarimg reads it, and never a code
// the picture does not hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "learn/vision/barcode_reader.h"
#include "run_process.h"
#include "support/oracle.h"
#include "support/temp_dir.h"
#include "ui/images/decoded_image.h"

using namespace ovex::userland::velth;

namespace {

struct Symbol {
    std::string format;  // what we report
    int zint_kind = 0;   // zint's -b
    std::string data;    // what zint is given
    std::string text;    // what we report as the text
    std::string zbar;    // what zbarimg --raw prints
};

struct Picture {
    Symbol symbol;
    int quiet = 0;   // modules of light margin on every side
    int module = 1;  // pixels a module
    bool framed = false;
    std::string path;
};

// The last digit of an EAN or UPC number.
char check_digit(const std::string& digits) {
    int s = 0, weight = 3;
    for (size_t p = digits.size(); p-- > 0;) {
        s += weight * (digits[p] - '0');
        weight = 4 - weight;
    }
    return char('0' + (10 - s % 10) % 10);
}

// The symbol of one format for one seed: random content of a typical length.
Symbol symbol_for(const std::string& format, uint64_t seed) {
    uint64_t salt = 0;
    for (char c : format) salt = salt * 31 + uint8_t(c);
    std::mt19937_64 rng(seed * 7919 + salt);
    // Not uniform_int_distribution, whose draws differ between libraries.
    auto pick = [&](const std::string& from, size_t lo, size_t hi) {
        std::string s;
        for (size_t n = lo + size_t(rng() % (hi - lo + 1)); n > 0; --n) s.push_back(from[size_t(rng() % from.size())]);
        return s;
    };
    const std::string digits = "0123456789";
    Symbol s;
    s.format = format;
    if (format == "code128") {
        s.zint_kind = 20;
        s.data = pick("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.", 4, 12);
        s.text = s.zbar = s.data;
    } else if (format == "code39") {
        s.zint_kind = 8;
        s.data = pick("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.", 3, 9);
        s.text = s.zbar = s.data;
    } else if (format == "ean13") {
        s.zint_kind = 13;
        s.data = pick("123456789", 1, 1) + pick(digits, 11, 11);
        s.text = s.zbar = s.data + check_digit(s.data);
    } else if (format == "ean8") {
        s.zint_kind = 13;
        s.data = pick(digits, 7, 7);
        s.text = s.zbar = s.data + check_digit(s.data);
    } else if (format == "upca") {
        s.zint_kind = 34;
        s.data = pick(digits, 11, 11);
        s.text = s.data + check_digit(s.data);
        s.zbar = "0" + s.text;  // zbarimg gives the EAN-13 it is
    } else {
        s.zint_kind = 58;
        s.data = pick("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ", 6, 30);
        s.text = s.zbar = s.data;
    }
    return s;
}

struct Outcome {
    bool ours = false, zbar = false;
    std::vector<std::string> wrong;  // our reads the picture does not hold
};

std::vector<BarcodeRead> read_png(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    DecodedImage d = decode_image(bytes);
    EXPECT_TRUE(d.ok) << path;
    if (!d.ok) return {};
    return read_barcodes(d.pixels.data(), int32_t(d.width), int32_t(d.height), {});
}

// zbarimg's texts per file, many files a run; its XML names each file.
std::map<std::string, std::vector<std::string>> zbar_texts(const std::vector<Picture>& pictures) {
    std::map<std::string, std::vector<std::string>> out;
    for (size_t at = 0; at < pictures.size(); at += 200) {
        std::string cmd = "zbarimg -q --xml";
        for (size_t i = at; i < pictures.size() && i < at + 200; ++i) {
            cmd += ' ';
            cmd += velth_test::sh_quote(pictures[i].path);
        }
        const std::string xml = velth_test::run_shell(cmd).out;
        std::string file;
        for (size_t p = 0; p < xml.size();) {
            const size_t src = xml.find("<source href='", p), data = xml.find("<data><![CDATA[", p);
            if (src == std::string::npos && data == std::string::npos) break;
            if (src < data) {
                const size_t b = src + 14, e = xml.find('\'', b);
                file = xml.substr(b, e - b);
                out[file];
                p = e;
            } else {
                const size_t b = data + 15, e = xml.find("]]></data>", b);
                out[file].push_back(xml.substr(b, e - b));
                p = e;
            }
        }
    }
    return out;
}

std::string scale_of(int module) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%g", module / 2.0);  // zint's scale 1 is 2 pixels a module
    return buf;
}

// Draws every picture with zint, reads it with both readers.
std::vector<Outcome> run_pictures(std::vector<Picture>& pictures, const velth_test::TempDir& dir) {
    for (size_t i = 0; i < pictures.size(); ++i) {
        Picture& p = pictures[i];
        p.path = dir.at(std::to_string(i) + ".png");
        std::string cmd = "zint -b " + std::to_string(p.symbol.zint_kind) + " --noquietzones --notext --whitesp=" +
                          std::to_string(p.quiet) + " --vwhitesp=" + std::to_string(p.quiet) +
                          " --scale=" + scale_of(p.module) + (p.framed ? " --box --border=3" : "") +
                          " -d " + velth_test::sh_quote(p.symbol.data) + " -o " + velth_test::sh_quote(p.path);
        EXPECT_EQ(velth_test::run_shell(cmd).status, 0) << cmd;
    }
    const auto zbar = zbar_texts(pictures);
    std::vector<Outcome> out(pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Picture& p = pictures[i];
        auto z = zbar.find(p.path);
        EXPECT_NE(z, zbar.end()) << "zbarimg said nothing of " << p.path;
        if (z != zbar.end())
            for (const std::string& t : z->second) out[i].zbar |= t == p.symbol.zbar;
        for (const BarcodeRead& r : read_png(p.path)) {
            if (r.format == p.symbol.format && r.text == p.symbol.text) {
                out[i].ours = true;
            } else {
                out[i].wrong.push_back(r.format + ":" + r.text);
            }
        }
    }
    return out;
}

std::string describe(const Picture& p) {
    return p.symbol.format + " " + p.symbol.text + " q=" + std::to_string(p.quiet) + " module=" +
           std::to_string(p.module) + (p.framed ? " framed" : " at the edge");
}

// Per format and margin: pictures, ours right, zbarimg right, with a wrong code.
void print_table(const std::vector<Picture>& pictures, const std::vector<Outcome>& outcomes) {
    struct Row {
        int n = 0, ours = 0, zbar = 0, wrong = 0;
    };
    std::map<std::string, Row> rows;
    for (size_t i = 0; i < pictures.size(); ++i) {
        char key[64];
        std::snprintf(key, sizeof key, "%-8s q=%02d %s", pictures[i].symbol.format.c_str(), pictures[i].quiet,
                      pictures[i].framed ? "framed" : "edge");
        Row& r = rows[key];
        ++r.n;
        r.ours += outcomes[i].ours;
        r.zbar += outcomes[i].zbar;
        r.wrong += !outcomes[i].wrong.empty();
    }
    std::printf("%-24s %6s %6s %8s %6s\n", "format, margin", "count", "ours", "zbarimg", "wrong");
    for (const auto& [key, r] : rows) std::printf("%-24s %6d %6d %8d %6d\n", key.c_str(), r.n, r.ours, r.zbar, r.wrong);
}

// Every picture read wherever zbarimg reads it, and no wrong code in any.
void expect_as_zbar(const std::vector<Picture>& pictures, const std::vector<Outcome>& outcomes) {
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (outcomes[i].zbar) {
            EXPECT_TRUE(outcomes[i].ours) << describe(pictures[i]) << ": zbarimg reads it, we do not";
        }
        for (const std::string& w : outcomes[i].wrong) ADD_FAILURE() << describe(pictures[i]) << " also gave " << w;
    }
}

void require_peers() {
    VELTH_REQUIRE_ORACLE("zint --version");
    VELTH_REQUIRE_ORACLE("zbarimg --version");
}

const std::vector<std::string> kLineFormats = {"code128", "code39", "ean13", "ean8", "upca"};

// The light margin the decoders ask between a symbol and other bars.
int part_zone(const std::string& format) { return format == "code128" ? 4 : 5; }

}  // namespace

// No margin at all, and the margin the decoders ask inside a dark frame,
// over six seeds and module sizes of 1 to 12 pixels.
TEST(BarcodeMargins, NoMarginAndTheLeastMarginBetweenBars) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    require_peers();
    std::vector<Picture> pictures;
    for (const std::string& f : kLineFormats)
        for (uint64_t seed = 1; seed <= 6; ++seed)
            for (int module : {1, 2, 3, 5, 8, 12}) {
                pictures.push_back({symbol_for(f, seed), 0, module, false, {}});
                pictures.push_back({symbol_for(f, seed), part_zone(f), module, true, {}});
            }
    velth_test::TempDir dir("velth-margins");
    const std::vector<Outcome> outcomes = run_pictures(pictures, dir);
    print_table(pictures, outcomes);
    expect_as_zbar(pictures, outcomes);
    // At 2 pixels a module and more, both readers read every one of them.
    for (size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].module >= 2) {
            EXPECT_TRUE(outcomes[i].ours) << describe(pictures[i]) << " is not read";
        }
}

// Margins of 1 to 10 modules at the picture's edge, and 9 inside a frame at
// large modules (where a UPC-A symbol once gave a second UPC-A text), QR
// symbols among them: no picture gives a second, wrong code.
TEST(BarcodeMargins, NoSecondWrongCodeAtAnyMargin) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    require_peers();
    std::vector<Picture> pictures;
    std::vector<std::string> formats = kLineFormats;
    formats.push_back("qr");
    for (const std::string& f : formats)
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            for (int quiet : {1, 3, 6, 10})
                for (int module : {1, 4, 9}) pictures.push_back({symbol_for(f, seed), quiet, module, false, {}});
            for (int module : {11, 12}) pictures.push_back({symbol_for(f, seed), 9, module, true, {}});
        }
    velth_test::TempDir dir("velth-margins");
    const std::vector<Outcome> outcomes = run_pictures(pictures, dir);
    print_table(pictures, outcomes);
    expect_as_zbar(pictures, outcomes);
}

// zint's own pictures as it draws them by default: no margin, the text
// printed under the bars.
TEST(BarcodeMargins, ZintDefaultPictures) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    require_peers();
    velth_test::TempDir dir("velth-margins");
    struct Case {
        const char* command;
        const char* format;
        const char* text;
    };
    for (const Case& c : {Case{"zint -b 20 -d Order-4711", "code128", "Order-4711"},
                          Case{"zint -b 8 -d PART-42", "code39", "PART-42"}}) {
        const std::string path = dir.at("default.png");
        ASSERT_EQ(velth_test::run_shell(std::string(c.command) + " -o " + velth_test::sh_quote(path)).status, 0);
        EXPECT_EQ(velth_test::run_shell("zbarimg -q --raw " + velth_test::sh_quote(path)).out, std::string(c.text) + "\n")
            << c.command;
        const std::vector<BarcodeRead> reads = read_png(path);
        ASSERT_EQ(reads.size(), 1u) << c.command;
        EXPECT_EQ(reads[0].format, c.format) << c.command;
        EXPECT_EQ(reads[0].text, c.text) << c.command;
    }
}

// The whole sweep: every margin of 0 to 10 modules at the picture's edge and
// inside a frame, module sizes 1 to 12 pixels, six seeds, six formats. Some
// minutes long, so run by hand: --gtest_also_run_disabled_tests
// --gtest_filter='BarcodeMargins.*Sweep*'.
TEST(BarcodeMargins, DISABLED_WholeSweep) {
    require_peers();
    std::vector<std::string> formats = kLineFormats;
    formats.push_back("qr");
    for (bool framed : {false, true}) {
        std::vector<Picture> pictures;
        for (const std::string& f : formats)
            for (uint64_t seed = 1; seed <= 6; ++seed)
                for (int quiet = 0; quiet <= 10; ++quiet)
                    for (int module = 1; module <= 12; ++module)
                        pictures.push_back({symbol_for(f, seed), quiet, module, framed, {}});
        velth_test::TempDir dir("velth-margins");
        const std::vector<Outcome> outcomes = run_pictures(pictures, dir);
        print_table(pictures, outcomes);
        for (size_t i = 0; i < pictures.size(); ++i)
            for (const std::string& w : outcomes[i].wrong) ADD_FAILURE() << describe(pictures[i]) << " also gave " << w;
    }
}
