// File transfer failures that need mounts of their own (a full volume, a
// read-only one) or a second volume, and the no-replace file calls.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/run_process.h"
#include "vistarune/files/file_fixtures.h"
#include "vistarune/files/session_pair.h"
#include "vistarune/files/transfer_messages.h"

namespace fs = std::filesystem;
using namespace files_test;

// Space, permission and shrinking-file failures, on mounts made for the test.
TEST(FileTransfer, FullReadOnlyAndShrinkingFilesProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    TempDir base("vr-mounts");
    const fs::path small = base.path / "small", ro = base.path / "ro";
    fs::create_directories(small);
    fs::create_directories(ro);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=32m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } u1{small};
    ASSERT_EQ(::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=1g"), 0);
    Unmount u2{ro};

    TempDir src("vr-mounts-src");
    write_file(src.path / "one.bin", std::string(100000, 'a'));
    write_file(src.path / "shrinks.bin", std::string(200000, 'b'));
    SessionPair p(base.str(), small.string());

    std::string error;
    ASSERT_TRUE(p.viewer_files->send_path((src.path / "one.bin").string(), error, small.string()));
    ASSERT_TRUE(p.run_until([&] { return !p.viewer_texts.empty(); }));
    // The receiver's word names the file it refused.
    EXPECT_EQ(p.viewer_texts.back(), "Failed: one.bin: no room for one.bin");

    ASSERT_TRUE(p.viewer_files->send_path((src.path / "one.bin").string(), error, ro.string()));
    ASSERT_TRUE(p.run_until([&] { return p.viewer_texts.size() >= 2; }));
    EXPECT_EQ(p.viewer_texts[1], "Failed: one.bin: cannot write into " + ro.string());

    // Queued at 200000 bytes, then cut to 1000 before its turn.
    ASSERT_TRUE(p.viewer_files->send_path((src.path / "shrinks.bin").string(), error, base.str()));
    fs::resize_file(src.path / "shrinks.bin", 1000);
    ASSERT_TRUE(p.run_until([&] {
        for (auto& t : p.machine_texts)
            if (t == "Failed: shrinks.bin could not be read to its end") return true;
        return false;
    }));
    p.settle();
    EXPECT_FALSE(fs::exists(base.path / "shrinks.bin"));
    EXPECT_TRUE(no_part_files(base.path));
}

// A folder walked by an account that may not read all of it: every part
// left out is named (a folder it cannot read, a link to a folder, a link
// to nothing, a pipe), and only the readable files are queued.
TEST(FileTransfer, AFolderNamesEveryPartItLeavesOut) {
    TempDir base("vr-walk");
    fs::permissions(base.path, fs::perms::all);
    const fs::path top = base.path / "perm";
    for (const char* f : {"a", "b", "c"}) write_file(top / "open" / f, "x");
    for (const char* f : {"x", "y", "z"}) write_file(top / "closed" / f, "x");
    for (const char* f : {"1", "2", "3"}) write_file(base.path / "another" / f, "x");
    fs::create_directory_symlink(base.path / "another", top / "linked");
    fs::create_symlink(base.path / "nowhere", top / "dangling");
    ASSERT_EQ(::mkfifo((top / "pipe").c_str(), 0644), 0);
    for (const fs::path& d : {base.path / "perm", top / "open", base.path / "another"})
        fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(top / "closed", fs::perms::owner_all);
    // Root reads every folder: the walk runs as nobody, in a child.
    const bool as_root = geteuid() == 0;
    if (!as_root) fs::permissions(top / "closed", fs::perms::none);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(out[0]);
        if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        FileTransfer t(base.str());
        t.keep_outcomes();
        std::string error, said;
        std::vector<std::string> left_out;
        const bool queued = t.send_path(top.string(), error, "", "", &left_out);
        said = std::to_string(queued) + " " + std::to_string(t.queued()) + " " + error + "\n";
        for (const TransferOutcome& o : t.take_outcomes()) said += o.line + (o.failed ? " (failed)" : "") + "\n";
        said += std::to_string(left_out.size()) + "\n";
        if (::write(out[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) ::_exit(4);
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (!as_root) fs::permissions(top / "closed", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::istringstream lines(said);
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first, "1 3 ");
    std::set<std::string> got;
    for (std::string l; std::getline(lines, l);) got.insert(l);
    EXPECT_EQ(got, (std::set<std::string>{
                       "Skipped: perm/closed/: cannot be read (failed)",
                       "Skipped: perm/linked/: a link to a folder, not followed (failed)",
                       "Skipped: perm/dangling: a link that leads nowhere (failed)",
                       "Skipped: perm/pipe: not a file or a folder (failed)",
                       "4",
                   }));
}

// A disk that fills while a file is written says so.
TEST(FileTransfer, ADiskThatFillsMidFileSaysSo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    TempDir base("vr-fills");
    const fs::path small = base.path / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=80m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } u{small};
    SessionPair p(small.string(), base.str());
    FileTransfer& t = *p.viewer_files;
    ASSERT_EQ(t.receive_files(*p.viewer, offer("f60.bin", 8u << 20), false), "");
    // Someone else takes the room meanwhile.
    {
        std::ofstream hog(small / "hog", std::ios::binary);
        const std::string mb(1 << 20, 'h');
        for (int i = 0; i < 80 && hog; ++i) hog << mb;
    }
    const std::string chunk(49152, 'c');
    std::string said;
    for (int i = 0; i < 170 && said.empty(); ++i) said = t.receive_files(*p.viewer, data(chunk), false);
    EXPECT_EQ(said, "cannot write " + (small / "f60.bin").string() + ": the disk is full");
    EXPECT_FALSE(fs::exists(small / "f60.bin.part"));
}

// The two file calls the receiver relies on never to overwrite anything,
// and the copy across volumes when a rename cannot do it.
TEST(FileOps, NothingIsEverReplaced) {
    TempDir d("vr-ops");
    write_file(d.path / "a", "from");
    write_file(d.path / "b", "kept");
    fs::create_symlink(d.path / "nowhere", d.path / "dangling");
    EXPECT_EQ(ovex::hal::create_new_file((d.path / "b").string()).error.kind, ovex::error_kind::conflict);
    EXPECT_EQ(ovex::hal::create_new_file((d.path / "dangling").string()).error.kind, ovex::error_kind::conflict);
    EXPECT_FALSE(fs::exists(d.path / "nowhere"));
    EXPECT_EQ(ovex::hal::move_file_no_replace((d.path / "a").string(), (d.path / "b").string()).kind,
              ovex::error_kind::conflict);
    EXPECT_EQ(read_file(d.path / "a"), "from");
    EXPECT_EQ(read_file(d.path / "b"), "kept");
    EXPECT_EQ(ovex::hal::move_file_no_replace((d.path / "a").string(), (d.path / "c").string()).kind, 0);
    EXPECT_EQ(read_file(d.path / "c"), "from");
    EXPECT_FALSE(fs::exists(d.path / "a"));

    // Across volumes, when this machine has a second one at hand.
    std::error_code ec;
    const fs::path shm = "/dev/shm";
    if (fs::is_directory(shm, ec) && fs::space(shm, ec).capacity != fs::space(d.path, ec).capacity) {
        const fs::path from = shm / ("vr-ops-" + std::to_string(::getpid()));
        write_file(from, "crossing");
        EXPECT_EQ(ovex::hal::move_file_no_replace(from.string(), (d.path / "b").string()).kind,
                  ovex::error_kind::conflict);
        EXPECT_EQ(ovex::hal::move_file_no_replace(from.string(), (d.path / "x").string()).kind, 0);
        EXPECT_EQ(read_file(d.path / "x"), "crossing");
        EXPECT_FALSE(fs::exists(from));
        fs::remove(from, ec);
    }
}

// A receiver killed mid-file again and again, the file already there: disk
// use stays at one .part, and the one whole transfer after leaves none.
TEST(FileTransfer, RepeatedKillsLeaveOneWholeFileAndNoPart) {
    TempDir settings("vr-kills"), down("vr-kills-d");
    const std::string journal = receiving_journal(settings.str());
    if (journal.empty()) GTEST_SKIP() << "this system cannot tell whether a process runs";
    SessionPair p(down.str(), settings.str());
    Session& s = *p.viewer;
    write_file(down.path / "big.bin", "already here");
    const std::string body(100000, 'b');
    for (int kill = 0; kill < 8; ++kill) {
        // Each receiver runs in a child that is killed outright mid-file:
        // nothing of it may clean up.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto* doomed = new FileTransfer(down.str(), "machine", journal);
            doomed->receive_files(s, offer("big.bin", body.size()), false);
            doomed->receive_files(s, data(body.substr(0, 5000)), false);
            ::kill(::getpid(), SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << kill;
        size_t parts = 0;
        for (auto& e : fs::directory_iterator(down.path)) parts += e.path().extension() == ".part";
        EXPECT_EQ(parts, 1u) << "after kill " << kill + 1;
    }
    FileTransfer last(down.str(), "machine", journal);
    EXPECT_EQ(last.receive_files(s, offer("big.bin", body.size()), false), "");
    EXPECT_EQ(last.receive_files(s, data(body), false), "");
    EXPECT_EQ(last.receive_files(s, kEnd, false), "Received " + native_of(down.path / "big (2).bin"));
    EXPECT_EQ(read_file(down.path / "big (2).bin"), body);
    EXPECT_TRUE(no_part_files(down.path));
}
