#include "vistarune/desktop/mem_desktop.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace ovex::vistarune {

namespace {

constexpr const char* kSignInText =
    "Windows is showing its sign-in screen or asking for administrator rights, which only the installed service may see";

bool same_layout(const std::vector<Monitor>& a, const std::vector<Monitor>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width ||
            a[i].height != b[i].height || a[i].primary != b[i].primary)
            return false;
    }
    return true;
}

void sleep_ms(double ms) { std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000))); }

}  // namespace

// The machine's answers to the input logic; called with the lock held.
class MemDesktop::Input final : public InputSystem {
public:
    explicit Input(MemDesktop& d) : d_(d) {}
    bool enter_input_desktop() override { return !d_.sign_in_; }
    void send(const InputEvent* events, uint32_t count) override {
        if (d_.sign_in_) return;  // the thread cannot reach the screen's desktop
        Batch b{d_.now(), std::vector<InputEvent>(events, events + count)};
        for (const InputEvent& e : b.events) {
            if (e.kind != InputEvent::mouse || (e.flags & kMouseAbsolute) == 0) continue;
            const VirtualScreen vs = virtual_screen();
            d_.pointer_x_ = vs.left + static_cast<int32_t>(int64_t{e.dx} * vs.width / 65536);
            d_.pointer_y_ = vs.top + static_cast<int32_t>(int64_t{e.dy} * vs.height / 65536);
        }
        d_.batches_.push_back(std::move(b));
    }
    uint16_t key_scan(char16_t ch) override { return d_.layout_.key_scan(ch); }
    uint32_t vk_to_scan(uint16_t vk) override { return d_.layout_.vk_to_scan(vk); }
    std::u16string to_unicode(uint16_t vk, uint16_t, bool shift) override { return d_.layout_.to_unicode(vk, shift); }
    bool buttons_swapped() override { return d_.swapped_; }
    VirtualScreen virtual_screen() override {
        if (d_.plugged_.empty()) return {};
        int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
        for (const Monitor& m : d_.plugged_) {
            l = std::min(l, m.x);
            t = std::min(t, m.y);
            r = std::max(r, m.x + m.width);
            b = std::max(b, m.y + m.height);
        }
        return {l, t, r - l, b - t};
    }
    bool block(bool on) override {
        ++d_.calls_.block;
        if (!on) {
            d_.block_held_ = false;
            return true;
        }
        if (d_.block_held_) return false;  // refused while a block holds
        d_.block_held_ = true;
        return true;
    }
    double now_ms() override { return d_.now(); }

private:
    MemDesktop& d_;
};

MemDesktop::MemDesktop(std::vector<Monitor> monitors)
    : sig_(std::make_shared<Signal>()), start_(std::chrono::steady_clock::now()) {
    if (monitors.empty()) monitors.push_back({"Screen 1", 0, 0, 1280, 800, true, 1.0});
    input_sys_ = std::make_unique<Input>(*this);
    input_ = std::make_unique<InputEngine>(*input_sys_);
    plug_monitors(std::move(monitors));
    listed_ = plugged_;
}

MemDesktop::~MemDesktop() {
    std::lock_guard lock(sig_->m);
    if (input_->blocked()) input_sys_->block(false);
    input_->release_all();
}

double MemDesktop::now() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}

std::vector<Monitor> MemDesktop::monitors() {
    std::lock_guard lock(sig_->m);
    listed_ = plugged_;
    return listed_;
}

void MemDesktop::plug_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(sig_->m);
    std::vector<Screen> screens(monitors.size());
    for (size_t i = 0; i < monitors.size(); ++i) {
        monitors[i].scale = 1.0;
        screens[i].picture.reset(monitors[i].width, monitors[i].height);
        for (size_t j = 0; j < plugged_.size(); ++j) {
            if (plugged_[j].name == monitors[i].name && plugged_[j].width == monitors[i].width &&
                plugged_[j].height == monitors[i].height)
                screens[i] = std::move(screens_[j]);
        }
    }
    plugged_ = std::move(monitors);
    screens_ = std::move(screens);
    sig_->cv.notify_all();
}

void MemDesktop::add_damage(Screen& s, Rect r) {
    if (s.damage_all) return;
    s.damage.push_back(r);
    // Past the limit a whole copy is cheaper than tracking every piece.
    if (s.damage.size() > kMaxChangedRects) {
        s.damage.clear();
        s.damage_all = true;
    }
}

Image MemDesktop::screen(int32_t monitor) {
    std::lock_guard lock(sig_->m);
    if (monitor < 0 || static_cast<size_t>(monitor) >= screens_.size()) return {};
    return screens_[static_cast<size_t>(monitor)].picture;
}

void MemDesktop::paint(int32_t monitor, Rect area, uint32_t colour) {
    std::lock_guard lock(sig_->m);
    if (monitor < 0 || static_cast<size_t>(monitor) >= screens_.size()) return;
    Screen& s = screens_[static_cast<size_t>(monitor)];
    std::vector<Rect> one{area};
    clamp_changed_rects(one, s.picture.width, s.picture.height);
    if (one.empty()) return;
    const Rect r = one[0];
    for (int32_t y = r.top; y < r.bottom; ++y)
        std::fill_n(s.picture.pixels.begin() + static_cast<ptrdiff_t>(y) * s.picture.width + r.left, r.right - r.left,
                    colour);
    add_damage(s, r);
    sig_->cv.notify_all();
}

void MemDesktop::draw(int32_t monitor, const Image& picture, int32_t x, int32_t y) {
    std::lock_guard lock(sig_->m);
    if (monitor < 0 || static_cast<size_t>(monitor) >= screens_.size()) return;
    Screen& s = screens_[static_cast<size_t>(monitor)];
    std::vector<Rect> one{{x, y, x + picture.width, y + picture.height}};
    clamp_changed_rects(one, s.picture.width, s.picture.height);
    if (one.empty()) return;
    const Rect r = one[0];
    for (int32_t row = r.top; row < r.bottom; ++row)
        for (int32_t col = r.left; col < r.right; ++col)
            s.picture.pixels[static_cast<size_t>(row) * static_cast<size_t>(s.picture.width) + static_cast<size_t>(col)] =
                picture.pixels[static_cast<size_t>(row - y) * static_cast<size_t>(picture.width) +
                               static_cast<size_t>(col - x)];
    add_damage(s, r);
    sig_->cv.notify_all();
}

void MemDesktop::set_scene(int32_t monitor, Scene scene, double period_ms) {
    std::lock_guard lock(sig_->m);
    if (monitor < 0 || static_cast<size_t>(monitor) >= screens_.size()) return;
    Screen& s = screens_[static_cast<size_t>(monitor)];
    s.scene = std::move(scene);
    s.period_ms = std::max(period_ms, 1.0);
    s.next_tick = now();
    s.frame = 0;
}

void MemDesktop::run_scenes(double now_ms) {
    for (Screen& s : screens_) {
        if (!s.scene || now_ms < s.next_tick) continue;
        std::vector<Rect> damage;
        s.scene(s.picture, s.frame++, damage);
        clamp_changed_rects(damage, s.picture.width, s.picture.height);
        for (const Rect& r : damage) add_damage(s, r);
        // A slow reader skips frames rather than replaying them all.
        s.next_tick = std::max(s.next_tick + s.period_ms, now_ms);
    }
}

void MemDesktop::fail_capture(std::string text, double for_ms) {
    std::lock_guard lock(sig_->m);
    fail_text_ = std::move(text);
    fail_until_ = now() + for_ms;
}

void MemDesktop::set_sign_in_screen(bool shown) {
    std::lock_guard lock(sig_->m);
    sign_in_ = shown;
}

bool MemDesktop::holds_last(int32_t monitor, const Image& image) const {
    const Monitor& m = plugged_[static_cast<size_t>(monitor)];
    return image.width == m.width && image.height == m.height &&
           image.pixels.size() == static_cast<size_t>(m.width) * static_cast<size_t>(m.height) &&
           image.pixels.data() == last_storage_ && last_monitor_ == m.name;
}

CaptureResult MemDesktop::capture(int32_t monitor, Image& image, int32_t wait_ms, std::string& error) {
    std::unique_lock lock(sig_->m);
    const double deadline = now() + std::max(wait_ms, 0);
    if (sign_in_) {
        lock.unlock();
        sleep_ms(std::clamp(wait_ms, 1, 100));
        error = kSignInText;
        return CaptureResult::failed;
    }
    if (now() < fail_until_) {
        const std::string text = fail_text_;
        lock.unlock();
        sleep_ms(std::clamp(wait_ms, 1, 50));
        error = text;
        return CaptureResult::failed;
    }
    if (!same_layout(plugged_, listed_)) return CaptureResult::monitors_changed;
    if (monitor < 0 || static_cast<size_t>(monitor) >= plugged_.size()) {
        error = "there is no monitor " + std::to_string(monitor);
        return CaptureResult::failed;
    }
    const auto index = static_cast<size_t>(monitor);
    for (;;) {
        // Looked up afresh on every turn: a plug while waiting replaces them.
        const Monitor& m = plugged_[index];
        Screen& s = screens_[index];
        auto copy = [&](const Rect& r) {
            for (int32_t y = r.top; y < r.bottom; ++y) {
                const size_t at = static_cast<size_t>(y) * static_cast<size_t>(m.width) + static_cast<size_t>(r.left);
                for (size_t i = at; i < at + static_cast<size_t>(r.right - r.left); ++i)
                    image.pixels[i] = s.picture.pixels[i] | 0xFF000000u;
            }
        };
        const double t = now();
        run_scenes(t);
        if (!holds_last(monitor, image) || s.damage_all) {
            if (image.width != m.width || image.height != m.height ||
                image.pixels.size() != static_cast<size_t>(m.width) * static_cast<size_t>(m.height))
                image.reset(m.width, m.height);
            copy({0, 0, m.width, m.height});
        } else if (!s.damage.empty()) {
            for (const Rect& r : s.damage) copy(r);
        } else if (sig_->woken) {
            sig_->woken = false;
            return CaptureResult::unchanged;
        } else if (t >= deadline) {
            return CaptureResult::unchanged;
        } else {
            double until = deadline;
            if (s.scene) until = std::min(until, s.next_tick);
            sig_->cv.wait_for(lock, std::chrono::duration<double, std::milli>(std::max(until - t, 0.0)));
            if (!same_layout(plugged_, listed_)) return CaptureResult::monitors_changed;
            continue;
        }
        s.damage.clear();
        s.damage_all = false;
        last_storage_ = image.pixels.data();
        last_monitor_ = m.name;
        return CaptureResult::picture;
    }
}

std::function<void()> MemDesktop::session_hook() {
    std::weak_ptr<Signal> weak = sig_;
    return [weak] {
        if (auto sig = weak.lock()) {
            std::lock_guard lock(sig->m);
            sig->woken = true;
            sig->cv.notify_all();
        }
    };
}

void MemDesktop::set_cursor(const CursorShape& shape) {
    std::lock_guard lock(sig_->m);
    cursor_ = shape;
    if (!cursor_.visible) cursor_ = CursorShape{};
}

bool MemDesktop::cursor_shape(CursorShape& shape) {
    std::lock_guard lock(sig_->m);
    if (sign_in_) return false;
    if (cursor_reported_ && cursor_ == reported_) return false;
    reported_ = cursor_;
    cursor_reported_ = true;
    shape = cursor_;
    return true;
}

bool MemDesktop::cursor_position(int32_t& x, int32_t& y) {
    std::lock_guard lock(sig_->m);
    if (sign_in_) return false;
    x = pointer_x_;
    y = pointer_y_;
    return true;
}

void MemDesktop::move_pointer(int32_t x, int32_t y) {
    std::lock_guard lock(sig_->m);
    input_->move_pointer(x, y);
}

void MemDesktop::button(int32_t button, bool down) {
    std::lock_guard lock(sig_->m);
    input_->button(button, down);
}

void MemDesktop::wheel(double dx, double dy) {
    std::lock_guard lock(sig_->m);
    input_->wheel(dx, dy);
}

bool MemDesktop::key(const std::string& name, bool down) {
    std::lock_guard lock(sig_->m);
    return input_->key(name, down);
}

bool MemDesktop::key_text(const std::string& name, bool shift, std::string& text) {
    std::lock_guard lock(sig_->m);
    return input_->key_text(name, shift, text);
}

void MemDesktop::type_text(const std::string& text) {
    std::lock_guard lock(sig_->m);
    input_->type_text(text);
}

void MemDesktop::release_all() {
    std::lock_guard lock(sig_->m);
    input_->release_all();
}

bool MemDesktop::block_input(bool on) {
    std::lock_guard lock(sig_->m);
    return input_->block_input(on);
}

bool MemDesktop::input_block_lost() {
    std::lock_guard lock(sig_->m);
    return input_->input_block_lost();
}

void MemDesktop::keep_awake() {
    std::lock_guard lock(sig_->m);
    ++calls_.keep_awake;
}

bool MemDesktop::lock() {
    std::lock_guard lock(sig_->m);
    ++calls_.lock;
    return true;
}

bool MemDesktop::secure_attention() {
    std::lock_guard lock(sig_->m);
    ++calls_.secure_attention;
    return true;
}

void MemDesktop::set_layout(FakeLayout::Kind kind) {
    std::lock_guard lock(sig_->m);
    layout_.set_kind(kind);
}

void MemDesktop::set_buttons_swapped(bool swapped) {
    std::lock_guard lock(sig_->m);
    swapped_ = swapped;
}

std::vector<MemDesktop::Batch> MemDesktop::batches() {
    std::lock_guard lock(sig_->m);
    return batches_;
}

void MemDesktop::clear_input() {
    std::lock_guard lock(sig_->m);
    batches_.clear();
    calls_ = {};
}

MemDesktop::Calls MemDesktop::calls() {
    std::lock_guard lock(sig_->m);
    return calls_;
}

void MemDesktop::lift_block() {
    std::lock_guard lock(sig_->m);
    block_held_ = false;
}

bool MemDesktop::clipboard_changed() {
    std::lock_guard lock(sig_->m);
    return clip_seq_ != clip_seen_;
}

bool MemDesktop::clipboard_text(std::string& text) {
    std::lock_guard lock(sig_->m);
    clip_seen_ = clip_seq_;
    if (sign_in_ || !clip_has_text_) return false;
    text = clipboard_text_from_system(clip_text_);
    return true;
}

void MemDesktop::set_clipboard_text(const std::string& text) {
    std::lock_guard lock(sig_->m);
    if (sign_in_) return;
    clip_text_ = clipboard_text_to_system(text);
    clip_has_text_ = true;
    clip_has_image_ = false;
    clip_seen_ = ++clip_seq_;
}

bool MemDesktop::clipboard_image(std::vector<uint8_t>& png) {
    std::lock_guard lock(sig_->m);
    clip_seen_ = clip_seq_;
    if (sign_in_ || !clip_has_image_) return false;
    png = clip_image_;
    return true;
}

void MemDesktop::set_clipboard_image(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(sig_->m);
    if (sign_in_ || bytes.empty()) return;
    clip_image_ = bytes;
    clip_has_image_ = true;
    clip_has_text_ = false;
    clip_seen_ = ++clip_seq_;
}

void MemDesktop::put_clipboard_text(std::u16string system_text) {
    std::lock_guard lock(sig_->m);
    clip_text_ = std::move(system_text);
    clip_has_text_ = true;
    clip_has_image_ = false;
    ++clip_seq_;
}

void MemDesktop::put_clipboard_image(std::vector<uint8_t> bytes) {
    std::lock_guard lock(sig_->m);
    clip_image_ = std::move(bytes);
    clip_has_image_ = true;
    clip_has_text_ = false;
    ++clip_seq_;
}

std::u16string MemDesktop::system_clipboard_text() {
    std::lock_guard lock(sig_->m);
    return clip_has_text_ ? clip_text_ : std::u16string{};
}

void MemDesktop::play_sound(const int16_t* stereo, size_t frames) {
    std::lock_guard lock(sig_->m);
    take_sound_packet(sound_, stereo, static_cast<uint32_t>(frames), false, quiet_run_);
    sig_->cv.notify_all();
}

void MemDesktop::set_sound_source(SoundSource source) {
    std::lock_guard lock(sig_->m);
    sound_source_ = std::move(source);
    sound_start_ = now();
    sound_made_ = 0;
}

void MemDesktop::fail_sound(std::string text) {
    std::lock_guard lock(sig_->m);
    sound_error_ = std::move(text);
    if (!sound_error_.empty()) {
        sound_.clear();
        sound_read_ = 0;
    }
}

void MemDesktop::run_sound(double now_ms) {
    if (!sound_source_) return;
    constexpr uint64_t kPacket = 480;  // 10 ms
    const auto due = static_cast<uint64_t>((now_ms - sound_start_) * 48.0);
    std::vector<int16_t> packet(kPacket * 2);
    while (sound_made_ + kPacket <= due) {
        sound_source_(packet.data(), kPacket, sound_made_);
        take_sound_packet(sound_, packet.data(), kPacket, false, quiet_run_);
        sound_made_ += kPacket;
    }
}

int32_t MemDesktop::capture_sound(int16_t* frames, uint64_t most, int32_t wait_ms, std::string& error) {
    std::unique_lock lock(sig_->m);
    const double deadline = now() + std::max(wait_ms, 0);
    if (!sound_error_.empty()) {
        const std::string text = sound_error_;
        lock.unlock();
        sleep_ms(std::max(deadline - now(), 0.0));
        error = text;
        return -1;
    }
    most = std::min<uint64_t>(most, INT32_MAX);
    uint64_t got = 0;
    for (;;) {
        run_sound(now());
        const uint64_t ready = (sound_.size() - sound_read_) / 2;
        const uint64_t take = std::min(ready, most - got);
        std::copy_n(sound_.begin() + static_cast<ptrdiff_t>(sound_read_), take * 2, frames + got * 2);
        sound_read_ += take * 2;
        got += take;
        if (sound_read_ == sound_.size()) {
            sound_.clear();
            sound_read_ = 0;
        }
        if (got == most) break;
        const double left = deadline - now();
        if (left <= 0) break;
        sig_->cv.wait_for(lock, std::chrono::duration<double, std::milli>(std::min(left, 10.0)));
    }
    return static_cast<int32_t>(got);
}

}  // namespace ovex::vistarune
