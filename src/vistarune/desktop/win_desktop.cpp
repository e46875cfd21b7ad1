// The machine's own desktop: capture by duplication with a GDI fallback,
// the cursor, input records, the clipboard and loopback sound, over the
// system calls of hal/native_desktop.h.
#include <chrono>
#include <map>
#include <thread>

#include "hal/native_desktop.h"
#include "hal/pane_window.h"
#include "hal/text.h"
#include "ui/images/decoded_image.h"
#include "vistarune/desktop/cursor_tracker.h"
#include "vistarune/desktop/desktop.h"
#include "vistarune/desktop/desktop_rules.h"
#include "vistarune/desktop/input.h"
#include "vistarune/desktop/mem_desktop.h"
#include "vistarune/desktop/screen_capture.h"
#include "vistarune/desktop/sound_pump.h"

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

class HalDuplication final : public DuplicationSource {
public:
    explicit HalDuplication(std::unique_ptr<desk::Duplication> d) : d_(std::move(d)) {}
    Acquire acquire(uint32_t timeout_ms, bool& pointer_only) override { return d_->acquire(timeout_ms, pointer_only); }
    void release_resource() override { d_->release_resource(); }
    bool frame_rects(std::vector<Rect>& out) override { return d_->frame_rects(out); }
    bool copy_rects(const std::vector<Rect>& rects) override { return d_->copy_rects(rects); }
    bool copy_all() override { return d_->copy_all(); }
    bool map(const uint8_t*& data, uint32_t& pitch) override { return d_->map(data, pitch); }
    void unmap() override { d_->unmap(); }
    uint32_t width() const override { return d_->width(); }
    uint32_t height() const override { return d_->height(); }
    uint32_t rotation() const override { return d_->rotation(); }

private:
    std::unique_ptr<desk::Duplication> d_;
};

class WinCapture final : public CaptureSystem {
public:
    explicit WinCapture(WinDesktop& d) : d_(d) {}
    bool enter_input_desktop(std::string& error) override;
    std::vector<desk::MonitorEntry> enumerate_monitors() override { return desk::enumerate_monitors(); }
    std::unique_ptr<DuplicationSource> open_duplication(const std::u16string& device, int32_t w, int32_t h,
                                                        std::string& error) override {
        auto d = desk::Duplication::open(device, w, h, error);
        if (!d) return nullptr;
        return std::make_unique<HalDuplication>(std::move(d));
    }
    bool gdi_grab(int32_t left, int32_t top, int32_t w, int32_t h, std::string& error) override {
        return gdi_.grab(left, top, w, h, error);
    }
    const uint32_t* gdi_pixels() override { return gdi_.pixels(); }
    void gdi_release() override { gdi_.release(); }
    double now_ms() override { return vistarune::now_ms(); }
    void sleep_ms(double ms) override { vistarune::sleep_ms(ms); }

private:
    WinDesktop& d_;
    desk::GdiGrabber gdi_;
};

class WinSound final : public SoundSystem {
public:
    bool open(std::string& error) override { return loop_.open(error); }
    void release() override { loop_.release(); }
    bool running() override { return loop_.running(); }
    Packet next(const int16_t*& samples, uint32_t& frames, bool& silent) override {
        return loop_.next(samples, frames, silent);
    }
    void done(uint32_t frames) override { loop_.done(frames); }
    void wait(uint32_t ms) override { loop_.wait(ms); }
    double now_ms() override { return vistarune::now_ms(); }
    void sleep_ms(double ms) override { vistarune::sleep_ms(ms); }

private:
    desk::SoundLoopback loop_;
};

class WinCursor final : public CursorSystem {
public:
    bool info(bool& visible, std::uintptr_t& handle) override { return desk::cursor_info(visible, handle); }
    bool bitmaps(std::uintptr_t handle, desk::CursorBitmaps& out) override { return desk::cursor_bitmaps(handle, out); }
    double now_ms() override { return vistarune::now_ms(); }
};

class WinDesktop final : public Desktop {
public:
    WinDesktop()
        : capture_sys_(*this),
          capture_(capture_sys_),
          cursor_(cursor_sys_),
          input_sys_(*this),
          input_(input_sys_),
          sound_(sound_sys_) {}
    ~WinDesktop() override {
        if (input_.blocked()) desk::block_input(false);
        input_.release_all();
        drop_capture();
    }

    bool enter(std::string& error) { return attach_.enter(error, &WinDesktop::before_move, this); }
    void forget_desktop() { attach_.forget(); }

    std::vector<Monitor> monitors() override {
        std::string ignored;
        enter(ignored);
        const auto& stored = capture_.list();
        std::vector<desk::DisplayPath> paths;
        std::map<std::u16string, std::string> names;
        if (desk::display_paths(paths)) names = monitor_names(paths);
        std::vector<Monitor> out;
        out.reserve(stored.size());
        for (const auto& e : stored) {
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
        return capture_.capture(monitor, image, wait_ms, error);
    }

    bool cursor_shape(CursorShape& shape) override {
        std::string ignored;
        if (!enter(ignored)) return false;
        return cursor_.shape(shape);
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

    // Pictures travel as PNG; a read counts the clipboard as seen whether
    // or not it held one, so the host does not ask again until it changes.
    bool clipboard_image(std::vector<uint8_t>& png) override {
        std::string ignored;
        enter(ignored);
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
        bool ok = false;
        if (hal::panewin::take_clipboard_picture(pixels, width, height)) {
            std::vector<uint8_t> encoded = userland::velth::encode_png(pixels.data(), width, height);
            ok = !encoded.empty();
            if (ok) png = std::move(encoded);
        }
        clip_seen_ = desk::clipboard_sequence();
        return ok;
    }

    void set_clipboard_image(const std::vector<uint8_t>& bytes) override {
        std::string ignored;
        enter(ignored);
        const userland::velth::DecodedImage picture = userland::velth::decode_image(bytes);
        if (!picture.ok || picture.width == 0 || picture.height == 0 || picture.pixels.empty()) return;
        if (hal::panewin::put_clipboard_picture(picture.pixels.data(), static_cast<int>(picture.width),
                                                static_cast<int>(picture.height)))
            clip_seen_ = desk::clipboard_sequence();
    }

    int32_t capture_sound(int16_t* frames, uint64_t most, int32_t wait_ms, std::string& error) override {
        return sound_.capture(frames, most, wait_ms, error);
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
    static void before_move(void* self) { static_cast<WinDesktop*>(self)->drop_capture(); }

    void drop_capture() { capture_.drop(); }

    friend class WinInput;
    friend class WinCapture;

    desk::InputDesktop attach_;
    WinCapture capture_sys_;
    ScreenCapture capture_;

    WinCursor cursor_sys_;
    CursorTracker cursor_;

    WinInput input_sys_;
    InputEngine input_;

    uint32_t clip_seen_ = 0;

    WinSound sound_sys_;
    SoundPump sound_;
};

bool WinCapture::enter_input_desktop(std::string& error) { return d_.enter(error); }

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
