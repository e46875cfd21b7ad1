// The calls a script makes on a viewer: input and requests sent to the
// machine, what the machine reported, and drawing the picture scaled or one
// to one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vistarune/host/messages.h"
#include "vistarune/viewer/viewer_impl.h"

namespace ovex::vistarune {

namespace {
uint8_t clamp_mode(int32_t v) { return uint8_t(std::clamp(v, 0, 2)); }
}  // namespace

void Viewer::Impl::send(std::span<const uint8_t> bytes) {
    state_lock.lock();
    if (session && phase == shown) session->send(lane::control, bytes);
    state_lock.unlock();
}

void Viewer::press_button(int32_t button, bool down, int32_t x, int32_t y) {
    ByteWriter w;
    w.put_u8('B');
    w.put_u8(uint8_t(button));
    w.put_u8(down ? 1 : 0);
    w.put_u32(uint32_t(x));
    w.put_u32(uint32_t(y));
    impl_->send(w.bytes());
}

void Viewer::wheel(double dx, double dy, int32_t x, int32_t y) {
    ByteWriter w;
    w.put_u8('W');
    const float fx = float(dx), fy = float(dy);
    w.put_raw(&fx, 4);
    w.put_raw(&fy, 4);
    w.put_u32(uint32_t(x));
    w.put_u32(uint32_t(y));
    impl_->send(w.bytes());
}

void Viewer::key(const std::string& name, int32_t down) {
    ByteWriter w;
    w.put_u8('K');
    w.put_u8(down ? 1 : 0);
    w.put_string(name);
    impl_->send(w.bytes());
}

void Viewer::typed(const std::string& name, const std::string& t) {
    ByteWriter w;
    w.put_u8('Y');
    w.put_string(name);
    w.put_string(t);
    impl_->send(w.bytes());
}

void Viewer::text(const std::string& t) { impl_->send(text_message('T', t)); }

void Viewer::move(int32_t x, int32_t y) {
    impl_->picture_lock.lock();
    impl_->pointer_x = x, impl_->pointer_y = y;
    impl_->picture_lock.unlock();
    ByteWriter w;
    w.put_u32(uint32_t(x));
    w.put_u32(uint32_t(y));
    impl_->state_lock.lock();
    if (impl_->session && impl_->phase == shown) impl_->session->send_unreliable(kPointerChannel, w.bytes());
    impl_->state_lock.unlock();
}

void Viewer::release() { impl_->send(std::vector<uint8_t>{'R'}); }
void Viewer::lock() { impl_->send(std::vector<uint8_t>{'L'}); }
void Viewer::attention() { impl_->send(std::vector<uint8_t>{'X'}); }
void Viewer::set_control(int32_t mode) { impl_->send(std::vector<uint8_t>{'O', clamp_mode(mode)}); }

void Viewer::set_quality(int32_t quality) {
    const uint8_t q = clamp_mode(quality);
    impl_->quality = q;
    impl_->send(std::vector<uint8_t>{'Q', q});
}

void Viewer::set_monitor(int32_t index) { impl_->send(std::vector<uint8_t>{'M', uint8_t(index & 0xFF)}); }

void Viewer::set_sound(int32_t on) {
    impl_->sound_on = on != 0;
    impl_->sound.sound_on = on != 0;
    impl_->send(std::vector<uint8_t>{'S', uint8_t(on != 0 ? 1 : 0)});
}

void Viewer::set_clipboard(const std::string& t) {
    if (t.size() <= kMaxClipboardBytes) impl_->send(text_message('C', t));
}

bool Viewer::set_clipboard_image(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kMinClipboardImage || bytes.size() > kMaxClipboardBytes) return false;
    impl_->state_lock.lock();
    const bool same = bytes == impl_->clip_image;
    if (!same) impl_->clip_image = bytes;
    impl_->state_lock.unlock();
    if (same) return false;
    std::vector<uint8_t> m{'I'};
    m.insert(m.end(), bytes.begin(), bytes.end());
    impl_->send(m);
    return true;
}

namespace {
std::vector<uint8_t> size_message(char letter, int32_t cols, int32_t rows) {
    ByteWriter w;
    w.put_u8(uint8_t(letter));
    w.put_u16(uint16_t(cols));
    w.put_u16(uint16_t(rows));
    return std::move(w.bytes());
}
}  // namespace

void Viewer::open_console(int32_t cols, int32_t rows) {
    impl_->state_lock.lock();
    impl_->console_output.clear();
    impl_->console_reason.clear();
    impl_->console_closed = false;
    impl_->state_lock.unlock();
    impl_->send(size_message('1', cols, rows));
}

void Viewer::resize_console(int32_t cols, int32_t rows) { impl_->send(size_message('3', cols, rows)); }

void Viewer::console_input(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> m{'2'};
    m.insert(m.end(), bytes.begin(), bytes.end());
    impl_->send(m);
}

bool Viewer::take_console_output(std::vector<uint8_t>& out, std::string& close_reason) {
    impl_->state_lock.lock();
    out = std::move(impl_->console_output);
    impl_->console_output.clear();
    close_reason = impl_->console_reason;
    const bool more = !(impl_->console_closed && out.empty());
    impl_->state_lock.unlock();
    return more;
}

void Viewer::list(const std::string& folder) {
    impl_->state_lock.lock();
    if (impl_->files && impl_->session) request_listing(*impl_->session, folder);
    impl_->state_lock.unlock();
}

Listing Viewer::listing() const {
    impl_->state_lock.lock();
    Listing l = impl_->files ? impl_->files->listing() : Listing{};
    impl_->state_lock.unlock();
    return l;
}

void Viewer::get_file(const std::string& remote_path, const std::string& local_folder) {
    impl_->state_lock.lock();
    if (impl_->files && impl_->session) impl_->files->request_file(*impl_->session, remote_path, local_folder);
    impl_->state_lock.unlock();
}

bool Viewer::send_file(const std::string& local_path, std::string& error, const std::string& remote_folder) {
    impl_->state_lock.lock();
    bool ok = false;
    if (impl_->files && impl_->session) ok = impl_->files->send_path(local_path, error, remote_folder);
    else error = "not connected";
    impl_->state_lock.unlock();
    return ok;
}

std::string Viewer::clipboard() const {
    impl_->state_lock.lock();
    std::string t = impl_->clip_text;
    impl_->state_lock.unlock();
    return t;
}

std::vector<uint8_t> Viewer::clipboard_image() const {
    impl_->state_lock.lock();
    auto b = impl_->clip_image;
    impl_->state_lock.unlock();
    return b;
}

CursorShape Viewer::cursor() const {
    impl_->picture_lock.lock();
    CursorShape c = impl_->cursor;
    impl_->picture_lock.unlock();
    return c;
}

bool Viewer::pointer(int32_t& x, int32_t& y) const {
    impl_->picture_lock.lock();
    x = impl_->pointer_x, y = impl_->pointer_y;
    impl_->picture_lock.unlock();
    return x >= 0;
}

DrawWeights draw_weights(int32_t n, int32_t m) {
    DrawWeights out;
    out.first.resize(size_t(n));
    out.offset.resize(size_t(n) + 1);
    const double b = double(m) / double(n);
    for (int32_t i = 0; i < n; ++i) {
        const double c = i * b, e = std::min(c + b, double(m));
        const int32_t j0 = int32_t(c);
        out.first[size_t(i)] = j0;
        out.offset[size_t(i)] = int32_t(out.weight.size());
        int32_t sum = 0;
        for (int32_t j = j0; j < m && e - 1e-9 > j; ++j) {
            const int32_t w = int32_t((std::min(double(j + 1), e) - std::max(double(j), c)) / b * 1024 + 0.5);
            out.weight.push_back(w);
            sum += w;
        }
        const size_t count = out.weight.size() - size_t(out.offset[size_t(i)]);
        if (count == 0) {
            out.weight.push_back(1024);
        } else {
            out.weight[size_t(out.offset[size_t(i)]) + count / 2] += 1024 - sum;
        }
    }
    out.offset[size_t(n)] = int32_t(out.weight.size());
    return out;
}

namespace {

void area_average(const Image& src, uint32_t* dst, int32_t bw, int32_t x, int32_t y, int32_t dw, int32_t dh) {
    const DrawWeights cols = draw_weights(dw, src.width), rows = draw_weights(dh, src.height);
    const size_t W = size_t(src.width);
    // Horizontal sums of one source row, cached by row: consecutive output
    // rows share their boundary source rows.
    const size_t n = size_t(dw);
    std::vector<uint32_t> cache_r(n), cache_g(n), cache_b(n);
    std::vector<uint64_t> ar(n), ag(n), ab(n);
    int32_t cached = -1;
    for (int32_t oy = 0; oy < dh; ++oy) {
        std::fill(ar.begin(), ar.end(), 524288);
        std::fill(ag.begin(), ag.end(), 524288);
        std::fill(ab.begin(), ab.end(), 524288);
        const int32_t r0 = rows.offset[size_t(oy)], r1 = rows.offset[size_t(oy) + 1];
        for (int32_t k = r0; k < r1; ++k) {
            const int32_t sy = rows.first[size_t(oy)] + (k - r0);
            const uint64_t wy = uint64_t(rows.weight[size_t(k)]);
            if (sy != cached) {
                const uint32_t* line = &src.pixels[size_t(sy) * W];
                for (int32_t ox = 0; ox < dw; ++ox) {
                    uint32_t r = 0, g = 0, b = 0;
                    const int32_t c0 = cols.offset[size_t(ox)], c1 = cols.offset[size_t(ox) + 1];
                    const uint32_t* p = line + cols.first[size_t(ox)];
                    for (int32_t c = c0; c < c1; ++c, ++p) {
                        const uint32_t wx = uint32_t(cols.weight[size_t(c)]);
                        r += ((*p >> 16) & 255) * wx, g += ((*p >> 8) & 255) * wx, b += (*p & 255) * wx;
                    }
                    cache_r[size_t(ox)] = r, cache_g[size_t(ox)] = g, cache_b[size_t(ox)] = b;
                }
                cached = sy;
            }
            for (int32_t ox = 0; ox < dw; ++ox) {
                ar[size_t(ox)] += uint64_t(cache_r[size_t(ox)]) * wy;
                ag[size_t(ox)] += uint64_t(cache_g[size_t(ox)]) * wy;
                ab[size_t(ox)] += uint64_t(cache_b[size_t(ox)]) * wy;
            }
        }
        uint32_t* out = dst + size_t(y + oy) * size_t(bw) + size_t(x);
        const auto chan = [](uint64_t a) { return a >= (255ull << 20) ? 255u : uint32_t(a >> 20); };
        for (int32_t ox = 0; ox < dw; ++ox)
            out[ox] = 0xFF000000u | chan(ar[size_t(ox)]) << 16 | chan(ag[size_t(ox)]) << 8 | chan(ab[size_t(ox)]);
    }
}

struct Tap {
    int32_t a, b;
    uint32_t f;
};

std::vector<Tap> taps(int32_t src, int32_t n) {
    std::vector<Tap> t(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const int64_t F = (int64_t(2 * i + 1) * src * 256) / (2 * int64_t(n));
        const int64_t G = F > 128 ? F - 128 : 0;
        const int32_t a = int32_t(std::min<int64_t>(src - 1, G >> 8));
        t[size_t(i)] = {a, std::min(src - 1, a + 1), uint32_t(G & 255)};
    }
    return t;
}

// Rows are interpolated horizontally into channels kept with 8 bits of
// fraction, so the picture is rounded once, after the vertical mix.
struct Wide {
    uint16_t r, g, b;
};

inline Wide mix_row(uint32_t p0, uint32_t p1, uint32_t f) {
    const uint32_t k = 256 - f;
    return {uint16_t(((p0 >> 16) & 255) * k + ((p1 >> 16) & 255) * f),
            uint16_t(((p0 >> 8) & 255) * k + ((p1 >> 8) & 255) * f), uint16_t((p0 & 255) * k + (p1 & 255) * f)};
}

inline uint32_t mix_rows(Wide a, Wide b, uint32_t f) {
    const uint32_t k = 256 - f;
    const uint32_t r = (a.r * k + b.r * f + 32768) >> 16, g = (a.g * k + b.g * f + 32768) >> 16,
                   bl = (a.b * k + b.b * f + 32768) >> 16;
    return 0xFF000000u | r << 16 | g << 8 | bl;
}

void bilinear(const Image& src, uint32_t* dst, int32_t bw, int32_t x, int32_t y, int32_t dw, int32_t dh) {
    const auto cx = taps(src.width, dw), cy = taps(src.height, dh);
    const size_t n = size_t(dw);
    std::vector<Wide> row0(n), row1(n);
    int32_t held0 = -1, held1 = -1;
    const auto lerp_row = [&](int32_t sy, std::vector<Wide>& out) {
        const uint32_t* line = &src.pixels[size_t(sy) * size_t(src.width)];
        for (size_t i = 0; i < n; ++i) out[i] = mix_row(line[cx[i].a], line[cx[i].b], cx[i].f);
    };
    for (int32_t oy = 0; oy < dh; ++oy) {
        const Tap& t = cy[size_t(oy)];
        if (t.a != held0) {
            if (t.a == held1) {
                std::swap(row0, row1);
                std::swap(held0, held1);
            } else {
                lerp_row(t.a, row0);
                held0 = t.a;
            }
        }
        if (t.b != held1) {
            if (t.b == held0) row1 = row0;
            else lerp_row(t.b, row1);
            held1 = t.b;
        }
        uint32_t* out = dst + size_t(y + oy) * size_t(bw) + size_t(x);
        for (size_t i = 0; i < n; ++i) out[i] = mix_rows(row0[i], row1[i], t.f);
    }
}

}  // namespace

static int32_t saturate32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

bool draw_picture(const Image& P, uint32_t* buffer, int32_t bw, int32_t bh, int32_t& x, int32_t& y, int32_t& w,
                  int32_t& h) {
    const int32_t W = P.width, H = P.height;
    if (W < 1 || H < 1 || w < 1 || h < 1) return false;
    const double t = std::min(double(h) / H, double(w) / W);
    int32_t dw = std::max(1, int32_t(t * W + 0.5)), dh = std::max(1, int32_t(H * t + 0.5));
    if (std::abs(dw - W) <= 1 && std::abs(dh - H) <= 1 && w >= W && h >= H) dw = W, dh = H;
    // Centred in 64 bits: a rectangle near the 32-bit limits must not wrap
    // into the canvas.
    const int64_t cx = int64_t(x) + (int64_t(w) - dw) / 2, cy = int64_t(y) + (int64_t(h) - dh) / 2;
    x = saturate32(cx), y = saturate32(cy), w = dw, h = dh;
    if (cx < 0 || cy < 0 || cx + dw > bw || cy + dh > bh) return false;
    if (dw == W && dh == H) {
        for (int32_t r = 0; r < H; ++r) {
            uint32_t* row = buffer + size_t(y + r) * size_t(bw) + size_t(x);
            const uint32_t* from = &P.pixels[size_t(r) * size_t(W)];
            for (int32_t c = 0; c < W; ++c) row[c] = from[c] | 0xFF000000u;
        }
    } else if (t < 1) {
        area_average(P, buffer, bw, x, y, dw, dh);
    } else {
        bilinear(P, buffer, bw, x, y, dw, dh);
    }
    return true;
}

bool draw_picture_unscaled(const Image& P, uint32_t* buffer, int32_t bw, int32_t bh, int32_t& x, int32_t& y,
                           int32_t& w, int32_t& h, int32_t& sx, int32_t& sy) {
    const int32_t W = P.width, H = P.height;
    if (W < 1 || w < 1 || h < 1) return false;
    const int32_t cw = std::min(W, w), ch = std::min(H, h);
    sx = sx > W - cw ? W - cw : (sx < 0 ? 0 : sx);
    sy = sy > H - ch ? H - ch : (sy < 0 ? 0 : sy);
    const int64_t cx = int64_t(x) + (int64_t(w) - cw) / 2, cy = int64_t(y) + (int64_t(h) - ch) / 2;
    x = saturate32(cx), y = saturate32(cy), w = cw, h = ch;
    if (cx < 0 || cy < 0 || cx + cw > bw || cy + ch > bh) return false;
    for (int32_t r = 0; r < ch; ++r) {
        uint32_t* row = buffer + size_t(y + r) * size_t(bw) + size_t(x);
        const uint32_t* from = &P.pixels[size_t(sy + r) * size_t(W) + size_t(sx)];
        for (int32_t c = 0; c < cw; ++c) row[c] = from[c] | 0xFF000000u;
    }
    return true;
}

bool Viewer::draw(uint32_t* buffer, int32_t bw, int32_t bh, int32_t& x, int32_t& y, int32_t& w, int32_t& h) {
    Impl& v = *impl_;
    const uint64_t t0 = monotonic_us();
    v.picture_lock.lock();
    const bool drew = draw_picture(v.picture, buffer, bw, bh, x, y, w, h);
    v.picture_lock.unlock();
    v.draw_us += monotonic_us() - t0;
    ++v.draws;
    return drew;
}

bool Viewer::draw_unscaled(uint32_t* buffer, int32_t bw, int32_t bh, int32_t& x, int32_t& y, int32_t& w, int32_t& h,
                           int32_t& sx, int32_t& sy) {
    impl_->picture_lock.lock();
    const bool drew = draw_picture_unscaled(impl_->picture, buffer, bw, bh, x, y, w, h, sx, sy);
    impl_->picture_lock.unlock();
    return drew;
}

void print_viewer_stats(Viewer::Impl& v) {
    static const bool on = [] {
        const char* e = std::getenv("VISTARUNE_STATS");
        return e && e[0] == '1';
    }();
    if (!on) return;
    const uint64_t now = monotonic_us();
    uint64_t start = v.stats_period;
    if (start == 0) {
        v.stats_period = now;
        return;
    }
    if (now - start <= 4999999) return;
    v.stats_period = now;
    const uint64_t pictures = v.decoded.exchange(0), draws = v.draws.exchange(0);
    if (pictures == 0) return;
    const uint64_t draw_total = draws ? v.draw_us.exchange(0) : 0;
    const uint64_t bytes = v.decoded_bytes.exchange(0), decode_total = v.decode_us.exchange(0);
    SessionStats st;
    v.state_lock.lock();
    if (v.session) st = v.session->stats();
    v.state_lock.unlock();
    const double secs = double(now - start) / 1e6;
    std::fprintf(stderr,
                 "vistarune viewer: %.1f pictures/s; %llu decoded at %.1f ms each (%.0f KB each); %llu drawn into the "
                 "window at %.1f ms each; link %s, %.2f Mbit/s, rtt %.0f ms, loss %.1f%%\n",
                 double(pictures) / secs, (unsigned long long)pictures, double(decode_total) / 1000.0 / double(pictures),
                 double(bytes) / 1024.0 / double(pictures), (unsigned long long)draws,
                 draws ? double(draw_total) / 1000.0 / double(draws) : 0.0, st.path.c_str(), st.mbit, st.rtt,
                 st.loss * 100);
}

void Viewer::print_stats() { print_viewer_stats(*impl_); }

}  // namespace ovex::vistarune
