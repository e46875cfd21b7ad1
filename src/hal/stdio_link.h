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
// Readies the process for a link on its standard handles: a client that
// exits and hangs up on us is seen as the end of the input, so the link
// ends normally at both sides instead of the process vanishing mid-link.
void stdio_link_begin();

}  // namespace ovex::hal
