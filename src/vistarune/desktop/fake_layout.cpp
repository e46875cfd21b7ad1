#include "vistarune/desktop/fake_layout.h"

namespace ovex::vistarune {

namespace {

// Set-1 scan codes of the letter keys A..Z and the digit keys 0..9.
constexpr uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                     0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
constexpr uint8_t kDigitScan[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

// Cyrillic letters on the Latin keys A..Z, lower case (the upper case is
// 0x20 below); 0 where this layout puts a mark instead.
constexpr char16_t kCyrillic[26] = {0x0444, 0x0438, 0x0441, 0x0432, 0x0443, 0x0430, 0x043F, 0x0440, 0x0448,
                                    0x043E, 0x043B, 0x0434, 0x044C, 0x0442, 0x0449, 0x0437, 0x0439, 0x043A,
                                    0x044B, 0x0435, 0x0433, 0x043C, 0x0446, 0x0447, 0x043D, 0x044F};

struct Mark {
    char16_t ch;
    uint16_t vk;
    bool shift;
};
constexpr Mark kMarks[] = {{u' ', 0x20, false}, {u'-', 0xBD, false}, {u'.', 0xBE, false}, {u',', 0xBC, false},
                           {u'/', 0xBF, false}, {u'!', '1', true},   {u'?', 0xBF, true}};

uint32_t base_scan(uint16_t vk) {
    if (vk >= 'A' && vk <= 'Z') return kLetterScan[vk - 'A'];
    if (vk >= '0' && vk <= '9') return kDigitScan[vk - '0'];
    switch (vk) {
        case 0x20: return 0x39;
        case 0x0D: return 0x1C;
        case 0xBD: return 0x0C;
        case 0xBE: return 0x34;
        case 0xBC: return 0x33;
        case 0xBF: return 0x35;
        case 0x25: return 0xE04B;
        case 0x27: return 0xE04D;
        default: return 0;
    }
}

}  // namespace

uint16_t FakeLayout::key_scan(char16_t ch) const {
    if (kind_ == non_latin) {
        for (int i = 0; i < 26; ++i) {
            if (kCyrillic[i] == ch) return static_cast<uint16_t>('A' + i);
            if (kCyrillic[i] - 0x20 == ch) return static_cast<uint16_t>(0x100 | ('A' + i));
        }
        if ((ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z')) return 0xFFFF;
    }
    if (kind_ == altgr) {
        if (ch == u'@') return 0x600 | 'Q';
        // Y and Z trade places: the key that types 'z' is still called Z.
    }
    if (ch >= u'a' && ch <= u'z') return static_cast<uint16_t>(ch - u'a' + 'A');
    if (ch >= u'A' && ch <= u'Z') return static_cast<uint16_t>(0x100 | ch);
    if (ch >= u'0' && ch <= u'9') return ch;
    for (const Mark& m : kMarks)
        if (m.ch == ch) return static_cast<uint16_t>((m.shift ? 0x100 : 0) | m.vk);
    return 0xFFFF;
}

uint32_t FakeLayout::vk_to_scan(uint16_t vk) const {
    if (kind_ == altgr) {
        if (vk == 'Y') return 0x2C;
        if (vk == 'Z') return 0x15;
    }
    return base_scan(vk);
}

std::u16string FakeLayout::to_unicode(uint16_t vk, bool shift) const {
    if (vk >= 'A' && vk <= 'Z') {
        if (kind_ == non_latin) return std::u16string(1, static_cast<char16_t>(kCyrillic[vk - 'A'] - (shift ? 0x20 : 0)));
        return std::u16string(1, static_cast<char16_t>(shift ? vk : vk - 'A' + 'a'));
    }
    for (const Mark& m : kMarks)
        if (m.vk == vk && m.shift == shift) return std::u16string(1, m.ch);
    if (vk >= '0' && vk <= '9' && !shift) return std::u16string(1, static_cast<char16_t>(vk));
    return {};
}

}  // namespace ovex::vistarune
