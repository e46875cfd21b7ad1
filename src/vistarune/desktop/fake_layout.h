// Keyboard layouts for the in-memory desktop and the tests: the answers a
// system's layout gives to the input logic's three questions (which key
// types a character, a key's scan code, what a key types).
#pragma once

#include <cstdint>
#include <string>

namespace ovex::vistarune {

class FakeLayout {
public:
    enum Kind {
        us,         // Latin letters, digits and a few marks
        altgr,      // like us with Y and Z swapped and '@' on AltGr+Q
        non_latin,  // Cyrillic letters on the Latin keys; no Latin letters
    };
    explicit FakeLayout(Kind kind = us) : kind_(kind) {}

    Kind kind() const { return kind_; }
    void set_kind(Kind k) { kind_ = k; }

    // Low byte virtual key, high byte shift state (1 shift, 6 AltGr);
    // 0xFFFF when no key types it.
    uint16_t key_scan(char16_t ch) const;
    // Scan code with 0xE0 in the high byte for extended keys; 0 for none.
    uint32_t vk_to_scan(uint16_t vk) const;
    std::u16string to_unicode(uint16_t vk, bool shift) const;

private:
    Kind kind_;
};

}  // namespace ovex::vistarune
