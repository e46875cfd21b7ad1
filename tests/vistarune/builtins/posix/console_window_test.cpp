// remote_console_window on POSIX: the program's shell command in a new
// terminal through x-terminal-emulator, handed an argument vector, seen by
// a stand-in terminal that records what it was given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "hal/env.h"
#include "hal/platform_host.h"
#include "hal/self.h"
#include "support/script.h"
#include "vistarune/builtins/viewer_builtins.h"

using namespace ovex::vistarune;
namespace velth = ovex::userland::velth;

namespace {

std::string wait_for_file(const std::string& path) {
    for (int i = 0; i < 200 && !std::filesystem::exists(path); ++i) usleep(20000);
    usleep(50000);  // the stand-in writes its one line and ends
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ConsoleWindow, StartsTheShellCommandInANewTerminal) {
    const auto dir = std::filesystem::temp_directory_path() / ("vr-term-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "bin");
    const std::string record = (dir / "args").string();
    {
        std::ofstream t(dir / "bin" / "x-terminal-emulator");
        // One argument a line, so a word split or joined shows.
        t << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << record << ".part\nmv " << record
          << ".part " << record << "\n";
    }
    std::filesystem::permissions(dir / "bin" / "x-terminal-emulator", std::filesystem::perms::owner_all);

    std::lock_guard<std::recursive_mutex> hold(ovex::hal::environment_mutex());
    const std::string saved = ovex::hal::platform_host().get_env("PATH");
    velth_test::ScriptVm vm;
    register_remote_builtins(*vm.vm);

    ovex::hal::set_env("PATH", (dir / "bin").string() + ":" + saved);
    auto started = vm.run("print(remote_console_window(\"123-456-7890\"))");
    const std::string given = wait_for_file(record);
    ovex::hal::set_env("PATH", (dir / "empty").string());
    auto missing = vm.run("remote_console_window(\"1234567890\")");
    ovex::hal::set_env("PATH", saved);

    ASSERT_TRUE(started.ok) << started.error;
    EXPECT_EQ(started.out(), "true\n");
    EXPECT_EQ(given, "-e\n" + ovex::hal::executable_path() + "\nshell\n123-456-7890\n");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("remote_console_window(): the command line window could not be opened"),
              std::string::npos)
        << missing.error;
    std::filesystem::remove_all(dir);
}

}  // namespace
