#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../editor_files_fixture.h"

using editor_test::FileFixture;

namespace {

// A save replaces the file, and the new one must not widen who may read
// it nor drop a script's execute bit.
TEST(EditorSaveModes, PermissionBitsAreKept) {
    for (mode_t mode : {mode_t{0600}, mode_t{0755}, mode_t{0640}}) {
        FileFixture f;
        f.put("m", "secret\n");
        ASSERT_EQ(::chmod(f.path("m").c_str(), mode), 0);
        ASSERT_TRUE(f.ed->open_file(f.path("m")));
        f.ed->insert_text("more ");
        ASSERT_TRUE(f.ed->save("", false)) << f.ed->status;
        struct stat st {};
        ASSERT_EQ(::stat(f.path("m").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(f.get("m"), "more secret\n");
    }
}

// The save goes the way write_file goes: the file a link leads to is
// replaced and the link stays; another account's file saved by root stays
// that account's; a user's own read-only file is refused with words; a
// pipe is written into and stays a pipe.
TEST(EditorSaveModes, SaveKeepsWhatTheFileIs) {
    namespace fs = std::filesystem;
    {
        SCOPED_TRACE("a chain of links");
        FileFixture f;
        fs::create_directories(f.dir / "real");
        f.put("real/r.txt", "old\n");
        ASSERT_EQ(::chmod(f.path("real/r.txt").c_str(), 0640), 0);
        fs::create_symlink("real/r.txt", f.dir / "link.txt");
        fs::create_symlink(f.dir / "link.txt", f.dir / "chain.txt");
        ASSERT_TRUE(f.ed->open_file(f.path("chain.txt")));
        f.ed->insert_text("new ");
        ASSERT_TRUE(f.ed->save("", false)) << f.ed->status;
        EXPECT_TRUE(fs::is_symlink(f.dir / "chain.txt"));
        EXPECT_TRUE(fs::is_symlink(f.dir / "link.txt"));
        EXPECT_EQ(f.get("real/r.txt"), "new old\n");
        struct stat st {};
        ASSERT_EQ(::stat(f.path("real/r.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        for (const auto& e : fs::directory_iterator(f.dir / "real")) EXPECT_EQ(e.path().filename(), "r.txt");
    }
    {
        SCOPED_TRACE("a pipe");
        FileFixture f;
        ASSERT_EQ(::mkfifo(f.path("pipe").c_str(), 0600), 0);
        // Held open both ways, the pipe takes the save without a reader
        // thread, and a save that misses it leaves nothing to read.
        const int held = ::open(f.path("pipe").c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(held, 0);
        f.ed->insert_text("through the pipe");
        EXPECT_TRUE(f.ed->save(f.path("pipe"), true)) << f.ed->status;
        char buf[256];
        const ssize_t n = ::read(held, buf, sizeof buf);
        ::close(held);
        EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "through the pipe\n");
        struct stat st {};
        ASSERT_EQ(::lstat(f.path("pipe").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    if (::geteuid() != 0) GTEST_SKIP() << "the other rows need root to make other accounts' files";
    {
        SCOPED_TRACE("another account's file saved by root");
        FileFixture f;
        f.put("svc.conf", "port 1\n");
        ASSERT_EQ(::chown(f.path("svc.conf").c_str(), 1001, 1001), 0);
        ASSERT_EQ(::chmod(f.path("svc.conf").c_str(), 0640), 0);
        ASSERT_TRUE(f.ed->open_file(f.path("svc.conf")));
        f.ed->insert_text("# ");
        ASSERT_TRUE(f.ed->save("", false)) << f.ed->status;
        struct stat st {};
        ASSERT_EQ(::stat(f.path("svc.conf").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1001u);
        EXPECT_EQ(st.st_gid, 1001u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(f.get("svc.conf"), "# port 1\n");
    }
    {
        SCOPED_TRACE("its owner's read-only file");
        FileFixture f;
        ASSERT_EQ(::chown(f.dir.c_str(), 65534, 65534), 0);
        f.put("ro.txt", "kept\n");
        ASSERT_EQ(::chown(f.path("ro.txt").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(f.path("ro.txt").c_str(), 0444), 0);
        ASSERT_TRUE(f.ed->open_file(f.path("ro.txt")));
        f.ed->insert_text("lost? ");
        ASSERT_EQ(::setegid(65534), 0);
        ASSERT_EQ(::seteuid(65534), 0);
        const bool saved = f.ed->save("", false);
        ASSERT_EQ(::seteuid(0), 0);
        ASSERT_EQ(::setegid(0), 0);
        EXPECT_FALSE(saved);
        EXPECT_EQ(f.ed->status, "cannot write " + f.path("ro.txt") + ": Permission denied");
        EXPECT_EQ(f.get("ro.txt"), "kept\n");
        for (const auto& e : fs::directory_iterator(f.dir)) EXPECT_EQ(e.path().filename(), "ro.txt");
    }
}

}  // namespace
