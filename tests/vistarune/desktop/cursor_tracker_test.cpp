#include "vistarune/desktop/cursor_tracker.h"

#include <gtest/gtest.h>

#include <map>

using namespace ovex::vistarune;
namespace desk = ovex::hal::desk;

namespace {

// A cursor on a fake clock; each handle has a 1 x 1 colour picture.
class FakeCursor final : public CursorSystem {
public:
    double clock = 0;
    bool visible = true;
    bool readable = true;
    std::uintptr_t handle = 1;
    std::map<std::uintptr_t, uint32_t> colour = {{1, 0xFF0000u}, {2, 0xFF0000u}, {3, 0x00FF00u}};
    int reads = 0;

    bool info(bool& v, std::uintptr_t& h) override {
        v = visible;
        h = handle;
        return true;
    }
    bool bitmaps(std::uintptr_t h, desk::CursorBitmaps& out) override {
        ++reads;
        if (!readable) return false;
        out.has_color = true;
        out.width = out.height = 1;
        out.color = {colour[h]};
        out.mask = {0};
        return true;
    }
    double now_ms() override { return clock; }
};

}  // namespace

TEST(CursorTracker, ReportsOnlyChangesAndRereadsAHandleEvery500ms) {
    FakeCursor sys;
    CursorTracker t(sys);
    CursorShape s;
    ASSERT_TRUE(t.shape(s));
    EXPECT_EQ(s.pixels, std::vector<uint32_t>{0xFFFF0000u});
    EXPECT_FALSE(t.shape(s));
    EXPECT_EQ(sys.reads, 1);  // the same handle is not read again at once
    sys.clock = 499;
    EXPECT_FALSE(t.shape(s));
    EXPECT_EQ(sys.reads, 1);
    sys.clock = 500;
    EXPECT_FALSE(t.shape(s));  // read again: the same picture
    EXPECT_EQ(sys.reads, 2);

    sys.handle = 2;  // another handle, the same picture
    EXPECT_FALSE(t.shape(s));
    sys.colour[2] = 0x0000FFu;  // redrawn behind the same handle
    EXPECT_FALSE(t.shape(s));   // not yet looked at again
    sys.clock = 1001;
    ASSERT_TRUE(t.shape(s));
    EXPECT_EQ(s.pixels, std::vector<uint32_t>{0xFF0000FFu});

    sys.visible = false;
    ASSERT_TRUE(t.shape(s));
    EXPECT_FALSE(s.visible);
    EXPECT_EQ(s.width, 0);
    EXPECT_TRUE(s.pixels.empty());
    sys.clock = 5000;
    EXPECT_FALSE(t.shape(s));
    sys.visible = true;
    ASSERT_TRUE(t.shape(s));
    EXPECT_TRUE(s.visible);
}

TEST(CursorTracker, AnUnreadablePictureReportsNothing) {
    FakeCursor sys;
    sys.readable = false;
    CursorTracker t(sys);
    CursorShape s;
    s.width = 77;
    EXPECT_FALSE(t.shape(s));
    EXPECT_EQ(s.width, 77);  // the caller keeps what it had
    sys.readable = true;
    EXPECT_TRUE(t.shape(s));  // tried again at once, not after 500 ms
}
