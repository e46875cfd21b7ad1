// The machine's own desktop, where the system has one (under Wine and a
// virtual X display here): capture, input and the clipboard against a
// window of our own that shows a known picture and logs its input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "hal/native_desktop.h"
#include "hal/probe_window.h"
#include "hal/text.h"
#include "vistarune/desktop/desktop.h"

using namespace ovex::vistarune;
namespace desk = ovex::hal::desk;
using Probe = desk::ProbeWindow;

namespace {

constexpr int32_t kSide = 256;

uint32_t pattern_pixel(int32_t x, int32_t y) {
    return 0xFF000000u | static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(y) << 8 |
           static_cast<uint32_t>((x * 3 + y * 5) & 0xFF);
}

std::vector<uint32_t> pattern() {
    std::vector<uint32_t> px(kSide * kSide);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) px[static_cast<size_t>(y * kSide + x)] = pattern_pixel(x, y);
    return px;
}

class NativeDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desk::available()) GTEST_SKIP() << "this system has no desktop of its own";
        std::string error;
        d = make_win_desktop(error);
        if (!d) GTEST_SKIP() << "no desktop: " << error;
        probe = Probe::open(0, 0, kSide, kSide, pattern(), error);
        if (!probe) GTEST_SKIP() << "no window on this desktop (no display?): " << error;
        mons = d->monitors();
        ASSERT_FALSE(mons.empty());
    }

    // Waits for the window's log to satisfy done, up to two seconds.
    template <class F>
    std::vector<Probe::Event> wait_events(F done) {
        std::vector<Probe::Event> ev;
        for (int i = 0; i < 200; ++i) {
            ev = probe->events();
            if (done(ev)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ev;
    }

    std::unique_ptr<Desktop> d;
    std::unique_ptr<Probe> probe;
    std::vector<Monitor> mons;
};

void write_ppm(const std::string& path, const Image& img) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << img.width << " " << img.height << "\n255\n";
    for (uint32_t p : img.pixels) {
        const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
        out.write(rgb, 3);
    }
}

}  // namespace

TEST_F(NativeDesktop, CaptureShowsTheWindowsPicture) {
    Image img;
    std::string error;
    CaptureResult r = CaptureResult::unchanged;
    // The window may take a moment to reach the screen.
    for (int i = 0; i < 50; ++i) {
        r = d->capture(0, img, 20, error);
        ASSERT_NE(r, CaptureResult::failed) << error;
        if (img.width >= kSide && img.pixels[static_cast<size_t>(200 * img.width + 200)] == pattern_pixel(200, 200))
            break;
    }
    ASSERT_GE(img.width, kSide);
    size_t wrong = 0;
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x)
            wrong += img.pixels[static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x)] !=
                     pattern_pixel(x, y);
    EXPECT_EQ(wrong, 0u);

    // For the comparison with the X server's own picture of the screen.
    if (const char* dir = std::getenv("VISTARUNE_SHOT_DIR")) {
        write_ppm(std::string(dir) + "\\capture.ppm", img);
        std::ofstream(std::string(dir) + "\\ready") << "1";
        for (int i = 0; i < 300 && !std::ifstream(std::string(dir) + "\\taken"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST_F(NativeDesktop, KeysAndTextReachTheForegroundWindow) {
    probe->bring_to_front();
    probe->clear_events();
    ASSERT_TRUE(d->key("a", true));
    ASSERT_TRUE(d->key("a", false));
    ASSERT_TRUE(d->key("right ctrl", true));
    ASSERT_TRUE(d->key("right ctrl", false));
    auto ev = wait_events([](const auto& e) { return e.size() >= 5; });
    std::vector<Probe::Event> downs;
    for (const auto& e : ev)
        if (e.kind == Probe::Event::key_down) downs.push_back(e);
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[0].vk, 0x41u);
    EXPECT_EQ(downs[1].vk, 0x11u);  // a window sees VK_CONTROL for either side
    // Wine passes the scan code and the extended bit on.
    EXPECT_EQ(downs[0].scan, 0x1Eu);
    EXPECT_FALSE(downs[0].extended);
    EXPECT_TRUE(downs[1].extended);

    probe->clear_events();
    d->type_text("h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n");
    const std::vector<uint32_t> want = {'h', 0xE9, 0x20AC, 0xD83D, 0xDE00, '\r'};
    ev = wait_events([&](const auto& e) {
        size_t chars = 0;
        for (const auto& x : e) chars += x.kind == Probe::Event::character;
        return chars >= want.size();
    });
    std::vector<uint32_t> chars;
    for (const auto& e : ev)
        if (e.kind == Probe::Event::character) chars.push_back(e.unit);
    EXPECT_EQ(chars, want);
}

TEST_F(NativeDesktop, PointerMovesAndClicksWhereItIsTold) {
    probe->bring_to_front();
    probe->clear_events();
    d->move_pointer(100, 60);
    int32_t x = -1, y = -1;
    for (int i = 0; i < 100 && !(x == 100 && y == 60); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(d->cursor_position(x, y));
    }
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 60);
    d->button(0, true);
    d->button(0, false);
    const auto ev = wait_events([](const auto& e) { return e.size() >= 2; });
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, Probe::Event::button_down);
    EXPECT_EQ(ev[0].vk, 0u);
    EXPECT_EQ(ev[0].x, 100);
    EXPECT_EQ(ev[0].y, 60);
    EXPECT_EQ(ev[1].kind, Probe::Event::button_up);
}

TEST_F(NativeDesktop, ClosingTheDesktopReleasesWhatTheViewerHeld) {
    probe->bring_to_front();
    d->move_pointer(30, 30);
    probe->clear_events();
    ASSERT_TRUE(d->key("left shift", true));
    d->button(2, true);
    d->block_input(true);  // refused or not, closing must leave it off
    d.reset();
    const auto ev = wait_events([](const auto& e) { return e.size() >= 4; });
    bool shift_up = false, right_up = false;
    for (const auto& e : ev) {
        shift_up = shift_up || (e.kind == Probe::Event::key_up && e.vk == 0x10);
        right_up = right_up || (e.kind == Probe::Event::button_up && e.vk == 2);
    }
    EXPECT_TRUE(shift_up);
    EXPECT_TRUE(right_up);
}

TEST_F(NativeDesktop, ThePointersShapeIsReportedOnceUntilItChanges) {
    d->move_pointer(50, 50);  // over our window, whose class has the arrow
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CursorShape shape;
    ASSERT_TRUE(d->cursor_shape(shape));
    if (shape.visible) {
        EXPECT_GT(shape.width, 0);
        EXPECT_EQ(shape.pixels.size(), static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height));
        EXPECT_LT(shape.hot_x, shape.width);
        size_t drawn = 0;
        for (uint32_t p : shape.pixels) drawn += p != 0;
        EXPECT_GT(drawn, 0u);
    }
    EXPECT_FALSE(d->cursor_shape(shape));
    std::this_thread::sleep_for(std::chrono::milliseconds(550));  // re-read, same picture
    EXPECT_FALSE(d->cursor_shape(shape));
}

TEST_F(NativeDesktop, ClipboardCrossesWithLineEnds) {
    // Text the run copied on the X side first, when it says so.
    if (std::getenv("VISTARUNE_X_CLIPBOARD")) {
        EXPECT_TRUE(d->clipboard_changed());
        std::string text;
        ASSERT_TRUE(d->clipboard_text(text));
        EXPECT_EQ(text, "from x11\nline two \xC3\xA9");
    }
    d->set_clipboard_text("ours\n\xC3\xBC");
    EXPECT_FALSE(d->clipboard_changed());
    std::u16string raw;
    ASSERT_EQ(desk::read_clipboard_text(raw), desk::ClipRead::ok);
    EXPECT_EQ(raw, u"ours\r\n\u00fc");
    desk::write_clipboard_text(u"theirs\r\nnext\rline");
    EXPECT_TRUE(d->clipboard_changed());
    std::string text;
    ASSERT_TRUE(d->clipboard_text(text));
    EXPECT_EQ(text, "theirs\nnext\rline");
    // Left for the X side to read back.
    d->set_clipboard_text("back to x11\n\xC3\xA9");
}

TEST_F(NativeDesktop, SoundGivesFramesOrWaitsOutTheWaitWithAText) {
    std::vector<int16_t> frames(960 * 2);
    std::string error;
    const auto t = std::chrono::steady_clock::now();
    const int32_t got = d->capture_sound(frames.data(), 960, 100, error);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    if (got < 0) {
        EXPECT_FALSE(error.empty());
        EXPECT_GE(ms, 95);
        std::printf("no sound capture here: %s\n", error.c_str());
    } else {
        EXPECT_LE(got, 960);
    }
}

TEST(NativeErrorText, SystemTextsAndNumbers) {
    if (!desk::available()) GTEST_SKIP() << "this system has no desktop of its own";
    const std::string denied = desk::windows_error_text(5);
    EXPECT_GT(denied.size(), 4u);
    EXPECT_EQ(denied.substr(denied.size() - 4), " (5)");
    EXPECT_NE(denied.substr(0, 6), "error ");
    // Above 0xFFFF the number is hexadecimal, with or without a text.
    const std::string big = desk::windows_error_text(65536);
    EXPECT_EQ(big.substr(big.size() - 10), "0x00010000");
    const std::string failed = desk::windows_error_text(0x80004005u);
    EXPECT_EQ(failed.substr(failed.size() - 13), " (0x80004005)");
    EXPECT_EQ(desk::windows_error_text(0x7FFFFFF0u), "error 0x7FFFFFF0");
}
