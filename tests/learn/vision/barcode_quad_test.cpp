// QR symbols of versions 1 to 5 seen under a general perspective: each
// corner of the symbol moved on its own by up to a quarter of its side, the
// whole turned to any angle, modules of 3 to 6 pixels, a blur of 0.6 to 1.0
// pixel. The Linux build draws a hundred with qrencode and make_quad_qr.py
// and reads them beside zbarimg; a few that zbarimg reads are kept as small
// pictures (tests/learn/vision/barcode_quad, from make_quad_qr.py's `small`
// mode) and read on every build.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/barcode_reader.h"
#include "run_process.h"
#include "support/oracle.h"
#include "ui/images/decoded_image.h"

using namespace ovex::userland::velth;

namespace {

struct Quad {
    std::string file, text, version, module, blur;
    std::array<float, 8> corners{};
    bool zbar_ok = false;
};

std::vector<Quad> read_manifest(const std::string& dir) {
    std::vector<Quad> out;
    std::ifstream f(dir + "/manifest.tsv");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream s(line);
        Quad e;
        std::string hex, corners, ok;
        for (std::string* field : {&e.file, &hex, &e.version, &e.module, &e.blur, &corners, &ok})
            std::getline(s, *field, '\t');
        for (size_t i = 0; i + 1 < hex.size(); i += 2) e.text.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        std::istringstream cs(corners);
        std::string c;
        for (float& v : e.corners)
            if (std::getline(cs, c, ',')) v = std::stof(c);
        e.zbar_ok = ok == "1";
        out.push_back(std::move(e));
    }
    return out;
}

// Whether the picture reads as its text, with the corners where they were
// drawn: within a module and a half (the module as drawn, before the
// perspective, which may shrink it to half).
bool read_right(const std::string& dir, const Quad& e) {
    std::ifstream f(dir + "/" + e.file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const DecodedImage d = decode_image(bytes);
    EXPECT_TRUE(d.ok) << e.file;
    if (!d.ok) return false;
    bool read = false;
    for (const BarcodeRead& r : read_barcodes(d.pixels.data(), int32_t(d.width), int32_t(d.height), {})) {
        // A symbol is read right or not at all: never another text.
        EXPECT_EQ(r.format, "qr") << e.file;
        if (r.format != "qr") continue;
        EXPECT_EQ(r.text, e.text) << e.file;
        if (r.text != e.text) continue;
        read = true;
        EXPECT_EQ(r.corners.size(), 4u) << e.file;
        const float tolerance = 1.5f * std::stof(e.module);
        for (size_t k = 0; k < 4 && k < r.corners.size(); ++k)
            EXPECT_LE(std::hypot(r.corners[k].x - e.corners[2 * k], r.corners[k].y - e.corners[2 * k + 1]), tolerance)
                << e.file << " corner " << k;
    }
    return read;
}

struct Counts {
    int total = 0, ours = 0, zbar = 0;
};

Counts check_set(const std::string& dir) {
    Counts n;
    std::printf("%-28s %4s %6s %4s %5s %6s\n", "picture", "ver", "module", "blur", "ours", "zbar");
    for (const Quad& e : read_manifest(dir)) {
        const bool read = read_right(dir, e);
        ++n.total;
        n.ours += read;
        n.zbar += e.zbar_ok;
        std::printf("%-28s %4s %6s %4s %5d %6d\n", e.file.c_str(), e.version.c_str(), e.module.c_str(), e.blur.c_str(),
                    int(read), int(e.zbar_ok));
    }
    std::printf("read: ours %d of %d, zbarimg %d of %d\n", n.ours, n.total, n.zbar, n.total);
    return n;
}

}  // namespace

// Each of these was read by zbarimg and not by the reader that asked for a
// right angle between the finders and took the module size from their
// spacing.
TEST(BarcodeQuad, KeptQuadrilateralsRead) {
    const std::string dir = std::string(VELTH_SOURCE_DIR) + "/tests/learn/vision/barcode_quad";
    const Counts n = check_set(dir);
    ASSERT_EQ(n.total, 7);
    EXPECT_EQ(n.ours, n.total);
}

TEST(BarcodeQuad, RandomQuadrilateralsReadAtLeastAsOftenAsZbar) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the kept pictures stand in";
    VELTH_REQUIRE_ORACLE("qrencode --version");
    VELTH_REQUIRE_ORACLE("zbarimg --version");
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import cv2'");
    const std::string dir = velth_test::temp_path("velth-quad-qr");
    const std::string script = std::string(VELTH_SOURCE_DIR) + "/tests/learn/vision/make_quad_qr.py";
    ASSERT_TRUE(velth_test::run_oracle("/usr/bin/python3 '" + script + "' '" + dir + "' 100").has_value());
    const Counts n = check_set(dir);
    ASSERT_EQ(n.total, 100);
    EXPECT_GE(n.ours, n.zbar);
    // zbarimg reads 63 of these and we read 99; a few may round the other way
    // on another build.
    EXPECT_GE(n.ours, 95);
    velth_test::run_oracle("rm -rf '" + dir + "'");
}
