// Text for standard output or error. A Windows console shows UTF-8 bytes
// written to it through the output code page, which not every console
// honours; it is given the text as UTF-16 instead. Pipes and files get the
// bytes unchanged.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ovex::hal {

// Writes `text` (UTF-8) to `stream`, stdout or stderr, without flushing a
// pipe or file; text for a console is shown at once.
void write_console_text(std::FILE* stream, std::string_view text);

// One line of standard input without its line feed (nor, from a console,
// the carriage return before it); false at the end of input. A Windows
// console is read as UTF-16, so typed text arrives whole whatever its code
// page; pipes and files give their bytes unchanged.
bool read_input_line(std::string& line);

}  // namespace ovex::hal
