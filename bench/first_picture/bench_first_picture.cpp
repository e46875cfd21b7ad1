// The parts of the first-picture and key-latency benchmark that run in the
// bed's hosts (see run.sh): the relay, the shared machine, whose screen
// turns white or black at each key pressed on it, and a viewer that prints
// the milliseconds to its first picture, then each key's time until the
// picture it sees has turned.
//   bench_first_picture id SECRET_HEX
//   bench_first_picture relay PORT KEY SECONDS
//   bench_first_picture machine SECRET_HEX FOLDER RELAY_HOST PORT KEY SECONDS
//   bench_first_picture view MACHINE_ID FOLDER RELAY_HOST PORT KEY KEYS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/session_parts.h"
#include "hal/thread.h"
#include "vistarune/desktop/mem_desktop.h"
#include "vistarune/host/host.h"
#include "vistarune/relay/relay_server.h"
#include "vistarune/viewer/viewer.h"

using namespace ovex;
using namespace ovex::vistarune;
using Clock = std::chrono::steady_clock;
using bench_session::kPassword;
using bench_session::relay;
using bench_session::relay_at;
using bench_session::secret_of;

namespace {

constexpr int32_t kWidth = 320, kHeight = 200;
constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;

// A screen that every key press paints the other colour whole, as a
// desktop that echoes a typed key would; the rest is the memory desktop's.
class KeyScreen final : public Desktop {
public:
    KeyScreen() : mem_(std::vector<Monitor>{{"main", 0, 0, kWidth, kHeight, true, 1.0}}) {
        mem_.paint(0, {0, 0, kWidth, kHeight}, kBlack);
    }
    bool key(const std::string& name, bool down) override {
        const bool known = mem_.key(name, down);
        if (down) {
            white_ = !white_;
            mem_.paint(0, {0, 0, kWidth, kHeight}, white_ ? kWhite : kBlack);
        }
        return known;
    }
    std::vector<Monitor> monitors() override { return mem_.monitors(); }
    CaptureResult capture(int32_t monitor, Image& image, int32_t wait_ms, std::string& error) override {
        return mem_.capture(monitor, image, wait_ms, error);
    }
    bool cursor_shape(CursorShape& shape) override { return mem_.cursor_shape(shape); }
    bool cursor_position(int32_t& x, int32_t& y) override { return mem_.cursor_position(x, y); }
    void move_pointer(int32_t x, int32_t y) override { mem_.move_pointer(x, y); }
    void button(int32_t b, bool down) override { mem_.button(b, down); }
    void wheel(double dx, double dy) override { mem_.wheel(dx, dy); }
    bool key_text(const std::string& name, bool shift, std::string& text) override {
        return mem_.key_text(name, shift, text);
    }
    void type_text(const std::string& text) override { mem_.type_text(text); }
    void release_all() override { mem_.release_all(); }
    bool clipboard_changed() override { return mem_.clipboard_changed(); }
    bool clipboard_text(std::string& text) override { return mem_.clipboard_text(text); }
    void set_clipboard_text(const std::string& text) override { mem_.set_clipboard_text(text); }
    bool clipboard_image(std::vector<uint8_t>& png) override { return mem_.clipboard_image(png); }
    void set_clipboard_image(const std::vector<uint8_t>& bytes) override { mem_.set_clipboard_image(bytes); }
    int32_t capture_sound(int16_t* frames, uint64_t most, int32_t wait_ms, std::string& error) override {
        return mem_.capture_sound(frames, most, wait_ms, error);
    }
    std::function<void()> session_hook() override { return mem_.session_hook(); }
    bool block_input(bool on) override { return mem_.block_input(on); }
    bool input_block_lost() override { return mem_.input_block_lost(); }
    void keep_awake() override { mem_.keep_awake(); }
    bool lock() override { return mem_.lock(); }
    bool secure_attention() override { return mem_.secure_attention(); }

private:
    MemDesktop mem_;
    bool white_ = false;
};

int machine(char** w) {
    return bench_session::machine(w, [] { return std::make_unique<KeyScreen>(); });
}

// Whether the viewer's picture is mostly light (the codec may round a
// colour, never turn black into white).
int shown_light(Viewer& v) {
    std::vector<uint32_t> buffer(size_t(kWidth) * kHeight);
    int32_t x = 0, y = 0, w = kWidth, h = kHeight, sx = 0, sy = 0;
    if (!v.draw_unscaled(buffer.data(), kWidth, kHeight, x, y, w, h, sx, sy)) return -1;
    const uint32_t p = buffer[size_t(kHeight / 2) * kWidth + kWidth / 2];
    return ((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) > 3 * 128 ? 1 : 0;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

int view(char** w) {
    Store own(w[1]);
    own.identity = Identity::generate();
    own.name = "bench viewer";
    Viewer::Ask ask;
    ask.machine.id = w[0];
    ask.machine.relay = relay_at(w + 2);
    ask.code = kPassword;
    ask.remember = false;
    ask.sound = false;
    const auto t0 = Clock::now();
    Viewer v(own, ask);
    while (v.state().frame == 0 || shown_light(v) < 0) {
        if (ms_since(t0) > 30000) return std::fprintf(stderr, "no picture: %s\n", v.state().text.c_str()), 1;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::printf("first %.1f\n", ms_since(t0));
    std::fflush(stdout);
    // The rest of the session's start (the path settling) is not a key's.
    hal::sleep_ms(2000);
    const int keys = std::atoi(w[5]);
    for (int k = 0; k < keys; ++k) {
        const int before = shown_light(v);
        const auto t = Clock::now();
        v.key("a", 1);
        v.key("a", 0);
        while (shown_light(v) == before) {
            if (ms_since(t) > 10000) return std::fprintf(stderr, "key %d never showed\n", k), 1;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::printf("key %.2f\n", ms_since(t));
        hal::sleep_ms(30);  // keys a person types, not a burst
    }
    std::fprintf(stderr, "  path %s\n", v.state().path.c_str());
    v.end();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    char** w = argv + 2;
    const int n = argc - 2;
    if (mode == "id" && n == 1) return std::printf("%s\n", machine_id(Identity::from_secret(secret_of(w[0])).public_key).c_str()), 0;
    if (mode == "relay" && n == 3) return relay(w);
    if (mode == "machine" && n == 6) return machine(w);
    if (mode == "view" && n == 6) return view(w);
    std::fprintf(stderr,
                 "usage: bench_first_picture id SECRET_HEX\n"
                 "       bench_first_picture relay PORT KEY SECONDS\n"
                 "       bench_first_picture machine SECRET_HEX FOLDER RELAY_HOST PORT KEY SECONDS\n"
                 "       bench_first_picture view MACHINE_ID FOLDER RELAY_HOST PORT KEY KEYS\n");
    return 64;
}
