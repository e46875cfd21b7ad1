#include "hal/console_text.h"

namespace ovex::hal {

void write_console_text(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace ovex::hal
