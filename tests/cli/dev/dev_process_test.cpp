// The developer commands as a user runs them: fmt over the repository's
// sources, the language server under a python3 client.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "cli/devtools.h"
#include "core/compiler/compile.h"
#include "support/run_process.h"

namespace fs = std::filesystem;
using velth_test::run_shell;
using velth_test::sh_quote;

namespace {

// The path comes from a macro that the build defines. It goes through sh_quote wherever it enters
// a shell line, so a build folder with a space in its name still works.
const std::string kExe = VELTH_EXE;

// GoogleTest builds a new fixture object for each TEST_F, so every test starts with an empty
// scratch folder of its own. Commands run with that folder as their working directory, which is
// why the expected output holds relative names such as d/sub/bad.vl.
class DevProcess : public ::testing::Test {
protected:
    void SetUp() override {
        dir = velth_test::temp_path("velth-dev");
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Parent folders are made first, because an ofstream does not create them. Binary mode keeps
    // line ends and byte-order marks exactly as given, and the temporary stream closes at the end
    // of the statement, so the text is on disk before a command runs.
    void put(const std::string& name, const std::string& text) {
        fs::create_directories(fs::path(dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    std::string get(const std::string& name) { return velth_test::slurp((dir / name).string()); }
    // The arguments reach the shell unquoted, so one string can carry several words. A caller must
    // pass any name with a blank or a shell character through sh_quote itself.
    velth_test::ProcessResult velth(const std::string& args, const std::string& input = {}) {
        return run_shell(sh_quote(kExe) + " " + args, input, dir.string());
    }
    fs::path dir;
};

}  // namespace

// The sources are copied into the scratch folder and formatted there, so the repository stays
// untouched. The original texts are kept in memory, because fmt overwrites the copies and the last
// loop needs both sides.
TEST_F(DevProcess, FmtRepositoryIsIdempotentAndKeepsFunctions) {
    std::map<std::string, std::string> originals;
    fs::path root = VELTH_SOURCE_DIR;
    std::error_code ec;
    // The walk uses the error_code forms of the constructor and of increment, because a plain ++
    // would throw on a folder that cannot be read.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        // Build output and dot folders such as .git are not entered. The recursion must be
        // switched off before the loop's increment, which would otherwise step into the folder.
        if (it->is_directory() && (name == "build" || name.rfind(".", 0) == 0)) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || it->path().extension() != ".vl") continue;
        std::string rel = fs::relative(it->path(), root).generic_string();
        originals[rel] = velth_test::slurp(it->path().string());
        put("src/" + rel, originals[rel]);
    }
    // Without this, a walk that found no source would let every later check pass on nothing.
    ASSERT_FALSE(originals.empty());
    auto first = velth("fmt src");
    EXPECT_EQ(first.status, 0) << first.err;
    auto second = velth("fmt src");
    EXPECT_EQ(second.status, 0) << second.err;
    // fmt prints a line for a file it rewrites, so empty output from the second run means the
    // first one reached a fixed point.
    EXPECT_EQ(second.out, "");
    auto check = velth("fmt --check src");
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "");
    for (const auto& [rel, text] : originals) {
        std::string formatted = get("src/" + rel);
        EXPECT_EQ(velth_cli::format_source(formatted), formatted) << rel;
        // Both texts are compiled under the same name, so a difference between the two functions
        // can come from the text alone.
        auto a = ovex::userland::velth::compile(text, rel, false);
        auto b = ovex::userland::velth::compile(formatted, rel, false);
        if (a.fn && a.errors.empty()) {
            ASSERT_TRUE(b.fn && b.errors.empty()) << rel;
            EXPECT_TRUE(velth_cli::same_function(a.fn.get(), b.fn.get())) << rel;
        } else {
            EXPECT_EQ(formatted, text) << rel << " does not compile and must be left alone";
        }
    }
}

TEST_F(DevProcess, FmtCheckAndFailures) {
    // Three kinds of file: one already laid out, one indented by 8 where the layout wants 2, and
    // one with trailing blanks whose extension keeps it out of the walk.
    put("d/ok.vl", "let a = 1\n");
    put("d/sub/bad.vl", "fn f() {\n        1\n}\n");
    put("d/other.txt", "x   \n");
    auto r = velth("fmt --check d");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "d/sub/bad.vl\n");
    EXPECT_EQ(get("d/sub/bad.vl"), "fn f() {\n        1\n}\n");

    // A rewrite that goes through a new file would drop the mode bits unless they are carried
    // over, so the execute bit is set before formatting and looked for afterwards.
    fs::permissions(dir / "d/sub/bad.vl", fs::perms::owner_exec, fs::perm_options::add);
    r = velth("fmt d/sub/bad.vl");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "formatted d/sub/bad.vl\n");
    EXPECT_EQ(get("d/sub/bad.vl"), "fn f() {\n  1\n}\n");
    EXPECT_FALSE(fs::exists(dir / "d/sub/bad.vl.velth-fmt-tmp"));
    EXPECT_NE(fs::status(dir / "d/sub/bad.vl").permissions() & fs::perms::owner_exec, fs::perms::none);

    r = velth("fmt --check d");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");

    // Both names go into one run: the file that does not compile must not keep the missing one
    // from being reported.
    put("broken.vl", "let x = (1 +\n2\n");
    r = velth("fmt broken.vl missing.vl");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("broken.vl: not formatted - it does not compile (line "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing.vl: cannot read\n"), std::string::npos);
    EXPECT_EQ(get("broken.vl"), "let x = (1 +\n2\n");

    // A byte-order mark stays at the front of what fmt writes.
    put("bom.vl", "\xEF\xBB\xBF" "fn f() {\n        1\n}\n");
    r = velth("fmt --check bom.vl");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "bom.vl\n");
    EXPECT_EQ(velth("fmt bom.vl").status, 0);
    // The literal is split after the mark because a hex escape takes every hex digit that follows,
    // and the f of fn is one.
    EXPECT_EQ(get("bom.vl"), "\xEF\xBB\xBF" "fn f() {\n  1\n}\n");
    EXPECT_EQ(velth("fmt --check bom.vl").status, 0);

    r = velth("fmt");
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "velth fmt [--check] <file.vl | dir>...\n");
}

// Files and folders whose names are not ASCII, as the file builtins open
// them: found in a walk, named on the command line, and written back.
TEST_F(DevProcess, FmtOpensNonAsciiPaths) {
    // The break before "e" ends the escape \x9f; unbroken, it would be read as \x9fe, which does
    // not fit a char.
    const std::string folder = "fmtd/Gr\xc3\xb6\xc3\x9f" "e \xe6\x9d\xb1\xe4\xba\xac";  // Größe 東京
    put(folder + "/\xc3\xbc.vl", "if true {\nprint(1)\n}\n");                      // ü.vl
    put(folder + ".vl", "if true {\nprint(2)\n}\n");
    auto r = velth("fmt --check fmtd");
    EXPECT_EQ(r.status, 1) << r.err;
    // The folder's content comes before the file beside it. A plain byte sort of the whole paths
    // would give the reverse, since '.' sorts before '/'.
    EXPECT_EQ(r.out, folder + "/\xc3\xbc.vl\n" + folder + ".vl\n");
    EXPECT_EQ(r.err, "");
    // The same file is given twice, once by name and once through the walk of fmtd, and that must
    // not make the run fail.
    r = velth("fmt " + sh_quote(folder + ".vl") + " fmtd");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get(folder + "/\xc3\xbc.vl"), "if true {\n  print(1)\n}\n");
    EXPECT_EQ(get(folder + ".vl"), "if true {\n  print(2)\n}\n");
    EXPECT_EQ(velth("fmt --check fmtd").status, 0);
}

// The length counts bytes, not characters, and no line end follows the body, so frames can be
// joined directly: "{}" becomes "Content-Length: 2", a blank line, then "{}".
std::string lsp_frame(const std::string& json) {
    return "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

// Outside input of any shape stays within memory: nesting that would lay
// out quadratically is refused, and a request that runs out of memory is
// answered with an error while the session goes on.
// GCC names the address sanitizer by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define DEV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an #if of its own, because a preprocessor without __has_feature could
// not parse it in the same condition as the defined() check.
#define DEV_TEST_ASAN 1
#endif
#endif

TEST_F(DevProcess, FmtAndLspStayWithinMemory) {
#if defined(DEV_TEST_ASAN)
    GTEST_SKIP() << "a virtual-memory limit cannot hold the sanitizer's shadow memory";
#else
    // The input is about 600 KB, but at two blanks a level its indentation alone would come to
    // some 5 GB: 2 * (1 + ... + 50000) for the opening lines and as much again for the closers.
    std::string nest = "fn f() {\n";
    for (int i = 0; i < 50000; ++i) nest += "if true {\n";
    nest += "print(1)\n";
    for (int i = 0; i < 50000; ++i) nest += "}\n";
    put("nest.vl", nest + "}\n");
    auto r = run_shell("ulimit -v 100000; " + sh_quote(kExe) + " fmt nest.vl", {}, dir.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nest.vl: not formatted - it nests too deeply to lay out\n");
    EXPECT_EQ(get("nest.vl"), nest + "}\n");

    // Many declarations make a symbol answer far larger than the document.
    std::string text;  // JSON-escaped lines
    // The doubled backslash leaves a backslash and an n in the text, which is what a JSON string
    // needs. 409600 lines of 11 bytes make about 4.5 MB, well below the server's message bound.
    for (int i = 0; i < 400 * 1024; ++i) text += "let a = 1\\n";
    std::string input =
        lsp_frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})") +
        lsp_frame(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///big.vl","text":")" +
                  text + R"("}}})") +
        lsp_frame(R"({"jsonrpc":"2.0","id":2,"method":"textDocument/documentSymbol","params":{"textDocument":{"uri":"file:///big.vl"}}})") +
        lsp_frame(R"({"jsonrpc":"2.0","id":3,"method":"textDocument/completion","params":{"textDocument":{"uri":"file:///none.vl"}}})") +
        lsp_frame(R"({"jsonrpc":"2.0","id":4,"method":"shutdown"})") + lsp_frame(R"({"jsonrpc":"2.0","method":"exit"})");
    // The limit, in units of 1024 bytes, must leave room to load the document but not to build its
    // symbol answer, so it and the line count have to be changed together.
    r = run_shell("ulimit -v 400000; " + sh_quote(kExe) + " lsp", input, dir.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(R"("id":2,"error":{"code":-32603,"message":"velth lsp: out of memory handling textDocument/documentSymbol"})"),
              std::string::npos)
        << r.out.substr(0, 2000);
    // Requests 3 and 4 were queued behind the one that failed, so their answers show that the
    // session went on.
    EXPECT_NE(r.out.find(R"("id":3,"result":[)"), std::string::npos);
    EXPECT_NE(r.out.find(R"("id":4,"result":null)"), std::string::npos);
#endif
}

// An editor's log shows why the server went: the refusal's words on stderr.
TEST(LspProcess, AHugeLengthIsNamedOnStderr) {
    // No body is sent, so the refusal has to come from the header alone.
    auto r = run_shell(sh_quote(kExe) + " lsp", "Content-Length: 99999999999\r\n\r\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velth lsp: a message whose Content-Length (99999999999 bytes) is over the 67108864 bytes this "
                     "server reads; ending\n");
}

TEST(LspOracleProcess, PythonClientSession) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import json'");
    std::string harness = std::string(VELTH_TEST_DATA) + "/dev/lsp_harness.py";
    auto r = run_shell("/usr/bin/python3 " + sh_quote(harness) + " " + sh_quote(kExe));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "ok\n") << r.err;
}

TEST(LspOracleProcess, NeovimClient) {
    VELTH_REQUIRE_ORACLE("nvim --version");
    fs::path dir = velth_test::temp_path("velth-nvim");
    fs::create_directories(dir);
    std::ofstream(dir / "n.vl", std::ios::binary) << "let x = (1 +\n";
    std::string script = std::string(VELTH_TEST_DATA) + "/dev/nvim_client.lua";
    // The flags keep the user's configuration, shada file and swap files out of the run, and
    // timeout ends a client that hangs. File names are relative because the command runs in the
    // scratch folder.
    auto r = run_shell("VELTH_EXE=" + sh_quote(kExe) + " VL_FILE=n.vl OUT_FILE=out.txt timeout 120 nvim --headless -u NONE "
                       "-i NONE -n -c " + sh_quote("luafile " + script),
                       {}, dir.string());
    // The client's report is read before the folder is removed, and the checks come last so that a
    // failure still leaves no folder behind.
    std::string out = velth_test::slurp((dir / "out.txt").string());
    fs::remove_all(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(out.rfind("diagnostics true line ", 0), 0u) << out;
    EXPECT_NE(out.find("\ncleared true\nformatted fn area(w, h) {|  return w * h|}|let total = 3\nsymbol area 12\n"
                       "symbol total 13\nstopped true\n"),
              std::string::npos)
        << out;
}
