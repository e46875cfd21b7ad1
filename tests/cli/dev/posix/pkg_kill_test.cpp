// velth pkg add killed at any moment while it replaces a vendored 40 MB
// module: the module is the old one byte for byte or the new one whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/run_process.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

// Starts `velth pkg add FROM` in `dir`; kills it after `delay` unless it is
// done by then.
void add_killed_after(const fs::path& dir, const fs::path& from, std::chrono::microseconds delay) {
    const std::string exe = VELTH_EXE, source = from.string();
    const char* argv[] = {exe.c_str(), "pkg", "add", source.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const auto until = std::chrono::steady_clock::now() + delay;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

}  // namespace

TEST(PkgKills, AddKilledAnywhereLeavesTheOldModuleOrTheNewWhole) {
    const fs::path root = velth_test::temp_path("velth-pkg-kill");
    const fs::path dir = root / "app";
    fs::create_directories(dir);
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove_all(p); }
    } remove{root};
    const std::string old_module = "fn v() { return 1 }\n#" + std::string(40 << 20, 'o') + "\n";
    const std::string new_module = "fn v() { return 2 }\n#" + std::string(40 << 20, 'n') + "\n";
    std::ofstream(root / "old.vl", std::ios::binary) << old_module;
    std::ofstream(root / "h3mod.vl", std::ios::binary) << new_module;
    ASSERT_EQ(velth_test::run_shell(velth_test::sh_quote(VELTH_EXE) + " pkg init", {}, dir.string()).status, 0);
    // How long a whole add takes here, so the kills fall all along it.
    fs::create_directories(dir / "vendor");
    fs::copy_file(root / "old.vl", dir / "vendor/h3mod.vl");
    const auto start = std::chrono::steady_clock::now();
    add_killed_after(dir, root / "h3mod.vl", std::chrono::seconds(60));
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    int old_seen = 0, new_seen = 0;
    for (int kill = 0; kill < 30; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        fs::copy_file(root / "old.vl", dir / "vendor/h3mod.vl", fs::copy_options::overwrite_existing);
        add_killed_after(dir, root / "h3mod.vl", whole * kill / 28);
        const std::string now = velth_test::slurp((dir / "vendor/h3mod.vl").string());
        const bool is_old = now == old_module, is_new = now == new_module;
        EXPECT_TRUE(is_old || is_new) << now.size() << " bytes, neither module";
        old_seen += is_old;
        new_seen += is_new;
    }
    std::printf("30 kills: the old module %d times, the new one %d times\n", old_seen, new_seen);
}
