// Turning a viewer's pointer, button, wheel, key and text into input
// records: the key table, the keys and buttons held so that all can be
// released, wheel remainders and coordinate scaling. The machine's layout,
// metrics and the sending of records sit behind InputSystem.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hal/native_desktop.h"

namespace ovex::vistarune {

using InputEvent = hal::desk::InputEvent;

// Record flags, as the system's input records spell them.
inline constexpr uint32_t kKeyExtended = 0x0001;
inline constexpr uint32_t kKeyUp = 0x0002;
inline constexpr uint32_t kKeyUnicode = 0x0004;
inline constexpr uint32_t kMouseMove = 0x0001;
inline constexpr uint32_t kMouseWheel = 0x0800;
inline constexpr uint32_t kMouseHWheel = 0x1000;
inline constexpr uint32_t kMouseVirtualDesk = 0x4000;
inline constexpr uint32_t kMouseAbsolute = 0x8000;

struct KeyCode {
    uint16_t vk = 0;
    uint16_t scan = 0;  // low byte of the set-1 make code
    bool extended = false;
    friend bool operator==(const KeyCode&, const KeyCode&) = default;
};

// The named keys, keypad digits and f1..f24.
bool table_key_code(std::string_view name, KeyCode& out);

struct VirtualScreen {
    int32_t left = 0, top = 0, width = 1, height = 1;
};

// What the logic asks of the machine. Layout queries are in the layout of
// the window that has the focus, asked afresh on every call.
class InputSystem {
public:
    virtual ~InputSystem() = default;
    // Moves the thread to the desktop that has the input.
    virtual bool enter_input_desktop() = 0;
    // Sends one batch; retrying is the binding's business.
    virtual void send(const InputEvent* events, uint32_t count) = 0;
    // The character's key: low byte virtual key, high byte shift state;
    // 0xFFFF when the layout has none.
    virtual uint16_t key_scan(char16_t ch) = 0;
    // The scan code, 0xE0 in the high byte when extended; 0 when none.
    virtual uint32_t vk_to_scan(uint16_t vk) = 0;
    // What the key types with shift (and the machine's caps lock) as set.
    virtual std::u16string to_unicode(uint16_t vk, uint16_t scan, bool shift) = 0;
    virtual bool buttons_swapped() = 0;
    virtual VirtualScreen virtual_screen() = 0;
    // The system's block of local input; false when refused.
    virtual bool block(bool on) = 0;
    virtual double now_ms() = 0;
};

class InputEngine {
public:
    explicit InputEngine(InputSystem& sys) : sys_(sys) {}

    bool key_code(const std::string& name, KeyCode& out) const;
    bool key(const std::string& name, bool down);
    bool key_text(const std::string& name, bool shift, std::string& text);
    void type_text(const std::string& text);
    void button(int32_t index, bool down);
    void wheel(double dx, double dy);
    void move_pointer(int32_t x, int32_t y);
    void release_all();
    bool block_input(bool on);
    bool input_block_lost();

    bool blocked() const { return blocked_; }
    const std::map<std::string, KeyCode>& held_keys() const { return held_; }

private:
    void send(const std::vector<InputEvent>& events);
    InputEvent button_event(int32_t pressed_as, bool down) const;

    InputSystem& sys_;
    std::map<std::string, KeyCode> held_;
    bool button_held_[5] = {};
    int32_t pressed_as_[5] = {};
    double wheel_h_ = 0;
    double wheel_v_ = 0;
    bool blocked_ = false;
    double block_time_ = 0;
};

}  // namespace ovex::vistarune
