// Installation where there is no service manager: the autostart entry's
// Exec line read back by the desktop's own launcher, the account's host
// started, replaced and stopped (a copy of sleep stands in for it), and the
// builtins' seeding, messages and refusals. Every run has its own
// XDG_CONFIG_HOME and settings folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "hal/env.h"
#include "hal/install.h"
#include "hal/platform_host.h"
#include "hal/self.h"
#include "support/oracle.h"
#include "support/script.h"
#include "vistarune/builtins/remote_builtins.h"
#include "vistarune/service/account_host.h"
#include "vistarune/service/service.h"

namespace ovex::vistarune {
namespace {

namespace fs = std::filesystem;

// A file that is missing gives empty text, so callers can poll with this before the file exists.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The state letter stands two characters after the last ')' of the stat line. The search runs from
// the end because the program name in parentheses may itself hold one: in "12 (a) b) S 1" the last
// ')' leads to S. No stat file means the process is gone, Z counts as gone too, and a line that
// cannot be read this way counts as alive.
bool alive(pid_t pid) {
    // A host we no longer parent may linger as a zombie of init for a moment.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const size_t paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'Z';
}

// Waits up to about five seconds (200 times 25 ms), then looks once more, so a process that ends
// during the last sleep still counts as gone.
bool gone_soon(pid_t pid) {
    for (int i = 0; i < 200 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return !alive(pid);
}

// Reads the number at the start of host.pid, or 0 when the file is missing or holds no number.
// Check for a value above 0 before signalling: kill() with pid 0 reaches the caller's whole
// process group.
std::int64_t started_pid(const std::string& settings) {
    std::ifstream in(settings + "/host.pid");
    std::int64_t pid = 0;
    in >> pid;
    return pid;
}

// Gives each test its own folder, with the settings and autostart places pointed into it. Both
// variables belong to the whole process, so the environment lock is held from SetUp until the
// fixture object is destroyed, after TearDown has put them back.
class AccountHost : public ::testing::Test {
  protected:
    void SetUp() override {
        hold = std::unique_lock<std::recursive_mutex>(hal::environment_mutex());
        dir = velth_test::temp_path("vistarune-install");
        fs::create_directories(dir);
        config = dir + "/config";
        settings = dir + "/settings";
        for (const char* name : {"XDG_CONFIG_HOME", "VISTARUNE_DIR"})
            saved.emplace_back(name, hal::platform_host().get_env(name));
        hal::set_env("XDG_CONFIG_HOME", config);
        hal::set_env("VISTARUNE_DIR", settings);
        // A harmless program of its own file, so that its pid's exe is ours.
        program = dir + "/harmless-sleep";
        fs::copy_file("/bin/sleep", program);
        fs::permissions(program, fs::perms::owner_all);
    }
    void TearDown() override {
        // The pid has to be read before the folder holding host.pid is removed.
        const std::int64_t pid = started_pid(settings);
        // Stops a host that a failed test left running, but only if the pid still runs this
        // fixture's copy of sleep; the number may have passed to another process.
        if (pid > 0 && hal::inst::process_runs(pid, program)) kill(static_cast<pid_t>(pid), SIGKILL);
        // An empty saved value is taken as a variable that was not set.
        for (const auto& [name, value] : saved) value.empty() ? hal::unset_env(name) : hal::set_env(name, value);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string entry() const { return config + "/autostart/vistarune-host.desktop"; }

    std::unique_lock<std::recursive_mutex> hold;
    std::vector<std::pair<std::string, std::string>> saved;
    std::string dir, config, settings, program;
};

TEST(AutostartEntry, ExecLineQuotesEveryWordAndEscapesTheReservedCharacters) {
    struct Case {
        std::vector<std::string> words;
        std::string exec;
    } cases[] = {
        {{"/opt/v r/vistarune"}, R"("/opt/v r/vistarune")"},
        {{"/p", "host", "dir=a b"}, R"("/p" "host" "dir=a b")"},
        {{"/p", "100%", "%u"}, R"("/p" "100%%" "%%u")"},
        {{"/p", "say \"hi\"", "`id`", "$HOME", "back\\slash\\"},
         R"("/p" "say \"hi\"" "\`id\`" "\$HOME" "back\\slash\\")"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> args(c.words.begin() + 1, c.words.end());
        EXPECT_EQ(exec_line(c.words[0], args), c.exec);
    }
    // Entry values escape the backslash once more.
    const std::string file = autostart_entry("/p", {"a\\\"b"});
    // Followed through for the four characters a, backslash, quote, b: quoting for Exec gives
    // three backslashes before the quote, and doubling each for the entry file gives six. The C++
    // literal doubles those again and adds one for the quote.
    EXPECT_NE(file.find("\nExec=\"/p\" \"a\\\\\\\\\\\\\"b\"\n"), std::string::npos) << file;
}

TEST_F(AccountHost, TheDesktopsLauncherReadsTheEntryBackAsTheSameWords) {
    VELTH_REQUIRE_ORACLE("command -v gio");
    // No % in the program's folder: the launcher looks for the program
    // before it reads %% back as %.
    const std::string odd = dir + "/odd $x \"q\" \\ `b`";
    fs::create_directories(odd);
    const std::string echo = odd + "/echo-args";
    // Each argument gets a line and brackets of its own, so a word that was split, joined or
    // trimmed shows. The script finds its output file through OUT, which it inherits through the
    // launcher.
    std::ofstream(echo) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$OUT\"\n";
    fs::permissions(echo, fs::perms::owner_all);
    const std::vector<std::string> args = {"host", "dir=a b", "back\\slash\\", "%u", "$HOME", "`id`",
                                           "say \"hi\"", "tab\there"};
    const std::string file = dir + "/launch.desktop";
    std::ofstream(file) << autostart_entry(echo, args);
    const std::string out = dir + "/out";
    ASSERT_TRUE(velth_test::run_oracle("OUT='" + out + "' gio launch '" + file + "'").has_value());
    std::string expected;
    for (const std::string& a : args) expected += "[" + a + "]\n";
    std::string got;
    // The launcher can return before the script has written, so this polls until the file has its
    // full expected length; a half-written file is not compared too early.
    for (int i = 0; i < 200 && (got = read_all(out)).size() < expected.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(got, expected);
}

TEST_F(AccountHost, InstallStartsTheHostReplacesItAndRemoveStopsIt) {
    EXPECT_FALSE(service_installed());
    Result<std::string> first = install_service(program, {"300", "1.5"});
    ASSERT_TRUE(first.ok) << first.error.message;
    EXPECT_EQ(first.value(), "The service Vistarune was added and started: it starts when you sign in and runs \"" +
                                 program + "\" \"300\" \"1.5\" in the session on the screen.");
    EXPECT_TRUE(service_installed());
    EXPECT_NE(read_all(entry()).find("\nExec=\"" + program + "\" \"300\" \"1.5\"\n"), std::string::npos);
    const auto pid1 = static_cast<pid_t>(started_pid(settings));
    ASSERT_GT(pid1, 0);
    EXPECT_TRUE(hal::inst::process_runs(pid1, program));
    // getsid(0) is the test's own session; a host sharing it would be tied to the terminal or
    // login that started it.
    EXPECT_NE(getsid(pid1), getsid(0)) << "the host is in a session of its own";

    Result<std::string> again = install_service(program, {"300"});
    ASSERT_TRUE(again.ok) << again.error.message;
    EXPECT_EQ(again.value().rfind("The service Vistarune was changed and started: ", 0), 0u) << again.value();
    EXPECT_TRUE(gone_soon(pid1)) << "one host per account";
    const auto pid2 = static_cast<pid_t>(started_pid(settings));
    EXPECT_NE(pid2, pid1);
    // There is no waiting here, unlike for the old host's end: when install_service returns, the
    // new pid must be written down and already running the program.
    EXPECT_TRUE(hal::inst::process_runs(pid2, program));

    Result<std::string> removed = remove_service();
    ASSERT_TRUE(removed.ok) << removed.error.message;
    EXPECT_EQ(removed.value(), "The service Vistarune was stopped and removed: it no longer starts when you sign in.");
    EXPECT_TRUE(gone_soon(pid2));
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(fs::exists(settings + "/host.pid"));
    EXPECT_FALSE(service_installed());
    // Removing twice is no error: the second call still yields a value, with a different sentence.
    EXPECT_EQ(remove_service().value(), "There was no service Vistarune: nothing starts when you sign in.");
}

TEST_F(AccountHost, RemoveLeavesAProcessThatNoLongerRunsTheProgram) {
    // The pid written down now belongs to another program: a reused pid.
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit ends the child at once, so it does not go on as a
        // second copy of the test run.
        _exit(127);
    }
    fs::create_directories(settings);
    fs::create_directories(config + "/autostart");
    // host.pid holds the pid on its first line and the program's path on the second. The path
    // names the fixture's copy while the pid runs /bin/sleep, and that mismatch is what
    // remove_service has to notice.
    std::ofstream(settings + "/host.pid") << other << "\n" << program << "\n";
    std::ofstream(entry()) << autostart_entry(program, {});
    EXPECT_EQ(remove_service().value(),
              "The service Vistarune was stopped and removed: it no longer starts when you sign in.");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // With WNOHANG, waitpid gives 0 while the child is still running and its pid once it has
    // ended. The pause before it leaves time for a wrongly sent signal to take effect.
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "a stranger was stopped";
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

TEST_F(AccountHost, InstallOfAMissingOrUnrunnableProgramLeavesNoEntry) {
    Result<std::string> r = install_service(dir + "/nothing", {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.message, "there is no program " + dir + "/nothing");
    EXPECT_FALSE(fs::exists(entry()));
    // A file that cannot run leaves no entry to fail at every sign-in.
    const std::string text = dir + "/not-a-program";
    std::ofstream(text) << "plain text\n";
    r = install_service(text, {});
    EXPECT_FALSE(r.ok);
    // Only the start is compared, because the reason after the path comes from the system.
    EXPECT_EQ(r.error.message.rfind("the service does not start: " + text + ": ", 0), 0u) << r.error.message;
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(service_installed());
}

struct RemoteVm : velth_test::ScriptVm {
    RemoteVm() { register_remote_builtins(*vm); }
};

// Makes a script string without escaping anything, so the text must hold no quote or backslash.
std::string q(const std::string& s) { return "\"" + s + "\""; }

TEST_F(AccountHost, RemoteInstallSeedsTheFolderInstallsAndUninstalls) {
    RemoteVm vm;
    const std::string from = dir + "/from", system = dir + "/system";
    auto made = vm.run("remote_set({\"dir\": " + q(from) +
                       ", \"relay\": \"relay.example:7000\", \"relay_key\": \"bed-relay-key-0123456789\", "
                       "\"password\": \"secret123\", \"view_only\": true, \"name\": \"Desk\", "
                       "\"trust\": \"abcde-fghjk-mnpqr-stuvw\", \"trust_name\": \"Boss\"})\n"
                       "remote_set({\"dir\": " + q(from) + ", \"code\": \"passing-code\", \"passing\": true})");
    ASSERT_TRUE(made.ok) << made.error;
    // The argument list holds the text "300" and the number 7, and the expected command has only
    // "300": an entry that is not text is left out. The last two arguments are the folder to fill
    // and the folder to take settings from.
    auto r = vm.run("print(remote_install(" + q(program) + ", [\"300\", 7], " + q(system) + ", " +
                    q(from) + "))\nprint(remote_host_installed())\n"
                    "let f = remote_settings(" + q(from) + ")\nlet s = remote_settings(" + q(system) +
                    ")\nprint(s.id == f.id, s.name, s.relay, s.relay_key, s.view_only, s.has_password)\n"
                    "print(s.has_code, s.ssh_port, len(s.machines), s.trusted)");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.lines.size(), 4u) << r.out();
    EXPECT_EQ(r.lines[0], "The service Vistarune was added and started: it starts when you sign in and runs \"" +
                              program + "\" \"300\" in the session on the screen.");
    EXPECT_EQ(r.lines[1], "true");
    EXPECT_EQ(r.lines[2], "true Desk relay.example:7000 bed-relay-key-0123456789 true true");
    // has_code is false although a passing code was set in the source folder, so that code must
    // not turn up in the installed host's settings, while the trusted machine does.
    EXPECT_EQ(r.lines[3], "false 22 0 [{id: \"abcde-fghjk-mnpqr-stuvw\", name: \"Boss\"}]");

    auto u = vm.run("print(remote_uninstall())\nprint(remote_host_installed())");
    ASSERT_TRUE(u.ok) << u.error;
    EXPECT_EQ(u.out(), "The service Vistarune was stopped and removed: it no longer starts when you sign in.\nfalse\n");
    EXPECT_TRUE(fs::exists(system + "/remote.conf")) << "only Windows has a system host to take away";
}

TEST_F(AccountHost, BuiltinRefusalsAndOwnPath) {
    RemoteVm vm;
    struct Case {
        std::string call, error;
    } cases[] = {
        {"remote_install(3)", "remote_install() wants text"},
        {"remote_install(" + q(dir + "/nothing") + ")", "remote_install(): there is no program " + dir + "/nothing"},
        {"remote_service(nil)", "remote_service() wants text"},
        {"remote_service(\"/bin/true\", [\"host\"])",
         "remote_service(): this is what Windows' service manager runs; install the service instead of starting it "
         "by hand"},
        {"remote_elevate([\"always\"])", "Windows was not given permission"},
    };
    for (const Case& c : cases) {
        auto r = vm.run(c.call);
        EXPECT_FALSE(r.ok) << c.call;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.call << ": " << r.error;
    }
    // None of the refused calls may have written an autostart entry on the way.
    EXPECT_FALSE(fs::exists(entry()));
    auto own = vm.run("print(remote_program())\nprint(remote_place_program())");
    ASSERT_TRUE(own.ok) << own.error;
    // Placing the program gives back the path of the running executable here, the same as
    // remote_program().
    EXPECT_EQ(own.out(), hal::executable_path() + "\n" + hal::executable_path() + "\n");
}

}  // namespace
}  // namespace ovex::vistarune
