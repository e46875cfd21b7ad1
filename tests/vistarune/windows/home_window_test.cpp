// vistarune's main window, customer window and Linux menu entry, tried as a
// new user would: the program runs headless and python3 drives it through
// the pane's automation folder (home_drive.py). What needs a relay and a
// host runs across the network bed in home_bed_tests.sh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/oracle.h"
#include "support/run_process.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = VELTH_SOURCE_DIR;
const std::string kDriver = kSource + "/tests/vistarune/windows/home_drive.py";
const std::string kHome = kSource + "/apps/vistarune/lib/home.vl";

// The tool beside this test's folder in the build tree.
std::string velth_exe() {
    std::error_code ec;
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    if (ec) return {};
    const fs::path exe = self.parent_path().parent_path() / "velth";
    return fs::exists(exe) ? exe.string() : std::string();
}

class HomeWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (velth_test::windows_programs()) GTEST_SKIP() << "drives the run with sh job control";
        velth = velth_exe();
        if (velth.empty()) GTEST_SKIP() << "the velth tool is not built beside the tests";
        dir = velth_test::temp_path("vistarune-home");
        fs::create_directories(dir + "/settings");
        fs::create_directories(dir + "/home");
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }

    std::string env() const {
        return "VISTARUNE_DIR=" + velth_test::sh_quote(dir + "/settings") + " HOME=" + velth_test::sh_quote(dir + "/home") +
               " XDG_CONFIG_HOME=" + velth_test::sh_quote(dir + "/config") + " ";
    }
    std::string eval(const std::string& code, const std::string& folder = "settings") {
        return velth_test::run_shell("VISTARUNE_DIR=" + velth_test::sh_quote(dir + "/" + folder) + " " +
                                     velth_test::sh_quote(velth) + " eval " + velth_test::sh_quote(code))
            .out;
    }
    // Runs PROGRAM WORDS headless in the background and the driver's
    // scenario against it; the program is stopped by its own pid after.
    velth_test::ProcessResult drive(const std::string& program, const std::string& scenario) {
        const std::string q = velth_test::sh_quote(dir);
        return velth_test::run_shell("cd " + q + " && { " + env() + "VELTH_VIDEO=dummy VELTH_FACE_DRIVE=" + q +
                                     "/drive timeout 540 " + program + " >window.out 2>window.err & echo $! >window.pid; "
                                     "python3 " + velth_test::sh_quote(kDriver) + " " + q + "/drive " + scenario +
                                     "; s=$?; kill $(cat window.pid) 2>/dev/null; wait; (exit $s); }");
    }
    std::string main_window() const {
        return velth_test::sh_quote(velth) + " run " + velth_test::sh_quote(kSource + "/apps/vistarune/main.vl");
    }
    std::string velth, dir;
};

TEST_F(HomeWindow, WithNoRelayTheFlyoutIsOpenAndAnEmptyBoxAsksForANumber) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    const std::string number = eval("print(remote_settings().number)");
    const auto r = drive(main_window(), "offline " + velth_test::sh_quote(number.substr(0, number.size() - 1)));
    EXPECT_EQ(r.status, 0) << r.out << r.err << velth_test::slurp(dir + "/window.err");
    EXPECT_NE(r.out.find("ok \"Enter a number.\" for an empty box"), std::string::npos) << r.out;
    // Nothing was shared without a relay: no passing code was set.
    EXPECT_EQ(eval("print(remote_settings().has_code)"), "false\n");
}

// Six remembered machines, written the way remote.conf keeps them.
TEST_F(HomeWindow, SixMachinesBringTheFilter) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    const char* names[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"};
    std::string lines, others, digits;
    for (const char* name : names) {
        std::string id = eval("print(replace(remote_settings().id, \"-\", \"\"))", std::string("m-") + name);
        id.pop_back();
        if (std::string(name) == "Delta") digits = eval("print(remote_settings().number)", "m-Delta").substr(0, 7);
        lines += "machine " + id + " - " + name + "\nsystem " + id + " Linux\n";
        others += std::string(others.empty() ? "" : ",") + name;
    }
    eval("print(remote_settings().id)");
    std::ofstream(dir + "/settings/remote.conf", std::ios::app) << lines;
    ASSERT_EQ(eval("print(len(remote_settings().machines))"), "6\n");
    const auto r = drive(main_window(), "filter Delta " + others + " " + velth_test::sh_quote(digits));
    EXPECT_EQ(r.status, 0) << r.out << r.err << velth_test::slurp(dir + "/window.err");
    EXPECT_NE(r.out.find("finds Delta by its number"), std::string::npos) << r.out;
}

TEST_F(HomeWindow, UnattendedPasswordsThatDifferAreRefusedAndNothingIsInstalled) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    const auto r = drive(main_window(), "unattended mismatch");
    EXPECT_EQ(r.status, 0) << r.out << r.err << velth_test::slurp(dir + "/window.err");
    EXPECT_FALSE(fs::exists(dir + "/config/autostart"));
    EXPECT_EQ(eval("print(remote_settings().has_password)"), "false\n");
}

TEST_F(HomeWindow, TheUnattendedWindowOfAlwaysRefusesPasswordsThatDiffer) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    const auto r = drive(main_window() + " always from=" + velth_test::sh_quote(dir + "/settings"), "always");
    EXPECT_EQ(r.status, 0) << r.out << r.err << velth_test::slurp(dir + "/window.err");
    EXPECT_FALSE(fs::exists(dir + "/config/autostart"));
}

// allow without an owner says so; a customer's installation that fails
// shows why in the small failure window (an owner id that is no id fails
// before anything is installed); remove with nothing installed says so.
TEST_F(HomeWindow, AllowAndRemoveOfACopyForACustomer) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    const auto plain = velth_test::run_shell(env() + main_window() + " allow");
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "this copy names nobody to let in (apps/vistarune/pack.sh)\n");
    fs::create_directories(dir + "/pack");
    std::ofstream(dir + "/pack/owner.conf") << "not-a-machine\nThe Firm\n";
    const auto built = velth_test::run_shell(kSource + "/apps/vistarune/pack.sh " + velth_test::sh_quote(dir + "/vr") +
                                             " " + velth_test::sh_quote(velth) + " '' " +
                                             velth_test::sh_quote(dir + "/pack/owner.conf"));
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const auto r = drive(velth_test::sh_quote(dir + "/vr") + " allow", "trouble \"trust wants a machine's whole id\"");
    EXPECT_EQ(r.status, 0) << r.out << r.err << velth_test::slurp(dir + "/window.err");
    EXPECT_FALSE(fs::exists(dir + "/config/autostart"));
    const auto removed = velth_test::run_shell(env() + velth_test::sh_quote(dir + "/vr") + " remove");
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "There was no service Vistarune: nothing starts when you sign in.\n");
}

// The card of a machine whose screen is dark: the 12 by 8 points decide,
// and the picture in its place has the Screen off colours.
TEST_F(HomeWindow, ADarkScreenBecomesTheScreenOffPicture) {
    std::ofstream(dir + "/dark.vl") << "let home = import(" << '"' << kHome << '"' << R"(, "home")
let c = canvas_create(480, 300)
canvas_clear(c, "#0c0c0c")
print(home.is_dark(c))
// One bright point between the sampled ones changes nothing; one on them does.
canvas_fill_rect(c, 0, 0, 2, 2, "#ffffff")
print(home.is_dark(c))
canvas_fill_rect(c, 20, 18, 1, 1, "#0d0c0c")
print(home.is_dark(c))
let off = home.screen_off(480, 300)
print(canvas_width(off), canvas_height(off), canvas_get_pixel(off, 1, 1) & 16777215)
let grey = 0
for y in 80..150 {
  for x in 204..276 {
    if (canvas_get_pixel(off, x, y) & 16777215) == 7043980 {
      grey += 1
    }
  }
}
print(grey > 0)
)";
    const auto r = velth_test::run_shell(env() + velth_test::sh_quote(velth) + " run " + velth_test::sh_quote(dir + "/dark.vl"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "true\ntrue\nfalse\n480 300 856858\ntrue\n");
}

// A copy packed with owner.conf but without "full" is a customer's copy.
TEST_F(HomeWindow, ACustomersCopyOpensTheCustomerWindow) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    fs::create_directories(dir + "/pack");
    std::ofstream(dir + "/pack/owner.conf") << "abcde-fghjk-mnpqr-stuvw\nThe Firm\n";
    const auto built = velth_test::run_shell(kSource + "/apps/vistarune/pack.sh " + velth_test::sh_quote(dir + "/vr") +
                                             " " + velth_test::sh_quote(velth) + " '' " +
                                             velth_test::sh_quote(dir + "/pack/owner.conf"));
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const auto r = drive(velth_test::sh_quote(dir + "/vr"), "customer 'The Firm'");
    EXPECT_EQ(r.status, 0) << r.out << r.err << velth_test::slurp(dir + "/window.err");
    // A customer's copy trusts nobody until it is installed.
    EXPECT_EQ(eval("print(remote_settings().trusted)"), "[]\n");
}

// The menu entry of a program whose path and start words hold what a
// launcher would otherwise read as field codes, variables or commands.
TEST_F(HomeWindow, TheMenuEntryRunsItsProgramAsItselfAndGoesAway) {
    const std::string odd = dir + "/odd \\dir $HOME `x` 50%f \"q\"";
    fs::create_directories(odd);
    const std::string recorder = dir + "/rec $HOME `x`.sh";
    std::ofstream(recorder) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '[%s]\\n' \"$a\"; done >\"$REC_OUT\"\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(odd + "/menu.vl") << "let home = import(" << '"' << kHome << '"'
                                    << ", \"home\")\nlet w = args[0]\nif w == \"add\" {\n  print(home.add_to_menu(args[1]))\n"
                                       "} else {\n  home.take_from_menu()\n}\n";
    const std::string run = env() + velth_test::sh_quote(velth) + " run " + velth_test::sh_quote(odd + "/menu.vl") + " ";
    const std::string entry = dir + "/home/.local/share/applications/vistarune.desktop";
    const std::string icon = dir + "/home/.local/share/icons/hicolor/scalable/apps/vistarune.svg";

    // Without an icon.svg beside the script the entry names a stock icon.
    auto r = velth_test::run_shell(run + "add " + velth_test::sh_quote(recorder));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Vistarune is in the menu (" + entry + ")\n");
    EXPECT_FALSE(fs::exists(icon));
    const std::string want_exec =
        "Exec=\"" + dir + "/rec \\\\$HOME \\\\`x\\\\`.sh\" \"run\" \"" + dir +
        "/odd \\\\\\\\dir \\\\$HOME \\\\`x\\\\` 50%%f \\\\\"q\\\\\"/menu.vl\"\n";
    EXPECT_EQ(velth_test::slurp(entry), "[Desktop Entry]\nType=Application\nName=Vistarune\n"
                                        "Comment=See and control your computers\n" +
                                            want_exec +
                                            "Icon=computer\nTerminal=false\nCategories=Network;RemoteAccess;\n"
                                            "StartupWMClass=rec $HOME `x`.sh\n");

    // With one, it is copied to the icon theme and named by name.
    fs::copy_file(kSource + "/apps/vistarune/icon.svg", odd + "/icon.svg");
    r = velth_test::run_shell(run + "add " + velth_test::sh_quote(recorder));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(velth_test::slurp(icon), velth_test::slurp(kSource + "/apps/vistarune/icon.svg"));
    EXPECT_NE(velth_test::slurp(entry).find("\nIcon=vistarune\n"), std::string::npos);

    // A launcher that reads the entry by the Desktop Entry rules starts the
    // program with exactly these words.
    if (std::system("command -v gio >/dev/null 2>&1") == 0) {
        const std::string got = dir + "/launched.txt";
        r = velth_test::run_shell("REC_OUT=" + velth_test::sh_quote(got) + " gio launch " + velth_test::sh_quote(entry));
        EXPECT_EQ(r.status, 0) << r.err;
        for (int i = 0; i < 2400 && velth_test::slurp(got).find("menu.vl]") == std::string::npos; ++i)
            velth_test::run_shell("sleep 0.05");
        EXPECT_EQ(velth_test::slurp(got), "[" + recorder + "]\n[run]\n[" + odd + "/menu.vl]\n");
    } else if (velth_test::peers_required()) {
        ADD_FAILURE() << "peer missing under the test command: install the package libglib2.0-bin (gio)";
    } else {
        std::printf("gio is not installed: the entry is not launched\n");
    }

    r = velth_test::run_shell(run + "take");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(icon));
    // Taking away what is not there is no error.
    EXPECT_EQ(velth_test::run_shell(run + "take").status, 0);
}

}  // namespace
