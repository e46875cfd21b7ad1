// Where the system has no service manager, the service is this account's
// host: an autostart entry runs it at sign-in, and installing starts it at
// once in a session of its own, its pid kept in the settings folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hal/result.h"

namespace ovex::vistarune {

// $XDG_CONFIG_HOME/autostart/vistarune-host.desktop (~/.config without it).
std::string autostart_entry_path();
// The Exec value running the program with the arguments: every word quoted,
// with % doubled and " ` $ \ escaped inside the quotes.
std::string exec_line(std::string_view program, const std::vector<std::string>& args);
// The whole entry file, the Exec value escaped once more as a string value.
std::string autostart_entry(std::string_view program, const std::vector<std::string>& args);

bool account_host_installed();
Result<std::string> install_account_host(std::string_view program, const std::vector<std::string>& args);
Result<std::string> remove_account_host();

}  // namespace ovex::vistarune
