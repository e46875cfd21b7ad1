// Facts about the running process that the tool's start-up needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovex::hal {

// Full path of the running executable as UTF-8; empty when the system
// cannot tell.
std::string executable_path();

// This process's id, as the system's process list shows it.
std::int64_t own_process_id();

// The system's short name as scripts see it in sys.os.
const char* os_name();

// The argument list that hands one command line to the system's command
// interpreter.
std::vector<std::string> shell_command(const std::string& line);

// The command-line tool's per-user data folder (not created here); empty
// when the environment does not name the user's data folder.
std::string tool_data_folder();

// The command-line tool's per-user cache folder: what it keeps there can be
// made again (not created here); empty when the environment names none.
std::string tool_cache_folder();

// Standard input and output carry bytes unchanged (no line-end translation),
// for framed protocols on the standard streams.
void set_binary_stdio();

// True when standard input is an interactive terminal.
bool stdin_is_terminal();

// Starts `program` with `args` in a terminal window of its own and does not
// wait for it. False when no window could be opened.
bool start_in_new_console(const std::string& program, const std::vector<std::string>& args);

}  // namespace ovex::hal
