// velth pkg add killed at any moment while it replaces a vendored 40 MB
// module: the module is the old one byte for byte or the new one whole, and
// the staged copies the kills leave are named by pkg check and removed by
// the next add.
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
#include <vector>

#include "hal/staged_files.h"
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
    std::ofstream(dir / "main.vl", std::ios::binary) << "print(1)\n";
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
    // Each add removes what the kill before it left; one more kill during
    // the copy leaves a staged copy (kills ever later until one does: a
    // warm add is done well before the first one's time). pkg check names
    // it, and one more add, let finish, removes it.
    std::vector<std::string> staged;
    for (int tries = 1; tries <= 20 && staged.empty(); ++tries) {
        add_killed_after(dir, root / "h3mod.vl", whole * tries / 60);
        for (const auto& e : fs::directory_iterator(dir / "vendor"))
            if (e.path().filename() != "h3mod.vl") staged.push_back(e.path().filename().string());
    }
    EXPECT_FALSE(staged.empty()) << "no kill left a staged copy";
    const auto check = velth_test::run_shell(velth_test::sh_quote(VELTH_EXE) + " pkg check", {}, dir.string());
    for (const std::string& name : staged)
        EXPECT_NE(check.err.find("vendor/" + name + ": a staged copy"), std::string::npos) << name << "\n" << check.err;
    const auto added = velth_test::run_shell(velth_test::sh_quote(VELTH_EXE) + " pkg add " +
                                                 velth_test::sh_quote((root / "h3mod.vl").string()),
                                             {}, dir.string());
    EXPECT_EQ(added.status, 0) << added.err;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "vendor")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"h3mod.vl"});
    EXPECT_EQ(velth_test::slurp((dir / "vendor/h3mod.vl").string()), new_module);
}

// A staged copy in vendor/ that another add is writing right now is kept;
// one nobody holds goes.
TEST(PkgKills, AnAddKeepsTheCopyAnotherAddIsWriting) {
    const fs::path root = velth_test::temp_path("velth-pkg-held");
    const fs::path dir = root / "app";
    fs::create_directories(dir / "vendor");
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove_all(p); }
    } remove{root};
    std::ofstream(root / "m.vl", std::ios::binary) << "fn v() { return 1 }\n";
    ASSERT_EQ(velth_test::run_shell(velth_test::sh_quote(VELTH_EXE) + " pkg init", {}, dir.string()).status, 0);
    const fs::path held = dir / "vendor/.other.vl.0123456789abcdef.tmp";
    const fs::path left = dir / "vendor/.other.vl.fedcba9876543210.tmp";
    const fs::path users = dir / "vendor/.other.vl.tmp";
    for (const fs::path& p : {held, left, users}) std::ofstream(p, std::ios::binary) << "part of a module";
    const auto hold = ovex::hal::hold_staged(held.string());
    ASSERT_TRUE(hold);
    const auto added = velth_test::run_shell(
        velth_test::sh_quote(VELTH_EXE) + " pkg add " + velth_test::sh_quote((root / "m.vl").string()), {}, dir.string());
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.out.find("removed 1 staged copy (16 bytes) that stopped adds left in vendor/"), std::string::npos)
        << added.out;
    EXPECT_TRUE(fs::exists(held));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(users));
}
