// image_barcodes on a corpus of symbols drawn by qrencode and zint, clean
// and distorted, and on noise with no symbol, read beside zbarimg. The Linux build makes the corpus with
// the peers; the Windows build reads the same pictures made beforehand
// (tests/learn/vision/barcode_corpus, written by barcode_corpus.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/barcode_reader.h"
#include "run_process.h"
#include "support/oracle.h"
#include "ui/images/decoded_image.h"

using namespace ovex::userland::velth;

namespace {

struct Entry {
    std::string file, format, text, kind, source;
    bool zbar_ok = false;
};

std::string from_hex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<Entry> read_manifest(const std::string& dir) {
    std::vector<Entry> out;
    std::ifstream f(dir + "/manifest.tsv");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream s(line);
        Entry e;
        std::string hex, ok;
        std::getline(s, e.file, '\t');
        std::getline(s, e.format, '\t');
        std::getline(s, hex, '\t');
        std::getline(s, e.kind, '\t');
        std::getline(s, e.source, '\t');
        std::getline(s, ok, '\t');
        e.text = from_hex(hex);
        e.zbar_ok = ok == "1";
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<BarcodeRead> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    DecodedImage d = decode_image(bytes);
    if (!d.ok) return {};
    return read_barcodes(d.pixels.data(), int32_t(d.width), int32_t(d.height), {});
}

void check_corpus(const std::string& dir) {
    const std::vector<Entry> corpus = read_manifest(dir);
    ASSERT_GT(corpus.size(), 100u) << dir;
    struct Counts {
        int total = 0, ours = 0, zbar = 0;
    };
    std::map<std::string, Counts> by_kind;  // "format kind"
    for (const Entry& e : corpus) {
        const std::vector<BarcodeRead> reads = read_file(dir + "/" + e.file);
        bool ours = false;
        for (const BarcodeRead& r : reads) ours |= r.format == e.format && r.text == e.text;
        if (e.kind == "noise") {
            // Noise holds no symbol: right means reading nothing.
            ours = reads.empty();
            for (const BarcodeRead& r : reads) ADD_FAILURE() << e.file << ": noise read as " << r.format << " " << r.text;
        }
        if (e.kind == "clean") {
            // A clean picture gives its one symbol and nothing else.
            ASSERT_EQ(reads.size(), 1u) << e.file;
            EXPECT_EQ(reads[0].format, e.format) << e.file;
            EXPECT_EQ(reads[0].text, e.text) << e.file;
        }
        if (e.format != "qr" && e.kind == "rot30") {
            EXPECT_TRUE(ours) << e.file << " is not read at 30 degrees";
        }
        Counts& c = by_kind[e.format + " " + e.kind];
        ++c.total;
        c.ours += ours;
        c.zbar += e.zbar_ok;
        if (!ours && e.zbar_ok) {
            ADD_FAILURE() << e.file << ": zbarimg reads it and we do not";
        }
    }
    std::printf("%-24s %6s %6s %8s\n", "format / picture", "count", "ours", "zbarimg");
    Counts all;
    for (const auto& [key, c] : by_kind) {
        std::printf("%-24s %6d %6d %8d\n", key.c_str(), c.total, c.ours, c.zbar);
        all.total += c.total, all.ours += c.ours, all.zbar += c.zbar;
        EXPECT_GE(c.ours, c.zbar) << key;
    }
    std::printf("%-24s %6d %6d %8d\n", "all", all.total, all.ours, all.zbar);
}

}  // namespace

TEST(BarcodeCorpus, PeerDrawnSymbolsReadAtLeastAsOftenAsZbar) {
    if (velth_test::windows_programs()) {
        // The peers are Linux programs: the pictures they made beforehand.
        check_corpus(std::string(VELTH_SOURCE_DIR) + "/tests/learn/vision/barcode_corpus");
        return;
    }
    VELTH_REQUIRE_ORACLE("qrencode --version");
    VELTH_REQUIRE_ORACLE("zint --version");
    VELTH_REQUIRE_ORACLE("zbarimg --version");
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import cv2'");
    const std::string dir = velth_test::temp_path("velth-barcodes");
    const std::string script = std::string(VELTH_SOURCE_DIR) + "/tests/learn/vision/barcode_corpus.py";
    ASSERT_TRUE(velth_test::run_oracle("/usr/bin/python3 '" + script + "' '" + dir + "'").has_value());
    check_corpus(dir);
    velth_test::run_oracle("rm -rf '" + dir + "'");
}

// Symbols whose light margin is all there is between them and the
// picture's edge: zint's EAN-13 and EAN-8 with their standard quiet zones
// and no more, QR symbols as zint draws them by default (no quiet zone)
// and as qrencode draws them with margins of 0 to 2 modules, at several
// module sizes. zbarimg reads each; so must we, with nothing else.
TEST(BarcodeCorpus, SymbolsReachingThePictureEdgeReadAsZbarReadsThem) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("qrencode --version");
    VELTH_REQUIRE_ORACLE("zint --version");
    VELTH_REQUIRE_ORACLE("zbarimg --version");
    struct Case {
        std::string command, format, text;
    };
    std::vector<Case> cases;
    for (const char* scale : {"0.5", "1", "2", "3"}) {
        for (const auto& [data, text] : {std::pair{"590123412345", "5901234123457"}, {"400638133393", "4006381333931"}})
            cases.push_back({std::string("zint -b 13 --quietzones --scale=") + scale + " -d " + data, "ean13", text});
        for (const auto& [data, text] : {std::pair{"9638507", "96385074"}, {"5512345", "55123457"}})
            cases.push_back({std::string("zint -b 13 --quietzones --scale=") + scale + " -d " + data, "ean8", text});
    }
    for (const char* scale : {"1", "2", "3", "5"})
        for (const char* text : {"Hello zint QR", "12345678901234567890", "https://example.com/a/longer/path?x=1"})
            cases.push_back({std::string("zint -b 58 --scale=") + scale + " -d '" + text + "'", "qr", text});
    for (const char* margin : {"0", "1", "2"})
        for (const char* size : {"3", "6", "10"})
            cases.push_back({std::string("qrencode -m ") + margin + " -s " + size + " 'edge " + margin + " " + size + "' -o",
                             "qr", std::string("edge ") + margin + " " + size});
    const std::string path = velth_test::temp_path("velth-edge") + ".png";
    for (const Case& c : cases) {
        const std::string out = c.command.rfind("zint", 0) == 0 ? " -o " + velth_test::sh_quote(path)
                                                                : " " + velth_test::sh_quote(path);
        ASSERT_EQ(velth_test::run_shell(c.command + out).status, 0) << c.command;
        const std::string zbar = velth_test::run_shell("zbarimg -q --raw " + velth_test::sh_quote(path)).out;
        // zbar gives a UPC-A symbol as the EAN-13 it is; none here starts with 0.
        EXPECT_EQ(zbar, c.text + "\n") << c.command;
        const std::vector<BarcodeRead> reads = read_file(path);
        EXPECT_EQ(reads.size(), 1u) << c.command;
        if (reads.size() != 1) continue;
        EXPECT_EQ(reads[0].format, c.format) << c.command;
        EXPECT_EQ(reads[0].text, c.text) << c.command;
    }
    std::remove(path.c_str());
}
