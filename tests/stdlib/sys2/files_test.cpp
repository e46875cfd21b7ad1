// File builtins over the tool's storage in a scratch folder, glob over the
// same storage and over made-up ones, atomic replacement of files, and the
// working folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cli/host_files.h"
#include "support/oracle.h"
#include "sys2.h"

using namespace ovex::userland::velth;
using sys2_test::call;
using sys2_test::outcome;
using sys2_test::TempDir;

namespace {

std::string q(const std::string& s) { return quote_string(s); }

// Runs each source (with "$" replaced by the scratch folder) and compares.
void expect_in(velth_test::ScriptVm& s, const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& rows) {
    for (const auto& [source, want] : rows) {
        std::string src = source, expected = want;
        for (size_t p; (p = src.find('$')) != std::string::npos;) src.replace(p, 1, dir.path());
        for (size_t p; (p = expected.find('$')) != std::string::npos;) expected.replace(p, 1, dir.path());
        EXPECT_EQ(outcome(s, src), expected) << src;
    }
}

}  // namespace

TEST(FileBuiltins, ReadingAndRanges) {
    TempDir dir;
    dir.write("ten.txt", "0123456789");
    dir.mkdir("folder");
    velth_test::ScriptVm s;
    expect_in(s, dir, {
        {R"(read_file("$/ten.txt"))", R"("0123456789")"},
        {R"(read_bytes("$/ten.txt"))", "<bytes 10: 30 31 32 33 34 35 36 37 38 39>"},
        {R"(read_bytes("$/ten.txt", 0, 0))", "<bytes 0:>"},
        {R"(read_bytes("$/ten.txt", 10))", "<bytes 0:>"},
        {R"(read_bytes("$/ten.txt", 99, 5))", "<bytes 0:>"},
        {R"(read_bytes("$/ten.txt", 2.9, 3))", "<bytes 3: 32 33 34>"},
        {R"(read_bytes("$/ten.txt", 2.9e0, 1e0))", "<bytes 1: 32>"},
        {R"(read_bytes("$/ten.txt", decimal("7.5")))", "<bytes 3: 37 38 39>"},
        {R"(read_bytes("$/ten.txt", 8, 100))", "<bytes 2: 38 39>"},
        {R"(read_bytes("$/ten.txt", -1))", "error: read_bytes(): the offset and length are 0 or more"},
        {R"(read_bytes("$/ten.txt", 0, -1))", "error: read_bytes(): the offset and length are 0 or more"},
        {R"(read_bytes("$/ten.txt", real("nan")))", "error: read_bytes(): the offset and length are 0 or more"},
        {R"(read_bytes("$/ten.txt", "0"))", "error: read_bytes() wants a number, got a string"},
        {R"(read_file("$/none"))", R"(error: read_file("$/none"): no such file)"},
        {R"(read_file("$/folder"))", R"(error: read_file("$/folder"): is a directory)"},
        {"read_file(1)", "error: read_file() wants a string, got a int"},
        // No network builtins here: the remote forms say so, and the ranged form
        // hands the path to the local storage as it stands.
        {R"(read_file("ssh://h/x"))",
         R"(error: read_file("ssh://h/x"): this program has no network access, so no ssh:// files)"},
        {R"(read_bytes("ssh://h/x"))",
         R"(error: read_bytes("ssh://h/x"): this program has no network access, so no ssh:// files)"},
        {R"(read_bytes("ssh://h/x", 0))", R"(error: read_bytes("ssh://h/x"): no such file)"},
        {R"(file_exists("ssh://h/x"))",
         R"(error: file_exists("ssh://h/x"): this program has no network access, so no ssh:// files)"},
    });
}

TEST(FileBuiltins, WritingAndItsOptions) {
    TempDir dir;
    velth_test::ScriptVm s;
    expect_in(s, dir, {
        {R"(write_file("$/n.txt", 42))", "2"},
        {R"(read_file("$/n.txt"))", R"("42")"},
        {R"(write_file("$/e.txt", ""))", "0"},
        {R"(file_exists("$/e.txt"))", "true"},
        {R"(write_file("$/p.txt", "plain", nil))", "5"},
        {R"(write_file("$/p.txt", "again", {private: false}))", "5"},
        {R"(write_file("$/s.txt", "secret", {private: 0}))", "6"},
        {R"(write_file("$/x.txt", "x", true))", "error: write_file() takes {private: true} as its third argument"},
        {R"(file_exists("$/x.txt"))", "false"},
        {R"(append_file("$/p.txt", [1, 2]))", "6"},
        {R"(read_file("$/p.txt"))", R"("again[1, 2]")"},
        {R"(append_file("$/p.txt", "a", nil))", "error: append_file() takes 2 argument(s), got 3"},
        {R"(append_file("$/new.txt", "z"))", "1"},
        {R"(write_bytes("$/b.bin", read_bytes("$/n.txt")))", "2"},
        {R"(write_bytes("$/b.bin", "42"))", "error: write_bytes() wants bytes, got a string"},
        {R"(write_file("ssh://h/x", "y"))", R"(error: write_file("ssh://h/x"): files on another machine are read here, not written)"},
        {R"(write_bytes("ssh://h/x", 1))", R"(error: write_bytes("ssh://h/x"): files on another machine are read here, not written)"},
        {R"(append_file("ssh://h/x", "y"))", R"(error: append_file("ssh://h/x"): files on another machine are read here, not written)"},
        {R"(delete_file("ssh://h/x"))", R"(error: delete_file("ssh://h/x"): files on another machine are read here, not written)"},
        {R"(write_file("$", "into a folder"))", R"(error: write_file("$"): is a directory)"},
    });
    EXPECT_EQ(dir.read("p.txt"), "again[1, 2]");
    EXPECT_EQ(dir.read("s.txt"), "secret");
    namespace fs = std::filesystem;
    if (fs::path::preferred_separator == '/') {  // owner-only bits exist where paths use "/"
        EXPECT_EQ(fs::status(dir.at("s.txt")).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    // Nothing but the files written: no temporary file is left beside them.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b.bin", "e.txt", "n.txt", "new.txt", "p.txt", "s.txt"}));

    // A remote write is refused before the storage is even asked for.
    s.vm->files = nullptr;
    EXPECT_EQ(outcome(s, R"(write_file("ssh://h/x", "y"))"),
              R"(error: write_file("ssh://h/x"): files on another machine are read here, not written)");
    EXPECT_EQ(outcome(s, R"(write_file("a", "y"))"), "error: write_file(): this machine has no file storage attached");
    EXPECT_EQ(outcome(s, R"(read_file("a"))"), "error: read_file(): this machine has no file storage attached");
    EXPECT_EQ(outcome(s, R"(glob("*"))"), "error: glob(): this machine has no file storage attached");
}

TEST(FileBuiltins, CopyRenameDeleteAndLooking) {
    TempDir dir;
    dir.write("a.txt", "alpha");
    dir.write("sub/inner.txt", "in");
    velth_test::ScriptVm s;
    expect_in(s, dir, {
        {R"(copy_file("$/a.txt", "$/b.txt"))", "true"},
        {R"(read_file("$/b.txt"))", R"("alpha")"},
        {R"(copy_file("$/sub", "$/c.txt"))", R"(error: copy_file("$/sub"): is a directory)"},
        {R"(copy_file("$/none", "$/c.txt"))", R"(error: copy_file("$/none"): no such file)"},
        {R"(copy_file("$/a.txt", "ssh://h/a"))", R"(error: copy_file("ssh://h/a"): files on another machine are read here, not written)"},
        {R"(copy_file("ssh://h/a", "$/c.txt"))",
         R"(error: copy_file("ssh://h/a"): this program has no network access, so no ssh:// files)"},
        {R"(copy_file("$/a.txt", 3))", "error: copy_file() wants a string, got a int"},
        {R"(rename_file("$/b.txt", "$/r.txt"))", "true"},
        {R"([file_exists("$/b.txt"), read_file("$/r.txt")])", R"([false, "alpha"])"},
        {R"(rename_file("$/r.txt", "ssh://h/r"))", R"(error: rename_file("$/r.txt"): files on another machine are read here, not written)"},
        {R"(rename_file("ssh://h/r", "$/r.txt"))", R"(error: rename_file("ssh://h/r"): files on another machine are read here, not written)"},
        {R"(delete_file("$/r.txt"))", "true"},
        {R"(file_exists("$/r.txt"))", "false"},
        {R"(delete_file("$/r.txt"))", R"(error: delete_file("$/r.txt"): no such file)"},
        {R"(file_exists("$/sub"))", "false"},
        {R"(file_exists("$/a.txt"))", "true"},
        {R"(file_stat("$/none"))", "nil"},
        {R"(file_stat("$/sub").dir)", "true"},
        {R"(keys(file_stat("$/a.txt")))", R"(["size", "dir", "modified", "mode"])"},
        {R"(file_stat("$/a.txt").size)", "5"},
        {R"(abs(file_stat("$/a.txt").modified - time_ms()) < 600000)", "true"},
        {R"(list_dir("$"))",
         R"([{name: "a.txt", size: 5, dir: false}, {name: "sub", size: 0, dir: true}])"},
        {"list_dir(5)", "error: list_dir() wants a string, got a int"},
        {R"(len(list_dir()) == len(list_dir(".")))", "true"},
    });
    const std::string missing = outcome(s, "list_dir(" + q(dir.at("none")) + ")");
    EXPECT_EQ(missing.rfind("error: list_dir(" + q(dir.at("none")) + "): ", 0), 0u) << missing;
}

// The system ends a name at a NUL byte: "x.txt\0.jpg" would reach x.txt, so
// a script that checked the ending first would write a .txt. Every builtin
// that names a file refuses such a path, and touches nothing.
TEST(FileBuiltins, APathHoldingANulByteIsRefused) {
    TempDir dir;
    dir.write("x.txt", "old");
    dir.mkdir("x");
    velth_test::ScriptVm s;
    const std::string why = R"(the path holds a NUL byte, where the system would end the name)";
    std::vector<std::pair<std::string, std::string>> rows;
    auto refused = [&](const std::string& name, const std::string& call, const std::string& shown) {
        rows.push_back({"let p = \"$/x\" + chr(0) + \".jpg\"\nlet f = \"$/x.txt\" + chr(0) + \".jpg\"\n" + call,
                        "error: " + name + "(\"" + shown + "\"): " + why});
    };
    const std::string f = R"($/x.txt\0.jpg)", d = R"($/x\0.jpg)";
    for (const char* name : {"read_file", "read_bytes", "file_exists", "file_stat", "delete_file"})
        refused(name, std::string(name) + "(f)", f);
    refused("read_bytes", "read_bytes(f, 1, 2)", f);
    refused("write_file", "write_file(f, \"data\")", f);
    refused("write_file", "write_file(f, \"data\", {private: true})", f);
    refused("append_file", "append_file(f, \"data\")", f);
    refused("write_bytes", "write_bytes(f, bytes_from_hex(\"00\"))", f);
    refused("copy_file", "copy_file(f, \"$/c.txt\")", f);
    refused("copy_file", "copy_file(\"$/x.txt\", f)", f);
    refused("rename_file", "rename_file(f, \"$/r.txt\")", f);
    refused("rename_file", "rename_file(\"$/x.txt\", f)", f);
    for (const char* name : {"list_dir", "glob", "is_dir", "rmdir", "mkdir", "abspath", "chdir"})
        refused(name, std::string(name) + "(p)", d);
    // Builtins of other families that name a file take the same care.
    refused("canvas_save_png", "canvas_save_png(canvas_new(2, 2), f)", f);
    refused("parquet_open", "parquet_open(f)", f);
    expect_in(s, dir, rows);
    expect_in(s, dir, {
        {R"(read_file("$/x.txt"))", R"("old")"},
        {R"([file_exists("$/c.txt"), file_exists("$/r.txt"), is_dir("$/x")])", "[false, false, true]"},
    });
}

// ---- glob ----

TEST(Glob, SegmentMatching) {
    struct Row {
        const char* segment;
        const char* name;
        bool match;
    } rows[] = {
        {"*", "abc", true},         {"*", ".abc", false},       {".*", ".abc", true},
        {"?bc", ".bc", false},      {"[.]bc", ".bc", false},    {"a*c", "abbbc", true},
        {"a*c", "abcd", false},     {"*.txt", "a.b.txt", true}, {"a?c", "abc", true},
        {"a?c", "ac", false},       {"[abc]x", "bx", true},     {"[!abc]x", "bx", false},
        {"[^abc]x", "dx", true},    {"[]]", "]", true},         {"[]a]", "a", true},
        {"[!]]", "]", false},       {"[a-]", "-", true},        {"[a-]", "b", false},
        {"[a-c]", "b", true},       {"[c-a]", "b", false},      {"[", "[", true},
        {"a[b", "a[b", true},       {"a[", "ab", false},        {"[\x80-\xff]", "\xe9", true},
        {"**", "abc", true},        {"*a*b*", "xaxxbx", true},  {"*a*b", "xaxxbx", false},
        {"", "", true},             {"*", "", true},            {"a", "A", false},
    };
    for (const Row& r : rows) EXPECT_EQ(glob_match(r.segment, r.name), r.match) << r.segment << " / " << r.name;
}

// Names are UTF-8: "?" and a set stand for one character of any length,
// and a "*" gives back whole characters only.
TEST(Glob, WildcardsTakeWholeCharacters) {
    struct Row {
        const char* segment;
        const char* name;
        bool match;
    } rows[] = {
        {"?.txt", "\xc3\xa9.txt", true},                // ?.txt / é.txt
        {"?", "\xe6\x9d\xb1", true},                    // ? / 東
        {"?", "\xf0\x9f\x98\x80", true},                // ? / an emoji of four bytes
        {"??", "\xc3\xa9", false},                      // two marks, one letter
        {"[\xc3\xa9]*", "\xc3\x96l.txt", false},        // [é]* / Öl.txt: Ö shares é's first byte
        {"[\xc3\xa9]*", "\xc3\xa9t\xc3\xa9", true},     // [é]* / été
        {"[\xc3\xa0-\xc3\xaa]x", "\xc3\xa9x", true},    // [à-ê]x / éx: a range of code points
        {"[\xc3\xa0-\xc3\xaa]x", "\xc3\xabx", false},   // ë lies past ê
        {"[!\xc3\xa9].txt", "\xc3\xa9.txt", false},     // [!é].txt / é.txt
        {"[!\xc3\xa9].txt", "e.txt", true},
        {"*[!\xc3\xa9]", "\xc3\xa9\xc3\xa9", false},    // *[!é] / éé: no half letter is left to match
        {"*\xc3\xa9", "a\xc3\xa9", true},
        {"a?c", "a\xe9" "c", true},                     // a byte that is no UTF-8 is one character
        {"[a-z]?", "b\xc3\x9f", true},                  // [a-z]? / bß
    };
    for (const Row& r : rows) EXPECT_EQ(glob_match(r.segment, r.name), r.match) << r.segment << " / " << r.name;
}

TEST(Glob, WalksTheTree) {
    TempDir dir;
    for (const char* f : {"a.txt", "b.vl", ".hidden", "sub/c.txt", "sub/deep/d.txt", ".dot/e.txt", "sub/.x/f.txt",
                          "]", "-", "[lit", "x1", "x2", "y1"})
        dir.write(f, "");
    velth_test::ScriptVm s;
    const std::string d = dir.path();
    auto list = [&](std::vector<std::string> rel) {
        std::string out = "[";
        for (size_t i = 0; i < rel.size(); ++i) out += (i ? ", " : "") + q(d + "/" + rel[i]);
        return out + "]";
    };
    expect_in(s, dir, {
        {R"(glob(""))", "[]"},
        {R"(glob("/"))", "[]"},
        {R"(glob("//"))", "[]"},
        {R"(glob("$/*.txt"))", list({"a.txt"})},
        {R"(glob("$/.*"))", list({".dot", ".hidden"})},
        {R"(glob("$/[!x]?"))", list({"y1"})},
        {R"(glob("$/[^y]1"))", list({"x1"})},
        {R"(glob("$/[]]"))", list({"]"})},
        {R"(glob("$/[x-]"))", list({"-"})},
        {R"(glob("$/[lit"))", list({"[lit"})},
        {R"(glob("$/x[12]"))", list({"x1", "x2"})},
        {R"(glob("$//sub//c.txt"))", list({"sub/c.txt"})},
        {R"(glob("$/sub"))", list({"sub"})},
        {R"(glob("$/nothing/*"))", "[]"},
        {R"(glob("$/**/*.txt"))", list({"a.txt", "sub/c.txt", "sub/deep/d.txt"})},
        {R"(glob("$/sub/**"))", list({"sub/c.txt", "sub/deep", "sub/deep/d.txt"})},
        {R"(glob("$/**/**/*.txt"))", list({"a.txt", "sub/c.txt", "sub/deep/d.txt"})},
        {R"(glob("$/*/*/d.txt"))", list({"sub/deep/d.txt"})},
        {R"(glob("$/.dot/*"))", list({".dot/e.txt"})},
        {"glob(1)", "error: glob() wants a string, got a int"},
    });
}

namespace {

// A storage of made-up folders: every folder name ending in "/" is a
// folder, every other key a file. Unknown folders list as empty.
class TreeFiles : public Files {
public:
    std::map<std::string, std::vector<DirListEntry>> folders;
    std::function<void(const std::string&, std::vector<DirListEntry>&)> lister;
    int lists = 0;

    bool stat(const std::string&, FileStatus&, std::string&) override { return false; }
    bool rename(const std::string&, const std::string&, std::string& e) override { return fail(e); }
    bool read(const std::string&, std::string&, std::string& e) override { return fail(e); }
    bool write(const std::string&, const std::string&, bool, std::string& e) override { return fail(e); }
    bool list(const std::string& path, std::vector<DirListEntry>& out, std::string&) override {
        ++lists;
        out.clear();
        if (lister) {
            lister(path, out);
            return true;
        }
        auto it = folders.find(path);
        if (it != folders.end()) out = it->second;
        return true;
    }
    bool remove(const std::string&, std::string& e) override { return fail(e); }
    bool exists(const std::string& p) override { return p.find("file") != std::string::npos; }
    bool is_dir(const std::string& p) override { return p.find("file") == std::string::npos; }
    bool absolute(const std::string& p, std::string& out, std::string&) override {
        out = p;
        return true;
    }

private:
    static bool fail(std::string& e) {
        e = "not here";
        return false;
    }
};

// What each pattern of `rows` finds under Windows' rules and under this
// system's, the paths joined by spaces.
template <std::size_t N>
void expect_globs(TreeFiles& files, const std::tuple<const char*, std::string, std::string> (&rows)[N],
                  const GlobRules& windows, const GlobRules& here) {
    auto paths = [&](const std::string& pattern, const GlobRules& rules) {
        std::vector<std::string> out;
        EXPECT_TRUE(glob_paths(files, pattern, rules, out)) << pattern;
        std::string text;
        for (const auto& p : out) text += (text.empty() ? "" : " ") + p;
        return text;
    };
    for (const auto& [pattern, on_windows, on_here] : rows) {
        EXPECT_EQ(paths(pattern, windows), on_windows) << pattern;
        EXPECT_EQ(paths(pattern, here), on_here) << pattern;
    }
}

}  // namespace

TEST(Glob, TheBudgetBoundsEveryWalk) {
    TreeFiles files;
    // One wide folder of 100001 entries.
    files.lister = [](const std::string& path, std::vector<DirListEntry>& out) {
        if (path != "wide") return;
        for (int i = 0; i <= 100000; ++i) out.push_back({"file" + std::to_string(i), 1, false});
    };
    velth_test::ScriptVm s;
    s.vm->files = &files;
    EXPECT_EQ(outcome(s, R"(glob("wide/*"))"), "error: glob(): more than 100000 entries looked at");
    // Literal names are looked up directly and take nothing from it.
    EXPECT_EQ(outcome(s, R"(glob("wide/file7"))"), R"(["wide/file7"])");
    EXPECT_EQ(files.lists, 1);

    // A tree without end (links that loop back, say) ends at the budget.
    files.lister = [](const std::string&, std::vector<DirListEntry>& out) {
        for (const char* n : {"a", "b", "c"}) out.push_back({n, 0, true});
    };
    EXPECT_EQ(outcome(s, R"(glob("**/*.txt"))"), "error: glob(): more than 100000 entries looked at");
    EXPECT_EQ(outcome(s, R"(glob("/loop/**"))"), "error: glob(): more than 100000 entries looked at");
}

TEST(Glob, RelativeAndRootedMatches) {
    TreeFiles files;
    files.folders[""] = {{"src", 0, true}, {"file.vl", 3, false}};
    files.folders["src"] = {{"file_a.vl", 1, false}, {".file_b.vl", 1, false}};
    files.folders["/"] = {{"etc", 0, true}};
    files.folders["/etc"] = {{"file.conf", 1, false}};
    files.folders["C:/"] = {{"file.ini", 1, false}, {"Users", 0, true}};
    files.folders["C:/Users"] = {{"file.txt", 1, false}};
    velth_test::ScriptVm s;
    s.vm->files = &files;
    EXPECT_EQ(outcome(s, R"(glob("*.vl"))"), R"(["file.vl"])");
    EXPECT_EQ(outcome(s, R"(glob("**/*.vl"))"), R"(["file.vl", "src/file_a.vl"])");
    EXPECT_EQ(outcome(s, R"(glob("/*/*.conf"))"), R"(["/etc/file.conf"])");
    EXPECT_EQ(outcome(s, R"(glob("/etc/file.conf"))"), R"(["/etc/file.conf"])");
    // A drive's root is where a pattern that names the drive starts.
    EXPECT_EQ(outcome(s, R"(glob("C:/*.ini"))"), R"(["C:/file.ini"])");
    EXPECT_EQ(outcome(s, R"(glob("C:/**/*.txt"))"), R"(["C:/Users/file.txt"])");
}

// Windows reads "\\" as a separator and names without regard to case;
// the same storage with the rules of here keeps both literal.
TEST(Glob, WindowsSeparatorsAndCase) {
    TreeFiles files;
    files.folders[""] = {{"n1", 0, true}, {"file.TXT", 1, false}, {"file.vl", 1, false}};
    files.folders["n1"] = {{"file_a.txt", 1, false}, {"Sub", 0, true}};
    files.folders["n1/Sub"] = {{"file_b.txt", 1, false}};
    files.folders["C:/"] = {{"data", 0, true}};
    files.folders["C:/data"] = {{"file.txt", 1, false}, {"file.md", 1, false}};
    files.folders["\\\\?\\C:\\long"] = {{"file_c.TXT", 1, false}};
    files.folders["../n1"] = {{"file_e.txt", 1, false}};
    files.folders["\\\\srv\\share\\"] = {{"file_d.txt", 1, false}};
    const GlobRules windows{true, true}, here{false, false};
    const std::tuple<const char*, std::string, std::string> rows[] = {
        {"C:\\data\\*.txt", "C:/data/file.txt", ""},
        {"C:/data/*.txt", "C:/data/file.txt", "C:/data/file.txt"},
        {"n1\\*", "n1/Sub n1/file_a.txt", ""},
        {"n1/*", "n1/Sub n1/file_a.txt", "n1/Sub n1/file_a.txt"},
        {"**\\*.txt", "file.TXT n1/Sub/file_b.txt n1/file_a.txt", ""},
        {"*.txt", "file.TXT", ""},
        {"*.TXT", "file.TXT", "file.TXT"},
        {"n1/s*/[F]ILE_?.TXT", "n1/Sub/file_b.txt", ""},
        {"..\\n1\\*.TXT", "../n1/file_e.txt", ""},
        {"\\\\?\\C:\\long\\*.txt", "\\\\?\\C:\\long\\file_c.TXT", ""},
        {"\\\\srv\\share\\*", "\\\\srv\\share\\file_d.txt", ""},
    };
    expect_globs(files, rows, windows, here);
}

// Windows' names fold beyond ASCII as its file system folds them, and
// "C:" alone is that drive's current folder; here both stay literal.
TEST(Glob, WindowsFoldsLettersAndReadsDrives) {
    TreeFiles files;
    files.folders[""] = {{"\xc3\x89" "COLE_file.txt", 1, false},  // ÉCOLE_file.txt
                         {"\xc3\xa9t\xc3\xa9_file.txt", 1, false},  // été_file.txt
                         {"\xc3\x96l_file.txt", 1, false},          // Öl_file.txt
                         {"STRASSE_file", 1, false},
                         {"\xe6\x9d\xb1_file", 1, false}};          // 東_file
    files.folders["C:"] = {{"a_file.vl", 1, false}, {"b_file.md", 1, false}};
    const GlobRules windows{true, true}, here{false, false};
    const std::tuple<const char*, std::string, std::string> rows[] = {
        {"\xc3\xa9*", "\xc3\x89" "COLE_file.txt \xc3\xa9t\xc3\xa9_file.txt", "\xc3\xa9t\xc3\xa9_file.txt"},
        {"\xc3\x89T\xc3\x89*", "\xc3\xa9t\xc3\xa9_file.txt", ""},
        {"[\xc3\xa0-\xc3\xaa]cole*", "\xc3\x89" "COLE_file.txt", ""},
        {"\xc3\xb6L_*", "\xc3\x96l_file.txt", ""},
        {"strasse*", "STRASSE_file", ""},
        {"?_file", "\xe6\x9d\xb1_file", "\xe6\x9d\xb1_file"},
        {"C:*.vl", "C:a_file.vl", ""},
        // Here "C:" is a folder name like any other.
        {"C:\\", "C:\\", "C:\\"},
        {"C:/", "C:/", "C:"},
    };
    expect_globs(files, rows, windows, here);
}

TEST(GlobOracle, MatchingAgreesWithFnmatchcase) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    // Dot-free names and a grammar both sides read alike: no "^", and each
    // set member a single byte or one ascending range.
    std::mt19937_64 rng(1234);
    const std::string letters = "abc-]";
    auto name = [&] {
        std::string n;
        for (size_t k = 1 + rng() % 5; k > 0; --k) n.push_back("abc-]["[rng() % 6]);
        return n;
    };
    auto segment = [&] {
        std::string seg;
        for (size_t k = 1 + rng() % 5; k > 0; --k) {
            switch (rng() % 7) {
                case 0: seg += "*"; break;
                case 1: seg += "?"; break;
                case 2: {
                    seg += "[";
                    if (rng() % 3 == 0) seg += "!";
                    for (size_t m = 1 + rng() % 2; m > 0; --m) {
                        if (rng() % 3 == 0)
                            seg += "a-c";
                        else
                            seg.push_back("abc"[rng() % 3]);
                    }
                    seg += "]";
                    break;
                }
                default: seg.push_back(letters[rng() % letters.size()]);
            }
        }
        return seg;
    };
    std::vector<std::pair<std::string, std::string>> cases;
    std::string feed;
    for (int i = 0; i < 3000; ++i) {
        cases.emplace_back(segment(), name());
        feed += sys2_test::hex_of(cases.back().first) + " " + sys2_test::hex_of(cases.back().second) + "\n";
    }
    const char* script =
        "import sys, fnmatch\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    p, n = line.split(' ')\n"
        "    p = bytes.fromhex(p).decode('latin-1'); n = bytes.fromhex(n).decode('latin-1')\n"
        "    print(int(fnmatch.fnmatchcase(n, p)))\n";
    auto out = velth_test::run_oracle(std::string("/usr/bin/python3 -c \"") + script + "\"", feed);
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    int matched = 0;
    for (const auto& [seg, n] : cases) {
        std::string want;
        ASSERT_TRUE(static_cast<bool>(std::getline(lines, want)));
        EXPECT_EQ(glob_match(seg, n) ? "1" : "0", want) << seg << " / " << n;
        matched += want == "1";
    }
    EXPECT_GT(matched, 150);
}

// ---- atomic replacement ----

namespace {

// The tool's storage with a record of the calls and a way to die part-way
// through a write.
class WatchedFiles : public velth_cli::HostFiles {
public:
    std::vector<std::string> calls;
    bool die_mid_write = false;
    uint32_t report_mode = 0;  // when set, stat reports these permission bits
    std::string refused;       // a path the storage will not write (read-only, say)
    // Faults of the staged copy and of its rename, as a disk gives them.
    enum class Fault { none, no_room_to_make, no_room_part_way, no_rights_to_make, flush, rename } fault = Fault::none;
    std::vector<std::string> synced;  // paths written with their flush asked for, and folders flushed

    bool write_checked(const std::string& path, const std::string& data, bool append, bool sync, std::string& error,
                       bool& denied) override {
        calls.push_back(std::string(append ? "append " : "write ") + path);
        denied = false;
        if (path == refused) {
            error = "refused by the storage";
            return false;
        }
        if (die_mid_write && !data.empty()) {
            HostFiles::write_checked(path, data.substr(0, data.size() / 2), append, sync, error, denied);
            throw std::runtime_error("the writer was killed");
        }
        const bool staged = path.find(".tmp") != std::string::npos;
        if (staged && (fault == Fault::no_room_to_make || fault == Fault::no_rights_to_make)) {
            denied = fault == Fault::no_rights_to_make;
            error = denied ? "Permission denied" : "No space left on device";
            return false;
        }
        if (staged && fault == Fault::no_room_part_way) {
            HostFiles::write_checked(path, data.substr(0, data.size() / 2), append, false, error, denied);
            error = "No space left on device";
            return false;
        }
        if (sync) synced.push_back(path);
        if (staged && sync && fault == Fault::flush) {
            // The bytes went out, but the disk did not take them.
            HostFiles::write_checked(path, data, append, false, error, denied);
            error = "Input/output error";
            return false;
        }
        return HostFiles::write_checked(path, data, append, sync, error, denied);
    }
    bool sync_folder_of(const std::string& path, std::string& error) override {
        synced.push_back("folder of " + path);
        return HostFiles::sync_folder_of(path, error);
    }
    bool write_private(const std::string& path, const std::string& data, std::string& error) override {
        calls.push_back("private " + path);
        return HostFiles::write_private(path, data, error);
    }
    // A replacing write's rename of its staged copy over the file.
    bool rename_over(const std::string& from, const std::string& to, std::string& error, bool& in_use) override {
        calls.push_back("rename " + from + " " + to);
        in_use = false;
        if (fault == Fault::rename) {
            error = "Input/output error";
            return false;
        }
        return HostFiles::rename_over(from, to, error, in_use);
    }
    bool stat(const std::string& path, FileStatus& out, std::string& error) override {
        bool ok = HostFiles::stat(path, out, error);
        if (ok && report_mode) out.mode = report_mode;
        return ok;
    }
};

std::vector<std::string> names_in(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(AtomicWrites, TheTargetIsReplacedByARename) {
    TempDir dir;
    dir.write("t.txt", "old contents");
    WatchedFiles files;
    velth_test::ScriptVm s;
    s.vm->files = &files;
    const std::string target = dir.at("t.txt");
    ASSERT_EQ(outcome(s, "write_file(" + q(target) + ", \"new\")"), "3");
    EXPECT_EQ(dir.read("t.txt"), "new");
    ASSERT_EQ(files.calls.size(), 4u);
    EXPECT_EQ(files.calls[0], "append " + target);  // asks whether the target takes writes
    const std::string staged = files.calls[1].substr(6);
    EXPECT_EQ(files.calls[1].substr(0, 6), "write ");
    EXPECT_EQ(staged.rfind(dir.path() + "/.t.txt.", 0), 0u) << staged;  // hidden, beside the target
    // Made empty first, to take the old file's access, then written.
    EXPECT_EQ(files.calls[2], "write " + staged);
    EXPECT_EQ(files.calls[3], "rename " + staged + " " + target);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.txt"});
    // The staged bytes are on the disk before the rename, and the rename
    // is after it.
    EXPECT_EQ(files.synced, (std::vector<std::string>{staged, "folder of " + target}));

    // A target that does not exist yet is simply staged (made empty, then
    // written) and renamed.
    files.calls.clear();
    ASSERT_EQ(outcome(s, "write_bytes(" + q(dir.at("n.bin")) + ", read_bytes(" + q(target) + "))"), "3");
    ASSERT_EQ(files.calls.size(), 3u);
    EXPECT_EQ(files.calls[0].substr(0, 6), "write ");
    EXPECT_EQ(files.calls[1], files.calls[0]);

    // A private write is staged privately; a file only its owner may use
    // stays that way when it is rewritten plainly.
    files.calls.clear();
    ASSERT_EQ(outcome(s, "write_file(" + q(target) + ", \"p\", {private: true})"), "1");
    EXPECT_EQ(files.calls[2].substr(0, 8), "private ");
    files.calls.clear();
    files.report_mode = 0600;
    ASSERT_EQ(outcome(s, "write_file(" + q(target) + ", \"q\")"), "1");
    EXPECT_EQ(files.calls[2].substr(0, 8), "private ");
    EXPECT_EQ(dir.read("t.txt"), "q");
}

TEST(AtomicWrites, AWriterKilledPartWayLeavesTheOldFile) {
    TempDir dir;
    const std::string old(100000, 'o');
    dir.write("t.txt", old);
    WatchedFiles files;
    files.die_mid_write = true;
    velth_test::ScriptVm s;
    s.vm->files = &files;
    const std::string out = outcome(s, "write_file(" + q(dir.at("t.txt")) + ", repeat(\"n\", 100000))");
    EXPECT_NE(out.find("the writer was killed"), std::string::npos) << out;
    EXPECT_EQ(dir.read("t.txt"), old);
    // copy_file writes its destination the same way.
    dir.write("src.txt", std::string(5000, 's'));
    outcome(s, "copy_file(" + q(dir.at("src.txt")) + ", " + q(dir.at("t.txt")) + ")");
    EXPECT_EQ(dir.read("t.txt"), old);
}

TEST(AtomicWrites, ReadersNeverSeeAHalfWrittenFile) {
    TempDir dir;
    const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
    dir.write("t.txt", a);
    const std::string target = dir.at("t.txt");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        velth_test::ScriptVm w;
        w.vm->set_global("a", make_string(a));
        w.vm->set_global("b", make_string(b));
        for (int i = 0; i < 40; ++i) w.run("write_file(" + q(target) + ", " + (i % 2 ? "a" : "b") + ")");
        done = true;
    });
    int reads = 0, torn = 0;
    while (!done) {
        std::string text, error;
        if (!velth_cli::host_files().read(target, text, error)) continue;  // between files on some systems
        ++reads;
        if (text != a && text != b) ++torn;
        // Windows cannot replace a file while it is open, so a reader that
        // never lets go would push the writer to writing in place.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

// Only a folder that refuses new files for want of rights gets the data
// written in place; a full disk, one that fills part-way, a flush the disk
// refuses and a rename that fails all leave the old file whole, no staged
// file behind, and say the system's reason.
TEST(AtomicWrites, AFailedStagingLeavesTheOldFileUnlessRightsAreWanting) {
    using Fault = WatchedFiles::Fault;
    const struct {
        Fault fault;
        std::string expected, contents;
    } cases[] = {
        {Fault::no_room_to_make, "No space left on device", "old contents"},
        {Fault::no_room_part_way, "No space left on device", "old contents"},
        {Fault::flush, "Input/output error", "old contents"},
        {Fault::rename, "Input/output error", "old contents"},
        {Fault::no_rights_to_make, "", "the new contents"},
    };
    for (const auto& c : cases) {
        for (const char* builtin : {"write_file", "write_bytes", "copy_file", "canvas_save_png", "canvas_save_ppm"}) {
            SCOPED_TRACE(std::string(builtin) + " " + c.expected);
            TempDir dir;
            dir.write("t.txt", "old contents");
            dir.write("new.txt", "the new contents");
            WatchedFiles files;
            files.fault = c.fault;
            velth_test::ScriptVm s;
            s.vm->files = &files;
            const std::string target = q(dir.at("t.txt")), source = q(dir.at("new.txt"));
            const std::string b = builtin;
            const std::string call = b == "write_file"    ? "write_file(" + target + ", \"the new contents\")"
                                     : b == "write_bytes" ? "write_bytes(" + target + ", read_bytes(" + source + "))"
                                     : b == "copy_file"   ? "copy_file(" + source + ", " + target + ")"
                                                          : b + "(canvas_new(3, 2), " + target + ")";
            const std::string out = outcome(s, call);
            if (c.expected.empty()) {
                EXPECT_EQ(out.rfind("error", 0), std::string::npos) << out;
                if (b.rfind("canvas", 0) != 0) {
                    EXPECT_EQ(dir.read("t.txt"), c.contents);
                }
                EXPECT_EQ(files.calls.back(), std::string("write ") + dir.at("t.txt"));  // in place
            } else {
                if (b == "canvas_save_ppm") {
                    EXPECT_EQ(out, "false");
                } else {
                    EXPECT_EQ(out, "error: " + b + "(" + target + "): " + c.expected);
                }
                EXPECT_EQ(dir.read("t.txt"), c.contents);
            }
            EXPECT_EQ(names_in(dir), (std::vector<std::string>{"new.txt", "t.txt"}));
        }
    }
}

TEST(AtomicWrites, ATargetTheStorageRefusesIsNotReplacedAnyway) {
    TempDir dir;
    dir.write("t.txt", "keep");
    WatchedFiles files;
    files.refused = dir.at("t.txt");
    velth_test::ScriptVm s;
    s.vm->files = &files;
    EXPECT_EQ(outcome(s, "write_file(" + q(files.refused) + ", \"new\")"),
              "error: write_file(" + q(files.refused) + "): refused by the storage");
    EXPECT_EQ(dir.read("t.txt"), "keep");
    EXPECT_EQ(files.calls, std::vector<std::string>{"append " + files.refused});
}

TEST(AtomicWrites, ARefusedTargetStaysRefused) {
    TempDir dir;
    dir.write("ro.txt", "keep");
    namespace fs = std::filesystem;
    fs::permissions(dir.at("ro.txt"), fs::perms::owner_read, fs::perm_options::replace);
    {
        std::ofstream probe(dir.at("ro.txt"), std::ios::app);
        if (probe) {
            fs::permissions(dir.at("ro.txt"), fs::perms::owner_all, fs::perm_options::replace);
            GTEST_SKIP() << "this user writes read-only files anyway";
        }
    }
    velth_test::ScriptVm s;
    const std::string out = outcome(s, "write_file(" + q(dir.at("ro.txt")) + ", \"new\")");
    EXPECT_EQ(out.rfind("error: write_file(" + q(dir.at("ro.txt")) + "): ", 0), 0u) << out;
    EXPECT_EQ(dir.read("ro.txt"), "keep");
    fs::permissions(dir.at("ro.txt"), fs::perms::owner_all, fs::perm_options::replace);
}

namespace {

// The tool's storage where, once the first piece of a copy is on its
// staged file, another file is renamed over the copy's source.
class RenamedMidCopy : public velth_cli::HostFiles {
public:
    std::string source, other;
    bool renamed = false;
    bool write_checked(const std::string& path, const std::string& data, bool append, bool sync, std::string& error,
                       bool& denied) override {
        const bool ok = HostFiles::write_checked(path, data, append, sync, error, denied);
        if (!renamed && !data.empty() && path.find(".tmp") != std::string::npos) {
            renamed = true;
            std::error_code ec;
            std::filesystem::rename(other, source, ec);
        }
        return ok;
    }
};

}  // namespace

// A copy is read through the one handle it opened: a source renamed over
// after the first of its pieces still gives one whole version, never the
// start of one and the rest of the other.
TEST(AtomicWrites, ACopyIsOneVersionOfASourceRenamedOverMeanwhile) {
    TempDir dir;
    // Three pieces' worth (4 MiB each), the two versions told apart in
    // every piece.
    const std::size_t size = (std::size_t(10) << 20) + 12345;
    const std::string before(size, 'a'), after(size, 'b');
    RenamedMidCopy files;
    files.source = dir.at("src.bin");
    files.other = dir.at("other.bin");
    velth_test::ScriptVm s;
    s.vm->files = &files;
    for (const char* target : {"copy.bin", "old-copy.bin"}) {
        SCOPED_TRACE(target);
        files.renamed = false;
        dir.write("src.bin", before);
        dir.write("other.bin", after);
        if (std::string(target) == "old-copy.bin") dir.write(target, "an older copy");
        EXPECT_EQ(outcome(s, "copy_file(" + q(files.source) + ", " + q(dir.at(target)) + ")"), "true");
        EXPECT_TRUE(files.renamed);
        const std::string copy = dir.read(target);
        EXPECT_EQ(copy.size(), size);
        EXPECT_TRUE(copy == before || copy == after)
            << "the copy begins with '" << copy.front() << "' and ends with '" << copy.back() << "'";
    }
}

// ---- the working folder ----

TEST(WorkingFolder, ChdirMovesTheProcessAndKeepsModulePathsPointing) {
    namespace fs = std::filesystem;
    TempDir dir;
    dir.write("mods/m.vl", "let from_m = 41 + 1\n");
    dir.mkdir("elsewhere");
    const fs::path start = fs::current_path();
    fs::current_path(dir.path());
    velth_test::ScriptVm probe;
    const std::string here = outcome(probe, "cwd()");
    std::string err;
    const std::string before = call(probe, "cwd", {}, err).as_string();

    velth_test::ScriptVm locked;
    EXPECT_EQ(outcome(locked, R"(chdir("elsewhere"))"),
              "error: chdir(): not allowed here - the process is shared with other programs");
    EXPECT_EQ(outcome(locked, "chdir(1)"), "error: chdir() wants a string, got a int");

    velth_test::ScriptVm s;
    s.vm->may_touch_environment = 1;
    s.vm->import_base_dir = "mods";
    s.vm->module_path = "mods/main.vl";
    const std::string missing = outcome(s, R"(chdir("no/such/folder"))");
    EXPECT_EQ(missing.rfind("error: chdir(): cannot go to no/such/folder: ", 0), 0u) << missing;
    EXPECT_GT(missing.size(), std::string("error: chdir(): cannot go to no/such/folder: ").size());
    EXPECT_EQ(outcome(s, "cwd()"), here);
    EXPECT_EQ(s.vm->import_base_dir, "mods");

    EXPECT_EQ(outcome(s, R"(chdir("elsewhere"))"), "true");
    EXPECT_EQ(s.vm->import_base_dir, before + "/mods");
    EXPECT_EQ(s.vm->module_path, before + "/mods/main.vl");
    EXPECT_EQ(outcome(s, R"(cwd() != )" + here), "true");
    auto r = s.run("import(\"m.vl\")\nprint(from_m)");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "42\n");

    // An absolute module path stays as it is; an empty import folder
    // becomes the folder left.
    s.vm->import_base_dir = "";
    s.vm->module_path = dir.path() + "/abs.vl";
    EXPECT_EQ(outcome(s, "chdir(\"..\")"), "true");
    EXPECT_EQ(s.vm->module_path, dir.path() + "/abs.vl");
    EXPECT_FALSE(s.vm->import_base_dir.empty());
    fs::current_path(start);
}
