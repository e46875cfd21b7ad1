// The "Vistarune" service: installing, removing and running it. Without a
// service manager the service is this account's host (account_host.h),
// and running as the service is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hal/result.h"

namespace ovex::vistarune {

bool service_installed();
// The service runs the program with "service" and the arguments.
Result<std::string> install_service(std::string_view program, const std::vector<std::string>& args);
Result<std::string> remove_service();
// Blocks while the service runs; kind 0 once it has stopped.
Result<void> run_service(std::string_view program, const std::vector<std::string>& args);

// Whether an absolute path can be the service's program. A quote is looked
// for first: no file name holds one, so the file test would hide it.
Result<void> check_program_path(std::u16string_view path, bool (*is_program_file)(std::u16string_view));

}  // namespace ovex::vistarune
