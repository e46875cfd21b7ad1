#include "vistarune/desktop/input.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "vistarune/desktop/fake_layout.h"

using namespace ovex::vistarune;

namespace {

// A machine with a fake layout that keeps every batch it is sent.
class FakeSystem : public InputSystem {
public:
    FakeLayout layout;
    bool swapped = false;
    bool reachable = true;
    VirtualScreen screen{0, 0, 1920, 1080};
    bool block_holds = false;
    int block_calls = 0;
    double clock = 1000;
    std::vector<std::vector<InputEvent>> batches;

    bool enter_input_desktop() override { return reachable; }
    void send(const InputEvent* e, uint32_t n) override { batches.emplace_back(e, e + n); }
    uint16_t key_scan(char16_t ch) override { return layout.key_scan(ch); }
    uint32_t vk_to_scan(uint16_t vk) override { return layout.vk_to_scan(vk); }
    std::u16string to_unicode(uint16_t vk, uint16_t, bool shift) override { return layout.to_unicode(vk, shift); }
    bool buttons_swapped() override { return swapped; }
    VirtualScreen virtual_screen() override { return screen; }
    bool block(bool on) override {
        ++block_calls;
        if (on && block_holds) return false;
        block_holds = on;
        return true;
    }
    double now_ms() override { return clock; }
};

InputEvent key_ev(uint16_t vk, uint16_t scan, uint32_t flags) {
    InputEvent e;
    e.vk = vk;
    e.scan = scan;
    e.flags = flags;
    return e;
}

InputEvent mouse_ev(uint32_t flags, int32_t data, int32_t dx = 0, int32_t dy = 0) {
    InputEvent e;
    e.kind = InputEvent::mouse;
    e.flags = flags;
    e.data = data;
    e.dx = dx;
    e.dy = dy;
    return e;
}

struct KeyCase {
    FakeLayout::Kind layout;
    const char* held;  // a key held before, or ""
    const char* name;
    bool known;
    uint16_t vk;
    uint16_t scan;
    bool extended;
};

}  // namespace

TEST(InputKeys, NamesMapThroughTheTableOrTheLayout) {
    const KeyCase cases[] = {
        {FakeLayout::us, "", "a", true, 0x41, 0x1E, false},
        {FakeLayout::us, "", "A", false, 0, 0, false},  // needs Shift in the layout
        {FakeLayout::us, "left ctrl", "A", false, 0, 0, false},
        {FakeLayout::us, "", "7", true, 0x37, 0x08, false},
        {FakeLayout::altgr, "", "z", true, 0x5A, 0x15, false},
        {FakeLayout::altgr, "", "@", false, 0, 0, false},  // on AltGr
        {FakeLayout::altgr, "left ctrl", "@", false, 0, 0, false},
        {FakeLayout::non_latin, "", "c", false, 0, 0, false},
        {FakeLayout::non_latin, "left ctrl", "c", true, 0x43, 0x2E, false},
        {FakeLayout::non_latin, "right gui", "5", true, 0x35, 0x06, false},
        {FakeLayout::non_latin, "left shift", "c", false, 0, 0, false},  // shift is no shortcut
        {FakeLayout::non_latin, "right alt", "c", false, 0, 0, false},   // nor AltGr
        {FakeLayout::non_latin, "", "\xD1\x81", true, 0x43, 0x2E, false},  // Cyrillic es
        {FakeLayout::us, "", "f13", true, 0x7C, 0x64, false},
        {FakeLayout::us, "", "f24", true, 0x87, 0x76, false},
        {FakeLayout::us, "", "f1", true, 0x70, 0x3B, false},
        {FakeLayout::us, "", "f11", true, 0x7A, 0x57, false},
        {FakeLayout::us, "", "f0", false, 0, 0, false},
        {FakeLayout::us, "", "f25", false, 0, 0, false},
        {FakeLayout::us, "", "keypad 0", true, 0x60, 0x52, false},
        {FakeLayout::us, "", "keypad 9", true, 0x69, 0x49, false},
        {FakeLayout::us, "", "right shift", true, 0xA1, 0x36, true},
        {FakeLayout::us, "", "left shift", true, 0xA0, 0x2A, false},
        {FakeLayout::us, "", "numlock", true, 0x90, 0x45, true},
        {FakeLayout::us, "", "keypad /", true, 0x6F, 0x35, true},
        {FakeLayout::us, "", "Escape", false, 0, 0, false},  // names are case-sensitive
        {FakeLayout::us, "", "nosuchkey", false, 0, 0, false},
        {FakeLayout::us, "", "", false, 0, 0, false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(std::string(c.held) + " + '" + c.name + "'");
        FakeSystem sys;
        sys.layout.set_kind(c.layout);
        InputEngine in(sys);
        if (*c.held) {
            ASSERT_TRUE(in.key(c.held, true));
        }
        sys.batches.clear();
        EXPECT_EQ(in.key(c.name, true), c.known);
        if (!c.known) {
            EXPECT_TRUE(sys.batches.empty());
            continue;
        }
        ASSERT_EQ(sys.batches.size(), 1u);
        ASSERT_EQ(sys.batches[0].size(), 1u);
        EXPECT_EQ(sys.batches[0][0], key_ev(c.vk, c.scan, c.extended ? kKeyExtended : 0));
    }
}

TEST(InputKeys, ReleaseUsesThePressCodesAfterALayoutChange) {
    FakeSystem sys;
    InputEngine in(sys);
    ASSERT_TRUE(in.key("a", true));
    sys.layout.set_kind(FakeLayout::non_latin);  // 'a' no longer maps at all
    EXPECT_TRUE(in.key("a", false));
    ASSERT_EQ(sys.batches.size(), 2u);
    EXPECT_EQ(sys.batches[1][0], key_ev(0x41, 0x1E, kKeyUp));
    EXPECT_TRUE(in.held_keys().empty());
}

TEST(InputKeys, RepeatPressesAndUnheldReleases) {
    FakeSystem sys;
    InputEngine in(sys);
    EXPECT_TRUE(in.key("escape", false));  // known, not held: nothing sent
    EXPECT_TRUE(sys.batches.empty());
    EXPECT_TRUE(in.key("right ctrl", true));
    EXPECT_TRUE(in.key("right ctrl", true));  // auto-repeat sends again
    ASSERT_EQ(sys.batches.size(), 2u);
    EXPECT_EQ(sys.batches[1][0], key_ev(0xA3, 0x1D, kKeyExtended));
    EXPECT_TRUE(in.key("right ctrl", false));
    EXPECT_EQ(sys.batches[2][0], key_ev(0xA3, 0x1D, kKeyExtended | kKeyUp));
}

TEST(InputKeys, KeyTextFollowsTheLayout) {
    FakeSystem sys;
    InputEngine in(sys);
    std::string text = "stale";
    EXPECT_TRUE(in.key_text("a", false, text));
    EXPECT_EQ(text, "a");
    EXPECT_TRUE(in.key_text("a", true, text));
    EXPECT_EQ(text, "A");
    EXPECT_FALSE(in.key_text("escape", false, text));  // not one character
    EXPECT_EQ(text, "");
    sys.layout.set_kind(FakeLayout::non_latin);
    EXPECT_TRUE(in.key_text("c", false, text));  // no key types it: known, empty
    EXPECT_EQ(text, "");
    ASSERT_TRUE(in.key("left ctrl", true));
    EXPECT_TRUE(in.key_text("c", true, text));
    EXPECT_EQ(text, "\xD0\xA1");  // the key under C types Cyrillic Es
    EXPECT_EQ(sys.batches.size(), 1u);  // key_text sends nothing
}

TEST(InputText, TypedTextGoesOutInOneBatch) {
    FakeSystem sys;
    InputEngine in(sys);
    in.type_text("a\r\nb");
    ASSERT_EQ(sys.batches.size(), 1u);
    const std::vector<InputEvent> want = {
        key_ev(0, 'a', kKeyUnicode),    key_ev(0, 'a', kKeyUnicode | kKeyUp),
        key_ev(0x0D, 0x1C, 0),          key_ev(0x0D, 0x1C, kKeyUp),
        key_ev(0, 'b', kKeyUnicode),    key_ev(0, 'b', kKeyUnicode | kKeyUp),
    };
    EXPECT_EQ(sys.batches[0], want);

    sys.batches.clear();
    in.type_text("\xF0\x9F\x98\x80");  // U+1F600
    ASSERT_EQ(sys.batches.size(), 1u);
    const std::vector<InputEvent> pair = {
        key_ev(0, 0xD83D, kKeyUnicode), key_ev(0, 0xDE00, kKeyUnicode),
        key_ev(0, 0xD83D, kKeyUnicode | kKeyUp), key_ev(0, 0xDE00, kKeyUnicode | kKeyUp)};
    EXPECT_EQ(sys.batches[0], pair);

    sys.batches.clear();
    in.type_text("\r\r\t");  // lone CRs are each an Enter
    ASSERT_EQ(sys.batches.size(), 1u);
    ASSERT_EQ(sys.batches[0].size(), 6u);
    EXPECT_EQ(sys.batches[0][2].vk, 0x0D);
    EXPECT_EQ(sys.batches[0][4], key_ev(0x09, 0x0F, 0));

    sys.batches.clear();
    in.type_text("");
    EXPECT_TRUE(sys.batches.empty());
    EXPECT_TRUE(in.held_keys().empty());
}

TEST(InputPointer, WheelKeepsRemaindersAndSendsBothAxesAtOnce) {
    FakeSystem sys;
    InputEngine in(sys);
    in.wheel(0, 0.5);
    ASSERT_EQ(sys.batches.size(), 1u);
    EXPECT_EQ(sys.batches[0], std::vector<InputEvent>{mouse_ev(kMouseWheel, 60)});

    FakeSystem s2;
    InputEngine both(s2);
    both.wheel(0.25, -1);
    ASSERT_EQ(s2.batches.size(), 1u);
    EXPECT_EQ(s2.batches[0], (std::vector<InputEvent>{mouse_ev(kMouseWheel, -120), mouse_ev(kMouseHWheel, 30)}));

    for (const double step : {0.004, 1.0 / 360}) {
        SCOPED_TRACE(step);
        FakeSystem s;
        InputEngine in3(s);
        in3.wheel(0, step);
        in3.wheel(0, step);
        EXPECT_TRUE(s.batches.empty());
        in3.wheel(0, step);
        ASSERT_EQ(s.batches.size(), 1u);
        EXPECT_EQ(s.batches[0], std::vector<InputEvent>{mouse_ev(kMouseWheel, 1)});
    }

    FakeSystem s4;
    InputEngine neg(s4);
    neg.wheel(0, -1.0 / 360);
    neg.wheel(0, -1.0 / 360);
    neg.wheel(0, -1.0 / 360);
    ASSERT_EQ(s4.batches.size(), 1u);
    EXPECT_EQ(s4.batches[0][0].data, -1);
}

TEST(InputPointer, WheelDeltasBeyondARecordAreHeldToIt) {
    FakeSystem sys;
    InputEngine in(sys);
    in.wheel(std::nan(""), 1e300);
    in.wheel(-INFINITY, -1e300);
    ASSERT_EQ(sys.batches.size(), 2u);
    EXPECT_EQ(sys.batches[0], std::vector<InputEvent>{mouse_ev(kMouseWheel, INT32_MAX)});
    EXPECT_EQ(sys.batches[1], std::vector<InputEvent>{mouse_ev(kMouseWheel, -INT32_MAX)});
    in.wheel(0, 0.5);  // no huge remainder left behind
    EXPECT_EQ(sys.batches.back(), std::vector<InputEvent>{mouse_ev(kMouseWheel, 60)});
}

TEST(InputPointer, PositionsScaleToTheVirtualScreenAndClamp) {
    struct Case {
        VirtualScreen screen;
        int32_t x, y, nx, ny;
    } cases[] = {
        {{0, 0, 1920, 1080}, 1919, 1079, 65502, 65476},
        {{0, 0, 1920, 1080}, 5000, 9000, 65502, 65476},
        {{0, 0, 1920, 1080}, 0, 0, 0, 0},
        {{0, 0, 1920, 1080}, -50, -1, 0, 0},
        {{-1280, -200, 3200, 1280}, -1280, -200, 0, 0},
        {{-1280, -200, 3200, 1280}, 0, 0, 26215, 10240},
        {{0, 0, 0, 0}, 7, 7, 0, 0},  // a zero-size screen counts as one pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        FakeSystem sys;
        sys.screen = c.screen;
        InputEngine in(sys);
        in.move_pointer(c.x, c.y);
        ASSERT_EQ(sys.batches.size(), 1u);
        EXPECT_EQ(sys.batches[0][0], mouse_ev(kMouseMove | kMouseVirtualDesk | kMouseAbsolute, 0, c.nx, c.ny));
    }
    FakeSystem away;
    away.reachable = false;
    InputEngine in(away);
    in.move_pointer(5, 5);
    EXPECT_TRUE(away.batches.empty());
}

TEST(InputPointer, ButtonsReleaseWhatTheyPressed) {
    FakeSystem sys;
    InputEngine in(sys);
    sys.swapped = true;
    in.button(0, true);
    sys.swapped = false;  // switched back meanwhile
    in.button(0, false);
    in.button(2, false);  // not held: nothing
    in.button(3, true);
    in.button(4, true);
    in.button(5, true);  // no such button
    in.button(-1, true);
    const std::vector<std::vector<InputEvent>> want = {
        {mouse_ev(0x0008, 0)}, {mouse_ev(0x0010, 0)}, {mouse_ev(0x0080, 1)}, {mouse_ev(0x0080, 2)}};
    EXPECT_EQ(sys.batches, want);
}

TEST(InputRelease, ReleaseAllGoesKeysByNameThenButtonsEachAlone) {
    FakeSystem sys;
    InputEngine in(sys);
    ASSERT_TRUE(in.key("left shift", true));
    ASSERT_TRUE(in.key("a", true));
    in.button(0, true);
    in.button(1, true);
    in.wheel(0, 0.3);  // a remainder that release_all forgets
    sys.batches.clear();
    in.release_all();
    const std::vector<std::vector<InputEvent>> want = {
        {key_ev(0x41, 0x1E, kKeyUp)},
        {key_ev(0xA0, 0x2A, kKeyUp)},
        {mouse_ev(0x0004, 0)},
        {mouse_ev(0x0040, 0)},
    };
    EXPECT_EQ(sys.batches, want);
    EXPECT_TRUE(in.held_keys().empty());
    sys.batches.clear();
    in.release_all();
    in.wheel(0, 0.8);  // 0.3 was dropped, so 0.8 alone sends 96
    ASSERT_EQ(sys.batches.size(), 1u);
    EXPECT_EQ(sys.batches[0][0].data, 96);
}

TEST(InputBlock, BlockingIsAskedOnceAndALiftIsNoticed) {
    FakeSystem sys;
    InputEngine in(sys);
    EXPECT_TRUE(in.block_input(true));
    EXPECT_TRUE(in.block_input(true));
    EXPECT_EQ(sys.block_calls, 1);
    sys.clock += 399;
    EXPECT_FALSE(in.input_block_lost());  // too soon to test again
    EXPECT_EQ(sys.block_calls, 1);
    sys.clock += 2;
    EXPECT_FALSE(in.input_block_lost());  // the test block is refused: still holds
    EXPECT_EQ(sys.block_calls, 2);
    sys.block_holds = false;  // lifted at the machine
    sys.clock += 500;
    EXPECT_TRUE(in.input_block_lost());
    EXPECT_FALSE(sys.block_holds);  // the test block was undone
    EXPECT_FALSE(in.blocked());
    EXPECT_FALSE(in.input_block_lost());
    EXPECT_FALSE(in.block_input(false));
    EXPECT_EQ(sys.block_calls, 4);

    FakeSystem refused;
    refused.block_holds = true;
    InputEngine in2(refused);
    EXPECT_FALSE(in2.block_input(true));
    EXPECT_FALSE(in2.blocked());
}
