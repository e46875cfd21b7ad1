// The packed application's command line run as processes: usage lines and
// exit codes, set's printout, "@file" values, and what a copy packed with
// relay.conf and owner.conf does at its first start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/run_process.h"

namespace {

namespace fs = std::filesystem;

const std::string kUsage =
    "vistarune [connect NAME|INVITATION | host | install | uninstall | version | invite | relay | set "
    "relay=HOST key=KEY name=NAME | shot NAME out=FILE.png [screen=all|N] | ls NAME [FOLDER] | send NAME PATH "
    "[to=FOLDER] | get NAME PATH [into=FOLDER] | shell NAME | ssh-proxy NAME]\n";

std::string set_refusal(const std::string& word) {
    return "vistarune set: \"" + word + "\" is no setting; the known words are relay=, key=, name=, code=, "
           "password=, view-only=, ssh-port=, trust=, trust-name=, untrust=, forget=, dir=\n";
}

class VistaruneCli : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = velth_test::temp_path("vistarune-cli");
        fs::create_directories(dir + "/settings");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Packs main.vl with the given extra files into dir/NAME.
    std::string pack(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files = {}) {
        const std::string here = dir + "/" + name + ".src";
        fs::create_directories(here);
        std::string includes;
        for (const auto& [file, text] : files) {
            std::ofstream(here + "/" + file) << text;
            includes += " --include " + file;
        }
        const auto r = velth_test::run_shell("cd " + here + " && " + VELTH_EXE + " build " + VELTH_SOURCE_DIR +
                                             "/apps/vistarune/main.vl -o " + dir + "/" + name + includes);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return dir + "/" + name;
    }
    velth_test::ProcessResult run(const std::string& program, const std::string& words) {
        return velth_test::run_shell("VISTARUNE_DIR=" + dir + "/settings " + program + " " + words);
    }
    std::string settings(const std::string& expression) {
        return run(std::string(VELTH_EXE) + " eval", "'" + expression + "'").out;
    }
    std::string dir;
};

TEST_F(VistaruneCli, CommandLinesAndTheirExitCodes) {
    const std::string vr = pack("vistarune");
    std::ofstream(dir + "/name.txt") << "  Desk Two \n";
    const std::string missing = dir + "/missing.txt";
    struct Case {
        std::string words;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {"connect", 64, kUsage, ""},
        {"ls", 64, kUsage, ""},
        {"shot", 64, kUsage, ""},
        {"frobnicate", 64, kUsage, ""},
        {"send 1234567890", 64, "vistarune send NAME PATH [to=FOLDER]\n", ""},
        {"send 1234567890 to=x code=y", 64, "vistarune send NAME PATH [to=FOLDER]\n", ""},
        {"get 1234567890", 64, "vistarune get NAME PATH [into=FOLDER]\n", ""},
        {"shell", 64, "vistarune shell NAME\n", ""},
        {"ssh-proxy code=x", 64, "", "vistarune ssh-proxy NAME\n"},
        {"version", 0, "1.0.5\n", ""},
        {"ls 123", 1, "not connected: \"123\" is not a computer number\n", ""},
        {"connect 625560734", 1, "not connected: \"625560734\" is not a computer number\n", ""},
        // A number typed rightly, with no relay to look it up at.
        {"ls 1234567890", 1,
         "not connected: no relay is set to reach \"1234567890\" through. First: vistarune set relay=HOST key=KEY\n", ""},
        {"connect 123-456-7890", 1,
         "not connected: no relay is set to reach \"123-456-7890\" through. First: vistarune set relay=HOST key=KEY\n",
         ""},
        {"ssh-proxy 123", 1, "", "vistarune: \"123\" is not a computer number\n"},
        {"ssh-proxy 1234567890", 1, "",
         "vistarune: no relay is set to reach \"1234567890\" through. First: vistarune set relay=HOST key=KEY\n"},
        // Nothing was started.
        {"host", 1, "No relay is set. First: vistarune set relay=HOST key=KEY\n", ""},
        // A word set does not know changes nothing and says which it knows.
        {"set nmae=X", 64, set_refusal("nmae"), ""},
        {"set name", 64, "vistarune set: name wants a value: name=VALUE\n", ""},
        // A value set does not take is a wrong word, named as typed.
        {"set ssh-port=abc", 64, "",
         "vistarune: ssh-port=abc is not a port's number (1 to 65535, or 0 for none)\n"},
        {"set trust=garbage!", 64, "", "vistarune: trust=garbage! is not a machine's whole id\n"},
        {"ls 1234567890 path=bogus", 64, "", "vistarune: path=bogus is none of direct, relay and tcp\n"},
        {"ssh-proxy 1234567890 path=bogus", 64, "", "vistarune: path=bogus is none of direct, relay and tcp\n"},
        {"shot 1234567890 screen=abc", 64,
         "vistarune shot: screen=abc is neither all nor a screen's number (1, 2, ...)\n", ""},
        {"shot 1234567890 screen=0", 64,
         "vistarune shot: screen=0 is neither all nor a screen's number (1, 2, ...)\n", ""},
        // An @FILE that is not there: one line, no script report.
        {"relay key=@" + missing, 1, "", "vistarune: key=@" + missing + ": no such file\n"},
        {"set key=@" + missing, 1, "", "vistarune: key=@" + missing + ": no such file\n"},
        {"set password=@" + missing, 1, "", "vistarune: password=@" + missing + ": no such file\n"},
        {"invite code=@" + missing, 1, "", "vistarune: code=@" + missing + ": no such file\n"},
        {"connect 1234567890 code=@" + missing, 1, "", "vistarune: code=@" + missing + ": no such file\n"},
        {"ssh-proxy 1234567890 code=@" + missing, 1, "", "vistarune: code=@" + missing + ": no such file\n"},
        {"ls 1234567890 code=@" + missing, 1, "", "vistarune: code=@" + missing + ": no such file\n"},
        // No invitation without a relay, and no access code left set.
        {"invite", 1, "No relay is set. First: vistarune set relay=HOST key=KEY\n", ""},
        {"invite code=abcdefgh-1", 1, "No relay is set. First: vistarune set relay=HOST key=KEY\n", ""},
        {"set name=@" + dir + "/name.txt view-only=YES ssh-port=0 trust=abcde-fghjk-mnpqr-stuvw", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const auto r = run(vr, c.words);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.words.rfind("set ", 0) == 0 && c.status == 0) continue;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(settings("print(remote_settings().has_code)"), "false\n");
    // set's printout, after the last row's changes: the name read from its
    // file and trimmed, a trusted id named by itself.
    const std::string number = settings("print(remote_settings().number)");
    const std::string id = settings("print(remote_settings().id)");
    const auto printed = run(vr, "set");
    EXPECT_EQ(printed.out, "name     Desk Two\nnumber   " + number + "id       " + id +
                               "relay    (none)\nssh      not given\npassword none: only trusted machines get in\n"
                               "trusts   abcde-fghjk-mnpqr-stuvw (abcde-fghjk-mnpqr-stuvw)\n");
    // Only the exact word "yes" makes the machine view-only.
    EXPECT_EQ(settings("print(remote_settings().view_only)"), "false\n");
    EXPECT_EQ(run(vr, "set view-only=yes").status, 0);
    EXPECT_EQ(settings("print(remote_settings().view_only)"), "true\n");

    // An invitation carries the code read from its file, trimmed; a value
    // without "@" is taken as it stands.
    EXPECT_EQ(run(vr, "set relay=192.0.2.10 key=0123456789abcdefghij").status, 0);
    std::ofstream(dir + "/code.txt") << "\n code-from-file \n";
    const auto invite = run(vr, "invite code=@" + dir + "/code.txt");
    EXPECT_EQ(invite.status, 0) << invite.err;
    EXPECT_NE(invite.out.find(":code-from-file@"), std::string::npos) << invite.out;
    EXPECT_NE(run(vr, "invite code=plain-code-1").out.find(":plain-code-1@"), std::string::npos);
    // A value the settings refuse is one line on standard error and exit 64.
    const auto refused = run(vr, "set key=short");
    EXPECT_EQ(refused.status, 64);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "vistarune: a relay key is at least 16 characters, with no # or spaces\n");
    const auto short_code = run(vr, "invite code=ab");
    EXPECT_EQ(short_code.status, 64);
    EXPECT_EQ(short_code.err, "vistarune: an access code is at least 8 characters\n");
}

// --help or -h after a word prints that word's usage and does nothing
// else: a copy packed with a relay does not even adopt it. (host, relay and
// install, which would open sockets, are tried across the network bed.)
TEST_F(VistaruneCli, HelpAfterAWordIsItsUsageAndNothingElse) {
    const std::string vr = pack("vistarune", {{"relay.conf", "192.0.2.10\nABCDEFGHJKMNPQRSTUVWXYZ2\n"}});
    const struct {
        const char* words;
        const char* first;
    } rows[] = {
        {"connect --help", "usage: vistarune connect NAME|INVITATION"},
        {"connect 1234567890 -h", "usage: vistarune connect NAME|INVITATION"},
        {"send --help", "usage: vistarune send NAME PATH [to=FOLDER]"},
        {"send 1234567890 f.txt to=x -h", "usage: vistarune send NAME PATH [to=FOLDER]"},
        {"get -h", "usage: vistarune get NAME PATH [into=FOLDER]"},
        {"ls --help", "usage: vistarune ls NAME [FOLDER]"},
        {"shot 1234567890 out=x.png --help", "usage: vistarune shot NAME out=FILE.png"},
        {"shell --help", "usage: vistarune shell NAME"},
        {"set name=changed --help", "usage: vistarune set [relay=HOST]"},
        {"invite code=abc-def-ghi --help", "usage: vistarune invite [code=CODE]"},
        {"uninstall --help", "usage: vistarune uninstall"},
        {"version -h", "usage: vistarune version"},
        {"--help", "vistarune [connect NAME|INVITATION"},
        {"-h", "vistarune [connect NAME|INVITATION"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.words);
        const auto r = run(vr, row.words);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(row.first, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // ssh's standard output is never written to, not even for help.
    const auto proxy = run(vr, "ssh-proxy --help");
    EXPECT_EQ(proxy.status, 0);
    EXPECT_EQ(proxy.out, "");
    EXPECT_EQ(proxy.err.rfind("usage: vistarune ssh-proxy NAME", 0), 0u) << proxy.err;
    EXPECT_TRUE(fs::is_empty(dir + "/settings"));
}

// A remote.conf that is damaged or cannot be read is never replaced, and
// every command that reads it says so in one line and exits 1.
TEST_F(VistaruneCli, ADamagedOrUnreadableRemoteConfIsOneLineAndExitOne) {
    const std::string vr = pack("vistarune");
    ASSERT_EQ(run(vr, "set name=first").status, 0);
    const std::string conf = dir + "/settings/remote.conf";
    std::string whole;
    {
        std::ifstream f(conf, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(f), {});
    }
    std::string changed = whole;
    changed[6] = 'g';  // a byte of the key that is no longer a hex digit
    const std::string damaged = conf + " holds no key: it is damaged";
    const struct {
        const char* what;
        std::string content;
        std::string words;
    } rows[] = {
        {"cut before the key", whole.substr(0, 3), damaged},
        {"one byte changed", changed, damaged},
        {"empty", "", damaged},
        {"random", std::string("\x91\x02 zq\xff\n\x07", 8), damaged},
        {"unreadable", "", conf + " cannot be read by this account"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(conf);
        if (row.words == damaged) std::ofstream(conf, std::ios::binary) << row.content;
        else fs::create_directories(conf);  // what no account can open as a file
        for (const char* words : {"set name=second", "invite", "host", "relay", "install"}) {
            SCOPED_TRACE(words);
            const auto r = run(vr, words);
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "vistarune: " + row.words + "\n");
        }
        if (row.words == damaged) {
            std::ifstream f(conf, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), row.content);
        } else {
            EXPECT_TRUE(fs::is_directory(conf));
        }
        EXPECT_FALSE(fs::exists(conf + ".new"));
    }
}

TEST_F(VistaruneCli, APackedRelayIsAdoptedOnceAndAFullOwnerIsTrustedOnce) {
    const std::string own_id = settings("print(remote_settings().id)");
    const std::string vr = pack("vistarune",
                                {{"relay.conf", "  192.0.2.10 \n ABCDEFGHJKMNPQRSTUVWXYZ2 \n"},
                                 {"owner.conf", "abcde-fghjk-mnpqr-stuvw, " + own_id.substr(0, own_id.size() - 1) +
                                                    ",,\nThe Firm\n full \n"}});
    EXPECT_EQ(run(vr, "version").out, "1.0.5\n");
    EXPECT_EQ(settings("let s = remote_settings()\nprint(s.relay)\nprint(s.relay_key)"),
              "192.0.2.10:7431\nABCDEFGHJKMNPQRSTUVWXYZ2\n");
    EXPECT_EQ(run(vr, "version").status, 0);
    EXPECT_EQ(settings("print(remote_settings().trusted)"),
              "[{id: \"abcde-fghjk-mnpqr-stuvw\", name: \"The Firm\"}]\n");
    // A relay set since is left alone.
    EXPECT_EQ(run(vr, "set relay=198.51.100.1").status, 0);
    EXPECT_EQ(run(vr, "version").status, 0);
    EXPECT_EQ(settings("print(remote_settings().relay)"), "198.51.100.1:7431\n");
}

// Installing without a relay, removing what is not there and starting the
// service by hand: the words end as their builtins say, and no autostart
// entry is made.
TEST_F(VistaruneCli, InstallUninstallAndServiceWordsWithoutAnInstallation) {
    const std::string vr = pack("vistarune");
    const std::string env = "XDG_CONFIG_HOME=" + dir + "/config ";
    const auto install = run(env + vr, "install");
    EXPECT_EQ(install.status, 1) << install.err;
    EXPECT_EQ(install.out, "No relay is set. First: vistarune set relay=HOST key=KEY\n");
    const auto uninstall = run(env + vr, "uninstall");
    EXPECT_EQ(uninstall.status, 0) << uninstall.err;
    EXPECT_EQ(uninstall.out, "There was no service Vistarune: nothing starts when you sign in.\n");
    // One line each, with no error report after it.
    const auto service = run(env + vr, "service host dir=system");
    EXPECT_EQ(service.status, 1);
    EXPECT_EQ(service.out,
              "this is what Windows' service manager runs; install the service instead of starting it by hand\n");
    EXPECT_EQ(service.err, "");
    const auto removed = run(env + vr, "remove");
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "There was no service Vistarune: nothing starts when you sign in.\n");
    EXPECT_EQ(removed.err, "");
    EXPECT_FALSE(fs::exists(dir + "/config/autostart"));
}

// The words that start this same script again: the script made absolute
// after "run", none for a packed program.
TEST_F(VistaruneCli, ProgramArgsForPackedAndUnpackedRuns) {
    fs::create_directories(dir + "/app");
    std::ofstream(dir + "/app/words.vl") << "print(remote_program_args())\nprint(remote_program())\n";
    const auto unpacked = velth_test::run_shell("cd " + dir + " && " + VELTH_EXE + " run ./app/../app/words.vl x");
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(unpacked.out, "[\"run\", \"" + fs::canonical(dir).string() + "/app/words.vl\"]\n" +
                                fs::canonical(VELTH_EXE).string() + "\n");
    const auto built = velth_test::run_shell("cd " + dir + "/app && " + VELTH_EXE + " build words.vl -o " + dir + "/words");
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const auto packed = velth_test::run_shell(dir + "/words x y");
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.out, "[]\n" + dir + "/words\n");
}

}  // namespace
