// The tool as a user runs it: command lines, exit statuses and messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hal/folder_files.h"
#include "support/remove_tree.h"
#include "support/run_process.h"

namespace fs = std::filesystem;
using velth_test::run_shell;
using velth_test::sh_quote;

namespace {

// Runs the built `velth` with one command line at a time and compares exit status, standard output
// and standard error with fixed texts. The fixture gives each test a folder; tests put programs
// there and run the tool inside it, so messages carry bare relative names. Many tests are tables
// of cases walked by one loop, with the command line added to a failure so that the row can be
// found. The statuses are part of what is held fixed: running a file gives 64 when it cannot be
// read, 1 when it does not compile and 2 when it fails while running.
const std::string kExe = VELTH_EXE;

class ToolProcess : public ::testing::Test {
protected:
    void SetUp() override {
        dir = velth_test::temp_path("velth-tool");
        fs::create_directories(dir);
    }
    // The framework calls this even when an ASSERT has ended the test early, so the folder goes in
    // that case too.
    void TearDown() override { fs::remove_all(dir); }
    void put(const std::string& name, const std::string& text) {
        // Missing parent folders are made here, so putting "sub/x.vl" also creates the folder
        // "sub" that some cases pass as if it were a program.
        fs::create_directories(fs::path(dir / name).parent_path());
        // Binary mode keeps "\n" as one byte on Windows, so files can be compared byte for byte.
        // An existing file is replaced, and the stream is closed before put returns.
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    // The arguments reach the shell as written, so a caller has to quote anything the shell would
    // split or change. The input becomes the tool's standard input.
    velth_test::ProcessResult velth(const std::string& args, const std::string& input = {}) {
        return run_shell(sh_quote(kExe) + " " + args, input, dir.string());
    }
    fs::path dir;
};

using velth_test::remove_tree;

// The same line is expected on standard output when help is asked for and on standard error when
// the command line is wrong.
std::string usage_first_line() { return "velth 0.1.0 - a small, fast, embeddable language\n"; }

}  // namespace

TEST_F(ToolProcess, OptionsAndDispatch) {
    put("f.vl", "print(\"ran\", args)\n");
    put("sub/x.vl", "print(\"x\")\n");
    // The texts are prefixes, but an empty one means that the stream must be wholly empty. The
    // rows also fix how words are sorted: "--bogus" is an unknown option, "-x" an unknown command,
    // ".vl" alone a command and not a file, and "f.vl a b" runs the file with two arguments.
    struct Case {
        std::string args;
        int status;
        std::string out_starts, err_starts;
    } cases[] = {
        {"version", 0, "velth 0.1.0\n", ""},
        {"--version", 0, "velth 0.1.0\n", ""},
        {"--help", 0, usage_first_line(), ""},
        {"help", 0, usage_first_line(), ""},
        {"-h", 0, usage_first_line(), ""},
        {"ps", 0, "velth ps: not on this system yet\n", ""},
        {"", 64, "", usage_first_line()},
        {"--steps", 64, "", "velth: unknown option --steps\n" + usage_first_line()},
        {"--steps x run f.vl", 64, "", "velth: --steps wants a number\n"},
        {"--", 64, "", "velth: unknown option --\n" + usage_first_line()},
        {"--bogus run f.vl", 64, "", "velth: unknown option --bogus\n"},
        {"-x", 64, "", "velth: unknown command -x\n" + usage_first_line()},
        {".vl", 64, "", "velth: unknown command .vl\n"},
        {"run", 64, "", "velth run <file.vl> [args...]\n"},
        {"eval", 64, "", "velth eval <source...>\n"},
        {"check", 64, "", "velth check <file.vl>...\n"},
        {"dis", 64, "", "velth dis <file.vl>\n"},
        {"dis a.vl b.vl", 64, "", "velth dis <file.vl>\n"},
        {"open", 64, "", "velth: open wants the URL of a velth app\n"},
        {"serve", 64, "", "velth: serve wants a program\n"},
        // A subcommand's --help is its usage, never a file name.
        {"test --help", 0, "usage:\n  velth test [file | dir]...", ""},
        {"fmt --help", 0, "usage:\n  velth fmt [--check] <file | dir>", ""},
        {"fmt --check --help", 0, "usage:\n  velth fmt [--check]", ""},
        {"run missing.vl", 64, "", "velth: cannot read missing.vl\n"},
        // A folder is no program, whichever command is handed it.
        {"run sub", 64, "", "velth: cannot read sub\n"},
        {"check sub", 64, "", "velth: cannot read sub\n"},
        {"dis sub", 64, "", "velth: cannot read sub\n"},
        {"sub/x.vl", 0, "x\n", ""},
        {"build sub", 64, "", "velth build: cannot read sub\n"},
        {"debug sub", 2, "", "velth debug: cannot read sub\n"},
        {"f.vl a b", 0, "ran [\"a\", \"b\"]\n", ""},
        {"--steps 1000 run f.vl", 0, "ran []\n", ""},
        {"--no-jit --safe run f.vl x", 0, "ran [\"x\"]\n", ""},
    };
    for (const auto& c : cases) {
        auto r = velth(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        // substr shortens quietly when the output is too short, so a missing text shows up as a
        // mismatch and not as an exception.
        EXPECT_EQ(r.out.substr(0, c.out_starts.size()), c.out_starts) << c.args;
        EXPECT_EQ(r.err.substr(0, c.err_starts.size()), c.err_starts) << c.args;
        // An empty prefix matches any output, so silence needs this check of its own.
        if (c.out_starts.empty()) {
            EXPECT_EQ(r.out, "") << c.args;
        }
        if (c.err_starts.empty()) {
            EXPECT_EQ(r.err, "") << c.args;
        }
    }
}

// What --safe and --no-native switch off stays off in every command that
// runs the user's code, with the texts run gives.
TEST_F(ToolProcess, RestrictionHoldsInTestAndDebug) {
    // The calls to ffi_open and mem_alloc are wrapped in functions because the names themselves
    // may be undefined. The lookup then fails inside try_call, which can report it, and not while
    // its arguments are worked out. exec stays defined and refuses when called, so it can be
    // passed directly.
    const std::string probe =
        "print(try_call(exec, [\"true\"]).error)\n"
        "print(try_call(fn() { return ffi_open(nil) }).error)\n"
        "print(try_call(fn() { return mem_alloc(8) }).error)\n";
    const std::string refused =
        "exec(): this host does not allow running programs\n"
        "'ffi_open' is not defined\n"
        "'mem_alloc' is not defined\n";
    put("p.vl", probe);
    // The same probe becomes the body of a test, so the test command has to print the same three
    // lines.
    put("p_test.vl", "test(\"probe\", fn() {\n" + probe + "})\n");
    for (const char* option : {"--safe", "--no-native"}) {
        auto run = velth(std::string(option) + " run p.vl");
        EXPECT_EQ(run.out, refused) << option << " exited " << run.status << ": " << run.err;
        auto test = velth(std::string(option) + " test p_test.vl");
        // Here and for debug the refusals are searched for within the output, which leaves room
        // for the command's own lines; run has to match exactly.
        EXPECT_NE(test.out.find(refused), std::string::npos) << option << "\n" << test.out;
        auto debug = velth(std::string(option) + " debug p.vl", "c\n");
        EXPECT_NE(debug.out.find(refused), std::string::npos) << option << "\n" << debug.out;
    }
    // Without the option the same probe reaches the real builtins.
    auto open = velth("run p.vl");
    // Only the absence of "not defined" is checked, since what the real calls report can differ
    // between systems.
    EXPECT_EQ(open.out.find("not defined"), std::string::npos) << open.out;
}

// Every word the usage text lists, and help itself, answers --help and -h
// with its usage: never the word run on a file, URL or code named "--help".
TEST_F(ToolProcess, EveryWordAnswersHelpWithItsUsage) {
    auto usage = velth("--help");
    ASSERT_EQ(usage.status, 0);
    // These two are added by hand; the other words come from the usage text, so a command newly
    // listed there is tested without a change here.
    std::vector<std::string> words{"help", "-h"};
    std::istringstream lines(usage.out);
    for (std::string line; std::getline(lines, line);) {
        const std::string lead = "  velth ";
        if (line.rfind(lead, 0) != 0 || line[lead.size()] == '<') continue;
        // The lead is 8 characters long, so in "  velth version  ..." the next space is at 15 and
        // 15 - 8 = 7 characters give "version".
        words.push_back(line.substr(lead.size(), line.find(' ', lead.size()) - lead.size()));
    }
    // Without this floor, a change in the layout of the usage text could leave almost no words and
    // the loop below would pass while testing nothing.
    ASSERT_GE(words.size(), 20u) << usage.out;
    for (const std::string& word : words) {
        for (const char* option : {"--help", "-h"}) {
            auto r = velth(word + " " + option);
            // help and -h answer with the general usage, which names no single command, so a
            // different text is looked for.
            const std::string named = word == "help" || word == "-h" ? "usage:" : "velth " + word;
            EXPECT_EQ(r.status, 0) << word << " " << option << "\n" << r.err;
            EXPECT_NE(r.out.find(named), std::string::npos) << word << " " << option << "\n" << r.out;
            EXPECT_EQ(r.err, "") << word << " " << option;
        }
    }
    // After a program's name the words are the program's own.
    put("f.vl", "print(args)\n");
    // Once a program is named, --help has to arrive in its args and must not print the usage.
    EXPECT_EQ(velth("run f.vl --help").out, "[\"--help\"]\n");
    EXPECT_EQ(velth("f.vl -h").out, "[\"-h\"]\n");
}

// Windows kept in memory show nothing: a run that waits in one says so on
// standard error, once, and runs that asked for no window say nothing.
TEST_F(ToolProcess, WindowsInMemorySayWhereWindowsShow) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the Windows build shows its windows";
    const std::string pane =
        "let pane = ui.pane({\"title\": \"T\", \"width\": 60, \"height\": 40, \"view\": fn() { return ui.text(\"x\") }})\n";
    // The timer removes the only pane, which lets run_panes return; without it the program would
    // go on waiting.
    const std::string closes = "after(0.1, fn() { unregister_pane(pane.id) })\n";
    // This program waits in two windows, with a run that has no panes between them, yet the notice
    // is expected a single time.
    put("twice.vl", pane + closes + "run_panes()\nprint(\"one\")\nrun_panes()\n" + pane + closes +
                        "run_panes()\nprint(\"two\")\n");
    put("bounded.vl", pane + "run_panes({\"frames\": 2})\nprint(\"one\")\n");
    put("none.vl", "run_panes()\nprint(\"one\")\n");
    // Variables inherited from the caller could change where windows go or how long they run, so
    // they are unset for every case. The trailing space lets a case add its own setting.
    const std::string clean = "env -u VELTH_VIDEO -u SDL_VIDEODRIVER -u VELTH_PANE_FRAMES -u VELTH_FACE_DRIVE ";
    const std::string notice = "velth: windows are kept in memory on this build and not shown (`velth serve <file.vl>` "
                               "shows a pane program in a browser; the Windows build shows windows)\n";
    struct Case {
        std::string env, program, out, err;
    } cases[] = {
        {clean, "twice.vl", "one\ntwo\n", notice},
        {clean + "VELTH_VIDEO=dummy ", "twice.vl", "one\ntwo\n", ""},
        {clean, "bounded.vl", "one\n", ""},
        {clean, "none.vl", "one\n", ""},
    };
    for (const auto& c : cases) {
        // The env prefix has to stand before the program's path, which the velth helper puts
        // first, so the shell is called directly.
        auto r = run_shell(c.env + sh_quote(kExe) + " run " + c.program, {}, dir.string());
        EXPECT_EQ(r.status, 0) << c.env << c.program << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.env << c.program;
        EXPECT_EQ(r.err, c.err) << c.env << c.program;
    }
}

TEST_F(ToolProcess, UsageTextHasItsLines) {
    auto r = velth("--help");
    // The exact line count makes any line added to or taken from the usage text show up here, and
    // this number has to change with it.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 34);
    EXPECT_NE(r.out.find("\n  velth version                     print the version\n"), std::string::npos);
}

TEST_F(ToolProcess, OptionsAfterTheSubcommandAreTheProgramsOwn) {
    // The word after run is taken as the file name, so "--steps" is what cannot be read and f.vl,
    // which this test never creates, does not matter.
    auto r = velth("run --steps 1000 f.vl");
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "velth: cannot read --steps\n");
}

TEST_F(ToolProcess, EvalPrintsTheValue) {
    // A string value is printed with its quotes and a let prints nothing. In the last case the
    // shell passes three words, which are joined into one source before it is compiled.
    struct Case {
        std::string args, out;
    } cases[] = {
        {"1 + 2", "3\n"},
        {"'let x = 1'", ""},
        {"'\"hi\"'", "\"hi\"\n"},
        {"'print(' 1 ')'", "1\n"},
    };
    for (const auto& c : cases) {
        auto r = velth("eval " + c.args);
        EXPECT_EQ(r.status, 0) << c.args << r.err;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
}

TEST_F(ToolProcess, CompileAndRunErrors) {
    put("bad.vl", "let = 3\n");
    put("boom.vl", "fn f() { return 1 / nil }\nf()\n");
    put("good.vl", "let x = 1\n");
    auto r = velth("run bad.vl");
    EXPECT_EQ(r.status, 1);
    // A position of 0 means that the message begins with the file and line, which is stronger than
    // finding them somewhere in it.
    EXPECT_EQ(r.err.rfind("bad.vl:1:", 0), 0u) << r.err;
    r = velth("run boom.vl");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("boom.vl:1:", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\n  in "), std::string::npos) << r.err;
    // The unreadable file does not stop the check, as the error in bad.vl after it is still
    // reported. The status is 64 and not the 1 that a compile error gives alone.
    r = velth("check good.vl missing.vl bad.vl");
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("velth: cannot read missing.vl\n"), std::string::npos);
    EXPECT_NE(r.err.find("bad.vl:1:"), std::string::npos);
    EXPECT_EQ(velth("check good.vl").status, 0);
    EXPECT_EQ(velth("check good.vl bad.vl").status, 1);
}

TEST_F(ToolProcess, StepLimitStopsAnEndlessLoop) {
    put("loop.vl", "while true { }\n");
    // The option stands before run, where it belongs to the tool. Hitting the limit ends with 2,
    // like other errors while running.
    auto r = velth("--steps 5000 run loop.vl");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("step limit of 5000 reached"), std::string::npos) << r.err;
}

TEST_F(ToolProcess, DisListsBytecode) {
    put("d.vl", "let x = 1\nprint(x)\n");
    auto r = velth("dis d.vl");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("CONST"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CALL"), std::string::npos) << r.out;
}

TEST_F(ToolProcess, PipedRepl) {
    // The empty line and the line of spaces print nothing, and .quit ends the session before
    // print(99) is read.
    auto r = velth("repl", "let a = 20\n\n   \na + 1\n\"s\"\n.quit\nprint(99)\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "21\n\"s\"\n");
    // The status of a piped repl is the last failing line's.
    EXPECT_EQ(velth("repl", "let = 1\n1 / nil\n2\n").status, 2);
    EXPECT_EQ(velth("repl", "1 / nil\nlet = 1\n2\n").status, 1);
    // With a space after it, .quit is no longer the command: the line is compiled as source and
    // fails with 1.
    EXPECT_EQ(velth("repl", ".quit \n").status, 1);
}

// The language corpus through the tool: every golden program checks clean
// and `velth dis` prints exactly its golden listing.
TEST_F(ToolProcess, CheckAndDisOnTheCompilerCorpus) {
    const fs::path golden = fs::path(VELTH_TEST_DATA) / "compiler" / "golden";
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(golden)) {
        if (entry.path().extension() != ".vl") continue;
        const std::string name = entry.path().filename().string();
        // The program is copied into the test's folder so that both commands can be given its bare
        // name.
        fs::copy_file(entry.path(), dir / name);
        auto r = velth("check " + name);
        EXPECT_EQ(r.status, 0) << name << r.err;
        r = velth("dis " + name);
        EXPECT_EQ(r.status, 0) << name << r.err;
        fs::path listing = entry.path();
        // The listing sits beside its program under the same name, so x.vl is compared with x.dis.
        listing.replace_extension(".dis");
        EXPECT_EQ(r.out, velth_test::slurp(listing.string())) << name;
        seen++;
    }
    // An empty folder would pass the loop without testing anything, so at least one program must
    // have been seen.
    EXPECT_GT(seen, 0);
}

// `velth pkg add` over a module it vendored before puts the new one in its
// place, on every system (Windows refuses to copy over a file that is
// there), and `pkg check` holds the copy to what was added.
TEST_F(ToolProcess, PkgAddReplacesAVendoredModule) {
    put("m.vl", "fn v() { return 1 }\n");
    put("main.vl", "import \"vendor/m.vl\" as m\nprint(m.v())\n");
    // The later steps need the package set up and the module added once, so a failure in either
    // ends the test here.
    ASSERT_EQ(velth("pkg init").status, 0);
    ASSERT_EQ(velth("pkg add m.vl").status, 0);
    put("m.vl", "fn v() { return 2 }\n");
    auto r = velth("pkg add m.vl");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(velth_test::slurp((dir / "vendor/m.vl").string()), "fn v() { return 2 }\n");
    EXPECT_EQ(velth("pkg check").status, 0);
    // The vendored copy is changed behind the tool's back, which `pkg check` has to report with
    // status 2.
    put("vendor/m.vl", "fn v() { return 9 }\n");
    r = velth("pkg check");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("vendor/m.vl: differs from what was vendored"), std::string::npos) << r.err;
}

// A folder deeper than the old Windows limit of 260 characters (a build or
// package folder beside the tests) neither hides the tests beside it nor
// keeps its own from running.
TEST_F(ToolProcess, TestRunnerWalksPastDeepFolders) {
    // Three nested folders of 120 characters make 360 before the rest of the path is added, well
    // past 260.
    const std::string part(120, 'n');
    put("t/ok_test.vl", "test(\"ok\", fn() { expect(true) })\n");
    put("t/" + part + "/" + part + "/" + part + "/deep_test.vl", "test(\"deep\", fn() { expect(true) })\n");
    auto r = velth("test t");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("  ok   ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  ok   deep\n"), std::string::npos) << r.out;
    // The total proves that both tests ran in one walk, the shallow one and the deep one.
    EXPECT_NE(r.out.find("2 passed, 0 failed\n"), std::string::npos) << r.out;
    // The deep tree is removed here with the helper, so TearDown's fs::remove_all does not have to
    // deal with the long paths.
    remove_tree((dir / "t").generic_string());
}
