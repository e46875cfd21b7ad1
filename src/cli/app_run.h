// `velth app run DIR` and `velth app set|unset|secret ... --dir DIR`: an app
// folder run here in an app host of this process, and its local settings.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/app_command.h"
#include "hal/platform_host.h"

namespace ovex::userland::velth {
class Vm;
}

namespace velth_cli {

struct AppRunOptions {
    std::function<void(ovex::userland::velth::Vm&)> setup_vm;
    std::vector<std::string> capabilities;
    // Ends the log following when set (tests); the command itself follows
    // until the process is stopped.
    const std::atomic<bool>* stop = nullptr;
};

// The tool's full Vm setup and the capabilities of this machine.
AppRunOptions default_app_run_options();

int run_app_here(ovex::hal::PlatformHost& host, const AppArgs& a, const AppRunOptions& options, std::FILE* out,
                 std::FILE* err);
int app_values_here(ovex::hal::PlatformHost& host, const AppArgs& a, const std::string& cmd, std::FILE* in, std::FILE* out,
                    std::FILE* err);

}  // namespace velth_cli
