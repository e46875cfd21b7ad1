// Any bytes as a run of screen frames, each a u32 length and its bytes, fed
// to one decoder: every frame is accepted or refused with one of the four
// texts, and an accepted frame leaves a picture of the size it names.
//
// With SCREEN_FRAME_SEEDS=dir set, the seeds are written into dir first:
// encoder output of changing and still pictures, bands cut short, moves off
// the picture and coefficients at the dequantiser's limits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../vistarune/codec/crafted_frames.h"
#include "vistarune/codec/screen_codec.h"

using namespace ovex::vistarune;

namespace {

void append_frame(std::vector<uint8_t>& out, const std::vector<uint8_t>& f) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(f.size() >> (8 * i)));
    out.insert(out.end(), f.begin(), f.end());
}

Image scene(int w, int h, int step) {
    Image img;
    img.reset(w, h);
    uint32_t s = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1103515245u + 12345u;
            uint32_t base = ((x + 3 * step) / 7 + (y + step) / 5) % 3 == 0 ? 0xFF202020u : 0xFFF0F0F0u;
            if (x > w / 2 && y > h / 2) base = 0xFF000000u | ((s >> 8) & 0xFFFFFFu);
            img.pixels[size_t(y) * size_t(w) + size_t(x)] = base;
        }
    return img;
}

void write_seed(const std::string& dir, const char* name, const std::vector<uint8_t>& data) {
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

void write_seeds(const std::string& dir) {
    ScreenEncoder enc(1);
    std::vector<uint8_t> run, cut;
    for (int step = 0; step < 4; ++step) {
        std::vector<uint8_t> f = enc.encode(scene(150, 140, step), 4000, nullptr);
        if (!f.empty()) append_frame(run, f);
    }
    for (int still = 0; still < 3; ++still) {
        std::vector<uint8_t> f = enc.encode(scene(150, 140, 3), 4000, nullptr);
        if (!f.empty()) append_frame(run, f);
    }
    write_seed(dir, "sequence", run);

    // The last band shortened by 3 bytes, its length to match.
    ScreenEncoder enc2(1);
    std::vector<uint8_t> full = enc2.encode(scene(100, 100, 0), 100000, nullptr);
    size_t band1_len_at = 11 + 4;
    uint32_t len = uint32_t(full[band1_len_at]) | uint32_t(full[band1_len_at + 1]) << 8 |
                   uint32_t(full[band1_len_at + 2]) << 16 | uint32_t(full[band1_len_at + 3]) << 24;
    if (len > 3) {
        len -= 3;
        for (int i = 0; i < 4; ++i) full[band1_len_at + size_t(i)] = uint8_t(len >> (8 * i));
        full.resize(full.size() - 3);
    }
    append_frame(cut, full);
    write_seed(dir, "band_cut_short", cut);

    std::vector<uint8_t> moves;
    append_frame(moves, codec_crafted::copy_frame(100, 40, 0, 0, true, 1));
    append_frame(moves, codec_crafted::copy_frame(100, 40, 1, 0, false, 2));
    append_frame(moves, codec_crafted::copy_frame(100, 40, -3, -2, true, 3));
    write_seed(dir, "moves_off_the_edge", moves);

    for (int q : {0, 15, 47}) {
        std::vector<uint8_t> ext;
        append_frame(ext, codec_crafted::extreme_transform_frame(q, 1));
        write_seed(dir, ("extreme_coefficients_q" + std::to_string(q)).c_str(), ext);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("SCREEN_FRAME_SEEDS")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScreenDecoder* dec = nullptr;
    if (!dec) dec = new ScreenDecoder(2);
    // A fresh start for every input: a full frame of a tiny picture.
    std::string error;
    dec->decode(codec_crafted::copy_frame(1, 1, 0, 0, true, 0), error);
    size_t at = 0;
    while (size - at >= 4) {
        uint32_t len;
        std::memcpy(&len, data + at, 4);
        at += 4;
        if (len > size - at) len = uint32_t(size - at);
        // Copied so an over-read past the frame shows under the address
        // sanitizer.
        std::vector<uint8_t> frame(data + at, data + at + len);
        at += len;
        if (dec->decode(frame, error)) {
            const Image& img = dec->image();
            int w = frame[2] | frame[3] << 8, h = frame[4] | frame[5] << 8;
            if (img.width != w || img.height != h || img.pixels.size() != size_t(w) * size_t(h)) std::abort();
        } else if (error != "not a screen frame" && error != "a screen frame that does not follow the last one" &&
                   error != "a screen frame cut short" && error != "a damaged screen frame") {
            std::abort();
        }
    }
    return 0;
}
