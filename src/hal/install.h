// What installing the program asks of the system: the process's own words,
// a start with administrator rights, putting the program in its place with
// shortcuts and an entry in the list of installed programs, taking all of
// that away again, and the few process calls behind a host started for this
// account (where there is no service manager).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hal/result.h"

namespace ovex::hal::inst {

// The first `most` words of this process's command line, the program first.
std::vector<std::string> process_words(std::size_t most);

// Starts the program again with administrator rights and the command line
// (the words after the program, already quoted); false when the system or
// the user refused.
bool elevate(const std::string& program, std::u16string_view arguments);

// Puts the program where the system starts it, with its icon, shortcuts
// and uninstall entry; the installed path, or empty with error set.
std::string install_program(const std::string& source, const std::vector<std::uint8_t>& icon,
                            std::string& error);
// Removes the system settings folder, the installed files, the shortcuts
// and the uninstall entry, of this release and of the older product.
// Failures are ignored; what is in use goes at the next restart.
void remove_installation(const std::string& system_folder);
// Removes only what the older product left.
void remove_old_product();

// A detached process in a session of its own, standard streams on the null
// device; its pid.
Result<std::int64_t> start_in_new_session(const std::string& program, const std::vector<std::string>& args);
// Whether the process exists and runs that program file.
bool process_runs(std::int64_t pid, const std::string& program);
// Asks the process to end, and ends it when it has not after a while.
void stop_process(std::int64_t pid);

}  // namespace ovex::hal::inst
