// `velth build` and `velth test` as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/run_process.h"

namespace fs = std::filesystem;
using velth_test::run_shell;
using velth_test::sh_quote;
using velth_test::slurp;

namespace {

// The tests below run this binary as a separate process and judge it from outside, by exit status,
// exact output and the files it leaves behind. A change to the wording of a message in the tool
// therefore has to be made here too.
const std::string kExe = VELTH_EXE;

// Gives each test a fresh directory that is also the working directory of its commands. File names
// can then be relative, both in the arguments and in the messages compared, and no expected text
// has to contain the temporary path.
class ToolProcessFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = velth_test::temp_path("velth-build");
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Parent folders are made first, so a name such as "t/sub/b_test.vl" works at once. Binary
    // mode keeps "\n" as one byte on Windows. The temporary stream closes at the end of the
    // statement, so the file is complete before a command reads it.
    void put(const std::string& name, const std::string& text) {
        fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    velth_test::ProcessResult sh(const std::string& command, const std::string& input = {}) {
        return run_shell(command, input, dir.string());
    }
    // Only the program path is quoted. The shell splits args into words, so an argument with
    // spaces must be quoted by the caller.
    velth_test::ProcessResult velth(const std::string& args) { return sh(sh_quote(kExe) + " " + args); }
    fs::path dir;
};

// The file a build of that name writes: Windows programs end in ".exe".
std::string program_file(const std::string& name) {
    return velth_test::windows_programs() ? name + ".exe" : name;
}

}  // namespace

TEST_F(ToolProcessFiles, BuildWritesARunnableProgramWithItsTrailer) {
    // Imports are found in the text wherever they stand, comments included.
    put("app.vl", "// import \"lib/util.vl\"\nprint(\"app\", args, bundle_files())\n// import(\"lib/util.vl\") again\n");
    // The path is relative to the importing file, not to app.vl: "../shared/s.vl" seen from lib/
    // must end up in the pack as shared/s.vl.
    put("lib/util.vl", "// import \"../shared/s.vl\"\n");
    // Packed but never run, because the imports leading here stand in comments. The output checked
    // below must therefore have no "shared" line.
    put("shared/s.vl", "print(\"shared\")\n");
    put("assets/a.txt", "A");
    auto r = velth("build app.vl -o app --include ./assets");
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with position 0 tests for a prefix, which leaves the size in KB open.
    EXPECT_EQ(r.out.rfind("built " + program_file("app") + " (", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" KB, 4 file(s))\n"), std::string::npos) << r.out;

    // The packed program runs with its own arguments; options are not read.
    r = sh("./" + program_file("app") + " x --help");
    EXPECT_EQ(r.status, 0) << r.err;
    // Packed names are listed in name order and without the "./" that was given to --include.
    EXPECT_EQ(r.out, "app [\"x\", \"--help\"] [\"app.vl\", \"assets/a.txt\", \"lib/util.vl\", \"shared/s.vl\"]\n");

    // Rebuilding from a built program gives the same bytes.
    ASSERT_EQ(velth("build app.vl -o again --include ./assets --runtime " + program_file("app")).status, 0);
    // The runtime used for "again" already carries a pack. Equal bytes mean that the old pack was
    // replaced and not kept below the new one, and that nothing in the file depends on the output
    // name.
    EXPECT_EQ(slurp((dir / program_file("app")).string()), slurp((dir / program_file("again")).string()));
}

TEST_F(ToolProcessFiles, BuildTrailerReadsBackInPython) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "python3 is a peer of the Linux build";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    put("app.vl", "print(1)\n");
    ASSERT_EQ(velth("build app.vl -o app").status, 0);
    // Reads the layout from the end of the file: the last 48 bytes are 8 of magic, 8 of
    // little-endian body length L and 32 of SHA-256 over the body. The body is the L bytes just
    // before them, and the first packed name starts at its byte 12.
    auto r = sh("python3 -c " + sh_quote(
                                    "import hashlib,struct\n"
                                    "b=open('app','rb').read(); t=b[-48:]\n"
                                    "L=struct.unpack('<Q',t[8:16])[0]; body=b[-48-L:-48]\n"
                                    "print(t[:8]==b'VELTHPK1', hashlib.sha256(body).digest()==t[16:],"
                                    " body[12:18]==b'app.vl')"));
    EXPECT_EQ(r.out, "True True True\n") << r.err;
}

TEST_F(ToolProcessFiles, DamagedPackExitsTwo) {
    put("app.vl", "print(1)\n");
    ASSERT_EQ(velth("build app.vl -o app").status, 0);
    std::string bytes = slurp((dir / program_file("app")).string());
    // The trailer takes the last 48 bytes, so 60 from the end is 12 bytes before it. Magic, length
    // and stored hash stay intact, which leaves the checksum as the one thing that can fail.
    bytes[bytes.size() - 60] ^= 1;  // a byte of the body
    {
        std::ofstream(dir / program_file("bad"), std::ios::binary) << bytes;
    }
    // A newly written file has no execute permission on Linux, so without this the shell could not
    // start it.
    fs::permissions(dir / program_file("bad"), fs::perms::owner_all);
    auto r = sh("./" + program_file("bad"));
    EXPECT_EQ(r.status, 2);
    // The message names the program as it was started.
    const std::string started = velth_test::windows_programs() ? "bad.exe" : "./bad";
    EXPECT_EQ(r.err, started + ": the program packed onto this executable is damaged (its checksum does not match)\n");
}

TEST_F(ToolProcessFiles, BuildErrors) {
    put("app.vl", "import \"nope.vl\"\n");
    put("bad.vl", "let = 1\n");
    // Status 64 stands for a command line that cannot be used, a missing source included; 1 stands
    // for a source that was read but cannot be built. The 64 cases naming app.vl also show that
    // arguments are judged before its broken import is looked up.
    struct Case {
        std::string args;
        int status;
        std::string err_starts;
    } cases[] = {
        {"build", 64, "velth build <file.vl> [-o out]"},
        {"build app.vl -o", 64, "velth build: unexpected -o\n"},
        {"build app.vl second.vl", 64, "velth build: unexpected second.vl\n"},
        {"build app.vl --bogus", 64, "velth build: unexpected --bogus\n"},
        {"build missing.vl", 64, "velth build: cannot read missing.vl\n"},
        {"build bad.vl", 1, "bad.vl:1: "},
        {"build app.vl", 1, "velth build: cannot read the module nope.vl (imported as \"nope.vl\")\n"},
    };
    for (const auto& c : cases) {
        auto r = velth(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        // Compares only the start, so the "bad.vl:1: " case fixes file and line but not the
        // parser's wording. A shorter err gives a shorter substr and a plain mismatch.
        EXPECT_EQ(r.err.substr(0, c.err_starts.size()), c.err_starts) << c.args;
    }
    put("ok.vl", "print(1)\n");
    // The source is never overwritten by the program built from it.
    put(program_file("prog"), "print(2)\n");
    // Without -o the output is expected to get the source's own name here: prog, or prog.exe for
    // Windows programs.
    auto r = velth("build " + program_file("prog"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velth build: the output " + program_file("prog") + " would overwrite the program's source\n");
    EXPECT_EQ(slurp((dir / program_file("prog")).string()), "print(2)\n");
    r = velth("build ok.vl --include missing");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velth build: no such file or directory: missing\n");
    r = velth("build ok.vl --runtime missing-runtime");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velth build: cannot read the runtime missing-runtime\n");
}

TEST_F(ToolProcessFiles, WindowsRuntimeGetsExeAndWindowFlag) {
    // A minimal stand-in with a PE header offset, enough for the two rules.
    std::string pe(256, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    // Offset 60 holds the position of the PE header as a little-endian number. 128 fits in its low
    // byte, and the bytes after it are already zero.
    pe[60] = static_cast<char>(128);
    // The field lies 92 bytes into the header: 4 of signature, 20 of file header, then 68 into the
    // optional header. That is byte 220 of the file.
    pe[128 + 92] = 3;  // console subsystem
    {
        std::ofstream(dir / "rt.exe", std::ios::binary) << pe;
    }
    put("app.vl", "print(1)\n");
    // The ".exe" ending follows the runtime, not the system running the build: "-o prog" must give
    // prog.exe on Linux too.
    ASSERT_EQ(velth("build app.vl -o prog --runtime rt.exe --window").status, 0);
    std::string built = slurp((dir / "prog.exe").string());
    // The pack is appended, so the result must be longer; this also keeps the index in the loop
    // below in range.
    ASSERT_GT(built.size(), pe.size());
    int changed = 0;
    for (size_t i = 0; i < pe.size(); i++) changed += built[i] != pe[i];
    EXPECT_EQ(changed, 1);  // byte +93 was already 0
    EXPECT_EQ(built[128 + 92], 2);
    ASSERT_EQ(velth("build app.vl -o prog.EXE --runtime rt.exe").status, 0);
    // The ending is compared with case, so "prog.EXE" still gets ".exe" added.
    EXPECT_TRUE(fs::exists(dir / "prog.EXE.exe"));
    // 200 bytes still include the header position at 60 but end before the subsystem field at 220,
    // so --window has nothing to change and must refuse.
    std::string broken = pe.substr(0, 200);
    {
        std::ofstream(dir / "short.exe", std::ios::binary) << broken;
    }
    auto r = velth("build app.vl -o p2 --runtime short.exe --window");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velth build: the runtime's header is damaged\n");
}

TEST_F(ToolProcessFiles, TestRunner) {
    put("t/a_test.vl",
        "test(\"adds\", fn() { expect_eq(1 + 1, 2) })\n"
        "test(\"fails\", fn() { expect_eq(2, 3) })\n"
        "test(\"message\", fn() { expect(false, \"flag\") })\n"
        "test(\"errors\", fn() { expect_error(fn() { error(\"boom\") }, \"oo\") })\n"
        "test(\"wrong error\", fn() { expect_error(fn() { error(\"boom\") }, \"bang\") })\n"
        "test(\"no error\", fn() { expect_error(fn() { return 1 }) })\n"
        "test(\"arity\", fn(x) { })\n");
    put("t/sub/b_test.vl", "test(\"zero is true\", fn() { expect(0) })\n");
    put("t/empty_test.vl", "let x = 1\n");
    put("t/c.vl", "this is not run\n");
    put("t/_test.vl", "not collected\n");
    put("t/stops_test.vl", "test(\"never\", fn() { })\nlet y = nil + 1\n");
    auto r = velth("test t");
    // The status is the number of failures: five in a_test.vl and one for stops_test.vl. The file
    // without tests adds to neither count.
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    EXPECT_EQ(r.out,
              "t/a_test.vl\n"
              "  ok   adds\n"
              "  FAIL fails: expected 3, got 2\n"
              "  FAIL message: expected true, got false (flag)\n"
              "  ok   errors\n"
              "  FAIL wrong error: expected an error containing \"bang\", got: boom\n"
              "  FAIL no error: expected an error, but the function returned\n"
              "  FAIL arity: " +
                  r.out.substr(r.out.find("arity: ") + 7, r.out.find('\n', r.out.find("arity: ")) - r.out.find("arity: ") - 7) +
                  "\n"
                  "t/empty_test.vl\n"
                  "  (no tests registered)\n"
                  "t/stops_test.vl\n"
                  "  FAIL the file stopped before its tests ran: t/stops_test.vl:2: " +
                  r.out.substr(r.out.find("stops_test.vl:2: ") + 17,
                               r.out.find('\n', r.out.find("stops_test.vl:2: ")) - r.out.find("stops_test.vl:2: ") - 17) +
                  "\n"
                  "t/sub/b_test.vl\n"
                  "  ok   zero is true\n"
                  "3 passed, 6 failed\n");
    EXPECT_NE(r.out.find("FAIL arity: "), std::string::npos);
    r = velth("test t/missing_test.vl");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "t/missing_test.vl\n  FAIL cannot read the file\n0 passed, 1 failed\n");
    // Past 255 failures the status stays at 255 instead of wrapping to 0.
    put("many/many_test.vl", "for i in 0..300 { test(str(i), fn() { error(\"x\") }) }\n");
    r = velth("test many");
    // On Linux an exit status keeps eight bits, so an uncapped 300 would arrive as 44.
    EXPECT_EQ(r.status, 255);
    // The leading newline ties the match to a whole line; "10 passed" would not match.
    EXPECT_NE(r.out.find("\n0 passed, 300 failed\n"), std::string::npos);
    fs::create_directories(dir / "none");
    r = velth("test none");
    // Finding no tests is a failure, so a wrong folder name cannot pass as success.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velth test: no *_test.vl files found\n");
}
