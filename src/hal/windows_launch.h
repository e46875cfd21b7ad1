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

// The extensions of a PATHEXT value in its order (entries that are no
// extension left out); the system's default list when none is left.
std::vector<std::string> pathext_suffixes(std::string_view pathext);

// The program file for `name`: a name with a folder or drive part is tried
// where it says; a bare name only in the absolute folders of `path_value`,
// never in the current folder. In each folder the name with each of
// PATHEXT's extensions in order, then the name as written when it has an
// extension of its own. Empty when nothing is found.
std::string find_windows_program(const std::string& name, std::string_view path_value, std::string_view pathext,
                                 const std::function<bool(const std::string&)>& is_program);

// A program name that means the command interpreter itself: "cmd" or
// "cmd.exe" without a folder, any case.
bool names_command_interpreter(std::string_view name);

// The system's own cmd.exe: COMSPEC when it names an existing file right in
// the system folder, else cmd.exe there, never one found on PATH.
std::string system_command_interpreter(const std::string& comspec, const std::string& system_dir,
                                       const std::function<bool(const std::string&)>& exists);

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
