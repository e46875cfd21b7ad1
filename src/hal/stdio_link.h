// The process's standard input and output as one byte stream, for a
// command-line client (an SSH proxy command) that pipes through us.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovex::hal {

// Bytes read (1..size); 0 when nothing came within timeout_ms; negative at
// the end of the input or on error.
int stdin_read(std::uint8_t* buffer, std::size_t size, int timeout_ms);
// Writes every byte; false when a write fails or writes nothing. A reader
// that went away gives false, never a signal.
bool stdout_write(const std::uint8_t* bytes, std::size_t count);

}  // namespace ovex::hal
