// An app's file view: the bundle's files over the data folder, and no way
// out of the data folder to the store around it.
#include <gtest/gtest.h>

#include "apphost/app_files.h"
#include "apphost_fixture.h"

using namespace ovex;
using namespace ovex::apps;
using ovex::userland::velth::DirListEntry;
using ovex::userland::velth::FileStatus;

namespace {
// Drives one AppFiles, laid over a bundle held in memory and a data folder inside a throwaway
// store, and checks which of the two answers each operation. SetUp plants a machine key and
// another app's private file outside the data folder, so a path that escapes has something real to
// reach. The tests then look at the result from both sides: through AppFiles, and with slurp
// straight from the disk. The refusal tests run tables of bad paths through one operation after
// another and compare the error words.
class AppFilesTest : public apphost_test::TempFolder {
protected:
    void SetUp() override {
        // The base has to run first: it makes dir, and path() and put() build every name from it.
        TempFolder::SetUp();
        std::filesystem::create_directories(path("apps/shop/data"));
        // Three levels above the data folder, so "../../../machine.key" from apps/shop/data names
        // exactly this file.
        put("machine.key", std::string(32, 'k'));
        put("apps/other/data/private.txt", "theirs");
        // AppFiles is given a pointer to the bundle member. The bundle is declared before files,
        // so it is destroyed after it and the pointer stays good for the whole test.
        files = std::make_unique<AppFiles>(host, &bundle, path("apps/shop/data"));
    }
    Bundle bundle = apphost_test::bundle_of({{"app.vl", "let app = {}"}, {"lib/x.vl", "12345"}});
    std::unique_ptr<AppFiles> files;
    std::string err;
};
}  // namespace

TEST_F(AppFilesTest, BundleFilesShadowTheDataFolder) {
    // Writing under a bundled name succeeds and lands in the data folder; it is the reads that go
    // to the bundle first.
    ASSERT_TRUE(files->write("app.vl", "on disk", false, err)) << err;
    std::string out;
    ASSERT_TRUE(files->read("app.vl", out, err));
    EXPECT_EQ(out, "let app = {}");
    std::vector<DirListEntry> entries;
    ASSERT_TRUE(files->list("", entries, err));
    ASSERT_EQ(entries.size(), 1u);
    // list looks at the disk alone: "on disk" is 7 bytes, while stat below answers for the
    // bundle's "let app = {}", 12 bytes.
    EXPECT_EQ(entries[0].size, 7u);  // the data folder's app.vl
    FileStatus st;
    ASSERT_TRUE(files->stat("app.vl", st, err));
    EXPECT_EQ(st.size, 12u);
    EXPECT_EQ(st.modified, 0);
    // The bundle keeps whole paths and no folders, so "lib" is only the front part of "lib/x.vl"
    // and does not exist by itself.
    EXPECT_FALSE(files->exists("lib"));
    EXPECT_TRUE(files->exists("lib/x.vl"));
    // Unlike write, write_private refuses a name the bundle holds.
    EXPECT_FALSE(files->write_private("app.vl", "x", err));
    EXPECT_EQ(err, "the app's own files are read-only");
}

TEST_F(AppFilesTest, RangesListsAndPrivateFiles) {
    std::string out = "junk";
    // A length past the end is cut to what is there: from offset 2 of "12345" come 3 bytes. The
    // junk in out must be replaced, not added to.
    EXPECT_TRUE(files->read_range("lib/x.vl", 2, 100, out, err));
    EXPECT_EQ(out, "345");
    // An offset equal to the size is still a valid read and gives nothing.
    EXPECT_TRUE(files->read_range("lib/x.vl", 5, 1, out, err));
    EXPECT_EQ(out, "");
    for (const char* n : {"c", "B", "a"}) ASSERT_TRUE(files->write(n, "1", false, err));
    std::vector<DirListEntry> entries;
    ASSERT_TRUE(files->list("", entries, err));
    ASSERT_EQ(entries.size(), 3u);
    // Names sort by byte value, so the capital B comes before a, whatever order they were written
    // in.
    EXPECT_EQ(entries[0].name, "B");
    EXPECT_EQ(entries[1].name, "a");
    ASSERT_TRUE(files->write_private("a", "secret", err)) << err;
    EXPECT_EQ(slurp("apps/shop/data/a"), "secret");
    // absolute only works out the name: the folder sub has not been made.
    ASSERT_TRUE(files->absolute("sub/f", out, err));
    EXPECT_EQ(out, path("apps/shop/data/sub/f"));
}

// Every path that would reach the store (machine.key, another app's
// folder) or anywhere else on the disk is refused, whichever operation.
TEST_F(AppFilesTest, RefusesPathsOutsideTheDataFolder) {
    const std::string root_abs = path("machine.key");
    // The rows mix both separators, absolute and drive paths, and ".." with trailing dots and
    // blanks, which Windows drops from a name. "sub/../../x" goes down one level and up two, so it
    // ends one above the data folder.
    for (const std::string& bad : {std::string("../../../machine.key"), std::string("../../other/data/private.txt"),
                                   std::string("sub/../../x"), std::string("..\\..\\machine.key"), root_abs,
                                   std::string("\\\\server\\share"), std::string("C:/Windows/win.ini"),
                                   std::string("c:x"), std::string(".. "), std::string("... /.."),
                                   std::string("sub/.. /.. ."), std::string("sub\\. .\\..\\.. ")}) {
        // A string for each checked message, so words left by one operation cannot pass for
        // another's.
        std::string out, e1, e2, e3, e4;
        EXPECT_FALSE(files->read(bad, out, e1)) << bad;
        EXPECT_EQ(e1, kOutsideDataFolder) << bad;
        EXPECT_FALSE(files->write(bad, "x", false, e2)) << bad;
        EXPECT_EQ(e2, kOutsideDataFolder) << bad;
        // No file "a" exists in this test, so the expected words also show that the target's path
        // is judged before the missing source counts.
        EXPECT_FALSE(files->rename("a", bad, e3)) << bad;
        EXPECT_EQ(e3, kOutsideDataFolder) << bad;
        EXPECT_FALSE(files->absolute(bad, out, e4)) << bad;
        EXPECT_FALSE(files->exists(bad)) << bad;
        FileStatus st;
        EXPECT_FALSE(files->stat(bad, st, e4)) << bad;
        std::vector<DirListEntry> entries;
        EXPECT_FALSE(files->list(bad, entries, e4)) << bad;
        EXPECT_FALSE(files->remove(bad, e4)) << bad;
    }
    EXPECT_EQ(slurp("machine.key"), std::string(32, 'k'));
    // ".." that stays inside is fine.
    ASSERT_TRUE(files->make_dir("sub", false, err)) << err;
    ASSERT_TRUE(files->write("sub/../inside.txt", "ok", false, err)) << err;
    EXPECT_EQ(slurp("apps/shop/data/inside.txt"), "ok");
}

// A name that Windows opens as a device (a read of AUX or COM1 waits on
// the port for ever) or as a file's hidden stream is refused by every
// operation with words, on both builds: the data folder may move.
TEST_F(AppFilesTest, RefusesDeviceNamesAndStreams) {
    // path is a std::string because two rows hold a NUL byte and give their length: as a plain C
    // string, the 4 bytes of the first would end after "..". The name quoted in a reason is the
    // part before the first dot without trailing blanks, in the case given: "logs/nul.tar.gz"
    // gives "nul".
    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {"AUX", "\"AUX\" names a device on Windows, not a file"},
        {"COM1.txt", "\"COM1\" names a device on Windows, not a file"},
        {"NUL", "\"NUL\" names a device on Windows, not a file"},
        {"logs/nul.tar.gz", "\"nul\" names a device on Windows, not a file"},
        {"sub\\Con", "\"Con\" names a device on Windows, not a file"},
        {"prn. . ", "\"prn\" names a device on Windows, not a file"},
        {"aux .txt", "\"aux\" names a device on Windows, not a file"},
        {"lpt9", "\"lpt9\" names a device on Windows, not a file"},
        {"com0.log", "\"com0\" names a device on Windows, not a file"},
        {"COM\xC2\xB9", "\"COM\xC2\xB9\" names a device on Windows, not a file"},
        {"conin$", "\"conin$\" names a device on Windows, not a file"},
        {"CONOUT$.x", "\"CONOUT$\" names a device on Windows, not a file"},
        {"aux/x.txt", "\"aux\" names a device on Windows, not a file"},
        {"note.txt:x", "a \":\" in a name opens a hidden stream of a file on Windows, not a file of its own"},
        {"d/f:$DATA", "a \":\" in a name opens a hidden stream of a file on Windows, not a file of its own"},
        {std::string("..\0x", 4), "the path holds a NUL byte, where the system would end the name"},
        {std::string("x.txt\0.jpg", 10), "the path holds a NUL byte, where the system would end the name"},
        {"\\\\.\\COM1", "a \\\\.\\ or \\\\?\\ path reaches the system's devices, outside this app's data folder"},
        {"\\\\?\\C:\\x", "a \\\\.\\ or \\\\?\\ path reaches the system's devices, outside this app's data folder"},
        {"//./nul", "a \\\\.\\ or \\\\?\\ path reaches the system's devices, outside this app's data folder"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outside_reason(c.path), c.reason) << c.path;
        std::string out, e1, e2, e3, e4, e5, e6;
        EXPECT_FALSE(files->read(c.path, out, e1)) << c.path;
        EXPECT_EQ(e1, c.reason) << c.path;
        EXPECT_FALSE(files->write(c.path, "x", true, e2)) << c.path;
        EXPECT_EQ(e2, c.reason) << c.path;
        EXPECT_FALSE(files->rename("a", c.path, e3)) << c.path;
        EXPECT_EQ(e3, c.reason) << c.path;
        FileStatus st;
        EXPECT_FALSE(files->stat(c.path, st, e4)) << c.path;
        EXPECT_EQ(e4, c.reason) << c.path;
        EXPECT_FALSE(files->write_private(c.path, "x", e5)) << c.path;
        EXPECT_EQ(e5, c.reason) << c.path;
        std::vector<DirListEntry> entries;
        EXPECT_FALSE(files->list(c.path, entries, e6)) << c.path;
        // exists and is_dir have no error text to fill, so a refusal can only read as false.
        EXPECT_FALSE(files->exists(c.path)) << c.path;
        EXPECT_FALSE(files->is_dir(c.path)) << c.path;
    }
    // Names that only look like one are files as before.
    for (const char* name : {"auxiliary.txt", "con_notes", "COM10.txt", "LPT.txt", "nul_", "com1x", "my aux.txt",
                             "CONIN$x", "x.aux", "com.txt", ".nul", "a/b.con/c.txt"}) {
        std::string out;
        // Only the last name has a folder part. For the others the call is on the data folder
        // itself and must succeed though it is already there.
        ASSERT_TRUE(files->make_dir(std::string(name).find('/') != std::string::npos ? "a/b.con" : ".", true, err));
        ASSERT_TRUE(files->write(name, name, false, err)) << name << ": " << err;
        ASSERT_TRUE(files->read(name, out, err)) << name << ": " << err;
        EXPECT_EQ(out, name);
    }
    std::vector<DirListEntry> entries;
    ASSERT_TRUE(files->list("", entries, err)) << err;
    // Eleven files and the folder "a" that holds the twelfth. The count also shows that no refused
    // write above left anything behind.
    EXPECT_EQ(entries.size(), 12u);
}

TEST_F(AppFilesTest, NoDataFolderRefusesWrites) {
    AppFiles bare(host, &bundle, "");
    EXPECT_FALSE(bare.write("x.txt", "x", false, err));
    EXPECT_EQ(err, "this app has no data directory");
    // The missing data folder is reported before the missing file "a".
    EXPECT_FALSE(bare.rename("a", "b", err));
    EXPECT_EQ(err, "this app has no data directory");
    std::string out;
    EXPECT_TRUE(bare.read("app.vl", out, err));
}
