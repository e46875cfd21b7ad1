// What the host relies on of any Desktop, run on each desktop this system
// can make, with a rig that plays the machine's side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "hal/native_desktop.h"
#include "hal/probe_window.h"
#include "vistarune/desktop/desktop.h"
#include "vistarune/desktop/mem_desktop.h"

using namespace ovex::vistarune;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The machine's side of a desktop: drawing, other programs' clipboard, sound.
class Rig {
public:
    virtual ~Rig() = default;
    virtual Desktop& desktop() = 0;
    virtual void draw(Rect area, uint32_t colour) = 0;  // on monitor 0
    virtual Image truth() = 0;                          // what monitor 0 shows
    virtual void other_program_copies(const std::u16string& system_text) = 0;
    virtual std::u16string system_clipboard() = 0;
    // The rest is not possible on every desktop; false skips.
    virtual bool plug(std::vector<Monitor>) { return false; }
    virtual bool play(const std::vector<int16_t>&) { return false; }
    virtual bool lose_sound(const std::string&) { return false; }
};

class MemRig final : public Rig {
public:
    MemDesktop d;
    Desktop& desktop() override { return d; }
    void draw(Rect area, uint32_t colour) override { d.paint(0, area, colour); }
    Image truth() override { return d.screen(0); }
    void other_program_copies(const std::u16string& t) override { d.put_clipboard_text(t); }
    std::u16string system_clipboard() override { return d.system_clipboard_text(); }
    bool plug(std::vector<Monitor> m) override {
        d.plug_monitors(std::move(m));
        return true;
    }
    bool play(const std::vector<int16_t>& s) override {
        d.play_sound(s.data(), s.size() / 2);
        return true;
    }
    bool lose_sound(const std::string& text) override {
        d.fail_sound(text);
        return true;
    }
};

// The machine's own desktop with a window of ours in its top-left corner
// to draw on; the truth is a separate copy of the screen.
class NativeRig final : public Rig {
public:
    std::unique_ptr<Desktop> d;
    std::unique_ptr<ovex::hal::desk::ProbeWindow> probe;
    ovex::hal::desk::GdiGrabber grabber;
    Desktop& desktop() override { return *d; }
    void draw(Rect a, uint32_t colour) override { probe->fill(a.left, a.top, a.right, a.bottom, colour); }
    Image truth() override {
        const auto mons = d->monitors();
        Image img;
        std::string error;
        if (!grabber.grab(mons[0].x, mons[0].y, mons[0].width, mons[0].height, error)) return img;
        img.width = mons[0].width;
        img.height = mons[0].height;
        img.pixels.assign(grabber.pixels(), grabber.pixels() + static_cast<size_t>(img.width) * static_cast<size_t>(img.height));
        return img;
    }
    void other_program_copies(const std::u16string& t) override { ovex::hal::desk::write_clipboard_text(t); }
    std::u16string system_clipboard() override {
        std::u16string t;
        ovex::hal::desk::read_clipboard_text(t);
        return t;
    }
};

using RigMaker = std::unique_ptr<Rig> (*)();

class DesktopContract : public ::testing::TestWithParam<RigMaker> {
protected:
    void SetUp() override {
        rig = GetParam()();
        if (!rig) GTEST_SKIP() << "this system cannot make that desktop";
        mons = rig->desktop().monitors();
        ASSERT_FALSE(mons.empty());
    }
    Desktop& d() { return rig->desktop(); }
    std::unique_ptr<Rig> rig;
    std::vector<Monitor> mons;
    std::string error;
};

// The same picture, alpha aside.
void expect_same_picture(const Image& got, const Image& want) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    size_t wrong = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i) wrong += got.pixels[i] != (want.pixels[i] | 0xFF000000u);
    EXPECT_EQ(wrong, 0u);
}

}  // namespace

TEST_P(DesktopContract, CaptureGivesTheScreenThenWaitsForAChange) {
    Image img;
    ASSERT_EQ(d().capture(0, img, 0, error), CaptureResult::picture) << error;
    EXPECT_EQ(img.width, mons[0].width);
    expect_same_picture(img, rig->truth());

    auto t = Clock::now();
    EXPECT_EQ(d().capture(0, img, 60, error), CaptureResult::unchanged);
    EXPECT_GE(ms_since(t), 50);

    rig->draw({10, 20, 30, 25}, 0x00123456);
    ASSERT_EQ(d().capture(0, img, 0, error), CaptureResult::picture);
    EXPECT_EQ(img.pixels[22 * static_cast<size_t>(img.width) + 15], 0xFF123456u);  // always opaque
    expect_same_picture(img, rig->truth());

    // A change that comes during the wait ends it.
    std::thread painter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        rig->draw({0, 0, 4, 4}, 0xFF00FF00u);
    });
    t = Clock::now();
    EXPECT_EQ(d().capture(0, img, 3000, error), CaptureResult::picture);
    painter.join();
    EXPECT_LT(ms_since(t), 1500);
    expect_same_picture(img, rig->truth());
}

TEST_P(DesktopContract, ADifferentImageGetsAWholeCopy) {
    Image first, second;
    ASSERT_EQ(d().capture(0, first, 0, error), CaptureResult::picture);
    ASSERT_EQ(d().capture(0, second, 50, error), CaptureResult::picture);  // nothing changed
    expect_same_picture(second, rig->truth());
    // The first is no longer the one last filled either.
    ASSERT_EQ(d().capture(0, first, 50, error), CaptureResult::picture);
    // The same Image made another size is refitted and filled.
    first.reset(3, 3);
    ASSERT_EQ(d().capture(0, first, 0, error), CaptureResult::picture);
    expect_same_picture(first, rig->truth());
}

TEST_P(DesktopContract, AMonitorOutOfRangeFails) {
    Image img;
    EXPECT_EQ(d().capture(-1, img, 0, error), CaptureResult::failed);
    EXPECT_EQ(error, "there is no monitor -1");
    EXPECT_EQ(d().capture(static_cast<int32_t>(mons.size()), img, 0, error), CaptureResult::failed);
    EXPECT_EQ(error, "there is no monitor " + std::to_string(mons.size()));
}

TEST_P(DesktopContract, APlugIsReportedUntilTheMonitorsAreListed) {
    std::vector<Monitor> two = mons;
    two.push_back({"Second", mons[0].width, 0, 640, 480, false, 1.0});
    if (!rig->plug(two)) GTEST_SKIP() << "monitors cannot be plugged here";
    Image img;
    EXPECT_EQ(d().capture(0, img, 0, error), CaptureResult::monitors_changed);
    EXPECT_EQ(d().capture(1, img, 0, error), CaptureResult::monitors_changed);
    const auto listed = d().monitors();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].name, "Second");
    EXPECT_EQ(d().capture(1, img, 0, error), CaptureResult::picture);
    EXPECT_EQ(img.width, 640);
}

TEST_P(DesktopContract, TheWakerEndsAWaitEarly) {
    auto hook = d().session_hook();
    if (!hook) GTEST_SKIP() << "this desktop has no waker";
    Image img;
    ASSERT_EQ(d().capture(0, img, 0, error), CaptureResult::picture);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        hook();
    });
    const auto t = Clock::now();
    EXPECT_EQ(d().capture(0, img, 3000, error), CaptureResult::unchanged);
    waker.join();
    EXPECT_LT(ms_since(t), 1500);
}

TEST_P(DesktopContract, ClipboardLineEndsAndOwnWrites) {
    d().set_clipboard_text("one\ntwo\r\nthree");
    EXPECT_FALSE(d().clipboard_changed());  // our own write
    EXPECT_EQ(rig->system_clipboard(), u"one\r\ntwo\r\nthree");

    rig->other_program_copies(u"a\r\nb\rc \u00e9");
    EXPECT_TRUE(d().clipboard_changed());
    std::string text;
    ASSERT_TRUE(d().clipboard_text(text));
    EXPECT_EQ(text, "a\nb\rc \xC3\xA9");
    EXPECT_FALSE(d().clipboard_changed());
}

TEST_P(DesktopContract, SoundGivesWhatArrivedByTheDeadline) {
    std::vector<int16_t> tone(500 * 2);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(3000 * std::sin(static_cast<double>(i) / 9));
    if (!rig->play(tone)) GTEST_SKIP() << "no sound can be played here";
    std::vector<int16_t> frames(960 * 2);
    ASSERT_EQ(d().capture_sound(frames.data(), 960, 40, error), 500);
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), frames.begin()));
    // What arrives meanwhile starts the next call.
    rig->play(std::vector<int16_t>(tone.begin(), tone.begin() + 600));
    ASSERT_EQ(d().capture_sound(frames.data(), 200, 40, error), 200);
    EXPECT_EQ(d().capture_sound(frames.data(), 960, 0, error), 100);
    EXPECT_EQ(frames[0], tone[400]);
}

TEST_P(DesktopContract, NoSoundWaitsOutTheWaitWithItsText) {
    if (!rig->lose_sound("this machine has no sound output")) GTEST_SKIP() << "sound cannot be taken away here";
    std::vector<int16_t> frames(960 * 2);
    const auto t = Clock::now();
    EXPECT_EQ(d().capture_sound(frames.data(), 960, 60, error), -1);
    EXPECT_GE(ms_since(t), 55);
    EXPECT_EQ(error, "this machine has no sound output");
}

namespace {
std::unique_ptr<Rig> make_mem_rig() { return std::make_unique<MemRig>(); }
std::unique_ptr<Rig> make_native_rig() {
    if (!ovex::hal::desk::available()) return nullptr;
    auto rig = std::make_unique<NativeRig>();
    std::string error;
    rig->d = make_win_desktop(error);
    if (!rig->d) return nullptr;
    std::vector<uint32_t> grey(256 * 256, 0xFF808080u);
    rig->probe = ovex::hal::desk::ProbeWindow::open(0, 0, 256, 256, grey, error);
    if (!rig->probe) return nullptr;
    // Until the window is on the screen, the screen is still changing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return rig;
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(Mem, DesktopContract, ::testing::Values(&make_mem_rig),
                         [](const auto&) { return std::string("memory"); });
INSTANTIATE_TEST_SUITE_P(Native, DesktopContract, ::testing::Values(&make_native_rig),
                         [](const auto&) { return std::string("machine"); });

// ---- what only the in-memory desktop offers ----

TEST(MemDesktop, OnlyChangedAreasAreCopiedIntoTheSameImage) {
    MemDesktop d;
    Image img;
    std::string error;
    ASSERT_EQ(d.capture(0, img, 0, error), CaptureResult::picture);
    img.pixels[0] = 0xFFABCDEFu;  // outside what changes next
    d.paint(0, {100, 100, 110, 110}, 0xFFFF0000u);
    ASSERT_EQ(d.capture(0, img, 0, error), CaptureResult::picture);
    EXPECT_EQ(img.pixels[0], 0xFFABCDEFu);
    EXPECT_EQ(img.pixels[105 * 1280 + 105], 0xFFFF0000u);
    // More than 64 pieces of damage make a whole copy.
    for (int i = 0; i < 65; ++i) d.paint(0, {i * 2, 700, i * 2 + 1, 701}, 0xFF00FF00u);
    ASSERT_EQ(d.capture(0, img, 0, error), CaptureResult::picture);
    EXPECT_EQ(img.pixels[0], 0xFF000000u);
}

TEST(MemDesktop, FailuresAndTheSignInScreen) {
    MemDesktop d;
    Image img;
    std::string error;
    d.fail_capture("the screen cannot be read: gone", 80);
    EXPECT_EQ(d.capture(0, img, 10, error), CaptureResult::failed);
    EXPECT_EQ(error, "the screen cannot be read: gone");
    std::this_thread::sleep_for(std::chrono::milliseconds(90));
    EXPECT_EQ(d.capture(0, img, 0, error), CaptureResult::picture);

    d.set_sign_in_screen(true);
    EXPECT_EQ(d.capture(0, img, 0, error), CaptureResult::failed);
    EXPECT_NE(error.find("sign-in screen"), std::string::npos);
    EXPECT_TRUE(d.key("a", true));  // known, but nothing reaches the machine
    d.move_pointer(5, 5);
    EXPECT_TRUE(d.batches().empty());
    d.set_sign_in_screen(false);
    EXPECT_EQ(d.capture(0, img, 0, error), CaptureResult::unchanged);
}

TEST(MemDesktop, ScenesDrawOnTheClockWithDamage) {
    MemDesktop d;
    d.set_scene(0, [](Image& screen, uint64_t frame, std::vector<Rect>& damage) {
        const int32_t x = static_cast<int32_t>(frame % 100) * 8;
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t i = 0; i < 8; ++i) screen.pixels[static_cast<size_t>(y * screen.width + x + i)] = 0xFF0000FFu;
        damage.push_back({x, 0, x + 8, 8});
    }, 5);
    Image img;
    std::string error;
    int pictures = 0;
    const auto t = Clock::now();
    // Four new pictures as the clock runs; the bound only allows for a busy
    // machine, where 5 ms frames come late.
    while (pictures < 4 && ms_since(t) < 10000)
        if (d.capture(0, img, 20, error) == CaptureResult::picture) ++pictures;
    EXPECT_GE(pictures, 4);
    const Image truth = d.screen(0);
    EXPECT_EQ(img.pixels, truth.pixels);
}

TEST(MemDesktop, CursorAndPointerFollowTheScriptAndTheInput) {
    MemDesktop d({{"Left", -1280, 0, 1280, 1024, false, 1.0}, {"Main", 0, 0, 1920, 1080, true, 1.0}});
    CursorShape shape;
    EXPECT_TRUE(d.cursor_shape(shape));  // the first report
    EXPECT_FALSE(d.cursor_shape(shape));
    CursorShape arrow{true, 2, 1, 0, 0, {0xFF000000u, 0xFFFFFFFFu}};
    d.set_cursor(arrow);
    ASSERT_TRUE(d.cursor_shape(shape));
    EXPECT_EQ(shape, arrow);
    EXPECT_FALSE(d.cursor_shape(shape));
    d.set_cursor(CursorShape{});
    ASSERT_TRUE(d.cursor_shape(shape));
    EXPECT_FALSE(shape.visible);
    EXPECT_FALSE(d.cursor_shape(shape));

    for (const auto& [x, y] : {std::pair{-1280, 0}, {-1, 500}, {1919, 1079}, {777, 3}}) {
        d.move_pointer(x, y);
        int32_t px = 0, py = 0;
        ASSERT_TRUE(d.cursor_position(px, py));
        EXPECT_EQ(px, x);
        EXPECT_EQ(py, y);
    }
}

TEST(MemDesktop, InputIsRecordedWithTimesAndReleasedAtTheEnd) {
    MemDesktop d;
    d.set_layout(FakeLayout::non_latin);
    EXPECT_FALSE(d.key("c", true));
    EXPECT_TRUE(d.key("left ctrl", true));
    EXPECT_TRUE(d.key("c", true));
    std::string text;
    EXPECT_TRUE(d.key_text("c", false, text));
    EXPECT_EQ(text, "\xD1\x81");
    const auto b = d.batches();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].events[0].vk, 0x43);
    EXPECT_LE(b[0].time_ms, b[1].time_ms);
    d.release_all();
    EXPECT_EQ(d.batches().size(), 4u);  // "c", then "left ctrl"
    EXPECT_EQ(d.batches()[2].events[0].vk, 0x43);

    EXPECT_TRUE(d.block_input(true));
    EXPECT_TRUE(d.block_input(true));
    EXPECT_EQ(d.calls().block, 1);
    d.lift_block();
    std::this_thread::sleep_for(std::chrono::milliseconds(410));
    EXPECT_TRUE(d.input_block_lost());
    EXPECT_TRUE(d.lock());
    EXPECT_TRUE(d.secure_attention());
    d.keep_awake();
    EXPECT_EQ(d.calls().lock, 1);
    EXPECT_EQ(d.calls().secure_attention, 1);
    EXPECT_EQ(d.calls().keep_awake, 1);
}

TEST(MemDesktop, SoundIsPacedByTheClock) {
    MemDesktop d;
    d.set_sound_source([](int16_t* out, size_t frames, uint64_t first) {
        for (size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = static_cast<int16_t>((first + i) % 1000 + 100);
    });
    std::vector<int16_t> frames(4800 * 2);
    std::string error;
    const auto t = Clock::now();
    const int32_t got = d.capture_sound(frames.data(), 4800, 2000, error);
    EXPECT_EQ(got, 4800);
    EXPECT_GE(ms_since(t), 90);  // 0.1 s of sound takes 0.1 s to play
    for (int i = 0; i < 4800; ++i) ASSERT_EQ(frames[2 * static_cast<size_t>(i)], i % 1000 + 100);
}

TEST(MemDesktop, TheWakerOutlivesItsDesktop) {
    std::function<void()> hook;
    {
        MemDesktop d;
        hook = d.session_hook();
    }
    hook();  // nothing to wake, nothing to crash
}

TEST(MakeDesktop, GivesADesktopWithAMonitor) {
    std::string error, hint = "untouched";
    auto d = make_desktop(error, &hint);
    ASSERT_NE(d, nullptr) << error;
    EXPECT_FALSE(d->monitors().empty());
}
