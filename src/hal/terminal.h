// The terminal this process was started from, taken over for a remote
// command line: raw keys in, terminal output out, size changes noticed. The
// terminal's own settings come back when the object goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovex::hal {

struct KeyUnit {
    char16_t unit = 0;  // one UTF-16 unit of a key press
    int repeat = 1;
};

struct TerminalInput {
    std::string bytes;           // raw bytes, where the terminal gives bytes
    std::vector<KeyUnit> units;  // key presses, where it gives characters
    bool resized = false;
};

class Terminal {
public:
    virtual ~Terminal() = default;
    // False when the size cannot be read; cols and rows are then unchanged.
    virtual bool size(int& cols, int& rows) = 0;
    // Waits up to wait_ms for input and adds what came to `in`.
    virtual void poll_input(int wait_ms, TerminalInput& in) = 0;
    // Until every byte is written, a write fails or writes nothing.
    virtual void write(const std::uint8_t* bytes, std::size_t count) = 0;
};

// Null when there is no terminal to take over.
std::unique_ptr<Terminal> open_terminal();

}  // namespace ovex::hal
