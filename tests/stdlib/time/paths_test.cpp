// Path text in both separator styles, and the folder builtins through the
// program's file storage, beside `test -d` and python's os.path.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "core/files.h"
#include "stdlib/paths.h"
#include "time_test.h"

using namespace ovex::userland::velth;

// The root is the part that dirname and ".." must not cut into. A drive counts its separator when
// it has one, so "C:x" gives 2 and "C:/x" gives 3. A share's root takes in server, share and the
// separator after them: "//srv/share/x" gives 12. "1:" has no drive letter and gives 0.
TEST(Paths, Roots) {
    const std::pair<const char*, size_t> cases[] = {
        {"", 0},  {"a", 0},  {"/", 1},  {"\\x", 1},           {"C:", 2},           {"C:x", 2},    {"C:/x", 3},
        {"C:\\x", 3}, {"//srv/share/x", 12}, {"//srv/share", 11}, {"//srv", 5}, {"1:", 0}, {"\\\\srv\\s\\x", 8},
        {"//", 2},
    };
    for (const auto& [path, len] : cases) EXPECT_EQ(path_root_length(path), len) << path;
}

TEST(Paths, TextBuiltins) {
    velth_test::ScriptVm s;
    // The builtins work on text alone. path_join starts over at a part that has a root of its own,
    // skips empty parts and leaves ".." in place. path_normalize writes forward slashes and
    // resolves "..": at the start of a relative path it is kept, and at a root or drive it is
    // dropped, so "C:a/../../b" becomes "C:b". A leading dot does not begin an extension.
    const time_test::Case cases[] = {
        {R"(basename("a/b/"))", R"("b")"},
        {R"(basename("/"))", R"("")"},
        {R"(basename("C:\\"))", R"("")"},
        {R"(basename("C:x"))", R"("x")"},
        {R"(basename(""))", R"("")"},
        {R"(basename("a"))", R"("a")"},
        {R"(basename("a\\b.txt"))", R"("b.txt")"},
        {R"(path_basename("//srv/share/"))", R"("")"},
        {R"(dirname("a/b"))", R"("a")"},
        {R"(dirname("a//b"))", R"("a")"},
        {R"(dirname("/a"))", R"("/")"},
        {R"(dirname("a"))", R"(".")"},
        {R"(dirname(""))", R"(".")"},
        {R"(dirname("C:\\a"))", R"("C:\\")"},
        {R"(dirname("C:a"))", R"("C:")"},
        {R"(dirname("//srv/share/x"))", R"("//srv/share/")"},
        {R"(path_dirname("a/b/c//"))", R"("a/b")"},
        {R"(extname("a/b.tar.gz"))", R"(".gz")"},
        {R"(extname(".bashrc"))", R"("")"},
        {R"(extname("a."))", R"(".")"},
        {R"(extname("dir.d/file"))", R"("")"},
        {R"(path_ext("a/.b.c"))", R"(".c")"},
        {R"(path_join("a", "b"))", R"("a/b")"},
        {R"(path_join("a/", "b"))", R"("a/b")"},
        {R"(path_join("a\\", "b"))", R"("a\\b")"},
        {R"(path_join("a", "/b"))", R"("/b")"},
        {R"(path_join("a", "C:x"))", R"("C:x")"},
        {R"(path_join("a", "", "b"))", R"("a/b")"},
        {R"(path_join("a"))", R"("a")"},
        {R"(path_join("a", "../b"))", R"("a/../b")"},
        {R"(path_normalize("a/./b/../c/"))", R"("a/c")"},
        {R"(path_normalize("../../x"))", R"("../../x")"},
        {R"(path_normalize("a/../.."))", R"("..")"},
        {R"(path_normalize("/../x"))", R"("/x")"},
        {R"(path_normalize("C:\\a\\..\\b"))", R"("C:/b")"},
        {R"(path_normalize(""))", R"(".")"},
        {R"(path_normalize("a/.."))", R"(".")"},
        {R"(path_normalize("//srv/share/x/.."))", R"("//srv/share/")"},
        {R"(path_normalize("\\\\srv\\share\\x"))", R"("//srv/share/x")"},
        {R"(path_normalize("C:a/../../b"))", R"("C:b")"},
        // The aliases report errors under the first name.
        {R"(path_join("a", 1))", "error: path_join() wants a string, got a int"},
        {R"(path_ext(5))", "error: extname() wants a string, got a int"},
        {R"(path_basename(nil))", "error: basename() wants a string, got a nil"},
        {R"(path_dirname([]))", "error: dirname() wants a string, got a list"},
        {R"(path_normalize(1.5))", "error: path_normalize() wants a string, got a decimal"},
        {R"(mkdir(1))", "error: mkdir() wants a string, got a int"},
        {R"(abspath(true))", "error: abspath() wants a string, got a bool"},
    };
    time_test::expect_cases(s, cases);
}

namespace {

// A storage that answers absolute() as a Windows machine would.
class WindowsLikeFiles : public Files {
public:
    // The refusing overrides put a fixed text in the error string, so a test can tell the store's
    // own message from one made by the builtin.
    bool stat(const std::string&, FileStatus&, std::string& e) override { return no(e); }
    bool rename(const std::string&, const std::string&, std::string& e) override { return no(e); }
    bool read(const std::string&, std::string&, std::string& e) override { return no(e); }
    bool write(const std::string&, const std::string&, bool, std::string& e) override { return no(e); }
    bool list(const std::string&, std::vector<DirListEntry>&, std::string& e) override { return no(e); }
    bool remove(const std::string&, std::string& e) override { return no(e); }
    bool exists(const std::string&) override { return false; }
    bool make_dir(const std::string&, bool, std::string& e) override { return no(e); }
    bool is_dir(const std::string&) override { return false; }
    // Puts the folder in front without resolving anything, so the separators and ".." in the
    // result are left for abspath to tidy.
    bool absolute(const std::string& path, std::string& out, std::string& e) override {
        if (path == "bad") return no(e);
        out = "C:\\work\\" + path;
        return true;
    }

private:
    static bool no(std::string& e) {
        e = "refused by the store";
        return false;
    }
};

}  // namespace

TEST(Paths, FolderBuiltinsGoThroughTheStorage) {
    velth_test::ScriptVm s;
    WindowsLikeFiles store;
    // The VM gets a plain pointer to a local. The store is declared after s and so is destroyed
    // first; the pointer is cleared below before that happens.
    s.vm->files = &store;
    // The store answers C:\work\a\..\b, and abspath normalizes it to C:/work/b.
    EXPECT_EQ(time_test::outcome(s, R"(abspath("a\\..\\b"))"), R"("C:/work/b")");
    EXPECT_EQ(time_test::outcome(s, R"(abspath("bad"))"), R"(error: abspath("bad"): refused by the store)");
    EXPECT_EQ(time_test::outcome(s, R"(mkdir("x", true))"), R"(error: mkdir("x"): refused by the store)");
    s.vm->files = nullptr;
    // Without a storage, is_dir reports an error as well and does not answer false.
    for (const char* name : {"mkdir", "rmdir", "is_dir", "abspath"})
        EXPECT_EQ(time_test::outcome(s, std::string(name) + "(\"x\")"),
                  std::string("error: ") + name + "(): this program has no file storage");
}

TEST(Paths, FoldersOnThisMachineOracle) {
    if (!velth_test::have_oracle("test -d /")) GTEST_SKIP() << "needs a POSIX test(1)";
    // The random suffix keeps runs at the same time out of each other's folders.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("velth-paths-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root);
    // Forward slashes let the path be pasted into script strings without escapes.
    const std::string r = root.generic_string();
    velth_test::ScriptVm s;
    // An empty result means that the command failed, which is how test reports that there is no
    // such folder.
    auto is_dir_shell = [](const std::string& p) { return velth_test::run_oracle("test -d '" + p + "'").has_value(); };

    // rfind with position 0 checks the prefix only, as the rest of the message is the system's
    // wording. With false for parents, the missing folder "a" must make the call fail and must not
    // be left behind.
    EXPECT_EQ(time_test::outcome(s, "mkdir(\"" + r + "/a/b\", false)").rfind("error: mkdir(\"" + r + "/a/b\"): ", 0),
              0u);
    EXPECT_FALSE(is_dir_shell(r + "/a"));
    // In this language 0 counts as true, so it acts here as the opposite of the false above.
    EXPECT_EQ(time_test::outcome(s, "mkdir(\"" + r + "/a/b\", 0)"), "true");  // 0 asks for parents
    EXPECT_TRUE(is_dir_shell(r + "/a/b"));
    EXPECT_EQ(time_test::outcome(s, "mkdir(\"" + r + "/c\")"), "true");
    EXPECT_EQ(time_test::outcome(s, "is_dir(\"" + r + "/c\")"), "true");
    EXPECT_EQ(time_test::outcome(s, "is_dir(\"" + r + "/none\")"), "false");
    // The folder still holds "b", and rmdir removes empty folders only.
    EXPECT_EQ(time_test::outcome(s, "rmdir(\"" + r + "/a\")").rfind("error: rmdir(\"" + r + "/a\"): ", 0), 0u);
    EXPECT_TRUE(is_dir_shell(r + "/a"));
    EXPECT_EQ(time_test::outcome(s, "rmdir(\"" + r + "/a/b\")"), "true");
    EXPECT_FALSE(is_dir_shell(r + "/a/b"));
    EXPECT_EQ(time_test::outcome(s, "rmdir(\"" + r + "/none\")").rfind("error: rmdir(", 0), 0u);

    if (velth_test::have_oracle(std::string(time_test::kPython) + " -c pass")) {
        // Relative paths are resolved against the current directory, so python has to run in the
        // same one as this test. The folder "d" does not exist: ".." is resolved as text.
        for (const std::string& rel : std::vector<std::string>{"x/../y", "./a//b/", "rel", r + "/c/./d/.."}) {
            // The path goes in on standard input, which avoids shell quoting, and end='' keeps a
            // newline out of the comparison.
            auto want = time_test::python("import os, sys\nprint(os.path.abspath(sys.stdin.read()), end='')", rel);
            ASSERT_TRUE(want);
            EXPECT_EQ(time_test::outcome(s, "abspath(\"" + rel + "\")"), "\"" + *want + "\"") << rel;
        }
    }
    // With an error code, a failed cleanup does not throw and so does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}
