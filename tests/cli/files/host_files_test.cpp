/*
 * Runs the tool's file operations against a real temporary folder, one for each test. Test data is
 * mostly put in place with the standard library and read back through HostFiles, so a fault shared
 * by its reading and writing cannot hide itself. Operations that can fail return a bool and put
 * the reason in a string, and the tests fix many of those texts word for word. The last test
 * covers files_below, which walks a folder tree and reports what it could not list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/host_files.h"
#include "hal/self.h"
#include "hal/text.h"
#include "support/oracle.h"

namespace fs = std::filesystem;
using velth_cli::host_files;
using velth_cli::HostFiles;

namespace {

// `files` refers to the one object host_files() gives out, while the folder is made and removed
// around each test. `error` is kept from call to call within a test, so its text means something
// only right after a call that failed.
class HostFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::path(velth_test::temp_path("velth-files"));
        fs::create_directories(root);
    }
    void TearDown() override {
        // Takes the errors of both calls, since most tests have no ro.txt. Where there is one, it
        // gets its write permission back first, because a read-only file can refuse to be deleted
        // on Windows.
        std::error_code ec;
        fs::permissions(root / "ro.txt", fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }
    // UTF-8 text, as scripts give paths (a narrow path would take the
    // system's code page on Windows).
    std::string at(const std::string& name) const { return root.generic_string() + "/" + name; }
    // Binary mode keeps the bytes as given on every system. The stream is a temporary that closes
    // at the end of the statement, so the data is in the file before the next operation. The
    // folder in `name` must exist already.
    void put(const std::string& name, const std::string& data) {
        std::ofstream(root / name, std::ios::binary) << data;
    }
    HostFiles& files = host_files();
    fs::path root;
    std::string error;
};

}  // namespace

TEST_F(HostFilesTest, ReadWriteAndAppend) {
    // The length is passed because a plain literal would end at the NUL.
    ASSERT_TRUE(files.write(at("new.txt"), std::string("a\0b", 3), true, error)) << error;  // append creates
    ASSERT_TRUE(files.write(at("new.txt"), "cd", true, error));
    std::string got;
    ASSERT_TRUE(files.read(at("new.txt"), got, error));
    EXPECT_EQ(got, std::string("a\0bcd", 5));
    // Without append the old content goes: five bytes become one.
    ASSERT_TRUE(files.write(at("new.txt"), "x", false, error));
    ASSERT_TRUE(files.read(at("new.txt"), got, error));
    EXPECT_EQ(got, "x");
}

TEST_F(HostFilesTest, ReadRange) {
    put("r.txt", "0123456789");
    struct Case {
        std::uint64_t offset, length;
        // A range is cut at the end of the file: 100 bytes from offset 8 of 10 give "89". Starting
        // at the end or past it is no error and gives nothing.
        std::string want;
    } cases[] = {{0, 3, "012"}, {8, 100, "89"}, {10, 5, ""}, {50, 5, ""}, {3, 0, ""}};
    for (const auto& c : cases) {
        // Filled beforehand, so an empty result shows that the call cleared the string.
        std::string got = "junk";
        ASSERT_TRUE(files.read_range(at("r.txt"), c.offset, c.length, got, error)) << c.offset;
        EXPECT_EQ(got, c.want) << c.offset << "+" << c.length;
    }
}

TEST_F(HostFilesTest, ErrorTexts) {
    put("f.txt", "x");
    fs::create_directory(root / "d");
    put("d/inner", "y");
    fs::create_directory(root / "empty");
    std::string out;
    // Each operation gets a fresh string, so a text left by an earlier call cannot pass for its
    // own.
    auto err_of = [&](auto&& op) {
        std::string e;
        op(e);
        return e;
    };
    EXPECT_EQ(err_of([&](std::string& e) { files.read(at("d"), out, e); }), "is a directory");
    EXPECT_EQ(err_of([&](std::string& e) { files.read(at("nope"), out, e); }), "no such file");
    // read and read_range word the same folder differently: "is a directory" there, "cannot open"
    // here.
    EXPECT_EQ(err_of([&](std::string& e) { files.read_range(at("d"), 0, 1, out, e); }), "cannot open");
    EXPECT_EQ(err_of([&](std::string& e) { files.read_range(at("nope"), 0, 1, out, e); }), "no such file");
    // The two removals do not stand in for each other. remove treats a folder as no file, and
    // remove_dir treats a file as no folder.
    EXPECT_EQ(err_of([&](std::string& e) { files.remove(at("d"), e); }), "no such file");
    EXPECT_EQ(err_of([&](std::string& e) { files.remove_dir(at("f.txt"), e); }), "no such directory");
    // remove_dir takes only an empty folder; "d" still holds "inner".
    EXPECT_EQ(err_of([&](std::string& e) { files.remove_dir(at("d"), e); }), "not empty");
    // A write that fails says the system's own reason.
    const bool windows = std::string(ovex::hal::os_name()) == "windows";
    // The parent folder is missing, which Windows reports with a code of its own and POSIX systems
    // with ENOENT.
    EXPECT_EQ(err_of([&](std::string& e) { files.write(at("no/such/x"), "x", false, e); }),
              ovex::hal::error_code_text(windows ? 3 : ENOENT));  // ERROR_PATH_NOT_FOUND
    EXPECT_EQ(err_of([&](std::string& e) { files.write(at("d"), "x", false, e); }), "is a directory");
    EXPECT_TRUE(files.remove_dir(at("empty"), error)) << error;
    EXPECT_FALSE(fs::exists(root / "empty"));
    EXPECT_TRUE(files.remove(at("f.txt"), error));
    EXPECT_FALSE(fs::exists(root / "f.txt"));
}

TEST_F(HostFilesTest, ReadBytesMatchesRead) {
    std::string large(200003, '\0');
    // i * 7 alone repeats every 256 bytes; the slow i / 251 term shifts it, so a chunk lost,
    // doubled or out of place would show. Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 in
    // eight bits.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
    // Empty, a NUL inside, and more than one of the reader's follow-up chunks.
    for (const std::string& data : {std::string(), std::string("a\0b", 3), large}) {
        put("b.bin", data);
        // Starts with three bytes in it, so the empty file must clear the vector and the others
        // must not add to it.
        std::vector<std::uint8_t> got{1, 2, 3};
        ASSERT_TRUE(files.read_bytes(at("b.bin"), got, error)) << error;
        EXPECT_EQ(std::string(got.begin(), got.end()), data) << data.size();
    }
    fs::create_directory(root / "d");
    std::vector<std::uint8_t> got;
    std::string e;
    EXPECT_FALSE(files.read_bytes(at("d"), got, e));
    EXPECT_EQ(e, "is a directory");
    EXPECT_FALSE(files.read_bytes(at("nope"), got, e));
    EXPECT_EQ(e, "no such file");
}

// A file that says it is empty but is not is read to its end.
TEST_F(HostFilesTest, ReadBytesOfAFileWithoutASize) {
    const std::string status = "/proc/self/status";
    // On Linux this file reports size 0 but has text when read, which is the case wanted here; a
    // system where that is not so skips the test.
    if (!fs::exists(status) || fs::file_size(status) != 0) GTEST_SKIP() << "no /proc here";
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(files.read_bytes(status, got, error)) << error;
    EXPECT_NE(std::string(got.begin(), got.end()).find("Name:"), std::string::npos);
}

TEST_F(HostFilesTest, KindsAndFolders) {
    put("f.txt", "x");
    EXPECT_TRUE(files.exists(at("f.txt")));
    EXPECT_FALSE(files.is_dir(at("f.txt")));
    EXPECT_FALSE(files.exists(at("missing")));
    EXPECT_FALSE(files.is_dir(at("missing")));
    // Without the second argument set, missing parent folders are an error and are not made.
    EXPECT_FALSE(files.make_dir(at("a/b/c"), false, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(files.make_dir(at("a/b/c"), true, error)) << error;
    EXPECT_TRUE(files.make_dir(at("a/b/c"), false, error)) << "an existing folder is fine";
    EXPECT_TRUE(files.is_dir(at("a/b")));
    // exists answers for files only: the folder is there, as is_dir has just shown, and still
    // gives false.
    EXPECT_FALSE(files.exists(at("a/b")));
}

TEST_F(HostFilesTest, ListIsSortedByBytes) {
    put("a", "1");
    put("B", "22");
    put("ab", "333");
    fs::create_directory(root / "dir");
    std::vector<HostFiles::DirListEntry> got;
    ASSERT_TRUE(files.list(root.generic_string(), got, error)) << error;
    ASSERT_EQ(got.size(), 4u);
    // Upper case sorts first because 'B' is 0x42 and 'a' is 0x61; a name comes before a longer one
    // that begins with it. Folders are sorted among the files and have size 0.
    EXPECT_EQ(got[0].name, "B");
    EXPECT_EQ(got[0].size, 2u);
    EXPECT_EQ(got[1].name, "a");
    EXPECT_EQ(got[2].name, "ab");
    EXPECT_EQ(got[3].name, "dir");
    EXPECT_TRUE(got[3].dir);
    EXPECT_EQ(got[3].size, 0u);
    EXPECT_FALSE(files.list(at("missing"), got, error));
}

TEST_F(HostFilesTest, StatAndPrivateWrite) {
    put("ro.txt", "abc");
    // `replace` sets exactly these two read bits, whatever the file was created with.
    fs::permissions(root / "ro.txt", fs::perms::owner_read | fs::perms::group_read, fs::perm_options::replace);
    HostFiles::FileStatus st;
    ASSERT_TRUE(files.stat(at("ro.txt"), st, error));
    EXPECT_EQ(st.size, 3u);
    EXPECT_FALSE(st.dir);
    // The permission bits as the system keeps them; a read-only file has no
    // write bit either way.
    EXPECT_EQ(st.mode & 0222u, 0u);
    EXPECT_NE(st.mode & 0400u, 0u);
    auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
    // `modified` is in milliseconds since the epoch. The file was just written, so a minute leaves
    // room for a slow machine and still catches a wrong unit.
    EXPECT_LT(std::llabs(st.modified - now_ms), 60'000);
    ASSERT_TRUE(files.stat(root.generic_string(), st, error));
    EXPECT_TRUE(st.dir);
    EXPECT_EQ(st.size, 0u);
    EXPECT_NE(st.mode & 0200u, 0u);
    // For a missing path stat returns false and leaves the error text empty.
    EXPECT_FALSE(files.stat(at("missing"), st, error));
    EXPECT_EQ(error, "");

    ASSERT_TRUE(files.write_private(at("secret"), "key", error)) << error;
    std::string got;
    ASSERT_TRUE(files.read(at("secret"), got, error));
    EXPECT_EQ(got, "key");
    auto perms = fs::status(root / "secret").permissions();
    EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);
    // Replacing an existing, readable file leaves it owner-only, with no
    // temporary file left behind.
    put("shared", "old");
    ASSERT_TRUE(files.write_private(at("shared"), "new", error)) << error;
    ASSERT_TRUE(files.read(at("shared"), got, error));
    EXPECT_EQ(got, "new");
    std::vector<HostFiles::DirListEntry> entries;
    ASSERT_TRUE(files.list(root.generic_string(), entries, error));
    // ro.txt, secret and shared: a temporary file left by either private write would be a fourth.
    EXPECT_EQ(entries.size(), 3u);
}

TEST_F(HostFilesTest, RenameReplacesAndAbsoluteResolvesDots) {
    put("a", "new");
    put("b", "old");
    ASSERT_TRUE(files.rename(at("a"), at("b"), error)) << error;
    std::string got;
    ASSERT_TRUE(files.read(at("b"), got, error));
    EXPECT_EQ(got, "new");
    // The first rename moved "a" away, so there is nothing left to rename.
    EXPECT_FALSE(files.rename(at("a"), at("c"), error));
    std::string abs;
    // Neither x nor y exists; the ".." is resolved in the text of the path, not by looking at the
    // disk.
    ASSERT_TRUE(files.absolute(at("x/../y"), abs, error));
    EXPECT_EQ(abs, fs::absolute(root / "y").lexically_normal().generic_string());
    EXPECT_EQ(abs.find('\\'), std::string::npos);
}

TEST_F(HostFilesTest, NonAsciiNames) {
    std::string name = at("\xc3\xa9t\xc3\xa9.txt");  // été.txt
    ASSERT_TRUE(files.write(name, "ok", false, error)) << error;
    EXPECT_TRUE(files.exists(name));
    std::vector<HostFiles::DirListEntry> got;
    ASSERT_TRUE(files.list(root.generic_string(), got, error));
    ASSERT_EQ(got.size(), 1u);
    // The name must come back in the same UTF-8 bytes it was written with.
    EXPECT_EQ(got[0].name, "\xc3\xa9t\xc3\xa9.txt");
}

// Every operation on a path past the old Windows limit of 260 characters,
// written with "/" and with a ".." part, as on a short one.
TEST_F(HostFilesTest, PathsPastTheOldLengthLimit) {
    // The three names and two slashes are 342 characters even before the root. Each name stays
    // well below the 255 that common file systems allow for one part, so only the total length is
    // put to the test.
    std::string deep = at(std::string(120, 'p') + "/" + std::string(120, 'q') + "/" + std::string(100, 'r'));
    ASSERT_GT(deep.size(), 340u);
    ASSERT_TRUE(files.make_dir(deep, true, error)) << error;
    EXPECT_TRUE(files.is_dir(deep));
    // This folder has to exist before the file is written through "x/..", since POSIX systems look
    // up x itself before going back up.
    ASSERT_TRUE(files.make_dir(deep + "/x", false, error)) << error;
    const std::string file = deep + "/x/../f.txt";
    ASSERT_TRUE(files.write(file, "0123", false, error)) << error;
    ASSERT_TRUE(files.write(file, "45", true, error)) << error;
    EXPECT_TRUE(files.exists(deep + "/f.txt"));
    std::string got;
    ASSERT_TRUE(files.read(deep + "/f.txt", got, error)) << error;
    EXPECT_EQ(got, "012345");
    // Offset 4 of the six bytes "012345" leaves two, so a length of 9 gives "45".
    ASSERT_TRUE(files.read_range(deep + "/f.txt", 4, 9, got, error)) << error;
    EXPECT_EQ(got, "45");
    HostFiles::FileStatus st;
    ASSERT_TRUE(files.stat(deep + "/f.txt", st, error));
    EXPECT_EQ(st.size, 6u);
    EXPECT_GT(st.modified, 0);
    std::vector<HostFiles::DirListEntry> entries;
    ASSERT_TRUE(files.list(deep, entries, error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "f.txt");
    EXPECT_EQ(entries[0].size, 6u);
    EXPECT_EQ(entries[1].name, "x");
    EXPECT_TRUE(entries[1].dir);
    // x goes first, so that g.txt alone is what makes the removal of `deep` fail with "not empty"
    // further down.
    ASSERT_TRUE(files.remove_dir(deep + "/x", error)) << error;
    ASSERT_TRUE(files.rename(deep + "/f.txt", deep + "/g.txt", error)) << error;
    EXPECT_FALSE(files.remove_dir(deep, error));
    EXPECT_EQ(error, "not empty");
    ASSERT_TRUE(files.remove(deep + "/g.txt", error)) << error;
    ASSERT_TRUE(files.remove_dir(deep, error)) << error;
    EXPECT_FALSE(files.is_dir(deep));
    EXPECT_FALSE(files.list(deep, entries, error));
    EXPECT_FALSE(error.empty());
    // remove_dir takes one level at a time. With the innermost folder gone this one is empty, and
    // the outermost is left to TearDown.
    EXPECT_TRUE(files.remove_dir(at(std::string(120, 'p') + "/" + std::string(120, 'q')), error)) << error;
}

// The tool's walk: files at every depth, a link to a folder not followed,
// and a folder that cannot be listed named with the reason, never skipped
// in silence.
TEST_F(HostFilesTest, FilesBelowWalksAndTellsWhatItCouldNotList) {
    put("a_test.vl", "");
    put("b.txt", "");
    fs::create_directories(root / "sub" / "deeper");
    put("sub/deeper/c_test.vl", "");
    std::error_code ec;
    // The error is ignored, as Windows may refuse to make links; the other checks hold without it.
    // Where the link exists, following it would find c_test.vl a second time under loop/.
    fs::create_directory_symlink(root / "sub", root / "loop", ec);  // where links can be made
    std::vector<std::string> found, unlisted;
    // "_test.vl" is 8 characters, so the size check turns down a name that is nothing but the
    // ending.
    velth_cli::files_below(
        root.generic_string(), [](const std::string& n) { return n.size() > 8 && n.ends_with("_test.vl"); }, found,
        unlisted);
    // Sorted here so that the test does not depend on the order of the walk.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{at("a_test.vl"), at("sub/deeper/c_test.vl")}));
    EXPECT_TRUE(unlisted.empty());
    found.clear();
    // The filter accepts everything, so an empty result can only come from the folder itself.
    // `unlisted` was checked to be empty above, so its one entry is from this call.
    velth_cli::files_below(at("gone"), [](const std::string&) { return true; }, found, unlisted);
    EXPECT_TRUE(found.empty());
    ASSERT_EQ(unlisted.size(), 1u);
    EXPECT_EQ(unlisted[0].rfind(at("gone") + ": ", 0), 0u) << unlisted[0];
    // The 2 stands for ": ", so some reason must follow the path.
    EXPECT_GT(unlisted[0].size(), at("gone").size() + 2);
}
