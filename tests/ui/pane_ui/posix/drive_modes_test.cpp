// The drive folder's modes and owner on POSIX: made 0700 with 0600 files,
// and left alone while others may write it or another account owns it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "ui/pane_ui/pane_bed.h"

using namespace pane_bed;

namespace {

unsigned mode_of(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(FacePaneDriveModes, NewFolderAndFilesAreOwnerOnly) {
    DriveBed d("modes");
    PaneBed b(kCounter);
    EXPECT_EQ(mode_of(d.dir), 0700u);
    EXPECT_EQ(mode_of(d.dir.parent_path()), 0700u);
    b.draw_ok();
    EXPECT_EQ(mode_of(d.dir / "layout.json"), 0600u);
    EXPECT_EQ(mode_of(d.dir / "frame.png"), 0600u);
    // A file that was there with wider rights is narrowed when rewritten.
    ::chmod((d.dir / "layout.json").c_str(), 0644);
    write_all(d.dir / "cmd.json", "{}");
    b.draw_ok();
    EXPECT_EQ(mode_of(d.dir / "error.txt"), 0600u);
    write_all(d.dir / "shot", "");
    b.draw_ok();
    EXPECT_EQ(mode_of(d.dir / "layout.json"), 0600u);
    // A link in a snapshot's place is not followed.
    const fs::path outside = d.dir.parent_path() / "outside.txt";
    fs::remove(d.dir / "frame.png");
    fs::create_symlink(outside, d.dir / "frame.png");
    write_all(d.dir / "shot", "");
    b.draw_ok();
    EXPECT_FALSE(fs::exists(outside));
}

TEST(FacePaneDrive, AFolderOthersMayWriteGetsNothing) {
    DriveBed d("open");
    PaneBed b("let seen = []\n"
              "ui.pane({\"view\": fn() { return ui.column([]) }, \"on_key\": fn(e) { push(seen, 1)\n return true }})");
    ASSERT_TRUE(fs::is_directory(d.dir));
    ::chmod(d.dir.c_str(), 0777);
    write_all(d.dir / "cmd.json", "[{\"type\": \"key\", \"key\": \"a\"}]");
    b.draw_ok();
    EXPECT_FALSE(fs::exists(d.dir / "layout.json"));
    EXPECT_FALSE(fs::exists(d.dir / "frame.png"));
    EXPECT_TRUE(fs::exists(d.dir / "cmd.json"));
    EXPECT_EQ(b.eval("len(seen)").as_int(), 0);
    // Made private again, the folder is used; its old command file counts.
    ::chmod(d.dir.c_str(), 0700);
    b.draw_ok();
    EXPECT_TRUE(fs::exists(d.dir / "layout.json"));
    EXPECT_EQ(b.eval("len(seen)").as_int(), 1);

    if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another account needs root";
    ASSERT_EQ(::chown(d.dir.c_str(), 65534, 65534), 0);
    fs::remove(d.dir / "layout.json");
    write_all(d.dir / "shot", "");
    b.draw_ok();
    EXPECT_FALSE(fs::exists(d.dir / "layout.json"));
    EXPECT_TRUE(fs::exists(d.dir / "shot"));
}

}  // namespace
