#include "vistarune/desktop/screen_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

using namespace ovex::vistarune;
using Entry = ovex::hal::desk::MonitorEntry;

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// One scripted answer of a duplication.
struct Frame {
    enum Kind { picture, pointer_only, timeout, fail } kind = picture;
    std::vector<uint32_t> texture;  // the whole desktop picture, alpha 0
    bool rects_known = true;
    std::vector<Rect> rects;
};

Frame only(Frame::Kind kind) {
    Frame f;
    f.kind = kind;
    return f;
}

struct DupScript {
    uint32_t w = 0, h = 0, rotation = 1;
    std::deque<Frame> frames;
    int opened = 0;
    int released = 0;
};

class FakeDup final : public DuplicationSource {
public:
    FakeDup(DupScript& s, double& clock) : s_(s), clock_(clock), staging_(size_t{s.w} * s.h, 0) { ++s_.opened; }
    ~FakeDup() override { ++s_.released; }
    Acquire acquire(uint32_t timeout_ms, bool& pointer_only) override {
        if (s_.frames.empty()) {
            clock_ += timeout_ms;  // nothing came within the wait
            return Acquire::timeout;
        }
        frame_ = s_.frames.front();
        s_.frames.pop_front();
        if (frame_.kind == Frame::timeout) {
            clock_ += timeout_ms;
            return Acquire::timeout;
        }
        if (frame_.kind == Frame::fail) return Acquire::failed;
        pointer_only = frame_.kind == Frame::pointer_only;
        return Acquire::frame;
    }
    void release_resource() override {}
    bool frame_rects(std::vector<Rect>& out) override {
        if (!frame_.rects_known) return false;
        out.insert(out.end(), frame_.rects.begin(), frame_.rects.end());
        return true;
    }
    bool copy_rects(const std::vector<Rect>& rects) override {
        for (const Rect& r : rects)
            for (int32_t y = r.top; y < r.bottom; ++y)
                for (int32_t x = r.left; x < r.right; ++x) staging_[at(x, y)] = frame_.texture[at(x, y)];
        return true;
    }
    bool copy_all() override {
        staging_ = frame_.texture;
        return true;
    }
    bool map(const uint8_t*& data, uint32_t& pitch) override {
        data = reinterpret_cast<const uint8_t*>(staging_.data());
        pitch = s_.w * 4;
        return true;
    }
    void unmap() override {}
    uint32_t width() const override { return s_.w; }
    uint32_t height() const override { return s_.h; }
    uint32_t rotation() const override { return s_.rotation; }

private:
    size_t at(int32_t x, int32_t y) const { return static_cast<size_t>(y) * s_.w + static_cast<size_t>(x); }
    DupScript& s_;
    double& clock_;
    std::vector<uint32_t> staging_;
    Frame frame_;
};

// A machine on a fake clock: a screen for GDI copies and, per monitor, a
// duplication script when duplication opens.
class FakeSystem final : public CaptureSystem {
public:
    double clock = 1000;
    std::vector<Entry> monitors = {{u"\\\\.\\DISPLAY1", 0, 0, 4, 3, true}};
    std::vector<uint32_t> screen = std::vector<uint32_t>(12, 0x00102030u);  // GDI's view, alpha 0
    bool can_enter = true;
    bool gdi_fails = false;
    bool dup_opens = false;
    std::map<std::u16string, DupScript> dups;
    std::vector<double> open_tries;
    int grabs = 0;

    bool enter_input_desktop(std::string& error) override {
        if (!can_enter) error = "this session is not on the screen: gone";
        return can_enter;
    }
    std::vector<Entry> enumerate_monitors() override { return monitors; }
    std::unique_ptr<DuplicationSource> open_duplication(const std::u16string& device, int32_t, int32_t,
                                                        std::string& error) override {
        open_tries.push_back(clock);
        if (!dup_opens) {
            error = "duplication refused";
            return nullptr;
        }
        return std::make_unique<FakeDup>(dups[device], clock);
    }
    bool gdi_grab(int32_t, int32_t, int32_t w, int32_t h, std::string& error) override {
        ++grabs;
        if (gdi_fails) {
            error = "no screen DC";
            return false;
        }
        grabbed.assign(screen.begin(), screen.begin() + w * h);
        return true;
    }
    const uint32_t* gdi_pixels() override { return grabbed.data(); }
    void gdi_release() override {}
    double now_ms() override { return clock; }
    void sleep_ms(double ms) override { clock += ms; }

private:
    std::vector<uint32_t> grabbed;
};

std::vector<uint32_t> opaque(std::vector<uint32_t> px) {
    for (auto& p : px) p |= kOpaque;
    return px;
}

}  // namespace

TEST(ScreenCapture, DuplicationOpensArePacedAndDoubleUpToThirtySeconds) {
    FakeSystem sys;
    ScreenCapture cap(sys);
    cap.list();
    Image img;
    std::string error;
    const double start = sys.clock;
    while (sys.clock - start < 100000) {
        ASSERT_NE(cap.capture(0, img, 0, error), CaptureResult::failed);
        sys.clock += 50;
    }
    std::vector<double> gaps;
    for (size_t i = 1; i < sys.open_tries.size(); ++i) gaps.push_back(sys.open_tries[i] - sys.open_tries[i - 1]);
    const std::vector<double> want = {250, 500, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
    EXPECT_EQ(gaps, want);
    EXPECT_EQ(sys.open_tries.front(), start);

    // One success resets the pace.
    sys.dup_opens = true;
    sys.dups[u"\\\\.\\DISPLAY1"] = {4, 3, 1, {}, 0, 0};
    while (sys.dups[u"\\\\.\\DISPLAY1"].opened == 0) {
        cap.capture(0, img, 0, error);
        sys.clock += 50;
    }
    sys.dup_opens = false;
    sys.dups[u"\\\\.\\DISPLAY1"].frames = {only(Frame::fail), only(Frame::fail)};  // lost, and lost again on re-open
    const size_t tries = sys.open_tries.size();
    cap.capture(0, img, 0, error);  // loses it; the re-open fails at once
    sys.clock += 249;
    cap.capture(0, img, 0, error);
    EXPECT_EQ(sys.open_tries.size(), tries + 1);
    sys.clock += 2;
    cap.capture(0, img, 0, error);
    EXPECT_EQ(sys.open_tries.size(), tries + 2);  // 250 ms later, not 30 s
}

TEST(ScreenCapture, DuplicatedFramesCopyOnlyWhatChangedIntoTheSameImage) {
    FakeSystem sys;
    sys.dup_opens = true;
    auto& script = sys.dups[u"\\\\.\\DISPLAY1"];
    script = {4, 3, 1, {}, 0, 0};
    std::vector<uint32_t> tex(12);
    for (uint32_t i = 0; i < 12; ++i) tex[i] = 0x00010101u * i;
    script.frames.push_back({Frame::picture, tex, false, {}});  // first frame: all of it
    ScreenCapture cap(sys);
    cap.list();
    Image img;
    std::string error;
    ASSERT_EQ(cap.capture(0, img, 10, error), CaptureResult::picture);
    EXPECT_EQ(img.pixels, opaque(tex));

    // A dirty rectangle: only it reaches the same Image.
    img.pixels[0] = 0xFFABCDEFu;
    tex[5] = tex[6] = 0x00FF0000u;
    tex[11] = 0x0000FF00u;  // changed but not reported: stays in the staging copy
    script.frames.push_back({Frame::picture, tex, true, {{1, 1, 3, 2}, {-5, -5, 0, 9}}});
    ASSERT_EQ(cap.capture(0, img, 10, error), CaptureResult::picture);
    EXPECT_EQ(img.pixels[0], 0xFFABCDEFu);
    EXPECT_EQ(img.pixels[5], 0xFFFF0000u);
    EXPECT_EQ(img.pixels[6], 0xFFFF0000u);
    EXPECT_EQ(img.pixels[11], 0xFF0B0B0Bu);  // not reported, not copied

    // Nothing new within the wait: unchanged, after the wait.
    const double t = sys.clock;
    EXPECT_EQ(cap.capture(0, img, 30, error), CaptureResult::unchanged);
    EXPECT_GE(sys.clock - t, 30);

    // Another Image gets the whole staging picture although nothing came.
    Image other;
    ASSERT_EQ(cap.capture(0, other, 10, error), CaptureResult::picture);
    std::vector<uint32_t> staged = opaque(tex);
    staged[11] = 0xFF0B0B0Bu;  // the unreported change is not in the staging copy
    EXPECT_EQ(other.pixels, staged);

    // More than 64 rectangles: the whole frame.
    tex[0] = 0x00000001u;
    Frame many{Frame::picture, tex, true, std::vector<Rect>(65, Rect{2, 2, 3, 3})};
    script.frames.push_back(many);
    other.pixels[3] = 0xFF111111u;
    ASSERT_EQ(cap.capture(0, other, 10, error), CaptureResult::picture);
    EXPECT_EQ(other.pixels, opaque(tex));
    EXPECT_EQ(sys.grabs, 0);  // GDI was never needed
}

TEST(ScreenCapture, ANewDuplicationWithoutAPictureYetGivesGdisAtOnce) {
    for (const auto kind : {Frame::pointer_only, Frame::timeout}) {
        SCOPED_TRACE(kind);
        FakeSystem sys;
        sys.dup_opens = true;
        sys.dups[u"\\\\.\\DISPLAY1"] = {4, 3, 1, {only(kind)}, 0, 0};
        ScreenCapture cap(sys);
        cap.list();
        Image img;
        std::string error;
        ASSERT_EQ(cap.capture(0, img, 200, error), CaptureResult::picture);
        EXPECT_EQ(sys.grabs, 1);
        EXPECT_EQ(img.pixels, opaque(sys.screen));
    }
}

TEST(ScreenCapture, PointerOnlyFramesWaitOutTheDeadline) {
    FakeSystem sys;
    sys.dup_opens = true;
    std::vector<uint32_t> tex(12, 0x00445566u);
    sys.dups[u"\\\\.\\DISPLAY1"] = {4, 3, 1, {{Frame::picture, tex, false, {}}, only(Frame::pointer_only), only(Frame::pointer_only)}, 0, 0};
    ScreenCapture cap(sys);
    cap.list();
    Image img;
    std::string error;
    ASSERT_EQ(cap.capture(0, img, 0, error), CaptureResult::picture);
    const double t = sys.clock;
    EXPECT_EQ(cap.capture(0, img, 40, error), CaptureResult::unchanged);
    EXPECT_GE(sys.clock - t, 40);
    EXPECT_EQ(sys.grabs, 0);
}

TEST(ScreenCapture, ATurnedOutputLandsTurnedInTheImage) {
    FakeSystem sys;
    sys.monitors = {{u"\\\\.\\DISPLAY1", 0, 0, 3, 2, true}};
    sys.dup_opens = true;
    auto& script = sys.dups[u"\\\\.\\DISPLAY1"];
    script = {2, 3, 2, {}, 0, 0};  // the mode is 2 x 3, turned 90 degrees
    std::vector<uint32_t> tex = {1, 2, 3, 4, 5, 6};
    script.frames.push_back({Frame::picture, tex, false, {}});
    ScreenCapture cap(sys);
    cap.list();
    Image img;
    std::string error;
    ASSERT_EQ(cap.capture(0, img, 0, error), CaptureResult::picture);
    EXPECT_EQ(img.width, 3);
    EXPECT_EQ(img.height, 2);
    EXPECT_EQ(img.pixels, opaque({5, 3, 1, 6, 4, 2}));
    tex[1] = 9;  // texture pixel (1, 0)
    script.frames.push_back({Frame::picture, tex, true, {{1, 0, 2, 1}}});
    ASSERT_EQ(cap.capture(0, img, 0, error), CaptureResult::picture);
    EXPECT_EQ(img.pixels, opaque({5, 3, 1, 6, 4, 9}));
}

TEST(ScreenCapture, ALostDuplicationIsReopenedOnceThenGdiServes) {
    FakeSystem sys;
    sys.dup_opens = true;
    auto& script = sys.dups[u"\\\\.\\DISPLAY1"];
    script = {4, 3, 1, {only(Frame::fail), only(Frame::fail)}, 0, 0};
    ScreenCapture cap(sys);
    cap.list();
    Image img;
    std::string error = "untouched";
    ASSERT_EQ(cap.capture(0, img, 0, error), CaptureResult::picture);
    EXPECT_EQ(script.opened, 2);
    EXPECT_EQ(script.released, 2);
    EXPECT_EQ(sys.grabs, 1);
    EXPECT_EQ(error, "untouched");  // a success leaves the text alone
}

TEST(ScreenCapture, IdleDuplicationsOfOtherMonitorsAreDroppedAfterFiveSeconds) {
    FakeSystem sys;
    sys.monitors.push_back({u"\\\\.\\DISPLAY2", 4, 0, 8, 3, false});
    sys.dup_opens = true;
    sys.dups[u"\\\\.\\DISPLAY1"] = {4, 3, 1, {}, 0, 0};
    sys.dups[u"\\\\.\\DISPLAY2"] = {4, 3, 1, {}, 0, 0};
    ScreenCapture cap(sys);
    cap.list();
    Image a, b;
    std::string error;
    cap.capture(0, a, 0, error);
    sys.clock += 4000;
    cap.capture(1, b, 0, error);
    EXPECT_EQ(sys.dups[u"\\\\.\\DISPLAY1"].released, 0);
    sys.clock += 1500;  // the first was last used 5.5 s ago
    cap.capture(1, b, 0, error);
    EXPECT_EQ(sys.dups[u"\\\\.\\DISPLAY1"].released, 1);
    EXPECT_EQ(sys.dups[u"\\\\.\\DISPLAY2"].released, 0);
}

TEST(ScreenCapture, GdiWritesChangedRowsAndWaitsForAChange) {
    FakeSystem sys;
    ScreenCapture cap(sys);
    cap.list();
    Image img;
    std::string error;
    ASSERT_EQ(cap.capture(0, img, 0, error), CaptureResult::picture);
    img.pixels[0] = 0xFF999999u;  // row 0 now differs from the screen
    sys.screen[9] = 0x00FFFFFFu;  // and row 2 changes on the screen
    ASSERT_EQ(cap.capture(0, img, 0, error), CaptureResult::picture);
    EXPECT_EQ(img.pixels, opaque(sys.screen));
    const double t = sys.clock;
    const int grabs = sys.grabs;
    EXPECT_EQ(cap.capture(0, img, 35, error), CaptureResult::unchanged);
    EXPECT_GE(sys.clock - t, 35);
    EXPECT_GE(sys.grabs - grabs, 4);  // looked again at most every 10 ms
}

TEST(ScreenCapture, MonitorChangesAndFailures) {
    FakeSystem sys;
    ScreenCapture cap(sys);
    cap.list();
    Image img;
    std::string error;
    EXPECT_EQ(cap.capture(-1, img, 0, error), CaptureResult::failed);
    EXPECT_EQ(error, "there is no monitor -1");
    EXPECT_EQ(cap.capture(1, img, 0, error), CaptureResult::failed);
    EXPECT_EQ(error, "there is no monitor 1");

    sys.clock += 300;
    sys.monitors[0].right = 5;  // unplugged and replugged another size
    sys.screen.resize(15);
    EXPECT_EQ(cap.capture(0, img, 0, error), CaptureResult::monitors_changed);
    sys.clock += 1;  // within 250 ms, still checked: the list was not taken
    EXPECT_EQ(cap.capture(0, img, 0, error), CaptureResult::monitors_changed);
    cap.list();
    EXPECT_EQ(cap.capture(0, img, 0, error), CaptureResult::picture);
    EXPECT_EQ(img.width, 5);

    sys.gdi_fails = true;
    double t = sys.clock;
    EXPECT_EQ(cap.capture(0, img, 20, error), CaptureResult::failed);
    EXPECT_EQ(error, "the screen cannot be read: no screen DC");
    EXPECT_GE(sys.clock - t, 20);

    sys.can_enter = false;
    t = sys.clock;
    EXPECT_EQ(cap.capture(0, img, 500, error), CaptureResult::failed);
    EXPECT_EQ(error, "this session is not on the screen: gone");
    EXPECT_EQ(sys.clock - t, 100);  // the wait, but at most 100 ms
}
