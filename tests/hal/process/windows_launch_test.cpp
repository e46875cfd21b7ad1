/*
 * Checks how a Windows program name is resolved to a file, how the command interpreter is chosen
 * and how a batch file's command line is quoted. Most tests pass the search path, the extensions
 * and a file-existence callback in as arguments, so they touch no real files and run on any
 * system. The last two launch real processes through run_command in a temporary folder and are
 * skipped elsewhere than on Windows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hal/process.h"
#include "hal/self.h"
#include "hal/windows_launch.h"

using namespace ovex::hal;

namespace {

// Decided at run time from the native path rules, so the launch tests are still compiled on other
// systems and report themselves as skipped.
bool on_windows() { return native_path_search().drive_names; }

// The old fixed order, so these cases keep their meaning.
const char kExt[] = ".exe;.cmd;.bat;.com";

// Stands in for the file system and logs each path asked about, so a test can check what was
// probed as well as what was found. Matching is exact, including case, unlike a real Windows
// volume.
struct Files {
    std::set<std::string> present;
    std::vector<std::string> tried;
    bool operator()(const std::string& p) {
        tried.push_back(p);
        return present.count(p) > 0;
    }
};

TEST(WindowsProgram, BareNamesOnlyInAbsolutePathFolders) {
    Files fs;
    fs.present = {".\\tool.exe", "tool.exe", "sub\\tool.exe", "D:\\bin\\tool.cmd"};
    // Captures by reference so that the log collects in this object; handing over the object
    // itself could leave the entries in a copy.
    auto check = [&](const std::string& p) { return fs(p); };
    // ".", an empty entry and a relative folder would all be the current folder.
    EXPECT_EQ(find_windows_program("tool", ".;;sub;\"D:\\bin\"", kExt, check), "D:\\bin\\tool.cmd");
    // rfind with position 0 can only match at the start, which makes this a prefix test: no probe
    // may have left the quoted absolute folder.
    for (const auto& t : fs.tried) EXPECT_EQ(t.rfind("D:\\bin\\", 0), 0u) << t;
    fs.tried.clear();
    EXPECT_EQ(find_windows_program("tool", "", kExt, check), "");
    EXPECT_TRUE(fs.tried.empty());
    // UNC folders and forward slashes count as absolute.
    fs.present = {"\\\\srv\\share\\x.exe", "C:/tools\\y.com"};
    // The relative folder is passed over and the UNC one after it still searched.
    EXPECT_EQ(find_windows_program("x", "rel;\\\\srv\\share", kExt, check), "\\\\srv\\share\\x.exe");
    EXPECT_EQ(find_windows_program("y", "C:/tools", kExt, check), "C:/tools\\y.com");
}

TEST(WindowsProgram, NamesWithAFolderAreUsedAsWritten) {
    Files fs;
    fs.present = {"C:\\apps\\run.exe", ".\\local.bat"};
    auto check = [&](const std::string& p) { return fs(p); };
    // Neither file lies in the given search folder, so a hit shows that the name's own folder was
    // used. For .\local the .exe and .cmd forms are tried before .bat matches.
    EXPECT_EQ(find_windows_program("C:\\apps\\run", "D:\\bin", kExt, check), "C:\\apps\\run.exe");
    EXPECT_EQ(find_windows_program(".\\local", "D:\\bin", kExt, check), ".\\local.bat");
}

// Node's layout: a shell script "npm" beside npm.cmd. The extensionless
// file is a script for another system and never the program.
TEST(WindowsProgram, PathextExtensionsComeFirstInTheirOrder) {
    // The fake's names carry upper-case extensions because the suffix is appended as PATHEXT
    // spells it and the lookup is case-sensitive.
    Files fs;
    fs.present = {"D:\\node\\npm", "D:\\node\\npm.CMD", "D:\\node\\npm.EXE", "D:\\py\\x.py", "C:\\n\\gradlew",
                  "C:\\n\\gradlew.BAT", "D:\\node\\tool.cmd"};
    auto check = [&](const std::string& p) { return fs(p); };
    const char ext[] = ".COM;.EXE;.BAT;.CMD";
    struct Case {
        const char* name;
        const char* path;
        const char* pathext;
        const char* want;
    } cases[] = {
        {"npm", "D:\\node", ext, "D:\\node\\npm.EXE"},
        {"npm", "D:\\node", ".CMD;.EXE", "D:\\node\\npm.CMD"},  // PATHEXT's own order
        {"npm", "D:\\node", ".BAT", ""},                          // never the bare file
        {"x.py", "D:\\py", ext, "D:\\py\\x.py"},                 // a name with an extension of its own
        {"x", "D:\\py", ext, ""},
        {"tool.cmd", "D:\\node", ext, "D:\\node\\tool.cmd"},
        {"C:\\n\\gradlew", "", ext, "C:\\n\\gradlew.BAT"},          // with a folder too
        {"npm", "D:\\node", "", "D:\\node\\npm.EXE"},           // no PATHEXT: the system's default
    };
    for (const auto& c : cases) {
        // Emptied for each case so that the check below sees only this case's probes.
        fs.tried.clear();
        EXPECT_EQ(find_windows_program(c.name, c.path, c.pathext, check), c.want) << c.name << " / " << c.pathext;
        // Stricter than checking the result: the extensionless script must not even be asked
        // about.
        for (const auto& t : fs.tried) EXPECT_NE(t, "D:\\node\\npm") << c.name;
    }
    // The name as written comes after the extensions.
    fs.tried.clear();
    // The result is not needed, only the order of the probes; the .py file is found last, after
    // both longer names have missed.
    find_windows_program("x.py", "D:\\py", ".EXE;.CMD", check);
    EXPECT_EQ(fs.tried, (std::vector<std::string>{"D:\\py\\x.py.EXE", "D:\\py\\x.py.CMD", "D:\\py\\x.py"}));
}

TEST(WindowsProgram, PathextEntries) {
    // Blanks around an entry are trimmed. Dropped are the empty entries, bad for lacking a dot,
    // .a.b for its second dot and .\x for its backslash.
    EXPECT_EQ(pathext_suffixes(" .EXE ; ;bad;.a.b;.\\x;.CMD;"), (std::vector<std::string>{".EXE", ".CMD"}));
    EXPECT_EQ(pathext_suffixes(""), (std::vector<std::string>{".COM", ".EXE", ".BAT", ".CMD"}));
    // A list without a single usable entry counts as no list, so the default applies and not an
    // empty set of extensions.
    EXPECT_EQ(pathext_suffixes(";;"), (std::vector<std::string>{".COM", ".EXE", ".BAT", ".CMD"}));
}

TEST(WindowsProgram, TheSystemsOwnCommandInterpreter) {
    // Only the bare name counts, in any case and with or without .exe; a folder or another
    // extension makes it an ordinary program.
    for (const char* n : {"cmd", "CMD.EXE", "Cmd.exe"}) EXPECT_TRUE(names_command_interpreter(n)) << n;
    for (const char* n : {"cmd.bat", "C:\\x\\cmd.exe", "cmdx", "cmd.exe.exe", ""})
        EXPECT_FALSE(names_command_interpreter(n)) << n;
    // The file under C:\plant does exist, so turning it down must come from its folder and not
    // from a failed lookup.
    const std::set<std::string> files = {"C:\\Windows\\system32\\cmd.exe", "C:\\Windows\\system32\\tcc.exe",
                                          "C:\\plant\\cmd.exe"};
    auto exists = [&](const std::string& p) { return files.count(p) > 0; };
    const std::string sys = "C:\\Windows\\system32";
    struct Case {
        const char* comspec;
        const char* want;
    } cases[] = {
        {"C:\\Windows\\system32\\cmd.exe", "C:\\Windows\\system32\\cmd.exe"},
        {"C:\\Windows\\system32\\tcc.exe", "C:\\Windows\\system32\\tcc.exe"},  // another file there
        {"c:/windows/System32/cmd.exe", "C:\\Windows\\system32\\cmd.exe"},          // does not exist as written
        {"C:\\plant\\cmd.exe", "C:\\Windows\\system32\\cmd.exe"},
        {"C:\\Windows\\system32\\..\\..\\plant\\cmd.exe", "C:\\Windows\\system32\\cmd.exe"},
        {"C:\\Windows\\system32\\sub\\cmd.exe", "C:\\Windows\\system32\\cmd.exe"},
        {"cmd.exe", "C:\\Windows\\system32\\cmd.exe"},
        {"", "C:\\Windows\\system32\\cmd.exe"},
    };
    // A COMSPEC value is kept only if it names an existing file directly in the system folder;
    // otherwise the result is that folder's cmd.exe. The value with .. begins with the right
    // folder but leads out of it, so a plain prefix comparison would not be enough.
    for (const auto& c : cases) EXPECT_EQ(system_command_interpreter(c.comspec, sys, exists), c.want) << c.comspec;
    // The folder comparison ignores case and a trailing backslash, and an accepted value is
    // returned in its own spelling.
    EXPECT_EQ(system_command_interpreter("C:\\WINDOWS\\SYSTEM32\\CMD.EXE", sys + "\\",
                                         [](const std::string&) { return true; }),
              "C:\\WINDOWS\\SYSTEM32\\CMD.EXE");
}

TEST(BatchFile, Recognised) {
    // Windows ignores dots and blanks at the end of a file name, so "run.Bat. . " opens run.Bat
    // and must count as a batch file. Only the last extension decides, which is why x.bat.exe does
    // not.
    struct Case {
        const char* path;
        bool batch;
    } cases[] = {
        {"a.bat", true},   {"C:\\x\\A.CMD", true}, {"run.Bat. . ", true}, {"x.bat.exe", false},
        {"bat", false},    {".cmd", true},         {"x.cmdx", false},     {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_batch_file(c.path), c.batch) << c.path;
}

TEST(BatchFile, CommandLineEscapesTheInterpreter) {
    std::string line, reason;
    ASSERT_TRUE(batch_command_line("C:\\w\\cmd.exe", "C:\\my dir\\t.bat", {"a b", "x&echo hi", "q\"r", ""},
                                   line, reason));
    // Each argument is wrapped in quotes that carry a caret, so the interpreter does not enter its
    // quoted state and the carets before characters such as & keep working. A quote inside is
    // doubled: q"r becomes ^"q^"^"r^". An empty argument still yields ^"^" and so keeps its place.
    // The outermost plain pair is the one /s strips.
    EXPECT_EQ(line,
              "\"C:\\w\\cmd.exe\" /d /v:off /s /c \"^\"C:\\my dir\\t.bat^\" ^\"a b^\" ^\"x^&echo hi^\" "
              "^\"q^\"^\"r^\" ^\"^\"\"");
    ASSERT_TRUE(batch_command_line("cmd", "t.cmd", {"(x)!|<>^"}, line, reason));
    EXPECT_EQ(line, "\"cmd\" /d /v:off /s /c \"^\"t.cmd^\" ^\"^(x^)^!^|^<^>^^^\"\"");
    // A line break would end the interpreter's command line; %NAME% would be
    // expanded whatever the escaping.
    for (const std::string& bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3),
                                   std::string("%PATH%"), std::string("50%")}) {
        // The harmless argument in front shows that a single bad one refuses the whole command
        // line.
        EXPECT_FALSE(batch_command_line("cmd", "t.bat", {"ok", bad}, line, reason));
        EXPECT_EQ(reason, "an argument for a batch file cannot hold a line break, a NUL or a percent sign");
    }
}

TEST(WindowsLaunch, ProgramInTheCurrentFolderIsNotRun) {
    if (!on_windows()) GTEST_SKIP() << "the current-folder search is a Windows behaviour";
    namespace fs = std::filesystem;
    // The random suffix keeps test runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("velth-cwd-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    // A copy of this test binary serves as a program known to start on this machine, so a failed
    // launch by bare name comes from the search.
    fs::copy_file(executable_path(), dir / "velth_cwd_probe.exe");
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    auto r = run_command({"velth_cwd_probe", "--gtest_list_tests"}, 20000, "");
    // The current folder belongs to the whole process, so it is put back before any check; Windows
    // would also refuse to delete the folder while it is current.
    fs::current_path(before);
    EXPECT_FALSE(r.ok);
    // By its full path it runs.
    auto direct = run_command({(dir / "velth_cwd_probe.exe").string(), "--gtest_filter=None.None"}, 20000, "");
    EXPECT_TRUE(direct.ok) << direct.error.message;
    // With an error code the removal does not throw, so a file still in use cannot fail the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(WindowsLaunch, BatchArgumentsCannotInjectCommands) {
    if (!on_windows()) GTEST_SKIP() << "batch files run only on Windows";
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("velth-bat-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const fs::path bat = dir / "show args.bat";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is launched. The brackets show where each argument begins and ends.
    std::ofstream(bat) << "@echo off\r\necho [%1] [%2] [%3]\r\n";
    auto r = run_command({bat.string(), "x & echo INJECTED", "\"|echo INJECTED", "(a)^<b>"}, 20000, "");
    ASSERT_TRUE(r.ok) << r.error.message;
    // A command split off by & or | would print its word at the start of a line; inside an echoed
    // argument it follows other text.
    EXPECT_EQ(r.value().output.find("\nINJECTED"), std::string::npos) << r.value().output;
    EXPECT_NE(r.value().output.find("[\"x & echo INJECTED\"]"), std::string::npos) << r.value().output;
    // %2 keeps its quotes, so the argument appears as an opening quote, the doubled inner quote,
    // the text and a closing quote.
    EXPECT_NE(r.value().output.find("[\"\"\"|echo INJECTED\"] [\"(a)^<b>\"]"), std::string::npos)
        << r.value().output;
    // Refused arguments must come back from run_command as a failure, not only from the function
    // that builds the line.
    for (const char* bad : {"a\nb", "%PATH%"}) EXPECT_FALSE(run_command({bat.string(), bad}, 20000, "").ok) << bad;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
