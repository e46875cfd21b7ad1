// A desktop held in memory, for systems without one of their own and for
// tests: monitors that can be plugged and unplugged, a true screen that
// tests draw on (directly or through a scene run by the clock), scripted
// cursors, the shared input logic recording every record with its time, a
// clipboard kept with CR LF line ends, and 48 kHz stereo sound paced by
// the clock. Failures and the sign-in screen can be put on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vistarune/desktop/desktop.h"
#include "vistarune/desktop/desktop_rules.h"
#include "vistarune/desktop/fake_layout.h"
#include "vistarune/desktop/input.h"

namespace ovex::vistarune {

class MemDesktop final : public Desktop {
public:
    // One 1280x800 primary monitor when none are given.
    explicit MemDesktop(std::vector<Monitor> monitors = {});
    ~MemDesktop() override;

    std::vector<Monitor> monitors() override;
    CaptureResult capture(int32_t monitor, Image& image, int32_t wait_ms, std::string& error) override;
    bool cursor_shape(CursorShape& shape) override;
    bool cursor_position(int32_t& x, int32_t& y) override;
    void move_pointer(int32_t x, int32_t y) override;
    void button(int32_t button, bool down) override;
    void wheel(double dx, double dy) override;
    bool key(const std::string& name, bool down) override;
    bool key_text(const std::string& name, bool shift, std::string& text) override;
    void type_text(const std::string& text) override;
    void release_all() override;
    bool clipboard_changed() override;
    bool clipboard_text(std::string& text) override;
    void set_clipboard_text(const std::string& text) override;
    bool clipboard_image(std::vector<uint8_t>& png) override;
    void set_clipboard_image(const std::vector<uint8_t>& bytes) override;
    int32_t capture_sound(int16_t* frames, uint64_t most, int32_t wait_ms, std::string& error) override;
    std::function<void()> session_hook() override;
    bool block_input(bool on) override;
    bool input_block_lost() override;
    void keep_awake() override;
    bool lock() override;
    bool secure_attention() override;

    // ---- the machine's side, for tests and scenes ----

    // Plugs or unplugs: capture says monitors_changed until monitors() is
    // called. Screens of monitors that keep their name keep their pixels.
    void plug_monitors(std::vector<Monitor> monitors);
    // A copy of what the monitor shows now.
    Image screen(int32_t monitor);
    void paint(int32_t monitor, Rect area, uint32_t colour);
    void draw(int32_t monitor, const Image& picture, int32_t x, int32_t y);
    // Called on the clock every period_ms while someone captures the
    // monitor; it draws on the screen and appends the areas it changed.
    using Scene = std::function<void(Image& screen, uint64_t frame, std::vector<Rect>& damage)>;
    void set_scene(int32_t monitor, Scene scene, double period_ms);
    // Capture fails with this text for the next for_ms milliseconds.
    void fail_capture(std::string text, double for_ms);
    // While the sign-in screen shows, capture fails and input is dropped.
    void set_sign_in_screen(bool shown);

    void set_cursor(const CursorShape& shape);
    void set_layout(FakeLayout::Kind kind);
    void set_buttons_swapped(bool swapped);

    // Every batch of records sent, in order, with its time in ms since
    // the desktop was made.
    struct Batch {
        double time_ms = 0;
        std::vector<InputEvent> events;
    };
    std::vector<Batch> batches();
    void clear_input();
    // Counters of the system calls the input logic made.
    struct Calls {
        int block = 0;  // block or unblock requests
        int lock = 0;
        int secure_attention = 0;
        int keep_awake = 0;
    };
    Calls calls();
    // Someone pressed Ctrl+Alt+Del at the machine: the block is gone.
    void lift_block();

    // Another program writes the clipboard; the text is kept as given.
    void put_clipboard_text(std::u16string system_text);
    void put_clipboard_image(std::vector<uint8_t> bytes);
    std::u16string system_clipboard_text();

    // Sound the machine plays now, stereo frames, taken as one packet.
    void play_sound(const int16_t* stereo, size_t frames);
    // Sound made on the clock: called for each 10 ms packet from now on.
    using SoundSource = std::function<void(int16_t* stereo, size_t frames, uint64_t first_frame)>;
    void set_sound_source(SoundSource source);
    // Sound capture fails with this text (empty: works again).
    void fail_sound(std::string text);

private:
    struct Signal {
        std::mutex m;
        std::condition_variable cv;
        bool woken = false;
    };
    struct Screen {
        Image picture;
        std::vector<Rect> damage;
        bool damage_all = true;
        Scene scene;
        double period_ms = 0;
        double next_tick = 0;
        uint64_t frame = 0;
    };
    class Input;

    double now() const;
    void add_damage(Screen& s, Rect r);
    void run_scenes(double now_ms);
    void run_sound(double now_ms);
    bool holds_last(int32_t monitor, const Image& image) const;

    std::shared_ptr<Signal> sig_;
    std::chrono::steady_clock::time_point start_;
    std::vector<Monitor> plugged_;
    std::vector<Monitor> listed_;
    std::vector<Screen> screens_;  // by plugged index
    const uint32_t* last_storage_ = nullptr;
    std::string last_monitor_;
    std::string fail_text_;
    double fail_until_ = -1;
    bool sign_in_ = false;

    CursorShape cursor_;
    CursorShape reported_;
    bool cursor_reported_ = false;
    int32_t pointer_x_ = 0, pointer_y_ = 0;

    FakeLayout layout_;
    bool swapped_ = false;
    bool block_held_ = false;
    Calls calls_;
    std::vector<Batch> batches_;
    std::unique_ptr<Input> input_sys_;
    std::unique_ptr<InputEngine> input_;

    std::u16string clip_text_;
    bool clip_has_text_ = false;
    std::vector<uint8_t> clip_image_;
    bool clip_has_image_ = false;
    uint32_t clip_seq_ = 1;
    uint32_t clip_seen_ = 0;

    std::vector<int16_t> sound_;
    size_t sound_read_ = 0;
    uint32_t quiet_run_ = kQuietFrames;
    SoundSource sound_source_;
    double sound_start_ = 0;
    uint64_t sound_made_ = 0;
    std::string sound_error_;
};

}  // namespace ovex::vistarune
