// The screen side of the desk loop: opening the desktop, capturing what
// viewers are ready for, combining monitors, mapping positions, and each
// guest's frames loop.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vistarune/codec/screen_codec.h"
#include "vistarune/host/host_impl.h"
#include "vistarune/host/messages.h"

namespace ovex::vistarune {

namespace {
bool stats_on() {
    static const bool on = [] {
        const char* v = std::getenv("VISTARUNE_STATS");
        return v && v[0] == '1';
    }();
    return on;
}
}  // namespace

void Host::Impl::send_monitors(Guest& g) {
    ByteWriter w;
    w.put_u8('m');
    w.put_u8(static_cast<uint8_t>(g.monitor));
    put_monitors(w, monitors);
    g.send(w.bytes());
}

void Host::Impl::send_pointer(Guest& g) { g.send(pointer_message(cursor)); }

void Host::Impl::send_control(Guest& g) { g.send(control_message(control, blocked, shared)); }

void Host::Impl::send_all(std::span<const uint8_t> bytes) {
    for (const auto& g : guests)
        if (g->admitted && !g->link) g->send(bytes);
}

bool Host::Impl::open_desktop() {
    std::string reason, hint;
    desktop_lock.lock();
    desktop.reset();
    desktop = parts.open_desktop(reason, &hint);
    if (desktop) {
        monitors = desktop->monitors();
        frames.clear();
        cursor = CursorShape{};
        cursor.visible = true;
        cursor_known = desktop->cursor_shape(cursor);
    }
    waker_lock.lock();
    waker = desktop ? desktop->session_hook() : std::function<void()>{};
    waker_lock.unlock();
    const std::string text = desktop ? std::string() : reason;
    guests_lock.lock();
    const bool changed = text != screen_text;
    if (changed) screen_text = text;
    guests_lock.unlock();
    if (changed && !desktop) note("the screen: " + reason);
    desktop_error = desktop ? std::string() : store.name + ": " + (hint.empty() ? reason : hint);
    const bool open = desktop != nullptr;
    desktop_lock.unlock();
    return open;
}

void Host::Impl::close_desktop() {
    desktop_lock.lock();
    if (desktop) desktop->release_all();
    waker_lock.lock();
    waker = {};
    waker_lock.unlock();
    desktop.reset();
    frames.clear();
    desktop_lock.unlock();
}

bool Host::Impl::view(int32_t m, View& out) const {
    if (m >= 0 && static_cast<size_t>(m) < monitors.size()) {
        const Monitor& mon = monitors[static_cast<size_t>(m)];
        out = {mon.x, mon.y, mon.width, mon.height, 1, false};
        return true;
    }
    if (m != kAllMonitors || monitors.size() < 2) return false;
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const Monitor& mon : monitors) {
        x0 = std::min<int64_t>(x0, mon.x);
        y0 = std::min<int64_t>(y0, mon.y);
        x1 = std::max<int64_t>(x1, mon.x + std::lround(mon.width * mon.scale));
        y1 = std::max<int64_t>(y1, mon.y + std::lround(mon.height * mon.scale));
    }
    const int64_t w = x1 - x0, h = y1 - y0;
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return false;
    const double d = std::ceil(std::max(double(h) / 4320.0, double(w) / 7680.0));
    out = {int32_t(x0), int32_t(y0), int32_t(w), int32_t(h), std::max(1, int32_t(d)), true};
    return true;
}

bool Host::Impl::to_picture(const std::vector<Monitor>& mons, const View& v, int32_t x, int32_t y, int32_t& px,
                            int32_t& py) {
    if (!v.combined) {
        px = x - v.x;
        py = y - v.y;
        return true;
    }
    for (const Monitor& m : mons) {
        if (x >= m.x && int64_t(x) < int64_t(m.x) + m.width && y >= m.y && int64_t(y) < int64_t(m.y) + m.height) {
            px = int32_t(std::trunc(((x - m.x) * m.scale + m.x - v.x) / v.divisor));
            py = int32_t(std::trunc(((y - m.y) * m.scale + m.y - v.y) / v.divisor));
            return true;
        }
    }
    return false;
}

void Host::Impl::to_desktop(const std::vector<Monitor>& mons, const View& v, int32_t px, int32_t py, int32_t& dx,
                            int32_t& dy) {
    if (!v.combined) {
        dx = v.x + std::clamp(px, 0, std::max(0, v.width - 1));
        dy = v.y + std::clamp(py, 0, std::max(0, v.height - 1));
        return;
    }
    const int64_t x = int64_t(px) * v.divisor + v.x, y = int64_t(py) * v.divisor + v.y;
    const Monitor* best = nullptr;
    double best_d = 0;
    for (const Monitor& m : mons) {
        const int64_t right = m.x + std::lround(m.width * m.scale) - 1;
        const int64_t bottom = m.y + std::lround(m.height * m.scale) - 1;
        const double ax = double(std::max<int64_t>({m.x - x, 0, x - right}));
        const double ay = double(std::max<int64_t>({m.y - y, 0, y - bottom}));
        const double d = ax * ax + ay * ay;
        if (!best || d < best_d) best = &m, best_d = d;
    }
    if (!best) {
        dx = int32_t(x), dy = int32_t(y);
        return;
    }
    const double fx = std::trunc(double(x - best->x) / best->scale), fy = std::trunc(double(y - best->y) / best->scale);
    dx = best->x + int32_t(std::clamp(fx, 0.0, double(std::max(0, best->width - 1))));
    dy = best->y + int32_t(std::clamp(fy, 0.0, double(std::max(0, best->height - 1))));
}

void Host::Impl::compose_all(Image& out) {
    View v;
    if (!view(kAllMonitors, v)) return;
    const int32_t W = (v.width + v.divisor - 1) / v.divisor, H = (v.height + v.divisor - 1) / v.divisor;
    if (out.width == W && out.height == H) std::fill(out.pixels.begin(), out.pixels.end(), 0xFF000000u);
    else out.reset(W, H);
    for (size_t i = 0; i < monitors.size(); ++i) {
        const Monitor& mon = monitors[i];
        const Image& S = frames[int32_t(i)].picture;
        const int32_t w = std::min(S.width, mon.width), h = std::min(S.height, mon.height);
        if (w < 1 || h < 1) continue;
        const int32_t ox = mon.x - v.x, oy = mon.y - v.y, d = v.divisor;
        const double s = mon.scale;
        if (d == 1 && s == 1.0) {
            const int32_t n = std::min(W - ox, w);
            for (int32_t row = 0; row < h && oy + row < H; ++row)
                std::copy_n(&S.pixels[size_t(row) * size_t(S.width)], std::max(0, n),
                            &out.pixels[size_t(oy + row) * size_t(W) + size_t(ox)]);
            continue;
        }
        const int32_t y_from = std::max(0, oy / d), y_to = std::min(int32_t(std::ceil((h * s + oy) / d)), H);
        const int32_t x_from = std::max(0, ox / d), x_to = std::min(int32_t(std::ceil((w * s + ox) / d)), W);
        for (int32_t Y = y_from; Y < y_to; ++Y) {
            const double T = double(Y) * d - oy;
            const int32_t r0 = std::clamp(int32_t(std::trunc(T / s)), 0, h - 1);
            const int32_t r1 = std::clamp(int32_t(std::ceil((T + d) / s)), r0 + 1, h);
            for (int32_t X = x_from; X < x_to; ++X) {
                const double L = double(X) * d - ox;
                const int32_t c0 = std::clamp(int32_t(std::trunc(L / s)), 0, w - 1);
                const int32_t c1 = std::clamp(int32_t(std::ceil((L + d) / s)), c0 + 1, w);
                uint64_t r = 0, g = 0, b = 0;
                for (int32_t sy = r0; sy < r1; ++sy)
                    for (int32_t sx = c0; sx < c1; ++sx) {
                        const uint32_t p = S.pixels[size_t(sy) * size_t(S.width) + size_t(sx)];
                        r += (p >> 16) & 255, g += (p >> 8) & 255, b += p & 255;
                    }
                const uint64_t n = uint64_t(r1 - r0) * uint64_t(c1 - c0);
                out.pixels[size_t(Y) * size_t(W) + size_t(X)] =
                    0xFF000000u | uint32_t(r / n) << 16 | uint32_t(g / n) << 8 | uint32_t(b / n);
            }
        }
    }
}

void Host::Impl::publish_frame(int32_t m, bool force) {
    Slot& slot = frames[m];
    if (force || !slot.frame) {
        auto f = std::make_shared<Frame>();
        f->picture = slot.picture;
        f->monitor = m;
        slot.frame = std::move(f);
    }
    for (const auto& g : guests) {
        if (!g->admitted || g->link || g->monitor != m) continue;
        g->lock.lock();
        if (g->frame != slot.frame) {
            g->frame = slot.frame;
            g->taken = false;
            g->wake.notify_all();
        }
        g->lock.unlock();
    }
}

void Host::Impl::reread_monitors() {
    monitors = desktop->monitors();
    frames.clear();
    View v;
    const bool all_ok = monitors.size() >= 2 && view(kAllMonitors, v);
    for (const auto& g : guests) {
        if (!g->admitted || g->link) continue;
        const bool listed = g->monitor >= 0 && size_t(g->monitor) < monitors.size();
        if (!listed && !(g->monitor == kAllMonitors && all_ok)) g->monitor = 0;
        send_monitors(*g);
    }
}

// After a failed capture; true when the desktop was dropped.
bool Host::Impl::capture_failed(const std::string& error, bool& end_turn) {
    const uint64_t t = now();
    if (first_failure == 0) first_failure = t;
    if (t - first_failure > 1000000) {
        first_failure = 0;
        close_desktop();
        send_all(text_message('e', error));
        next_open = t + 300000;
        end_turn = true;
        return true;
    }
    hal::sleep_ms(15);
    return false;
}

bool Host::Impl::capture_one(int32_t m, int32_t wait_ms, bool& end_turn) {
    std::string error;
    const CaptureResult r = desktop->capture(m, frames[m].picture, wait_ms, error);
    if (r == CaptureResult::monitors_changed) {
        reread_monitors();
        end_turn = true;
        return false;
    }
    if (r == CaptureResult::failed) {
        capture_failed(error, end_turn);
        return false;
    }
    first_failure = 0;
    publish_frame(m, r == CaptureResult::picture);
    return true;
}

void Host::Impl::capture_all(bool& end_turn) {
    bool changed = false, complete = true;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const int32_t m = int32_t(i);
        const int32_t wait = frames[m].picture.width != 0 ? 1 : 30;
        std::string error;
        const CaptureResult r = desktop->capture(m, frames[m].picture, wait, error);
        if (r == CaptureResult::monitors_changed) {
            reread_monitors();
            end_turn = true;
            return;
        }
        if (r == CaptureResult::failed) {
            if (capture_failed(error, end_turn)) return;
            complete = false;
        } else {
            first_failure = 0;
            if (r == CaptureResult::picture) {
                changed = true;
                publish_frame(m, true);
            }
        }
        if (frames[m].picture.width == 0) complete = false;
    }
    if (!complete) return;
    Slot& all = frames[kAllMonitors];
    if (changed || !all.frame) compose_all(all.picture);
    publish_frame(kAllMonitors, changed);
}

void Host::Impl::screen_turn(bool any_admitted) {
    if (!any_admitted) {
        if (desktop) close_desktop();
        guests_lock.lock();
        screen_text.clear();
        guests_lock.unlock();
        hal::sleep_ms(guests.empty() ? 40 : 4);
        return;
    }
    if (!desktop) {
        blocked = false;
        shut_out = false;
        const uint64_t t = now();
        if (t >= next_open) {
            next_open = t + 2000000;
            if (open_desktop()) {
                for (const auto& g : guests) {
                    if (!g->admitted || g->link) continue;
                    g->monitor = 0;
                    send_monitors(*g);
                    if (cursor_known) send_pointer(*g);
                    g->send_text('e', "");
                }
            } else {
                send_all(text_message('e', desktop_error));
            }
        }
        hal::sleep_ms(10);
        return;
    }

    control_turn();
    if (!desktop) return;
    const uint64_t t = now();
    if (t - last_keep_awake > 20000000) {
        last_keep_awake = t;
        desktop->keep_awake();
    }
    if (desktop->cursor_shape(cursor)) {
        cursor_known = true;
        for (const auto& g : guests)
            if (g->admitted && !g->link) send_pointer(*g);
    }
    int32_t x = 0, y = 0;
    if (desktop->cursor_position(x, y) && (x != pointer_x || y != pointer_y)) {
        pointer_x = x, pointer_y = y;
        for (const auto& g : guests) {
            View v;
            int32_t px = 0, py = 0;
            if (!g->admitted || g->link || !view(g->monitor, v) || !to_picture(monitors, v, x, y, px, py)) continue;
            ByteWriter w;
            w.put_u32(uint32_t(px));
            w.put_u32(uint32_t(py));
            g->session->send_unreliable(kPointerChannel, w.bytes());
        }
    }
    poll_clipboard();

    waker_lock.lock();
    const bool has_waker = bool(waker);
    waker_lock.unlock();

    std::vector<int32_t> wanted;
    for (const auto& g : guests) {
        if (g->link) continue;
        g->lock.lock();
        if (g->admitted && (g->waiting || g->taken) &&
            std::find(wanted.begin(), wanted.end(), g->monitor) == wanted.end())
            wanted.push_back(g->monitor);
        g->lock.unlock();
    }
    if (wanted.empty()) {
        hal::sleep_ms(1);
        return;
    }
    bool end_turn = false;
    for (int32_t m : wanted) {
        if (!desktop || end_turn) break;
        if (m == kAllMonitors) {
            View v;
            if (view(kAllMonitors, v)) capture_all(end_turn);
            else hal::sleep_ms(1);
            continue;
        }
        if (m < 0 || size_t(m) >= monitors.size()) continue;
        // A file going out is pumped each turn: short turns keep its lane full.
        const int32_t wait = wanted.size() > 1 || files_moving ? 1 : (has_waker ? 12 : 4);
        capture_one(m, wait, end_turn);
    }
}

void Host::Impl::run_frames(const GuestPtr& g) {
    ScreenEncoder encoder(0);
    int32_t applied = 0;
    int32_t last_monitor = -1;
    std::shared_ptr<const Frame> last;
    uint64_t last_encode = 0;
    bool settled = false;
    uint64_t period = monotonic_us(), pictures = 0, sharpenings = 0, encode_us = 0, bytes = 0, waited_us = 0,
             holds = 0;
    const auto running = [&] { return !stop && !g->stop && !g->session->ended(); };
    while (running()) {
        const int32_t q = g->quality;
        if (q != applied) {
            applied = q;
            if (q == 1) encoder.set_quality_range(12, 22);
            else if (q == 2) encoder.set_quality_range(30, 44);
            else encoder.set_quality_range(12, 44);
        }
        const double rate = g->session->rate();
        const double rtt = g->session->stats().rtt;
        const uint32_t ahead = g->sent - g->acked;
        const uint32_t allowed = frames_allowed(rtt);
        uint32_t most = most_allowed;
        while (allowed > most && !most_allowed.compare_exchange_weak(most, allowed)) {
        }
        uint64_t t = monotonic_us();
        if (stats_on() && t - period > 4999999) {
            const double secs = double(t - period) / 1e6;
            std::fprintf(stderr,
                         "vistarune %s: %.1f pictures/s (%u sharpening), encode %.1f ms each, %.0f KB each, waiting "
                         "for a new screen %.0f%% of the time, held back by the link %.0f times/s (queued %zu B, "
                         "ahead %u of %u), link %.2f Mbit/s, rtt %.0f ms\n",
                         g->name.c_str(), double(pictures) / secs, unsigned(sharpenings),
                         pictures ? double(encode_us) / 1000.0 / double(pictures) : 0.0,
                         pictures ? double(bytes) / 1024.0 / double(pictures) : 0.0,
                         double(waited_us) / 10000.0 / secs, double(holds) / secs,
                         size_t(g->session->backlog(lane::frames)), ahead, allowed, rate * 8 / 1e6, rtt);
            period = t;
            pictures = sharpenings = encode_us = bytes = waited_us = holds = 0;
        }
        if (double(g->session->backlog(lane::frames)) > std::max(rate * 0.012, 3000.0) || ahead > allowed) {
            ++holds;
            hal::sleep_ms(1);
            continue;
        }

        const uint64_t wait_start = monotonic_us();
        g->lock.lock();
        g->waiting = true;
        for (;;) {
            t = monotonic_us();
            if (g->stop || t >= last_encode + 16000) break;
            g->wake.wait_for(g->lock, int((last_encode + 16999 - t) / 1000));
        }
        while (g->frame == last && !g->stop) {
            if (!g->wake.wait_for(g->lock, settled ? 100 : 4)) break;
        }
        std::shared_ptr<const Frame> frame = g->frame;
        g->waiting = false;
        g->taken = true;
        g->lock.unlock();
        waited_us += monotonic_us() - wait_start;

        if (!frame || (frame == last && settled)) continue;
        if (frame->monitor != last_monitor) {
            encoder.reset();
            last_monitor = frame->monitor;
        }
        const bool fresh = frame != last;
        t = monotonic_us();
        double interval = 1.0 / 30;
        if (last_encode != 0) interval = std::clamp(double(t - last_encode) / 1e6, 1.0 / 60, 1.0 / 30);
        const uint64_t budget = frame_budget(rate, interval, fresh);
        EncodeStats es;
        std::vector<uint8_t> out = encoder.encode(frame->picture, budget, &es);
        last = frame;
        settled = es.settled;
        last_encode = t;
        if (out.empty()) continue;
        encode_us += monotonic_us() - t;
        bytes += out.size();
        ++pictures;
        if (!fresh) ++sharpenings;
        const uint32_t n = ++g->sent;
        ByteWriter w;
        w.put_u32(n);
        w.put_u8(uint8_t(frame->monitor));
        w.put_u8(settled ? 1 : 0);
        w.put_raw(out);
        g->session->send(lane::frames, w.bytes());
    }
}

}  // namespace ovex::vistarune
