// The platform-neutral half of the pane windows: key and button names,
// character units, the key-hold decision, clipboard line ends, icon sizes.
#include <gtest/gtest.h>

#include "hal/pane_window.h"

namespace pw = ovex::hal::panewin;

namespace {
constexpr uint64_t kExtended = 1ull << 24;
}

TEST(PaneKeyNames, TableAndFallbacks) {
    struct Case {
        uint32_t vk;
        uint64_t flags;
        uint32_t vsc_to_vk, vk_to_char;
        const char* name;
    };
    const Case cases[] = {
        {'A', 0, 0, 'A', "a"},
        {'Z', 0, 0, 'Z', "z"},
        {'7', 0, 0, '7', "7"},
        {0x70, 0, 0, 0, "f1"},
        {0x87, 0, 0, 0, "f24"},
        {0x60, 0, 0, 0, "keypad 0"},
        {0x69, 0, 0, 0, "keypad 9"},
        {0x0D, 0, 0, 13, "return"},
        {0x0D, kExtended, 0, 13, "keypad enter"},
        {0x10, 0x2A << 16, 0xA0, 0, "left shift"},
        {0x10, 0x36 << 16, 0xA1, 0, "right shift"},  // told apart by the scan code
        {0x11, 0, 0, 0, "left ctrl"},
        {0x11, kExtended, 0, 0, "right ctrl"},
        {0x12, 0, 0, 0, "left alt"},
        {0x12, kExtended, 0, 0, "right alt"},
        {0x1B, 0, 0, 27, "escape"},
        {0x2C, 0, 0, 0, "printscreen"},
        {0x5B, 0, 0, 0, "left gui"},
        {0x5D, 0, 0, 0, "menu"},
        {0x6A, 0, 0, '*', "keypad *"},
        {0x6F, 0, 0, '/', "keypad /"},
        {0xA3, 0, 0, 0, "right ctrl"},
        {0xA5, 0, 0, 0, "right alt"},
        {0xBA, 0, 0, 0xE9, "\xc3\xa9"},           // a layout's é key
        {0xBC, 0, 0, 0x8000 | ',', ","},          // a dead-key bit is dropped
        {0xBF, 0, 0, 'Q', "q"},                   // lower-cased
        {0xFF, 0, 0, 0, "unknown"},               // no character
        {0xE5, 0, 0, ' ', "unknown"},             // 32 and below
    };
    for (const Case& c : cases)
        EXPECT_EQ(pw::key_name(c.vk, c.flags, c.vsc_to_vk, c.vk_to_char), c.name)
            << "virtual key 0x" << std::hex << c.vk;
}

TEST(PaneKeyNames, MouseButtons) {
    EXPECT_EQ(pw::mouse_button_name(0, 0), "left");
    EXPECT_EQ(pw::mouse_button_name(1, 0), "right");
    EXPECT_EQ(pw::mouse_button_name(2, 0), "middle");
    EXPECT_EQ(pw::mouse_button_name(3, 1), "back");
    EXPECT_EQ(pw::mouse_button_name(3, 2), "forward");
}

TEST(PaneCharacters, SurrogatePairsAndLoneHalves) {
    uint16_t pending = 0;
    EXPECT_EQ(pw::take_char_unit(pending, 0xE9), 0xE9u);
    // U+1F600 arrives as two units and gives one code point of four bytes.
    EXPECT_EQ(pw::take_char_unit(pending, 0xD83D), 0u);
    EXPECT_EQ(pw::take_char_unit(pending, 0xDE00), 0x1F600u);
    EXPECT_EQ(pw::utf8_of(0x1F600), "\xf0\x9f\x98\x80");
    EXPECT_EQ(pending, 0);
    // A lone low half gives nothing; a plain unit leaves a pending high half.
    EXPECT_EQ(pw::take_char_unit(pending, 0xDC00), 0u);
    EXPECT_EQ(pw::take_char_unit(pending, 0xD800), 0u);
    EXPECT_EQ(pw::take_char_unit(pending, 'x'), uint32_t('x'));
    EXPECT_EQ(pw::take_char_unit(pending, 0xDC01), 0x10001u);
    EXPECT_EQ(pw::utf8_of(0xE9), "\xc3\xa9");
    EXPECT_EQ(pw::utf8_of(0x20AC), "\xe2\x82\xac");
}

TEST(PaneClipboardText, LineEnds) {
    EXPECT_EQ(pw::clipboard_text_in(u"a\r\nb\rc"), u"a\nb\rc");
    EXPECT_EQ(pw::clipboard_text_out(u"a\nb\r\nc"), u"a\r\nb\r\nc");
    EXPECT_EQ(pw::clipboard_text_out(u"\n"), u"\r\n");
    EXPECT_EQ(pw::clipboard_text_in(u"\r"), u"\r");
}

TEST(PaneIcons, NarrowestAtLeastTheSizeElseTheLast) {
    std::vector<pw::WindowIcon> icons(3);
    icons[0].width = 16, icons[1].width = 48, icons[2].width = 32;
    EXPECT_EQ(pw::pick_icon(icons, 16), 0);
    EXPECT_EQ(pw::pick_icon(icons, 20), 2);
    EXPECT_EQ(pw::pick_icon(icons, 40), 1);
    EXPECT_EQ(pw::pick_icon(icons, 64), 2);  // none that wide: the last
    EXPECT_EQ(pw::pick_icon({}, 16), -1);
}

namespace {

// One low-level key event through the decision; "" when it passes.
struct Hold {
    pw::HoldState s;
    uint64_t passed = 0;
    std::string key(uint32_t vk, bool down, bool alt = false, bool ctrl = false) {
        pw::HeldKey k;
        if (!pw::hold_decision(s, vk, 0x10, false, alt, down, false, ctrl, passed, k)) {
            ++passed;
            return "";
        }
        std::string r = down ? "down" : "up";
        if (k.meta) r += " meta";
        if (k.alt) r += " alt";
        if (k.ctrl) r += " ctrl";
        r += " seq " + std::to_string(k.sequence);
        return r;
    }
};

}  // namespace

TEST(PaneKeyHold, WhatIsKeptFromTheSystem) {
    Hold h;
    // The Windows key and what comes while it is held; its release too.
    EXPECT_EQ(h.key(0x5B, true), "down meta seq 0");
    EXPECT_EQ(h.key('D', true), "down meta seq 0");
    EXPECT_EQ(h.key('D', false), "up meta seq 0");
    EXPECT_EQ(h.key(0x5B, false), "up seq 0");
    // Alt passes; Tab with Alt is kept, stamped after the one key let through.
    EXPECT_EQ(h.key(0xA4, true, true), "");
    EXPECT_EQ(h.key(0x09, true, true), "down alt seq 1");
    EXPECT_EQ(h.key(0x09, true, true), "down alt seq 1");  // its auto-repeat
    EXPECT_EQ(h.key(0x09, false, true), "up alt seq 1");
    EXPECT_EQ(h.key(0xA4, false), "");
    // Esc: kept with Ctrl (Shift or not) or Alt, let through alone.
    EXPECT_EQ(h.key(0x1B, true), "");
    EXPECT_EQ(h.key(0x1B, false), "");
    EXPECT_EQ(h.key(0x1B, true, false, true), "down ctrl seq 4");
    EXPECT_EQ(h.key(0x1B, false, false, true), "up ctrl seq 4");
    EXPECT_EQ(h.key(0x2C, true), "down seq 4");  // Print Screen
    // A release whose press was let through passes as well.
    EXPECT_EQ(h.key('Q', false), "");
}
