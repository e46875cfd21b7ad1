// Real screen content: pages drawn by headless chromium, a terminal in tmux
// and a test video from ffmpeg, put together into the ways a desktop
// changes. Every decoded picture must equal the encoder's rebuilt one, and
// once settled the viewer's picture must equal the source by ImageMagick's
// own count of differing pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "vistarune/codec/screen_codec.h"
#include "oracle.h"

using namespace ovex::vistarune;

namespace {

const int kW = 1280, kH = 720;

// status stays -1 when the command could not be started; otherwise it is what pclose returns, a
// wait status and not a plain exit code. Zero still means a normal exit with code 0.
struct Output {
    int status = -1;
    std::string text;
};

// Standard error is merged into the text, both for failure messages and because ImageMagick's
// compare prints its count there. In a chain joined by && the redirection covers only the last
// command.
Output run(const std::string& cmd) {
    Output o;
    FILE* f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f) return o;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) o.text.append(buf, n);
    o.status = pclose(f);
    return o;
}

bool read_ppm(const std::string& path, Image& img) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int w = 0, h = 0, max = 0;
    // fgetc takes exactly the one whitespace byte after 255. A trailing space in the scanf format
    // would also swallow leading pixel bytes that happen to look like whitespace.
    bool ok = std::fscanf(f, "P6 %d %d %d", &w, &h, &max) == 3 && max == 255 && std::fgetc(f) != EOF;
    if (ok) {
        img.reset(w, h);
        std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
        ok = std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
        // A short read leaves ok false, so nothing is unpacked. The top byte is set to 0xFF
        // because pictures are later compared as whole 32-bit pixels.
        for (size_t i = 0; ok && i < img.pixels.size(); ++i)
            img.pixels[i] = 0xFF000000u | uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    }
    std::fclose(f);
    return ok;
}

void write_ppm(const std::string& path, const Image& img) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "P6\n%d %d\n255\n", img.width, img.height);
    for (uint32_t p : img.pixels) {
        uint8_t rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
}

// Does no clipping, so the rectangle must lie inside src. The lowest page crop ends at row 280 +
// 720 = 1000 of a picture drawn 2000 rows tall.
Image crop(const Image& src, int x, int y, int w, int h) {
    Image out;
    out.reset(w, h);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            out.pixels[size_t(i) * size_t(w) + size_t(j)] = src.pixels[size_t(y + i) * size_t(src.width) + size_t(x + j)];
    return out;
}

// Pixels that fall outside dst are left out, so unlike crop() it takes positions partly off the
// picture.
void paste(Image& dst, const Image& src, int x, int y) {
    for (int i = 0; i < src.height; ++i)
        for (int j = 0; j < src.width; ++j)
            if (x + j >= 0 && y + i >= 0 && x + j < dst.width && y + i < dst.height)
                dst.pixels[size_t(y + i) * size_t(dst.width) + size_t(x + j)] = src.pixels[size_t(i) * size_t(src.width) + size_t(j)];
}

// Frames are in display order, and the last one is the picture the codec must settle on.
struct Sequence {
    std::string name;
    std::vector<Image> frames;
};

// The sequences are drawn once for the whole suite, since that means launching a browser, tmux and
// ffmpeg. Setup reports trouble through skip_reason_ and peer_, which SetUp() reads before each
// test.
class RealContent : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const struct { const char* path; const char* package; } tools[] = {
            {"/usr/bin/chromium", "chromium"}, {"/usr/bin/convert", "imagemagick"}, {"/usr/bin/compare", "imagemagick"},
            {"/usr/bin/ffmpeg", "ffmpeg"}, {"/usr/bin/tmux", "tmux"}};
        for (const auto& t : tools)
            if (access(t.path, X_OK) != 0) {
                skip_reason_ = std::string(t.path) + " is not installed";
                peer_ = t.package;
                return;
            }
        const char* pages[] = {"/usr/share/doc/socat/socat.html", "/usr/share/doc/libffi8/html/Index.html",
                               "/usr/share/doc/base-passwd/users-and-groups.html"};
        std::vector<std::string> found;
        for (const char* p : pages)
            if (access(p, R_OK) == 0) found.push_back(p);
        // Two pages are needed: the first is drawn tall for scrolling, and the second is the
        // backdrop for the dragged window and the video.
        if (found.size() < 2) {
            skip_reason_ = "fewer than two documentation pages under /usr/share/doc to draw";
            peer_ = "socat libffi8 base-passwd (with their /usr/share/doc pages)";
            return;
        }
        std::error_code ec;
        auto dir = std::filesystem::temp_directory_path(ec) / ("codec_real_" + std::to_string(std::random_device{}()));
        // create_directory returns false without an error if the folder already exists. Refusing
        // that case matters because TearDownTestSuite() deletes dir_ with everything in it.
        if (ec || !std::filesystem::create_directory(dir, ec)) {
            skip_reason_ = "no temporary folder";
            return;
        }
        dir_ = dir.string();
        std::string error;
        if (!prepare(found, error)) {
            skip_reason_ = error;
            peer_ = "chromium imagemagick ffmpeg tmux";
        }
    }
    static void TearDownTestSuite() {
        // dir_ is set only once the folder has been made, so a setup that stopped early removes
        // nothing.
        if (!dir_.empty()) run("rm -rf '" + dir_ + "'");
        sequences_.clear();
    }
    void SetUp() override {
        // A reason with package names goes through VELTH_PEER_MISSING first; a reason alone, such
        // as having no temporary folder, goes straight to the plain skip.
        if (!skip_reason_.empty() && !peer_.empty()) { VELTH_PEER_MISSING(peer_) << skip_reason_; }
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    }

    static bool screenshot(const std::string& url, int h, const std::string& png, std::string& error) {
        Output o = run("cd '" + dir_ + "' && timeout 120 /usr/bin/chromium --headless --no-sandbox --disable-gpu "
                       "--hide-scrollbars --user-data-dir='" + dir_ + "/profile' --window-size=" + std::to_string(kW) +
                       "," + std::to_string(h) + " --screenshot='" + png + "' '" + url + "'");
        // Success is judged by the file and not by the exit status, so each call needs a png name
        // not used before; a leftover file would pass for a new one.
        if (access(png.c_str(), R_OK) != 0) {
            error = "chromium made no screenshot: " + o.text.substr(0, 300);
            return false;
        }
        return true;
    }
    static bool load_png(const std::string& png, Image& img, std::string& error) {
        std::string ppm = png + ".ppm";
        // Depth 8 gives the maximum value of 255 that read_ppm() insists on.
        Output o = run("/usr/bin/convert '" + png + "' -alpha off -depth 8 'ppm:" + ppm + "'");
        if (o.status != 0 || !read_ppm(ppm, img)) {
            error = "convert could not read " + png + ": " + o.text;
            return false;
        }
        return true;
    }

    // The terminal: a command typed into tmux a few keys at a time, then its
    // output scrolling, each state captured as text and drawn as one tall
    // page of screen-sized panels.
    static bool terminal(std::vector<Image>& typing, std::vector<Image>& scrolling, std::string& error) {
        // A socket inside dir_ gives this test its own tmux server, so kill-server below cannot
        // end a session the user has open.
        std::string sock = dir_ + "/tmux.sock", t = "/usr/bin/tmux -S '" + sock + "' ";
        if (run(t + "new-session -d -x 150 -y 40 -s codec /bin/sh").status != 0) {
            error = "tmux would not start";
            return false;
        }
        std::vector<std::string> captures;
        // The pause gives the shell time to echo or print before the pane is read; without it a
        // capture could show the state before the keys.
        auto capture = [&] {
            run("sleep 0.2");
            captures.push_back(run(t + "capture-pane -p -t codec").text);
        };
        // The text goes to tmux inside single quotes, so the outer shell leaves $(...) alone. It
        // must therefore contain no single quote itself.
        const std::string command = "for i in $(seq 1 300); do echo \"$i: the quick brown fox jumps over the lazy dog $((i * 7919 % 1000))\"; done";
        for (size_t at = 0; at < command.size(); at += 12) {
            run(t + "send-keys -t codec -l '" + command.substr(at, 12) + "'");
            // The command is 107 characters, so it goes out in 9 pieces, and pieces 0, 3 and 6 are
            // captured: three typing frames.
            if (at / 12 % 3 == 0) capture();
        }
        size_t typed = captures.size();
        run(t + "send-keys -t codec Enter");
        capture();
        // The 300 lines have already filled the 40-row pane, so each short seq, with six lines of
        // output, scrolls it a little further.
        for (int k = 0; k < 4; ++k) {
            run(t + "send-keys -t codec -l 'seq " + std::to_string(1000 * k) + " " + std::to_string(1000 * k + 5) + "'");
            run(t + "send-keys -t codec Enter");
            capture();
        }
        run(t + "kill-server");
        std::ofstream html(dir_ + "/term.html");
        html << "<html><body style='margin:0;background:#1e1e1e'>";
        for (const std::string& c : captures) {
            std::string esc;
            for (char ch : c) esc += ch == '<' ? std::string("&lt;") : ch == '&' ? std::string("&amp;") : std::string(1, ch);
            // Each panel is exactly kH pixels high and hides its overflow, so capture k starts at
            // row k * kH, where the crop below looks for it.
            html << "<pre style='margin:0;height:" << kH << "px;overflow:hidden;color:#d0d0d0;font:15px monospace'>" << esc
                 << "</pre>";
        }
        html << "</body></html>";
        // Closing writes out what is still buffered; chromium could otherwise load a page that is
        // cut short.
        html.close();
        Image tall;
        if (!screenshot("file://" + dir_ + "/term.html", kH * int(captures.size()), dir_ + "/term.png", error) ||
            !load_png(dir_ + "/term.png", tall, error))
            return false;
        for (size_t k = 0; k < captures.size(); ++k)
            (k < typed ? typing : scrolling).push_back(crop(tall, 0, int(k) * kH, kW, kH));
        return true;
    }

    static bool prepare(const std::vector<std::string>& pages, std::string& error) {
        Image a, b;
        if (!screenshot("file://" + pages[0], 2000, dir_ + "/a.png", error) || !load_png(dir_ + "/a.png", a, error) ||
            !screenshot("file://" + pages[1], kH, dir_ + "/b.png", error) || !load_png(dir_ + "/b.png", b, error))
            return false;
        Sequence scroll{"page scroll", {}};
        for (int k = 0; k < 8; ++k) scroll.frames.push_back(crop(a, 0, 40 * k, kW, kH));
        Sequence sw{"full switch", {crop(a, 0, 0, kW, kH), b}};
        Sequence drag{"dragged window", {}};
        Image window = crop(a, 0, 600, 520, 360);
        // Each frame starts from a clean copy of b, so the area the window has left shows the
        // backdrop again. The last position, 319,173, still holds the whole 520x360 window.
        for (int k = 0; k < 8; ++k) {
            Image f = b;
            paste(f, window, 60 + 37 * k, 40 + 19 * k);
            drag.frames.push_back(f);
        }
        Sequence video{"video region", {}};
        std::string raw = dir_ + "/video.rgb";
        Output o = run("/usr/bin/ffmpeg -v error -f lavfi -i testsrc2=size=480x270:rate=30 -frames:v 8 -f rawvideo "
                       "-pix_fmt rgb24 -y '" + raw + "'");
        std::ifstream in(raw, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Eight frames of 480 * 270 * 3 bytes make 3110400. The unpacking below indexes by that
        // layout without further checks, so the size has to match first.
        if (o.status != 0 || bytes.size() != size_t(480 * 270 * 3 * 8)) {
            error = "ffmpeg testsrc2 failed: " + o.text;
            return false;
        }
        for (int k = 0; k < 8; ++k) {
            Image clip;
            clip.reset(480, 270);
            for (size_t i = 0; i < clip.pixels.size(); ++i) {
                const uint8_t* p = &bytes[(size_t(k) * clip.pixels.size() + i) * 3];
                clip.pixels[i] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            }
            Image f = b;
            paste(f, clip, 700, 300);
            video.frames.push_back(f);
        }
        Sequence typing{"terminal typing", {}}, scrolling{"terminal scroll", {}};
        if (!terminal(typing.frames, scrolling.frames, error)) return false;
        // Assigned only when all six sequences are complete, so a failure on the way leaves the
        // list empty.
        sequences_ = {scroll, sw, drag, video, typing, scrolling};
        return true;
    }

    // Empty means the sequences are ready.
    static inline std::string skip_reason_;
    static inline std::string peer_;
    static inline std::string dir_;
    static inline std::vector<Sequence> sequences_;
};

}  // namespace

TEST_F(RealContent, DecodedPicturesFollowTheEncoderAndSettleExact) {
    for (const Sequence& s : sequences_) {
        for (uint64_t budget : {3000ull, 60000ull, 600000ull}) {
            // A new pair for each sequence and budget, so no run starts from a picture left by
            // another.
            ScreenEncoder enc(0);
            ScreenDecoder dec(0);
            EncodeStats st;
            std::string error;
            size_t full = 0, updates = 0, update_count = 0;
            for (size_t k = 0; k < s.frames.size(); ++k) {
                std::vector<uint8_t> f = enc.encode(s.frames[k], budget, &st);
                if (f.empty()) continue;
                ASSERT_TRUE(dec.decode(f, error)) << s.name << ": " << error;
                // Compared with the encoder's rebuilt picture and not the source, since a frame
                // held to a budget may still be inexact. Checking after each frame shows the first
                // one where the two sides part.
                ASSERT_TRUE(dec.image().pixels == enc.rebuilt().pixels) << s.name << " frame " << k;
                if (k == 0) {
                    full = f.size();
                } else {
                    updates += f.size();
                    ++update_count;
                }
            }
            int settle = 0;
            size_t settle_bytes = 0;
            // The last picture is sent again until the encoder reports it settled. The limit of
            // 3000 ends the loop if that never happens, and the assertion after it then fails.
            while (!st.settled && settle < 3000) {
                std::vector<uint8_t> f = enc.encode(s.frames.back(), budget, &st);
                if (f.empty()) break;
                ASSERT_TRUE(dec.decode(f, error)) << s.name << ": " << error;
                ASSERT_TRUE(dec.image().pixels == enc.rebuilt().pixels) << s.name << " sharpening " << settle;
                settle_bytes += f.size();
                ++settle;
            }
            ASSERT_TRUE(st.settled) << s.name << " at " << budget;
            write_ppm(dir_ + "/source.ppm", s.frames.back());
            write_ppm(dir_ + "/decoded.ppm", dec.image());
            // The text is checked because compare prints the number of differing pixels there;
            // null: discards the difference picture it would otherwise write.
            Output ae = run("/usr/bin/compare -metric AE '" + dir_ + "/source.ppm' '" + dir_ + "/decoded.ppm' null:");
            EXPECT_EQ(ae.text, "0") << s.name << " at " << budget;
            std::printf("%-16s budget %6llu: full %7zu B, updates %6.0f B each (%4.1f%% of full), settled after %4d "
                        "frames (%zu B)\n",
                        s.name.c_str(), (unsigned long long)budget, full,
                        update_count ? double(updates) / double(update_count) : 0.0,
                        update_count ? 100.0 * double(updates) / double(update_count) / double(full) : 0.0, settle,
                        settle_bytes);
        }
    }
}
