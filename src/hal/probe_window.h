// A window of our own on the machine's desktop, for tests and benchmarks
// of the desktop: it shows a picture that the caller changes and logs the
// input it receives. Only where the system has a desktop (desk::available).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovex::hal::desk {

class ProbeWindow {
public:
    struct Event {
        enum Kind : std::uint8_t { key_down, key_up, character, button_down, button_up } kind = key_down;
        std::uint32_t vk = 0;    // keys: the virtual key; buttons: 0 left, 1 middle, 2 right
        std::uint32_t scan = 0;  // keys: the scan code the record carried
        bool extended = false;
        std::uint32_t unit = 0;  // characters: one UTF-16 unit
        std::int32_t x = 0, y = 0;  // buttons: the position in the window
    };

    // A borderless topmost window at (x, y) showing w x h pixels 0xAARRGGBB,
    // brought to the foreground. Null with the error when none can be made.
    static std::unique_ptr<ProbeWindow> open(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                                             const std::vector<std::uint32_t>& pixels, std::string& error);
    ~ProbeWindow();
    ProbeWindow(const ProbeWindow&) = delete;
    ProbeWindow& operator=(const ProbeWindow&) = delete;

    // Fills part of the picture and waits until it is painted.
    void fill(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, std::uint32_t colour);
    std::vector<Event> events();
    void clear_events();
    bool bring_to_front();

    struct State;

private:
    explicit ProbeWindow(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

}  // namespace ovex::hal::desk
