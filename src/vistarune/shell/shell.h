// The machine's command line as the Host drives it for one viewer: output
// drained without waiting, keystrokes fed in, the console resized, and the
// end noticed through alive().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace ovex::vistarune {

class Shell {
public:
    virtual ~Shell() = default;
    // Bytes waiting now, at most capacity; 0 when none or the shell failed.
    virtual size_t read(uint8_t* buffer, size_t capacity) = 0;
    // Non-zero when every byte was handed to the shell.
    virtual int write(std::span<const uint8_t> bytes) = 0;
    virtual void resize(int cols, int rows) = 0;
    virtual bool alive() = 0;
};

// Console sizes outside these are clamped.
inline constexpr int kShellMinCols = 20, kShellMaxCols = 500, kShellMinRows = 5, kShellMaxRows = 300;

// The platform's shell on a console of cols x rows (clamped). Null with the
// error text when it cannot start.
std::unique_ptr<Shell> make_shell(int cols, int rows, std::string& error);

}  // namespace ovex::vistarune
