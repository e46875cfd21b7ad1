// Folder listings against python's os.scandir, folders that may not be
// read, and the root view of homes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hal/env.h"
#include "support/run_process.h"
#include "vistarune/files/file_fixtures.h"
#include "vistarune/files/session_pair.h"

namespace fs = std::filesystem;
using namespace files_test;

// Both sides describe one folder holding a file, a folder, links to each, a dangling link and a
// pipe. Rows are compared by position, so the order is tested along with name, kind, size and
// time.
TEST(FolderListing, MatchesScandirOracle) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    TempDir t("vr-list");
    const fs::path& d = t.path;
    fs::create_directories(d / "b");
    fs::create_directories(d / "A");
    touch(d / "a.txt", 5);
    touch(d / "B.txt", 70000);
    touch(d / "Zé名.bin", 3);
    touch(d / "_under", 1);
    fs::create_symlink(d / "B.txt", d / "link-to-file");
    fs::create_symlink(d / "A", d / "link-to-dir");
    fs::create_symlink(d / "nowhere", d / "dangling");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    // Puts one entry 400 days back; the others are moments old, so a listing that gave the present
    // time for everything would otherwise pass the one-second tolerance.
    fs::last_write_time(d / "a.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));

    auto want = velth_test::run_oracle(kScandir + velth_test::sh_quote(d.string()));
    ASSERT_TRUE(want.has_value());
    Listing got = list_folder(d.string());
    EXPECT_EQ(got.path, d.string());
    EXPECT_EQ(got.parent, d.parent_path().string());
    EXPECT_EQ(got.error, "");
    std::istringstream lines(*want);
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line)) {
        // Stops before reading past the end when python reports more rows than the listing has.
        ASSERT_LT(i, got.entries.size());
        const ListingEntry& e = got.entries[i++];
        std::istringstream f(line);
        std::string name;
        int dir;
        uint64_t size;
        int64_t when;
        std::getline(f, name, '\t');
        f >> dir >> size >> when;
        EXPECT_EQ(e.name, name);
        EXPECT_EQ(e.path, (d / name).string());
        EXPECT_EQ(e.dir, dir == 1) << name;
        EXPECT_EQ(e.size, size) << name;
        // Time is now minus the age in whole seconds, so it may sit one off.
        EXPECT_LE(std::llabs(e.when - when), 1) << name;
    }
    // The loop only proves that each python row has its entry; this catches extra entries after
    // the last row.
    EXPECT_EQ(i, got.entries.size());
    // Folders first, letters folded; the dangling link and the pipe are gone.
    ASSERT_EQ(got.entries.size(), 8u);
    EXPECT_EQ(got.entries[0].name, "A");
    EXPECT_EQ(got.entries[1].name, "b");
    EXPECT_EQ(got.entries[2].name, "link-to-dir");
    // '_' (0x5F) lies between 'Z' (0x5A) and 'a' (0x61), so it comes before a.txt only when
    // letters are folded to lower case.
    EXPECT_EQ(got.entries[3].name, "_under");
    EXPECT_EQ(got.entries[4].name, "a.txt");
}

// A folder its user may not read lists as empty with no error. Root reads
// everything, so the listing is made by a child that has given root up.
TEST(FolderListing, UnreadableFolderListsEmptyProcess) {
    TempDir t("vr-list-private");
    fs::create_directories(t.path / "private");
    touch(t.path / "private" / "secret");
    fs::permissions(t.path / "private", fs::perms::owner_all);
    // The child must pass through this folder to reach "private", so that only the inner folder's
    // mode keeps it out.
    fs::permissions(t.path, fs::perms::all);
    if (geteuid() != 0) {
        Listing l = list_folder((t.path / "private").string());
        EXPECT_TRUE(l.entries.empty());
        EXPECT_EQ(l.error, "");
        return;
    }
    // Giving up root cannot be undone, so a child does it and the parent keeps its rights for the
    // cleanup.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: after setuid the process may no longer change it. Status 3 tells a
        // failed drop from a wrong listing, which is 1.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        Listing l = list_folder((t.path / "private").string());
        // The verdict travels as the exit status, and _exit leaves the temp folder for the parent
        // to remove.
        _exit(l.entries.empty() && l.error.empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FolderListing, RootViewOffersHomesAndTheDrive) {
    TempDir t("vr-homes");
    const fs::path me = t.path / "me";
    // "Defa" is only the start of the default-user names and must still be listed, while the
    // longer ones, "Public" and "All Users" must not.
    for (const char* d : {"me/Desktop", "me/Documents", "other/Downloads", "Default User", "defaultuser0", "Defa",
                          "Public", "All Users", "real"})
        fs::create_directories(t.path / d);
    fs::create_symlink(t.path / "real", t.path / "linked");
    touch(t.path / "afile");
    std::string old_home;
    {
        // A later change to the environment may invalidate getenv's pointer, so the value is
        // copied under the lock.
        std::lock_guard<std::recursive_mutex> lock(ovex::hal::environment_mutex());
        const char* h = std::getenv("HOME");
        old_home = h ? h : "";
    }
    ovex::hal::set_env("HOME", me.string());
    Listing root = list_folder("");
    // Put back before any check, since a failing ASSERT returns at once and would leave HOME on a
    // deleted folder.
    ovex::hal::set_env("HOME", old_home);

    EXPECT_EQ(root.path, "");
    EXPECT_EQ(root.parent, "");
    EXPECT_EQ(root.error, "");
    std::vector<std::string> names;
    for (auto& e : root.entries) {
        names.push_back(e.name);
        EXPECT_TRUE(e.dir);
    }
    // The slices below drop three names in front and one at the back; fewer than four would make
    // their iterators cross.
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"Home", "Desktop", "Documents"}));
    EXPECT_EQ(root.entries[0].path, me.string());
    EXPECT_EQ(names.back(), "/");
    // The other users come in walk order: compare them as a set.
    std::vector<std::string> others(names.begin() + 3, names.end() - 1);
    std::sort(others.begin(), others.end());
    EXPECT_EQ(others, (std::vector<std::string>{"Defa", "other", "other: Downloads", "real"}));
}

