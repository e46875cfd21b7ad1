// The machine's own desktop: capture by duplication with a GDI fallback,
// the cursor, input records, the clipboard and loopback sound, over the
// system calls of hal/native_desktop.h.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "hal/native_desktop.h"
#include "hal/text.h"
#include "vistarune/desktop/desktop.h"
#include "vistarune/desktop/desktop_rules.h"
#include "vistarune/desktop/input.h"
#include "vistarune/desktop/mem_desktop.h"

namespace ovex::vistarune {

namespace desk = hal::desk;

namespace {

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void sleep_ms(double ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000)));
}

class WinDesktop;

class WinInput final : public InputSystem {
public:
    explicit WinInput(WinDesktop& d) : d_(d) {}
    bool enter_input_desktop() override;
    void send(const InputEvent* events, uint32_t count) override;
    uint16_t key_scan(char16_t ch) override { return desk::vk_key_scan(ch, desk::foreground_layout()); }
    uint32_t vk_to_scan(uint16_t vk) override { return desk::map_vk_to_scan_ex(vk, desk::foreground_layout()); }
    std::u16string to_unicode(uint16_t vk, uint16_t scan, bool shift) override {
        return desk::to_unicode(vk, scan, shift, desk::foreground_layout());
    }
    bool buttons_swapped() override { return desk::buttons_swapped(); }
    VirtualScreen virtual_screen() override {
        VirtualScreen vs;
        desk::virtual_screen(vs.left, vs.top, vs.width, vs.height);
        return vs;
    }
    bool block(bool on) override { return desk::block_input(on); }
    double now_ms() override { return vistarune::now_ms(); }

private:
    WinDesktop& d_;
};

class WinDesktop final : public Desktop {
public:
    WinDesktop() : input_sys_(*this), input_(input_sys_) {}
    ~WinDesktop() override {
        if (input_.blocked()) desk::block_input(false);
        input_.release_all();
        drop_capture();
        sound_.release();
    }

    bool enter(std::string& error) { return attach_.enter(error, &WinDesktop::before_move, this); }
    void forget_desktop() { attach_.forget(); }

    std::vector<Monitor> monitors() override {
        std::string ignored;
        enter(ignored);
        stored_ = desk::enumerate_monitors();
        drop_capture();
        std::vector<desk::DisplayPath> paths;
        std::map<std::u16string, std::string> names;
        if (desk::display_paths(paths)) names = monitor_names(paths);
        std::vector<Monitor> out;
        out.reserve(stored_.size());
        for (const auto& e : stored_) {
            Monitor m;
            const auto it = names.find(e.device);
            m.name = it != names.end() && !it->second.empty() ? it->second : hal::utf16_to_utf8(e.device);
            m.x = e.left;
            m.y = e.top;
            m.width = e.right - e.left;
            m.height = e.bottom - e.top;
            m.primary = e.primary;
            m.scale = 1.0;
            out.push_back(std::move(m));
        }
        return out;
    }

    CaptureResult capture(int32_t monitor, Image& image, int32_t wait_ms, std::string& error) override {
        const double start = now_ms();
        const double deadline = start + std::max(wait_ms, 0);
        if (!enter(error)) {
            sleep_ms(std::clamp(wait_ms, 1, 100));
            return CaptureResult::failed;
        }
        if (recheck_ms_ == 0 || start - recheck_ms_ > 250) {
            recheck_ms_ = start;
            if (desk::enumerate_monitors() != stored_) {
                recheck_ms_ = 0;  // every call re-checks until monitors() lists afresh
                return CaptureResult::monitors_changed;
            }
        }
        if (monitor < 0 || static_cast<size_t>(monitor) >= stored_.size()) {
            error = "there is no monitor " + std::to_string(monitor);
            return CaptureResult::failed;
        }
        const desk::MonitorEntry& mon = stored_[static_cast<size_t>(monitor)];
        for (auto it = dups_.begin(); it != dups_.end();) {
            if (it->first != mon.device && start - it->second.last_used > 5000) it = dups_.erase(it);
            else ++it;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            Dup* dup = get_duplication(mon);
            if (dup == nullptr) return gdi_capture(mon, image, deadline, error);
            dup->last_used = start;
            bool lost = false;
            const CaptureResult r = dxgi_capture(*dup, mon, image, deadline, lost, error);
            if (!lost) return r;
            dups_.erase(mon.device);
            if (!enter(error)) return CaptureResult::failed;
            if (desk::enumerate_monitors() != stored_) {
                recheck_ms_ = 0;
                return CaptureResult::monitors_changed;
            }
        }
        return gdi_capture(mon, image, deadline, error);
    }

    bool cursor_shape(CursorShape& shape) override {
        std::string ignored;
        if (!enter(ignored)) return false;
        bool visible = false;
        std::uintptr_t handle = 0;
        if (!desk::cursor_info(visible, handle)) return false;
        const double t = now_ms();
        if (cursor_reported_ && visible == last_cursor_.visible) {
            if (!visible) return false;
            if (handle == cursor_handle_ && t - cursor_read_ms_ < 500) return false;
        }
        CursorShape fresh;
        fresh.visible = visible;
        if (visible) {
            desk::CursorBitmaps bm;
            if (!desk::cursor_bitmaps(handle, bm) || !cursor_from_bitmaps(bm, fresh)) return false;
        }
        cursor_handle_ = handle;
        cursor_read_ms_ = t;
        if (cursor_reported_ && fresh == last_cursor_) return false;
        last_cursor_ = fresh;
        cursor_reported_ = true;
        shape = std::move(fresh);
        return true;
    }

    bool cursor_position(int32_t& x, int32_t& y) override {
        std::string ignored;
        if (!enter(ignored)) return false;
        return desk::cursor_pos(x, y);
    }

    void move_pointer(int32_t x, int32_t y) override { input_.move_pointer(x, y); }
    void button(int32_t b, bool down) override { input_.button(b, down); }
    void wheel(double dx, double dy) override { input_.wheel(dx, dy); }
    bool key(const std::string& name, bool down) override { return input_.key(name, down); }
    bool key_text(const std::string& name, bool shift, std::string& text) override {
        return input_.key_text(name, shift, text);
    }
    void type_text(const std::string& text) override { input_.type_text(text); }
    void release_all() override { input_.release_all(); }

    bool clipboard_changed() override { return desk::clipboard_sequence() != clip_seen_; }

    bool clipboard_text(std::string& text) override {
        std::string ignored;
        enter(ignored);
        const uint32_t seq = desk::clipboard_sequence();
        std::u16string raw;
        switch (desk::read_clipboard_text(raw)) {
            case desk::ClipRead::no_text: clip_seen_ = seq; return false;
            case desk::ClipRead::busy: return false;
            case desk::ClipRead::no_data: clip_seen_ = desk::clipboard_sequence(); return false;
            case desk::ClipRead::ok: break;
        }
        text = clipboard_text_from_system(raw);
        clip_seen_ = desk::clipboard_sequence();
        return true;
    }

    void set_clipboard_text(const std::string& text) override {
        std::string ignored;
        enter(ignored);
        // Our own write must not come back to the host as a change.
        if (desk::write_clipboard_text(clipboard_text_to_system(text))) clip_seen_ = desk::clipboard_sequence();
    }

    // Pictures on the clipboard wait for the display's picture helpers;
    // until then the clipboard offers none and a picture is not written.
    bool clipboard_image(std::vector<uint8_t>&) override {
        std::string ignored;
        enter(ignored);
        clip_seen_ = desk::clipboard_sequence();
        return false;
    }
    void set_clipboard_image(const std::vector<uint8_t>&) override {}

    int32_t capture_sound(int16_t* frames, uint64_t most, int32_t wait_ms, std::string& error) override {
        const double deadline = now_ms() + std::max(wait_ms, 0);
        most = std::min<uint64_t>(most, INT32_MAX);
        uint64_t got = 0;
        for (;;) {
            const double t = now_ms();
            if (t - sound_check_ms_ > 1000) {
                sound_check_ms_ = t;
                if (!sound_.open(sound_error_)) drop_sound();
            }
            if (!sound_.running()) {
                sleep_ms(deadline - now_ms());
                error = sound_error_;
                return -1;
            }
            const uint64_t ready = (sound_buf_.size() - sound_read_) / 2;
            const uint64_t take = std::min(ready, most - got);
            std::copy_n(sound_buf_.begin() + static_cast<ptrdiff_t>(sound_read_), take * 2, frames + got * 2);
            sound_read_ += take * 2;
            got += take;
            if (sound_read_ == sound_buf_.size()) {
                sound_buf_.clear();
                sound_read_ = 0;
            }
            if (got == most) return static_cast<int32_t>(got);
            const int16_t* samples = nullptr;
            uint32_t n = 0;
            bool silent = false;
            switch (sound_.next(samples, n, silent)) {
                case desk::SoundLoopback::Packet::got:
                    take_sound_packet(sound_buf_, samples, n, silent, quiet_run_);
                    sound_.done(n);
                    break;
                case desk::SoundLoopback::Packet::none: {
                    const double left = deadline - now_ms();
                    if (left <= 0) return static_cast<int32_t>(got);
                    sound_.wait(static_cast<uint32_t>(std::clamp(std::ceil(left), 1.0, 10.0)));
                    break;
                }
                case desk::SoundLoopback::Packet::failed:
                    drop_sound();
                    sound_check_ms_ = 0;  // re-open on the next turn
                    if (deadline - now_ms() <= 0) return static_cast<int32_t>(got);
                    sleep_ms(1);
                    break;
            }
        }
    }

    // Nothing here can end a wait early; the host's hook stays empty.
    std::function<void()> session_hook() override { return {}; }

    bool block_input(bool on) override { return input_.block_input(on); }
    bool input_block_lost() override { return input_.input_block_lost(); }
    void keep_awake() override { desk::keep_awake(); }

    bool lock() override {
        std::string ignored;
        enter(ignored);
        return desk::lock_workstation();
    }

    bool secure_attention() override { return desk::secure_attention(); }

private:
    struct Dup {
        std::unique_ptr<desk::Duplication> d;
        bool staging_filled = false;
        double last_used = 0;
        std::vector<Rect> rects;
    };

    static void before_move(void* self) { static_cast<WinDesktop*>(self)->drop_capture(); }

    void drop_capture() {
        dups_.clear();
        gdi_.release();
    }

    void drop_sound() {
        sound_.release();
        sound_buf_.clear();
        sound_read_ = 0;
    }

    Dup* get_duplication(const desk::MonitorEntry& mon) {
        const auto it = dups_.find(mon.device);
        if (it != dups_.end()) return &it->second;
        const double t = now_ms();
        if (t < next_open_ms_) return nullptr;
        std::string why;  // stays internal: GDI serves until the next try
        auto d = desk::Duplication::open(mon.device, mon.right - mon.left, mon.bottom - mon.top, why);
        if (!d) {
            next_open_ms_ = t + backoff_ms_;
            backoff_ms_ = std::min(2 * backoff_ms_, 30000.0);
            return nullptr;
        }
        backoff_ms_ = 250;
        next_open_ms_ = 0;
        Dup& slot = dups_[mon.device];
        slot = Dup{};
        slot.d = std::move(d);
        return &slot;
    }

    bool holds_last_picture(const desk::MonitorEntry& mon, const Image& image) const {
        const int32_t w = mon.right - mon.left, h = mon.bottom - mon.top;
        return image.width == w && image.height == h &&
               image.pixels.size() == static_cast<size_t>(w) * static_cast<size_t>(h) &&
               image.pixels.data() == last_storage_ && last_device_ == mon.device;
    }

    static void fit(const desk::MonitorEntry& mon, Image& image) {
        const int32_t w = mon.right - mon.left, h = mon.bottom - mon.top;
        if (image.width != w || image.height != h || image.pixels.size() != static_cast<size_t>(w) * static_cast<size_t>(h))
            image.reset(w, h);
    }

    void record_last(const desk::MonitorEntry& mon, const Image& image) {
        last_storage_ = image.pixels.data();
        last_device_ = mon.device;
    }

    bool copy_staging(Dup& dup, Image& image, const std::vector<Rect>* rects) {
        const uint8_t* data = nullptr;
        uint32_t pitch = 0;
        if (!dup.d->map(data, pitch)) return false;
        copy_to_image(data, pitch, dup.d->width(), dup.d->height(), dup.d->rotation(), rects, image);
        dup.d->unmap();
        return true;
    }

    CaptureResult dxgi_capture(Dup& dup, const desk::MonitorEntry& mon, Image& image, double deadline, bool& lost,
                               std::string& error) {
        for (;;) {
            const double left = deadline - now_ms();
            const auto timeout = static_cast<uint32_t>(left > 0 ? std::ceil(left) : 0);
            bool pointer_only = false;
            const auto got = dup.d->acquire(timeout, pointer_only);
            if (got == desk::Duplication::Acquire::failed) {
                lost = true;
                return CaptureResult::failed;
            }
            if (got == desk::Duplication::Acquire::timeout) {
                if (holds_last_picture(mon, image)) return CaptureResult::unchanged;
                // A new duplication with no picture yet: GDI gives one now.
                if (!dup.staging_filled) return gdi_capture(mon, image, 0, error);
                fit(mon, image);
                if (!copy_staging(dup, image, nullptr)) {
                    lost = true;
                    error = "the screen picture was lost";
                    return CaptureResult::failed;
                }
                record_last(mon, image);
                return CaptureResult::picture;
            }
            if (pointer_only) {
                if (!dup.staging_filled) return gdi_capture(mon, image, 0, error);
                dup.d->release_resource();
                if (now_ms() < deadline) continue;
                if (holds_last_picture(mon, image)) return CaptureResult::unchanged;
                continue;
            }
            bool partial = false;
            dup.rects.clear();
            if (dup.staging_filled && dup.d->frame_rects(dup.rects) &&
                clamp_changed_rects(dup.rects, static_cast<int32_t>(dup.d->width()), static_cast<int32_t>(dup.d->height()))) {
                if (!dup.d->copy_rects(dup.rects)) {
                    lost = true;
                    error = "the screen picture was lost";
                    return CaptureResult::failed;
                }
                if (dup.rects.empty()) {
                    dup.d->release_resource();
                    if (now_ms() < deadline) continue;
                    if (holds_last_picture(mon, image)) return CaptureResult::unchanged;
                    continue;
                }
                partial = holds_last_picture(mon, image);
            } else {
                if (!dup.d->copy_all()) {
                    lost = true;
                    error = "the screen picture was lost";
                    return CaptureResult::failed;
                }
                dup.staging_filled = true;
            }
            fit(mon, image);
            if (!copy_staging(dup, image, partial ? &dup.rects : nullptr)) {
                lost = true;
                return CaptureResult::failed;
            }
            record_last(mon, image);
            return CaptureResult::picture;
        }
    }

    CaptureResult gdi_capture(const desk::MonitorEntry& mon, Image& image, double deadline, std::string& error) {
        const int32_t w = mon.right - mon.left, h = mon.bottom - mon.top;
        for (;;) {
            if (!gdi_.grab(mon.left, mon.top, w, h, error)) {
                error = "the screen cannot be read: " + error;
                sleep_ms(std::clamp(deadline - now_ms(), 1.0, 50.0));
                return CaptureResult::failed;
            }
            bool changed = !holds_last_picture(mon, image);
            fit(mon, image);
            const uint32_t* src = gdi_.pixels();
            uint32_t* dst = image.pixels.data();
            const auto row_len = static_cast<size_t>(w);
            for (int32_t y = 0; y < h; ++y) {
                const uint32_t* s = src + static_cast<size_t>(y) * row_len;
                uint32_t* d = dst + static_cast<size_t>(y) * row_len;
                size_t x = 0;
                while (x < row_len && (s[x] | 0xFF000000u) == d[x]) ++x;
                if (x == row_len) continue;
                for (; x < row_len; ++x) d[x] = s[x] | 0xFF000000u;
                changed = true;
            }
            if (changed) {
                record_last(mon, image);
                return CaptureResult::picture;
            }
            const double left = deadline - now_ms();
            if (left <= 0) return CaptureResult::unchanged;
            sleep_ms(std::clamp(left, 1.0, 10.0));
        }
    }

    friend class WinInput;

    desk::InputDesktop attach_;
    std::vector<desk::MonitorEntry> stored_;
    double recheck_ms_ = 0;
    std::map<std::u16string, Dup> dups_;
    double next_open_ms_ = 0;
    double backoff_ms_ = 250;
    const uint32_t* last_storage_ = nullptr;
    std::u16string last_device_;
    desk::GdiGrabber gdi_;

    CursorShape last_cursor_{true, 0, 0, 0, 0, {}};
    bool cursor_reported_ = false;
    std::uintptr_t cursor_handle_ = 0;
    double cursor_read_ms_ = 0;

    WinInput input_sys_;
    InputEngine input_;

    uint32_t clip_seen_ = 0;

    desk::SoundLoopback sound_;
    std::string sound_error_;
    double sound_check_ms_ = -1e9;
    std::vector<int16_t> sound_buf_;
    size_t sound_read_ = 0;
    uint32_t quiet_run_ = kQuietFrames;
};

bool WinInput::enter_input_desktop() {
    std::string ignored;
    return d_.enter(ignored);
}

void WinInput::send(const InputEvent* events, uint32_t count) {
    std::string ignored;
    if (!d_.enter(ignored)) return;
    if (desk::send_input(events, count) != 0) return;
    // Nothing went in: the input desktop may have switched under us.
    d_.forget_desktop();
    if (d_.enter(ignored)) desk::send_input(events, count);
}

}  // namespace

std::unique_ptr<Desktop> make_win_desktop(std::string& error, std::string* service_hint) {
    if (!desk::available()) {
        error = "this system has no desktop of its own to share";
        if (service_hint) service_hint->clear();
        return nullptr;
    }
    desk::make_dpi_aware();
    auto d = std::make_unique<WinDesktop>();
    bool ok = d->enter(error);
    if (!ok && desk::session_id() == 0)
        error = "this program runs in Windows' session 0, which has no screen: run it signed in at the screen, or install the service";
    if (ok && d->monitors().empty()) {
        error = "Windows lists no monitor";
        ok = false;
    }
    if (ok) return d;
    if (service_hint) *service_hint = desk::session_id() == 0 ? "not installed as a service" : "";
    return nullptr;
}

std::unique_ptr<Desktop> make_desktop(std::string& error, std::string* service_hint) {
    if (desk::available()) return make_win_desktop(error, service_hint);
    return std::make_unique<MemDesktop>();
}

}  // namespace ovex::vistarune
