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
