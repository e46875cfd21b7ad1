#include "vistarune/desktop/desktop_rules.h"

#include <algorithm>
#include <cstring>

#include "hal/text.h"

namespace ovex::vistarune {

bool cursor_from_bitmaps(const hal::desk::CursorBitmaps& bm, CursorShape& shape) {
    const int32_t w = bm.width, h = bm.height;
    if (w < 1 || h < 1) return false;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (bm.mask.size() < n * (bm.has_color ? 1 : 2) || (bm.has_color && bm.color.size() < n)) return false;
    shape.width = w;
    shape.height = h;
    shape.hot_x = bm.hot_x;
    shape.hot_y = bm.hot_y;
    shape.pixels.assign(n, 0);
    std::vector<bool> inverted(n, false);
    bool any_inverted = false;
    if (bm.has_color) {
        const bool has_alpha = std::any_of(bm.color.begin(), bm.color.begin() + static_cast<ptrdiff_t>(n),
                                           [](uint32_t c) { return c >= 0x01000000u; });
        for (size_t i = 0; i < n; ++i) {
            const uint32_t c = bm.color[i];
            if (has_alpha) {
                shape.pixels[i] = c < 0x01000000u ? 0 : c;
            } else if ((bm.mask[i] & 0xFFFFFF) == 0) {
                shape.pixels[i] = c | 0xFF000000u;
            } else if ((c & 0xFFFFFF) != 0) {
                inverted[i] = true;
                any_inverted = true;
            }
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            const bool and_bit = (bm.mask[i] & 0xFFFFFF) != 0;
            const bool xor_bit = (bm.mask[n + i] & 0xFFFFFF) != 0;
            if (!and_bit) {
                shape.pixels[i] = xor_bit ? 0xFFFFFFFFu : 0xFF000000u;
            } else if (xor_bit) {
                inverted[i] = true;
                any_inverted = true;
            }
        }
    }
    if (any_inverted) outline_inverted(shape, inverted);
    return true;
}

void outline_inverted(CursorShape& shape, const std::vector<bool>& inverted) {
    const int32_t w = shape.width, h = shape.height;
    const int32_t nw = w + 2, nh = h + 2;
    std::vector<uint32_t> out(static_cast<size_t>(nw) * static_cast<size_t>(nh), 0);
    auto old_at = [&](int32_t x, int32_t y) { return static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x); };
    auto new_at = [&](int32_t x, int32_t y) { return static_cast<size_t>(y) * static_cast<size_t>(nw) + static_cast<size_t>(x); };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (shape.pixels[old_at(x, y)] != 0) out[new_at(x + 1, y + 1)] = shape.pixels[old_at(x, y)];
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (!inverted[old_at(x, y)]) continue;
            out[new_at(x + 1, y + 1)] = 0xFF000000u;
            for (int32_t oy = y - 1; oy <= y + 1; ++oy) {
                for (int32_t ox = x - 1; ox <= x + 1; ++ox) {
                    const bool outside = ox < 0 || oy < 0 || ox >= w || oy >= h;
                    if (outside || (!inverted[old_at(ox, oy)] && shape.pixels[old_at(ox, oy)] == 0))
                        out[new_at(ox + 1, oy + 1)] = 0xFFFFFFFFu;
                }
            }
        }
    }
    shape.pixels = std::move(out);
    shape.width = nw;
    shape.height = nh;
    shape.hot_x += 1;
    shape.hot_y += 1;
}

std::map<std::u16string, std::string> monitor_names(const std::vector<hal::desk::DisplayPath>& paths) {
    constexpr uint32_t kInternal = 0x80000000u, kEmbeddedDisplayPort = 11, kLvds = 6;
    std::map<std::u16string, std::string> names;
    for (const auto& p : paths) {
        std::string name = p.friendly_name;
        if (name.empty() && (p.technology == kInternal || p.technology == kEmbeddedDisplayPort || p.technology == kLvds))
            name = "Built-in screen";
        std::string& entry = names[p.source_device];
        if (name.empty()) continue;
        entry = entry.empty() ? name : entry + " + " + name;
    }
    return names;
}

bool clamp_changed_rects(std::vector<Rect>& rects, int32_t width, int32_t height) {
    if (rects.size() > kMaxChangedRects) return false;
    size_t kept = 0;
    for (Rect r : rects) {
        r.left = std::clamp(r.left, 0, width);
        r.right = std::clamp(r.right, r.left, width);
        r.top = std::clamp(r.top, 0, height);
        r.bottom = std::clamp(r.bottom, r.top, height);
        if (r.left < r.right && r.top < r.bottom) rects[kept++] = r;
    }
    rects.resize(kept);
    return true;
}

void copy_to_image(const uint8_t* data, uint32_t pitch, uint32_t tex_w, uint32_t tex_h, uint32_t rotation,
                   const std::vector<Rect>* rects, Image& image) {
    const size_t W = static_cast<size_t>(image.width), H = static_cast<size_t>(image.height);
    const Rect whole{0, 0, static_cast<int32_t>(tex_w), static_cast<int32_t>(tex_h)};
    const Rect* begin = rects ? rects->data() : &whole;
    const Rect* end = rects ? begin + rects->size() : &whole + 1;
    uint32_t* px = image.pixels.data();
    for (const Rect* r = begin; r != end; ++r) {
        for (int32_t yi = r->top; yi < r->bottom; ++yi) {
            const auto y = static_cast<size_t>(yi);
            const uint8_t* row = data + y * pitch;
            for (int32_t xi = r->left; xi < r->right; ++xi) {
                const auto x = static_cast<size_t>(xi);
                uint32_t v;
                std::memcpy(&v, row + 4 * x, 4);
                v |= 0xFF000000u;
                switch (rotation) {
                    case 2: px[x * W + (W - 1 - y)] = v; break;
                    case 3: px[(H - 1 - y) * W + (W - 1 - x)] = v; break;
                    case 4: px[(H - 1 - x) * W + y] = v; break;
                    default: px[y * W + x] = v; break;
                }
            }
        }
    }
}

std::string clipboard_text_from_system(std::u16string_view text) {
    std::u16string lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
        lf.push_back(text[i]);
    }
    return hal::utf16_to_utf8(lf);
}

std::u16string clipboard_text_to_system(const std::string& text) {
    const std::u16string w = hal::utf8_to_utf16(text);
    std::u16string out;
    out.reserve(w.size() + w.size() / 8);
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i] == u'\n' && (i == 0 || w[i - 1] != u'\r')) out.push_back(u'\r');
        out.push_back(w[i]);
    }
    return out;
}

void take_sound_packet(std::vector<int16_t>& buffer, const int16_t* samples, uint32_t frames, bool silent,
                       uint32_t& quiet_run) {
    const size_t count = static_cast<size_t>(frames) * 2;
    const bool quiet = silent || std::all_of(samples, samples + count, [](int16_t s) { return s >= -1 && s <= 1; });
    if (!quiet) {
        quiet_run = 0;
        buffer.insert(buffer.end(), samples, samples + count);
        return;
    }
    quiet_run = quiet_run > UINT32_MAX - frames ? UINT32_MAX : quiet_run + frames;
    if (quiet_run > kQuietFrames) return;
    if (silent) buffer.insert(buffer.end(), count, 0);
    else buffer.insert(buffer.end(), samples, samples + count);
}

}  // namespace ovex::vistarune
