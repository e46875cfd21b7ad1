// Child processes: one process-wide table of spawned programs, each known by
// a small handle number, and run_to_completion, the one way the system runs
// a program to its end and collects what it printed.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hal/result.h"

namespace ovex::hal {

struct ProcessSpec {
    std::vector<std::string> argv;  // program first; must not be empty
    std::string working_directory;  // empty: inherit this process's
    std::vector<std::pair<std::string, std::string>> env_set;
    std::vector<std::string> env_unset;
    // Start the child from env_set alone instead of this process's
    // environment, so a caller can keep its secrets from the child.
    bool clear_environment = false;
    std::string output_path;  // stdout and stderr appended here; empty: the null device
    std::uint64_t max_output = std::numeric_limits<std::uint64_t>::max();
    // The last argument is a command line for the command interpreter
    // (cmd.exe /s /c): on Windows it goes onto the command line as written
    // between one pair of double quotes, which cmd.exe strips, not quoted
    // for the argument parser, whose backslashes it would keep.
    bool shell_line = false;
};

struct ProcessStatus {
    bool running = false;
    bool exited = false;
    std::int32_t exit_code = 0;
    std::int32_t signal = 0;  // the signal that ended it (POSIX); 0 on Windows
};

struct CommandOutput {
    std::int32_t exit_code = 0;
    std::string output;  // stdout and stderr as written, carriage returns removed
    bool truncated = false;
};

// Windows command-line text for one argument: unchanged unless it is empty
// or holds a space, tab or double quote; otherwise quoted so that the
// standard argument parser gives back exactly the argument.
std::u16string quote_argument(std::string_view argument);
// The quoted arguments of spec.argv joined by single spaces (with
// shell_line, the last one wrapped in double quotes and nothing else).
std::u16string join_command_line(const ProcessSpec& spec);

// Order of environment names on Windows: unit by unit, ASCII letters
// compared as lower case.
bool env_name_less(std::u16string_view a, std::u16string_view b);

// The UTF-16 environment block for a child: `current` entries ("NAME=value";
// drive-directory entries starting with '=' and entries without '=' are
// skipped), then env_unset, then env_set, all with names compared without
// regard to ASCII case; sorted, each entry NUL-terminated, then one more NUL.
std::u16string environment_block(const ProcessSpec& spec, const std::vector<std::u16string>& current);
// The same over this process's environment.
std::u16string environment_block(const ProcessSpec& spec);

// The POSIX counterpart: exact-case names, the order of `current` kept,
// changed names updated in place and new ones appended.
std::vector<std::string> environment_list(const ProcessSpec& spec, const std::vector<std::string>& current);

// How a search-path lookup is done on one system.
struct PathSearch {
    char list_separator;                // between PATH entries
    char dir_separator;                 // joins a directory and a name
    std::vector<std::string> suffixes;  // tried in order ("" is the name as written)
    bool drive_names;                   // a name whose second character is ':' is a path
    // After the suffixes, the name as written, but only when it has an
    // extension of its own (Windows: an extensionless file beside tool.cmd,
    // a script for another system, is never the program).
    bool written_name_with_extension;
};
PathSearch native_path_search();
// Full path of the first candidate that `is_program` accepts, trying each
// name in order (a name holding a slash or backslash is tried as written),
// or an empty string.
std::string find_on_path_in(const std::vector<std::string>& names, std::string_view path_value,
                            const PathSearch& rules, const std::function<bool(const std::string&)>& is_program);
// find_on_path_in over this process's PATH and the native rules.
std::string find_on_path(const std::vector<std::string>& names);

// A new temporary file, or (with a suffix) a fresh name ending in it.
Result<std::string> make_temp_file(const std::string& suffix);

Result<std::int64_t> process_spawn(const ProcessSpec& spec);
Result<ProcessStatus> process_poll(std::int64_t handle);
// timeout_ms goes to the system wait as an unsigned count: -1 waits for ever.
Result<ProcessStatus> process_wait(std::int64_t handle, std::int32_t timeout_ms);
// how 2 terminates (exit code 1); any other value interrupts.
Error process_signal(std::int64_t handle, std::uint8_t how);
// Terminates a running process, releases it and forgets the handle number.
Error process_kill(std::int64_t handle);

Result<CommandOutput> run_to_completion(const ProcessSpec& spec, std::int32_t timeout_ms);
Result<CommandOutput> run_command(const std::vector<std::string>& argv, std::int32_t timeout_ms,
                                  const std::string& working_directory);
// Minimal environment for a child that does not inherit this process's:
// a search path of the system's own program folders, and on Windows the
// variables its programs need to start (SystemRoot, COMSPEC).
std::vector<std::pair<std::string, std::string>> minimal_environment();

// The system side of the process table, one implementation per platform.
namespace process_os {

struct Native {
    std::intptr_t handle = -1;  // process handle (Windows) or pidfd (POSIX); -1 when none
    std::uint32_t pid = 0;
    bool terminated = false;  // ended by terminate()
    bool reaped = false;      // POSIX: the exit status has been collected
};

enum class Probe { running, ended, failed };

Result<Native> spawn(const ProcessSpec& spec);
// Asks whether the process has ended; on `ended` fills the code and signal.
Probe query(Native& p, std::int32_t& exit_code, std::int32_t& signal);
// A waitable copy of the process handle that stays valid after release().
std::intptr_t wait_handle(const Native& p);
// Waits until the process ends: true when it did within ms (0xFFFFFFFF: no limit).
bool wait_on(std::intptr_t waitable, std::uint32_t pid, std::uint32_t ms);
void close_wait_handle(std::intptr_t waitable);
Error terminate(Native& p);
Error interrupt(Native& p);
void release(Native& p);

// Up to max bytes of the file (in 4096-byte reads), setting truncated when
// more was there; an unreadable file gives nothing.
std::string read_capped(const std::string& path, std::uint64_t max, bool& truncated);
void remove_file(const std::string& path);
std::vector<std::u16string> current_environment();
// A file that exists, is not a directory and (POSIX) may be executed.
bool is_program_file(const std::string& path);
std::string path_variable();

}  // namespace process_os

}  // namespace ovex::hal
