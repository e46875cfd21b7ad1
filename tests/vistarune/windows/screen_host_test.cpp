// The shared machine of the window tests across the network bed: a host on
// an in-memory desktop whose input records and calls are written out as
// they come, so a script in another namespace can read what its window
// sent. Started by screen_bed.sh (and the screen-window benchmark) in
// hosta; everywhere else it skips.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "hal/thread.h"
#include "vistarune/host/host_fixture.h"

using namespace host_test;

namespace {

constexpr int32_t kBlock = 120;

// The still picture: solid blocks of 120 pixels, each its own colour, so a
// picture drawn fitted keeps each block's middle exact.
uint32_t block_colour(int32_t bx, int32_t by) {
    const uint32_t r = uint32_t(bx * 53 + 20) % 256, g = uint32_t(by * 97 + 40) % 256,
                   b = uint32_t((bx + by) * 31 + 64) % 256;
    return 0xFF000000u | r << 16 | g << 8 | b;
}

void paint_blocks(Image& screen) {
    for (int32_t y = 0; y < screen.height; ++y)
        for (int32_t x = 0; x < screen.width; ++x)
            screen.pixels[size_t(y) * size_t(screen.width) + size_t(x)] = block_colour(x / kBlock, y / kBlock);
}

std::string hex4(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
}

// One input record per line, as the system's record carries it.
std::string record_text(const InputEvent& e) {
    if (e.kind == InputEvent::keyboard) {
        if (e.flags & kKeyUnicode)
            return std::string("unicode ") + hex4(e.scan) + ((e.flags & kKeyUp) ? " up" : " down");
        return "key " + hex4(e.vk) + ((e.flags & kKeyExtended) ? " extended" : "") +
               ((e.flags & kKeyUp) ? " up" : " down");
    }
    std::string s = "mouse " + hex4(e.flags);
    if (e.flags & kMouseAbsolute) s += " " + std::to_string(e.dx) + " " + std::to_string(e.dy);
    if (e.data) s += " data " + std::to_string(e.data);
    return s;
}

// The host opens its desktop afresh for each viewing and drops it after;
// each is a window onto the one logging desktop, whose log goes on.
class Borrowed final : public Desktop {
public:
    explicit Borrowed(std::shared_ptr<LoggingDesktop> d) : d_(std::move(d)) {}
    std::vector<Monitor> monitors() override { return d_->monitors(); }
    CaptureResult capture(int32_t m, Image& i, int32_t w, std::string& e) override { return d_->capture(m, i, w, e); }
    bool cursor_shape(CursorShape& s) override { return d_->cursor_shape(s); }
    bool cursor_position(int32_t& x, int32_t& y) override { return d_->cursor_position(x, y); }
    void move_pointer(int32_t x, int32_t y) override { d_->move_pointer(x, y); }
    void button(int32_t b, bool down) override { d_->button(b, down); }
    void wheel(double dx, double dy) override { d_->wheel(dx, dy); }
    bool key(const std::string& n, bool down) override { return d_->key(n, down); }
    bool key_text(const std::string& n, bool shift, std::string& t) override { return d_->key_text(n, shift, t); }
    void type_text(const std::string& t) override { d_->type_text(t); }
    void release_all() override { d_->release_all(); }
    bool clipboard_changed() override { return d_->clipboard_changed(); }
    bool clipboard_text(std::string& t) override { return d_->clipboard_text(t); }
    void set_clipboard_text(const std::string& t) override { d_->set_clipboard_text(t); }
    bool clipboard_image(std::vector<uint8_t>& p) override { return d_->clipboard_image(p); }
    void set_clipboard_image(const std::vector<uint8_t>& b) override { d_->set_clipboard_image(b); }
    int32_t capture_sound(int16_t* f, uint64_t most, int32_t w, std::string& e) override {
        return d_->capture_sound(f, most, w, e);
    }
    std::function<void()> session_hook() override { return d_->session_hook(); }
    bool block_input(bool on) override { return d_->block_input(on); }
    bool input_block_lost() override { return d_->input_block_lost(); }
    void keep_awake() override { d_->keep_awake(); }
    bool lock() override { return d_->lock(); }
    bool secure_attention() override { return d_->secure_attention(); }

private:
    std::shared_ptr<LoggingDesktop> d_;
};

void append(const std::string& path, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::ofstream f(path, std::ios::app);
    for (const auto& l : lines) f << l << "\n";
}

}  // namespace

// VELTH_SCREEN_HOST="FOLDER SECONDS [moving]": shares the settings folder
// FOLDER (its relay and password already set) for SECONDS. Writes
// FOLDER/calls.log and FOLDER/records.log as input arrives; a file
// FOLDER/take-back makes this machine take control back. With "moving" the
// first monitor changes every frame at 60 frames a second.
TEST(ScreenBedHelper, ServeHost) {
    const char* spec = std::getenv("VELTH_SCREEN_HOST");
    if (!spec) GTEST_SKIP() << "a helper that the window bed tests start in another host";
    std::istringstream words(spec);
    std::string folder, mode;
    int seconds = 0;
    words >> folder >> seconds >> mode;
    Store store(folder);
    std::string err;
    ASSERT_TRUE(store.load(err)) << err;

    auto mem = std::make_shared<MemDesktop>(
        std::vector<Monitor>{{"Wide", 0, 0, 1920, 1080, true, 1.0}, {"", 1920, 0, 1280, 800, false, 1.0}});
    Image still;
    still.reset(1920, 1080);
    paint_blocks(still);
    mem->draw(0, still, 0, 0);
    Image second;
    second.reset(1280, 800);
    for (auto& p : second.pixels) p = 0xFF305070u;
    mem->draw(1, second, 0, 0);
    if (mode == "moving") {
        // A band sweeps across a full screen's worth of change each frame.
        mem->set_scene(0, [](Image& screen, uint64_t frame, std::vector<Rect>& damage) {
            const uint32_t shade = uint32_t(frame * 2654435761u);
            for (int32_t y = 0; y < screen.height; ++y) {
                uint32_t* row = &screen.pixels[size_t(y) * size_t(screen.width)];
                for (int32_t x = 0; x < screen.width; ++x)
                    row[x] = 0xFF000000u | ((shade + uint32_t(x * 7 + y * 3)) & 0xFFFFFF);
            }
            damage.push_back({0, 0, screen.width, screen.height});
        }, 1000.0 / 60);
    }

    HostParts parts;
    auto logging = std::make_shared<LoggingDesktop>(mem);
    parts.open_desktop = [logging](std::string&, std::string*) -> std::unique_ptr<Desktop> {
        return std::make_unique<Borrowed>(logging);
    };
    std::mutex notes_lock;
    std::vector<std::string> notes;
    Host host(store, [&](const std::string& n) {
        std::lock_guard g(notes_lock);
        notes.push_back(n);
    }, std::move(parts));
    for (int i = 0; i < 200 && !host.state().relay; ++i) ovex::hal::sleep_ms(50);
    std::printf("%s\n", host.state().relay ? "registered" : host.state().trouble.c_str());
    std::fflush(stdout);

    const std::string take_back = folder + "/take-back";
    bool taken = false;
    size_t batches_written = 0;
    const uint64_t until = monotonic_us() + uint64_t(seconds) * 1000000;
    while (monotonic_us() < until && !std::filesystem::exists(folder + "/stop")) {
        ovex::hal::sleep_ms(50);
        append(folder + "/calls.log", logging->take());
        std::vector<std::string> lines;
        const auto batches = mem->batches();
        for (size_t i = batches_written; i < batches.size(); ++i)
            for (const InputEvent& e : batches[i].events) lines.push_back(record_text(e));
        batches_written = batches.size();
        append(folder + "/records.log", lines);
        {
            std::lock_guard g(notes_lock);
            append(folder + "/notes.log", notes);
            notes.clear();
        }
        if (!taken && std::filesystem::exists(take_back)) {
            host.set_control(0);
            taken = true;
        }
    }
}
