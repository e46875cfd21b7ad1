// The machine's shell is the system's own: a program of the shell's name in
// the working folder or beside this program (where downloads land) never
// runs in its place, and without one the shell still starts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "hal/self.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "vistarune/shell/shell.h"

namespace fs = std::filesystem;
using namespace ovex::vistarune;

namespace {

// Runs the shell until it ends (asked to every 2 s) or 30 s pass.
void run_out(Shell& shell) {
    const std::string exit_line = "exit\r";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto next_exit = std::chrono::steady_clock::now();
    uint8_t buffer[4096];
    while (shell.alive() && std::chrono::steady_clock::now() < until) {
        if (std::chrono::steady_clock::now() >= next_exit) {
            shell.write({reinterpret_cast<const uint8_t*>(exit_line.data()), exit_line.size()});
            next_exit += std::chrono::seconds(2);
        }
        if (shell.read(buffer, sizeof buffer) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

TEST(ShellLookup, AStandInPowerShellNeverRuns) {
    if (!velth_test::windows_programs()) GTEST_SKIP() << "the shell of Windows; elsewhere SHELL's full path";
    velth_test::TempDir work("vr-standin");
    // The stand-in leaves a marker and ends at once, so a shell that ended
    // without one was not the stand-in.
    const std::string marker = (work.path / "marker").generic_string();
    work.write("standin.vl", "write_file(\"" + marker + "\", \"ran\")\n");
    const auto built = velth_test::run_shell(velth_test::sh_quote(VELTH_EXE) + " build " +
                                             velth_test::sh_quote(work.at("standin.vl")) + " -o " +
                                             velth_test::sh_quote(work.at("powershell")));
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const fs::path standin = work.path / "powershell.exe";
    ASSERT_TRUE(fs::exists(standin));
    const fs::path beside = fs::path(ovex::hal::executable_path()).parent_path() / "powershell.exe";
    ASSERT_FALSE(fs::exists(beside)) << "a powershell.exe is already there: " << beside;

    const fs::path before = fs::current_path();
    struct Place {
        const char* what;
        bool in_working_folder, beside_program;
    };
    for (const Place& place : {Place{"in the working folder", true, false},
                               Place{"beside the program", false, true}, Place{"nowhere", false, false}}) {
        std::error_code ec;
        fs::current_path(place.in_working_folder ? work.path : fs::temp_directory_path());
        if (place.beside_program) fs::copy_file(standin, beside, ec);
        std::string error;
        auto shell = make_shell(80, 24, error);
        EXPECT_TRUE(shell) << place.what << ": " << error;
        if (shell) run_out(*shell);
        shell.reset();
        fs::current_path(before);
        if (place.beside_program) fs::remove(beside, ec);
        EXPECT_FALSE(fs::exists(marker)) << "the stand-in " << place.what << " ran";
        fs::remove(marker, ec);
    }
}
