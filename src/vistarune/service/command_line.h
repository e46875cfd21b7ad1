// Windows command lines: the C run time's parser turns them back into the
// same argument vector.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::vistarune {

// The text as one argument; quoted when forced, empty or holding a blank,
// tab, LF, vertical tab or double quote.
std::u16string quote_for_command_line(std::u16string_view text, bool force);

// The program quoted, then the raw text as it stands, then each argument
// quoted as needed, separated by blanks.
std::u16string build_command_line(std::u16string_view program, std::optional<std::u16string_view> raw,
                                  const std::vector<std::string>& args);

}  // namespace ovex::vistarune
