#include "hal/console_text.h"

#include <iostream>

namespace ovex::hal {

void write_console_text(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

bool read_input_line(std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); }

}  // namespace ovex::hal
