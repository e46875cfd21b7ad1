// The screen codec on 1920x1080 content: bytes of the first frame and of the
// exact picture reached from nothing, and encode/decode time per frame and
// per update at one participant and at the default crew. run.sh sets these
// beside PNG, lossless WebP, JPEG and x264 on the same pictures.
//
// bench_codec OUT_DIR [picture.ppm | scroll:tall.ppm ...]: the pictures
// given and two synthetic desktops (OUT_DIR/syntheticN.ppm) as still
// pictures; a tall picture after "scroll:" becomes a 1920x1080 page scrolled
// 40 rows a frame, beside the synthetic scenes. Writes OUT_DIR/NAME.first.ppm (the first frame as
// decoded) and OUT_DIR/SCENE.bgra (the scene's pictures, raw) for run.sh.
//
// bench_codec --view PORT and bench_codec --host PORT KIND FRAMES: a whole
// 1920x1080 screen changing every frame (KIND video: new grain everywhere;
// scroll: a desktop moving 8 rows a frame), encoded by the default crew in
// one process and decoded in the other over TCP on 127.0.0.1. The viewer
// prints the frames a second it decoded.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../tests/vistarune/codec/scenes.h"
#include "hal/connection.h"
#include "vistarune/codec/screen_codec.h"

using namespace ovex::vistarune;

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

bool read_ppm(const std::string& path, Image& img) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int w = 0, h = 0, max = 0;
    bool ok = std::fscanf(f, "P6 %d %d %d", &w, &h, &max) == 3 && max == 255 && std::fgetc(f) != EOF;
    if (ok) {
        img.reset(w, h);
        std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
        ok = std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
        for (size_t i = 0; ok && i < img.pixels.size(); ++i)
            img.pixels[i] = 0xFF000000u | uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    }
    std::fclose(f);
    return ok;
}

void write_ppm(const std::string& path, const Image& img) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", img.width, img.height);
    std::vector<uint8_t> rgb;
    rgb.reserve(img.pixels.size() * 3);
    for (uint32_t p : img.pixels) {
        rgb.push_back(uint8_t(p >> 16));
        rgb.push_back(uint8_t(p >> 8));
        rgb.push_back(uint8_t(p));
    }
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
}

const uint64_t kBudget = 600000;  // the largest frame budget a host gives

// An update's encode, apart so that a profiler can count it alone
// (callgrind --collect-atstart=no --toggle-collect='*encode_update*').
__attribute__((noinline)) std::vector<uint8_t> encode_update(ScreenEncoder& enc, const Image& f, EncodeStats* st) {
    return enc.encode(f, kBudget, st);
}

void still(const std::string& out_dir, const std::string& name, const Image& img) {
    ScreenEncoder enc(0);
    ScreenDecoder dec(0);
    EncodeStats st;
    std::string error;
    std::vector<uint8_t> first = enc.encode(img, kBudget, &st);
    if (std::getenv("BENCH_CODEC_MODES"))
        std::fprintf(stderr, "%s frame 0: %zu B, palette %d transform %d exact %d\n", name.c_str(), first.size(),
                     st.palette_blocks, st.transform_blocks, st.exact_blocks);
    dec.decode(first, error);
    write_ppm(out_dir + "/" + name + ".first.ppm", dec.image());
    size_t total = first.size();
    int frames = 1;
    while (!st.settled && frames < 1000) {
        std::vector<uint8_t> f = enc.encode(img, kBudget, &st);
        if (f.empty()) break;
        if (std::getenv("BENCH_CODEC_MODES"))
            std::fprintf(stderr, "%s frame %d: %zu B, copied %d palette %d transform %d exact %d\n", name.c_str(),
                         frames, f.size(), st.copied_blocks, st.palette_blocks, st.transform_blocks, st.exact_blocks);
        dec.decode(f, error);
        total += f.size();
        ++frames;
    }
    bool exact = dec.image().pixels == img.pixels;
    std::printf("still %s first_bytes %zu exact_bytes %zu frames %d exact %s\n", name.c_str(), first.size(), total,
                frames, exact ? "yes" : "NO");
}

void sequence(const std::string& out_dir, const codec_scenes::Scene& s) {
    FILE* raw = std::fopen((out_dir + "/" + s.name + ".bgra").c_str(), "wb");
    for (const Image& f : s.frames)
        if (raw) std::fwrite(f.pixels.data(), 4, f.pixels.size(), raw);
    if (raw) std::fclose(raw);
    // BENCH_CODEC_CREW=n runs that crew alone (0 the default), for profiling.
    const char* only_crew = std::getenv("BENCH_CODEC_CREW");
    for (unsigned workers : {1u, 0u}) {
        if (only_crew && unsigned(std::atoi(only_crew)) != workers) continue;
        EncodeStats st;
        std::string error;
        // Each time is the best of three runs through the scene, as run.sh
        // takes x264's: this machine's speed wanders between runs. Each run
        // has a codec pair of its own, so all three start at the same
        // quality and code the same bytes.
        double enc_first = 1e30, enc_updates = 1e30, dec_first = 1e30, dec_updates = 1e30;
        size_t bytes_first = 0, bytes_updates = 0;
        for (int rep = 0; rep < 3; ++rep) {
            ScreenEncoder enc(workers);
            ScreenDecoder dec(workers);
            double times[2][2] = {};  // [first, updates][encode, decode]
            bytes_first = bytes_updates = 0;
            for (size_t k = 0; k < s.frames.size(); ++k) {
                auto t0 = Clock::now();
                std::vector<uint8_t> f = k == 0 ? enc.encode(s.frames[k], kBudget, &st)
                                                : encode_update(enc, s.frames[k], &st);
                double te = ms_since(t0);
                t0 = Clock::now();
                if (!f.empty()) dec.decode(f, error);
                double td = ms_since(t0);
                times[k != 0][0] += te;
                times[k != 0][1] += td;
                (k == 0 ? bytes_first : bytes_updates) += f.size();
            }
            enc_first = std::min(enc_first, times[0][0]);
            dec_first = std::min(dec_first, times[0][1]);
            enc_updates = std::min(enc_updates, times[1][0]);
            dec_updates = std::min(dec_updates, times[1][1]);
        }
        const double updates = double(s.frames.size() - 1);
        std::printf(
            "sequence %s crew %u frames %zu first_bytes %zu update_bytes %.0f enc_first_ms %.2f enc_update_ms %.2f "
            "dec_first_ms %.2f dec_update_ms %.2f\n",
            s.name.c_str(), workers == 0 ? 0 : workers, s.frames.size(), bytes_first, double(bytes_updates) / updates,
            enc_first, enc_updates / updates, dec_first, dec_updates / updates);
    }
}


// One frame on the wire: its length (4 bytes, little end first), then it;
// length 0 ends the stream.
bool send_frame(ovex::hal::Connection& c, const std::vector<uint8_t>& f) {
    uint8_t n[4] = {uint8_t(f.size()), uint8_t(f.size() >> 8), uint8_t(f.size() >> 16), uint8_t(f.size() >> 24)};
    return c.write_all(ovex::hal::ByteSpan(n, 4)) && (f.empty() || c.write_all(ovex::hal::ByteSpan(f)));
}

int view(uint16_t port) {
    ovex::hal::winsock_start();
    auto listener = ovex::hal::tcp_listen(port, true);
    if (!listener.ok) {
        std::fprintf(stderr, "cannot listen on %u\n", port);
        return 1;
    }
    auto conn = listener.value()->accept(30000);
    if (!conn.ok) {
        std::fprintf(stderr, "nobody connected\n");
        return 1;
    }
    ovex::hal::Connection& c = *conn.value();
    ScreenDecoder dec(0);
    std::vector<uint8_t> frame;
    std::string error;
    int frames = 0;
    size_t bytes = 0;
    Clock::time_point first, last;
    for (;;) {
        uint8_t n[4];
        if (!c.read_exact(ovex::hal::MutableByteSpan(n, 4), 30000)) break;
        size_t len = size_t(n[0]) | size_t(n[1]) << 8 | size_t(n[2]) << 16 | size_t(n[3]) << 24;
        if (len == 0) break;
        frame.resize(len);
        if (!c.read_exact(ovex::hal::MutableByteSpan(frame), 30000)) break;
        if (!dec.decode(frame, error)) {
            std::fprintf(stderr, "frame %d: %s\n", frames, error.c_str());
            return 1;
        }
        last = Clock::now();
        if (frames == 0) first = last;
        ++frames;
        bytes += len;
    }
    double s = std::chrono::duration<double>(last - first).count();
    std::printf("stream frames %d fps %.1f bytes_per_frame %.0f\n", frames, frames > 1 ? (frames - 1) / s : 0.0,
                frames ? double(bytes) / frames : 0.0);
    return frames > 1 ? 0 : 1;
}

// Sixteen pictures of a whole 1920x1080 screen that changes everywhere.
std::vector<Image> whole_screen(const std::string& kind) {
    const int W = 1920, H = 1080;
    std::vector<Image> pictures;
    if (kind == "video") {
        for (int k = 0; k < 16; ++k) {
            Image f;
            f.reset(W, H);
            codec_scenes::photo(f, 0, 0, W, H, 500 + uint64_t(k));
            pictures.push_back(std::move(f));
        }
    } else {
        Image tall = codec_scenes::desktop(W, H + 8 * 16, 21);
        for (int k = 0; k < 16; ++k) {
            Image f;
            f.reset(W, H);
            std::memcpy(f.pixels.data(), &tall.pixels[size_t(8 * k) * W], f.pixels.size() * 4);
            pictures.push_back(std::move(f));
        }
    }
    return pictures;
}

int host(uint16_t port, const std::string& kind, int count) {
    const std::vector<Image> pictures = whole_screen(kind);
    ovex::hal::winsock_start();
    std::unique_ptr<ovex::hal::Connection> c;
    for (int tries = 0; tries < 100 && !c; ++tries) {
        auto r = ovex::hal::tcp_connect("127.0.0.1", port, 2000);
        if (r.ok)
            c = std::move(r.value());
        else
            ovex::hal::pause_ms(50);
    }
    if (!c) {
        std::fprintf(stderr, "cannot reach the viewer on %u\n", port);
        return 1;
    }
    ScreenEncoder enc(0);
    for (int k = 0; k < count; ++k) {
        // Back and forth through the pictures, so each frame differs from the last.
        int n = int(pictures.size()), at = k % (2 * n - 2);
        std::vector<uint8_t> f = enc.encode(pictures[size_t(at < n ? at : 2 * n - 2 - at)], kBudget, nullptr);
        if (!send_frame(*c, f)) return 1;
    }
    send_frame(*c, {});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--view") == 0) return view(uint16_t(std::atoi(argv[2])));
    if (argc == 5 && std::strcmp(argv[1], "--host") == 0)
        return host(uint16_t(std::atoi(argv[2])), argv[3], std::atoi(argv[4]));
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_codec OUT_DIR [picture.ppm ...]\n");
        return 2;
    }
    std::string out_dir = argv[1];
    // BENCH_CODEC_SCENE=name runs that scene alone, for profiling.
    const char* only = std::getenv("BENCH_CODEC_SCENE");
    if (!only) {
        for (int k = 0; k < 2; ++k) {
            Image img = codec_scenes::desktop(1920, 1080, uint64_t(k) + 11);
            std::string name = "synthetic" + std::to_string(k);
            write_ppm(out_dir + "/" + name + ".ppm", img);
            still(out_dir, name, img);
        }
    }
    std::vector<codec_scenes::Scene> scenes = codec_scenes::scenes(1920, 1080);
    for (int i = 2; i < argc; ++i) {
        Image img;
        std::string arg = argv[i];
        if (arg.rfind("scroll:", 0) == 0) {
            if (!read_ppm(arg.substr(7), img) || img.width != 1920 || img.height < 1080 + 7 * 40) {
                std::fprintf(stderr, "cannot read %s (a 1920 wide PPM at least 1360 high wanted)\n", arg.c_str() + 7);
                return 1;
            }
            codec_scenes::Scene s{"page", {}};
            for (int k = 0; k < 8; ++k) {
                Image f;
                f.reset(1920, 1080);
                std::memcpy(f.pixels.data(), &img.pixels[size_t(40 * k) * 1920], f.pixels.size() * 4);
                s.frames.push_back(std::move(f));
            }
            scenes.insert(scenes.begin(), std::move(s));
            continue;
        }
        if (!read_ppm(argv[i], img)) {
            std::fprintf(stderr, "cannot read %s (binary PPM of 8-bit RGB wanted)\n", argv[i]);
            return 1;
        }
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        name = name.substr(0, name.find_last_of('.'));
        still(out_dir, name, img);
    }
    if (!only || std::strcmp(only, "full") == 0) {
        // The whole screen changing every frame, as full-screen video does.
        std::vector<Image> p = whole_screen("video");
        p.resize(6);
        scenes.push_back({"full", std::move(p)});
    }
    for (const auto& s : scenes)
        if (!only || s.name == only) sequence(out_dir, s);
    return 0;
}
