// Drives the desktop's input logic with arbitrary viewer input (key names,
// text, buttons, wheel deltas, positions): no crash, no undefined
// behaviour, records only within what the system's records carry, and
// nothing held after release_all.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vistarune/desktop/fake_layout.h"
#include "vistarune/desktop/input.h"

namespace {

using namespace ovex::vistarune;

// Answers what the engine asks of the system from a fake layout and fixed values, and checks the
// batches it is sent instead of acting on them.
class Sink final : public InputSystem {
public:
    FakeLayout layout;
    bool swapped = false;
    bool enter_input_desktop() override { return true; }
    void send(const InputEvent* e, uint32_t n) override {
        if (n == 0) std::abort();  // empty batches are never sent
        // An absolute mouse event must have dx within 0..65536, both ends allowed.
        for (uint32_t i = 0; i < n; ++i)
            if (e[i].kind == InputEvent::mouse && (e[i].flags & kMouseAbsolute) && (e[i].dx < 0 || e[i].dx > 65536))
                std::abort();
    }
    uint16_t key_scan(char16_t ch) override { return layout.key_scan(ch); }
    uint32_t vk_to_scan(uint16_t vk) override { return layout.vk_to_scan(vk); }
    std::u16string to_unicode(uint16_t vk, uint16_t, bool shift) override { return layout.to_unicode(vk, shift); }
    bool buttons_swapped() override { return swapped; }
    VirtualScreen virtual_screen() override { return {-1280, -7, 3200, 1087}; }
    bool block(bool) override { return true; }
    // Time stands still, so a run does not depend on how fast it goes.
    double now_ms() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Sink sink;
    InputEngine in(sink);
    size_t at = 0;
    // Cuts the request to what is left, so at never passes size and the last argument may be
    // shorter than asked.
    auto take = [&](size_t n) {
        std::string s(reinterpret_cast<const char*>(data + at), std::min(n, size - at));
        at += s.size();
        return s;
    };
    while (at < size) {
        // The low three bits choose the call and bit 3 is its flag: 9 calls key_text with true, 1
        // calls it with false. Each turn uses up at least this byte, so the loop ends.
        const uint8_t op = data[at++];
        const size_t len = at < size ? data[at++] % 16 : 0;
        const std::string arg = take(len);
        switch (op % 8) {
            case 0: in.key(arg, (op & 8) != 0); break;
            case 1: {
                std::string text;
                in.key_text(arg, (op & 8) != 0, text);
                break;
            }
            case 2: in.type_text(arg); break;
            // The byte is read as signed, so the button number lies in -6..6: 0xFF gives -1 and
            // 100 gives 2.
            case 3: in.button(static_cast<int8_t>(arg.empty() ? 0 : arg[0]) % 7, (op & 8) != 0); break;
            case 4: {
                double dx = 0, dy = 0;
                if (arg.size() >= 16) {
                    std::memcpy(&dx, arg.data(), 8);
                    std::memcpy(&dy, arg.data() + 8, 8);
                }
                in.wheel(dx, dy);
                break;
            }
            case 5: {
                int32_t xy[2] = {0, 0};
                // A short argument leaves the rest zero: four bytes set x and leave y at 0.
                std::memcpy(xy, arg.data(), std::min<size_t>(arg.size(), 8));
                in.move_pointer(xy[0], xy[1]);
                break;
            }
            // The layout can change while keys are down, so a key may be let go under another
            // layout than it was pressed in.
            case 6: sink.layout.set_kind(static_cast<FakeLayout::Kind>(op / 8 % 3)); break;
            case 7: sink.swapped = !sink.swapped; break;
        }
    }
    in.release_all();
    // This must hold after any sequence, also when the layout or the button swap changed between a
    // press and its release.
    if (!in.held_keys().empty()) std::abort();
    return 0;
}
