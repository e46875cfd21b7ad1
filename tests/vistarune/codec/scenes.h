// Synthetic screen content for the codec tests: text on a page, user
// interface panels, a photo-like region, and the ways a desktop changes
// (scrolling, typing, a dragged window, a switch, a playing video).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "vistarune/codec/image.h"

namespace codec_scenes {

using ovex::vistarune::Image;

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 33);
    }
    int below(int n) { return int(next() % uint32_t(n)); }
};

inline uint32_t rgb(int r, int g, int b) {
    auto c = [](int v) { return uint32_t(std::clamp(v, 0, 255)); };
    return 0xFF000000u | (c(r) << 16) | (c(g) << 8) | c(b);
}

inline void fill(Image& img, int x, int y, int w, int h, uint32_t c) {
    for (int i = std::max(0, y); i < std::min(img.height, y + h); ++i)
        for (int j = std::max(0, x); j < std::min(img.width, x + w); ++j) img.pixels[size_t(i) * size_t(img.width) + size_t(j)] = c;
}

// One glyph-like mark: a 6x10 cell of strokes with grey anti-aliased edges,
// chosen by a code so that the same text draws the same pixels.
inline void glyph(Image& img, int x, int y, uint32_t code, uint32_t ink, uint32_t paper) {
    Rng r(code);
    uint8_t cell[10][6] = {};
    int strokes = 2 + r.below(3);
    for (int s = 0; s < strokes; ++s) {
        if (r.below(2)) {
            int row = 1 + r.below(8);
            for (int j = r.below(2); j < 5; ++j) cell[row][j] = 2;
        } else {
            int col = r.below(5);
            for (int i = 1 + r.below(2); i < 9; ++i) cell[i][col] = 2;
        }
    }
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 6; ++j) {
            if (cell[i][j] == 2) continue;
            bool next_to = (j > 0 && cell[i][j - 1] == 2) || (j < 5 && cell[i][j + 1] == 2);
            if (next_to) cell[i][j] = 1;
        }
    auto mix = [](uint32_t a, uint32_t b) {
        uint32_t out = 0xFF000000u;
        for (int sh : {0, 8, 16}) out |= ((((a >> sh) & 0xFF) + ((b >> sh) & 0xFF)) / 2) << sh;
        return out;
    };
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 6; ++j) {
            int px = x + j, py = y + i;
            if (px < 0 || py < 0 || px >= img.width || py >= img.height) continue;
            uint32_t c = cell[i][j] == 2 ? ink : cell[i][j] == 1 ? mix(ink, paper) : paper;
            img.pixels[size_t(py) * size_t(img.width) + size_t(px)] = c;
        }
}

// A line of text from a seed; lines with the same seed look the same.
inline void text_line(Image& img, int x, int y, int width, uint64_t seed, uint32_t ink, uint32_t paper) {
    Rng r(seed);
    int cx = x;
    while (cx + 6 <= x + width) {
        if (r.below(6) == 0) {
            cx += 6;  // a space
            continue;
        }
        glyph(img, cx, y, uint32_t(r.below(60)) + 1, ink, paper);
        cx += 7;
    }
}

// A page of text lines starting at line `first`, 14 pixels apart.
inline void text_page(Image& img, int x, int y, int w, int h, int first, uint32_t ink, uint32_t paper) {
    fill(img, x, y, w, h, paper);
    for (int line = 0; line * 14 + 12 <= h; ++line)
        text_line(img, x + 4, y + line * 14 + 2, w - 8, uint64_t(first + line) * 977 + 13, ink, paper);
}

// Smooth colour with grain: what photographs and video look like to the codec.
inline void photo(Image& img, int x, int y, int w, int h, uint64_t seed) {
    Rng r(seed);
    int fx = 1 + r.below(5), fy = 1 + r.below(5), ph = r.below(256);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            int px = x + j, py = y + i;
            if (px < 0 || py < 0 || px >= img.width || py >= img.height) continue;
            int base = (j * fx + i * fy + ph) % 512;
            if (base > 255) base = 511 - base;
            int n = r.below(17) - 8;
            img.pixels[size_t(py) * size_t(img.width) + size_t(px)] = rgb(base + n, (base * 3 / 4 + i) % 256 + n, 255 - base + n);
        }
}

// A desktop: a wallpaper, a panel, a text window and a photo.
inline Image desktop(int w, int h, uint64_t seed) {
    Image img;
    img.reset(w, h);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) img.pixels[size_t(i) * size_t(w) + size_t(j)] = rgb(40 + i * 60 / h, 70, 110 + j * 50 / w);
    fill(img, 0, h - 24, w, 24, rgb(30, 30, 36));
    for (int k = 0; k < 6; ++k) fill(img, 8 + k * 30, h - 20, 22, 16, rgb(80 + k * 20, 120, 200 - k * 15));
    text_page(img, w / 10, h / 10, w / 2, h * 6 / 10, int(seed % 1000), rgb(20, 20, 20), rgb(250, 250, 250));
    photo(img, w * 2 / 3, h / 8, w / 4, h / 3, seed);
    return img;
}

struct Scene {
    std::string name;
    std::vector<Image> frames;
};

// Each scene moves through a few pictures and then stands still on the last.
inline std::vector<Scene> scenes(int w, int h) {
    std::vector<Scene> out;
    const int tx = w / 10, ty = h / 10, tw = w / 2, th = h * 6 / 10;
    {
        Scene s{"scroll", {}};
        Image base = desktop(w, h, 1);
        for (int k = 0; k < 6; ++k) {
            Image f = base;
            // Each step scrolls the text window's content up by 10 rows.
            Image page;
            page.reset(tw, th + 10 * k + 14);
            text_page(page, 0, 0, tw, page.height, 0, rgb(20, 20, 20), rgb(250, 250, 250));
            for (int i = 0; i < th; ++i)
                for (int j = 0; j < tw; ++j)
                    f.pixels[size_t(ty + i) * size_t(w) + size_t(tx + j)] = page.pixels[size_t(i + 10 * k) * size_t(tw) + size_t(j)];
            s.frames.push_back(f);
        }
        out.push_back(std::move(s));
    }
    {
        Scene s{"typing", {}};
        Image f = desktop(w, h, 2);
        fill(f, tx, ty + th - 16, tw, 16, rgb(250, 250, 250));
        for (int k = 0; k < 12; ++k) {
            glyph(f, tx + 4 + 7 * k, ty + th - 14, uint32_t(k * 7 + 3), rgb(20, 20, 20), rgb(250, 250, 250));
            s.frames.push_back(f);
        }
        out.push_back(std::move(s));
    }
    {
        Scene s{"drag", {}};
        Image back = desktop(w, h, 3);
        const int ww = std::min(200, w / 2), wh = std::min(150, h / 2);
        for (int k = 0; k < 6; ++k) {
            Image f = back;
            int x = 20 + 23 * k, y = 30 + 9 * k;
            fill(f, x, y, ww, 18, rgb(60, 90, 160));
            text_page(f, x, y + 18, ww, wh - 18, 500, rgb(0, 0, 0), rgb(235, 235, 225));
            photo(f, x + ww / 2, y + 30, ww / 3, wh / 3, 77);  // stays the same grain as it moves
            s.frames.push_back(f);
        }
        out.push_back(std::move(s));
    }
    {
        Scene s{"switch", {}};
        s.frames.push_back(desktop(w, h, 4));
        s.frames.push_back(desktop(w, h, 5));
        out.push_back(std::move(s));
    }
    {
        Scene s{"video", {}};
        Image base = desktop(w, h, 6);
        for (int k = 0; k < 6; ++k) {
            Image f = base;
            photo(f, w / 5, h / 5, w / 3, h / 3, 1000 + uint64_t(k));
            s.frames.push_back(f);
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace codec_scenes
