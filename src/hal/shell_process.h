// The machine's interactive command line on a console of its own: a pty on
// POSIX systems, a pseudo-console on Windows. Nothing here blocks except
// write (the shell must take every byte) and the destructor (which gives the
// shell up to 500 ms to go before ending it by force).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ovex::hal {

class ShellProcess {
public:
    virtual ~ShellProcess() = default;
    // What the console has for us now, at most `capacity` bytes; 0 when
    // nothing waits or the console has failed.
    virtual std::size_t read(std::uint8_t* buffer, std::size_t capacity) = 0;
    // False when the bytes could not all be handed over.
    virtual bool write(const std::uint8_t* bytes, std::size_t count) = 0;
    virtual void resize(int cols, int rows) = 0;
    // True while the shell runs or its last output is still unread.
    virtual bool alive() = 0;
};

// Starts the shell in the user's home folder on a console of cols x rows
// (already within the caller's limits). Null with `error` set on failure.
std::unique_ptr<ShellProcess> start_shell_process(int cols, int rows, std::string& error);

}  // namespace ovex::hal
