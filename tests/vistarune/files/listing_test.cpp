// Folder listings against python's os.scandir, the root view of homes, and
// the reader of listing answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hal/env.h"
#include "support/run_process.h"
#include "vistarune/files/session_pair.h"

namespace fs = std::filesystem;
using namespace files_test;

namespace {

const std::string kScandir = std::string("/usr/bin/python3 ") + VELTH_SOURCE_DIR + "/tests/vistarune/files/scandir_listing.py ";

struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& stem) : path(velth_test::temp_path(stem)) { fs::create_directories(path); }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::all, ec);
        fs::remove_all(path, ec);
    }
};

void touch(const fs::path& p, size_t size = 0) {
    std::ofstream f(p, std::ios::binary);
    f << std::string(size, 'x');
}

}  // namespace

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
    EXPECT_EQ(i, got.entries.size());
    // Folders first, letters folded; the dangling link and the pipe are gone.
    ASSERT_EQ(got.entries.size(), 8u);
    EXPECT_EQ(got.entries[0].name, "A");
    EXPECT_EQ(got.entries[1].name, "b");
    EXPECT_EQ(got.entries[2].name, "link-to-dir");
    EXPECT_EQ(got.entries[3].name, "_under");
    EXPECT_EQ(got.entries[4].name, "a.txt");
}

TEST(FolderListing, ErrorsLimitsAndRoots) {
    TempDir t("vr-list-limits");
    touch(t.path / "plain.txt");
    for (const std::string& p : {(t.path / "plain.txt").string(), (t.path / "missing").string()}) {
        Listing l = list_folder(p);
        EXPECT_EQ(l.error, p + " is not a folder");
        EXPECT_TRUE(l.entries.empty());
    }
    EXPECT_EQ(list_folder("/").parent, "");

    fs::create_directories(t.path / "five");
    for (int i = 0; i < 5000; ++i) touch(t.path / "five" / std::to_string(i));
    Listing five = list_folder((t.path / "five").string());
    EXPECT_EQ(five.entries.size(), 5000u);
    EXPECT_EQ(five.error, "");
    for (int i = 5000; i < 6000; ++i) touch(t.path / "five" / std::to_string(i));
    Listing six = list_folder((t.path / "five").string());
    EXPECT_EQ(six.entries.size(), 5000u);
    EXPECT_EQ(six.error, "only the first 5000 are shown");
    EXPECT_TRUE(std::is_sorted(six.entries.begin(), six.entries.end(), listing_order));
}

// A folder its user may not read lists as empty with no error. Root reads
// everything, so the listing is made by a child that has given root up.
TEST(FolderListing, UnreadableFolderListsEmptyProcess) {
    TempDir t("vr-list-private");
    fs::create_directories(t.path / "private");
    touch(t.path / "private" / "secret");
    fs::permissions(t.path / "private", fs::perms::owner_all);
    fs::permissions(t.path, fs::perms::all);
    if (geteuid() != 0) {
        Listing l = list_folder((t.path / "private").string());
        EXPECT_TRUE(l.entries.empty());
        EXPECT_EQ(l.error, "");
        return;
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        Listing l = list_folder((t.path / "private").string());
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
    for (const char* d : {"me/Desktop", "me/Documents", "other/Downloads", "Default User", "defaultuser0", "Defa",
                          "Public", "All Users", "real"})
        fs::create_directories(t.path / d);
    fs::create_symlink(t.path / "real", t.path / "linked");
    touch(t.path / "afile");
    std::string old_home;
    {
        std::lock_guard<std::recursive_mutex> lock(ovex::hal::environment_mutex());
        const char* h = std::getenv("HOME");
        old_home = h ? h : "";
    }
    ovex::hal::set_env("HOME", me.string());
    Listing root = list_folder("");
    ovex::hal::set_env("HOME", old_home);

    EXPECT_EQ(root.path, "");
    EXPECT_EQ(root.parent, "");
    EXPECT_EQ(root.error, "");
    std::vector<std::string> names;
    for (auto& e : root.entries) {
        names.push_back(e.name);
        EXPECT_TRUE(e.dir);
    }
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

TEST(FolderListing, AnswerReaderBoundsAndDrops) {
    Listing sent;
    sent.path = "/x";
    sent.parent = "/";
    for (int i = 0; i < 5016; ++i) sent.entries.push_back({std::to_string(i), "/x/n", i % 2 == 0, 7, -5});
    std::vector<uint8_t> msg = listing_message("/x", sent);
    msg[1 + 8 + 2 + 8 + 2 + 8 + 1 + 8] = 0x10;  // claim 10000 entries
    msg[1 + 8 + 2 + 8 + 2 + 8 + 1 + 8 + 1] = 0x27;
    Listing got;
    got.serial = 4;
    ASSERT_TRUE(read_listing_message(msg.data(), msg.size(), got));
    EXPECT_EQ(got.entries.size(), 5016u);
    EXPECT_EQ(got.serial, 4u);
    EXPECT_EQ(got.entries[1].when, -5);

    Listing kept = got;
    std::vector<uint8_t> cut = listing_message("/y", sent);
    cut.resize(cut.size() - 3);
    EXPECT_FALSE(read_listing_message(cut.data(), cut.size(), got));
    EXPECT_EQ(got.path, kept.path);
    EXPECT_EQ(got.entries.size(), kept.entries.size());
}

// Over a session: each accepted answer counts once, also when it repeats;
// the viewer refuses to list its own folders.
TEST(FolderListing, RequestsAndAnswersOverASession) {
    TempDir down("vr-list-s"), mach("vr-list-sm");
    touch(mach.path / "here.txt", 4);
    SessionPair p(down.path.string(), mach.path.string());
    for (uint64_t serial = 1; serial <= 2; ++serial) {
        request_listing(*p.viewer, mach.path.string());
        ASSERT_TRUE(p.run_until([&] { return p.viewer_files->listing().serial == serial; }));
    }
    const Listing& l = p.viewer_files->listing();
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(l.entries[0].name, "here.txt");
    EXPECT_EQ(l.entries[0].size, 4u);
    EXPECT_TRUE(p.machine_texts.empty());

    request_listing(*p.machine, "/");
    ASSERT_TRUE(p.run_until([&] { return !p.machine_texts.empty(); }));
    EXPECT_EQ(p.machine_texts.back(), "Failed: this machine shows no folders");
    EXPECT_EQ(p.viewer_texts.back(), "this machine shows no folders");
}
