// How a Windows child is started safely: which file runs, and the command
// line that hands a batch file its arguments without the command
// interpreter taking any of their characters as its own syntax. Pure
// functions, so both builds test them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::hal {

// The program file for `name`: a name with a folder or drive part is tried
// as written; a bare name only in the absolute folders of `path_value`, never
// in the current folder. Suffixes "", .exe, .cmd, .bat, .com in that order.
// Empty when nothing is found.
std::string find_windows_program(const std::string& name, std::string_view path_value,
                                 const std::function<bool(const std::string&)>& is_program);

// A file that Windows runs through the command interpreter (.cmd or .bat,
// any case, trailing dots and spaces ignored as the file system does).
bool is_batch_file(std::string_view path);

// cmd_exe /d /v:off /s /c "..." running `batch_path` with `arguments`: each
// quoted, quotes inside doubled, every interpreter metacharacter escaped.
// False with a reason for an argument the interpreter cannot be handed
// safely: a line break or a NUL ends its command line, and "%" would
// expand a variable whose value it then reads as commands.
bool batch_command_line(const std::string& cmd_exe, const std::string& batch_path,
                        const std::vector<std::string>& arguments, std::string& line, std::string& reason);

}  // namespace ovex::hal
