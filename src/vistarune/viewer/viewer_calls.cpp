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
    if (impl_->files && impl_->session) impl_->files->request_listing(*impl_->session, folder);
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

Viewer::Transfers Viewer::transfers() {
    Transfers t;
    impl_->state_lock.lock();
    t.done = std::move(impl_->outcomes);
    impl_->outcomes.clear();
    if (impl_->files) {
        for (TransferOutcome& o : impl_->files->take_outcomes()) t.done.push_back(std::move(o));
        t.queued = impl_->files->queued();
        t.awaiting = impl_->files->awaiting();
        const uint64_t backlog = impl_->session ? impl_->session->backlog(kFileLane) : 0;
        const uint64_t handed = impl_->files->bytes_handed();
        t.moved = impl_->files->bytes_in() + (handed > backlog ? handed - backlog : 0);
        t.tells_end = impl_->files->tells_end();
        t.offering = impl_->files->offering();
        t.receiving = impl_->files->receiving();
    }
    impl_->state_lock.unlock();
    return t;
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
