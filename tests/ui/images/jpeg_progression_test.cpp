// Progressive files whose scans repeat: a scan that gives only what earlier
// scans already gave is passed over, so thousands of copies of one scan cost
// nothing, and past a bound on decoded scans the rest of a file is not read.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <initializer_list>

#include "support/oracle.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "ui/images/jpeg.h"
#include "ui/images/photo_ppm.h"

using namespace ovex::userland::velth;
using velth_test::photo_ppm;
using velth_test::run_shell;
using velth_test::sh_quote;
using velth_test::slurp;

namespace {

using Bytes = std::vector<std::uint8_t>;


DecodedImage decode_file(const std::string& path) {
    const std::string s = slurp(path);
    return decode_jpeg(Bytes(s.begin(), s.end()));
}

// An 8x8 three-component progressive frame, every quantiser 1. DC table 0
// holds the symbols 0 ("0") and 9 ("10"), AC table 0 only end-of-band ("0"),
// so one zero byte is a whole scan that codes nothing but still counts.
void put(Bytes& to, std::initializer_list<int> bytes) {
    for (int b : bytes) to.push_back(std::uint8_t(b));
}

struct Builder {
    Bytes out{0xFF, 0xD8};
    Builder() {
        Bytes q(65, 1);
        q[0] = 0x00;
        segment(0xDB, q);
        Bytes sof;
        put(sof, {8, 0, 8, 0, 8, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
        segment(0xC2, sof);
        Bytes dht(17, 0);
        dht[1] = 1;
        dht[2] = 1;
        put(dht, {0, 9, 0x10, 1});
        dht.resize(dht.size() + 16, 0);
        segment(0xC4, dht);
    }
    void segment(std::uint8_t marker, const Bytes& body) {
        put(out, {0xFF, marker, int((body.size() + 2) >> 8), int((body.size() + 2) & 0xFF)});
        out.insert(out.end(), body.begin(), body.end());
    }
    void scan(const Bytes& ids, int ss, int se, int ah, int al, const Bytes& data) {
        Bytes h{std::uint8_t(ids.size())};
        for (auto id : ids) put(h, {id, 0x00});
        put(h, {ss, se, ah << 4 | al});
        segment(0xDA, h);
        out.insert(out.end(), data.begin(), data.end());
    }
    // Luma's DC difference 400 (a sample of 178), chroma's 0, in one scan.
    void bright_dc(const Bytes& ids = {1, 2, 3}) {
        scan(ids, 0, 0, 0, 0, ids.size() == 3 ? Bytes{0xB2, 0x07} : Bytes{0xB2, 0x1F});
    }
    // `count` AC scans that each give one coefficient one bit further:
    // component by component, position by position, bit 13 down to 0.
    void filler_scans(int count) {
        for (int c = 1, done = 0; c <= 3; ++c)
            for (int k = 1; k <= 63; ++k)
                for (int al = 13; al >= 0; --al) {
                    if (done++ == count) return;
                    scan({std::uint8_t(c)}, k, k, al == 13 ? 0 : al + 1, al, {0x00});
                }
    }
    Bytes done() {
        put(out, {0xFF, 0xD9});
        return out;
    }
};

int red(const DecodedImage& d) { return int(d.pixels[0] >> 16 & 0xFF); }

}  // namespace

TEST(JpegProgression, RepeatedScansOfCjpegFilesArePassedOver) {
    VELTH_REQUIRE_ORACLE("command -v cjpeg && command -v djpeg && python3 -c pass");
    velth_test::TempDir dir;
    const std::string ppm = (dir.path / "photo.ppm").string();
    {
        std::ofstream f(ppm, std::ios::binary);
        f << photo_ppm(61, 37);
    }
    const std::string script = std::string(VELTH_SOURCE_DIR) + "/tests/ui/images/jpeg_repeat_scan.py";
    for (const std::string options : {"-progressive", "-progressive -sample 1x1", "-progressive -grayscale"}) {
        const std::string jpg = (dir.path / "p.jpg").string();
        ASSERT_EQ(run_shell("cjpeg " + options + " -outfile " + sh_quote(jpg) + " " + sh_quote(ppm)).status, 0);
        const DecodedImage want = decode_file(jpg);
        ASSERT_TRUE(want.ok) << want.error.message;
        // The last scan (a refinement), the first (DC) and one between, each
        // repeated once and many times; the scans after a repeat still count.
        struct Case {
            const char* index;
            int times;
        };
        for (const Case& c : {Case{"", 1}, Case{"", 3000}, Case{"0", 1}, Case{"0", 300}, Case{"2", 40}}) {
            const std::string rep = (dir.path / "r.jpg").string();
            const auto made = run_shell("python3 " + sh_quote(script) + " " + sh_quote(jpg) + " " + sh_quote(rep) + " " +
                                        std::to_string(c.times) + " " + c.index);
            ASSERT_EQ(made.status, 0) << made.err;
            const DecodedImage got = decode_file(rep);
            ASSERT_TRUE(got.ok) << options << " " << c.index << "x" << c.times << ": " << got.error.message;
            EXPECT_EQ(got.pixels, want.pixels) << options << " scan " << c.index << " x" << c.times;
            // The peer takes the file as a broken progression too.
            const auto peer = run_shell("djpeg " + sh_quote(rep) + " > /dev/null");
            EXPECT_NE(peer.err.find("Inconsistent progression sequence"), std::string::npos) << options << " " << peer.err;
        }
    }
}

TEST(JpegProgression, OnlyScansThatAddNothingArePassedOver) {
    struct Case {
        const char* what;
        void (*build)(Builder&);
        int red;
    };
    const Case cases[] = {
        {"one DC scan", [](Builder& b) { b.bright_dc(); }, 178},
        // The same positions again with other data: passed over.
        {"DC repeated", [](Builder& b) { b.bright_dc(); b.scan({1, 2, 3}, 0, 0, 0, 0, {0x00, 0x00}); }, 178},
        // Luma alone, then all three: chroma is new, so the second scan is
        // read, and its luma difference of 0 is what luma keeps.
        {"DC widened", [](Builder& b) { b.bright_dc({1}); b.scan({1, 2, 3}, 0, 0, 0, 0, {0x00, 0x00}); }, 128},
        // Bit 5 of a DC given down to bit 0 adds nothing; read, it would
        // make 400 into 432 (a sample of 182).
        {"refinement of a bit given", [](Builder& b) { b.bright_dc(); b.scan({1}, 0, 0, 6, 5, {0x80}); }, 178},
        // Given down to bit 6 (a zero DC), bit 5 is new: 32 (a sample of 132).
        {"refinement of a new bit",
         [](Builder& b) {
             b.scan({1, 2, 3}, 0, 0, 0, 6, {0x00, 0x00});
             b.scan({1}, 0, 0, 6, 5, {0x80});
         },
         132},
    };
    for (const Case& c : cases) {
        Builder b;
        c.build(b);
        const DecodedImage d = decode_jpeg(b.done());
        ASSERT_TRUE(d.ok) << c.what << ": " << d.error.message;
        EXPECT_EQ(red(d), c.red) << c.what;
    }
}

TEST(JpegProgression, ScansPastTheBoundAreNotRead) {
    // 999 scans that each add a bit, then the DC: read. One more filler and
    // the DC scan is the 1001st: the picture is what the first thousand gave.
    for (const auto& [fillers, want] : {std::pair{999, 178}, std::pair{1000, 128}, std::pair{2000, 128}}) {
        Builder b;
        b.filler_scans(fillers);
        b.bright_dc();
        const DecodedImage d = decode_jpeg(b.done());
        ASSERT_TRUE(d.ok) << fillers << ": " << d.error.message;
        EXPECT_EQ(red(d), want) << fillers;
    }
}
