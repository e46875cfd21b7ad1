// QR symbols of versions 1 to 5 seen at a strong slant (one side 0.6 to 0.75
// of the opposite one, turned a few degrees, blurred), read beside zbarimg.
// The Linux build draws the set with qrencode and make_perspective_qr.py;
// the Windows build reads the same pictures made beforehand
// (tests/learn/vision/barcode_slant).
#include <gtest/gtest.h>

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

struct Slanted {
    std::string file, text, version, far, degrees, blur;
    bool zbar_ok = false;
};

std::vector<Slanted> read_manifest(const std::string& dir) {
    std::vector<Slanted> out;
    std::ifstream f(dir + "/manifest.tsv");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream s(line);
        Slanted e;
        std::string hex, ok;
        for (std::string* field : {&e.file, &hex, &e.version, &e.far, &e.degrees, &e.blur, &ok})
            std::getline(s, *field, '\t');
        for (size_t i = 0; i + 1 < hex.size(); i += 2) e.text.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        e.zbar_ok = ok == "1";
        out.push_back(std::move(e));
    }
    return out;
}

void check_set(const std::string& dir) {
    const std::vector<Slanted> set = read_manifest(dir);
    ASSERT_EQ(set.size(), 20u) << dir;
    int ours = 0, zbar = 0;
    std::printf("%-28s %4s %5s %5s %4s %5s %6s\n", "picture", "ver", "far", "turn", "blur", "ours", "zbar");
    for (const Slanted& e : set) {
        std::ifstream f(dir + "/" + e.file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const DecodedImage d = decode_image(bytes);
        ASSERT_TRUE(d.ok) << e.file;
        const std::vector<BarcodeRead> reads = read_barcodes(d.pixels.data(), int32_t(d.width), int32_t(d.height), {});
        bool read = false;
        for (const BarcodeRead& r : reads) {
            // A slanted symbol is read right or not at all: never another text.
            EXPECT_EQ(r.format, "qr") << e.file;
            if (r.format == "qr") {
                EXPECT_EQ(r.text, e.text) << e.file;
            }
            read |= r.format == "qr" && r.text == e.text;
        }
        ours += read;
        zbar += e.zbar_ok;
        std::printf("%-28s %4s %5s %5s %4s %5d %6d\n", e.file.c_str(), e.version.c_str(), e.far.c_str(),
                    e.degrees.c_str(), e.blur.c_str(), int(read), int(e.zbar_ok));
    }
    std::printf("read: ours %d of 20, zbarimg %d of 20\n", ours, zbar);
    EXPECT_GE(ours, zbar);
    // zbarimg reads 9 of these and we read 19; one may round the other way
    // on another build.
    EXPECT_GE(ours, 18);
}

}  // namespace

TEST(BarcodeSlant, StronglySlantedQrReadAtLeastAsOftenAsZbar) {
    if (velth_test::windows_programs()) {
        check_set(std::string(VELTH_SOURCE_DIR) + "/tests/learn/vision/barcode_slant");
        return;
    }
    VELTH_REQUIRE_ORACLE("qrencode --version");
    VELTH_REQUIRE_ORACLE("zbarimg --version");
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import cv2'");
    const std::string dir = velth_test::temp_path("velth-slant-qr");
    const std::string script = std::string(VELTH_SOURCE_DIR) + "/tests/learn/vision/make_perspective_qr.py";
    ASSERT_TRUE(velth_test::run_oracle("/usr/bin/python3 '" + script + "' '" + dir + "'").has_value());
    check_set(dir);
    velth_test::run_oracle("rm -rf '" + dir + "'");
}
