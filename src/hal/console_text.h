// Text for standard output or error. A Windows console shows UTF-8 bytes
// written to it through the output code page, which not every console
// honours; it is given the text as UTF-16 instead. Pipes and files get the
// bytes unchanged.
#pragma once

#include <cstdio>
#include <string_view>

namespace ovex::hal {

// Writes `text` (UTF-8) to `stream`, stdout or stderr, without flushing a
// pipe or file; text for a console is shown at once.
void write_console_text(std::FILE* stream, std::string_view text);

}  // namespace ovex::hal
