// A replacing write (write_file, write_bytes, copy_file, the picture savers,
// the editor's save) puts a new file in place of the old one; to everyone
// who used the old one it must stay the same file: a link stays a link to
// it, and its mode, owner, group and ACL stay as they were.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "stdlib/sys2/sys2.h"

namespace fs = std::filesystem;
using sys2_test::outcome;
using ovex::userland::velth::quote_string;

namespace {

void put(const fs::path& p, const std::string& text, mode_t mode) {
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct stat stat_of(const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st;
}

// The two ways a file is replaced: a script's write_file and the editor's
// save (replace_machine_file, which the editor calls). Each answers the
// byte count or "error: " and the reason.
struct Writer {
    const char* name;
    std::function<std::string(const std::string& path, const std::string& text)> write;
};

std::vector<Writer> writers() {
    return {
        {"write_file",
         [](const std::string& path, const std::string& text) {
             velth_test::ScriptVm s;
             return outcome(s, "write_file(" + quote_string(path) + ", " + quote_string(text) + ")");
         }},
        {"the editor's save",
         [](const std::string& path, const std::string& text) {
             std::string reason;
             if (!ovex::userland::velth::replace_machine_file(path, text, reason)) return "error: " + reason;
             return std::to_string(text.size());
         }},
    };
}

}  // namespace

TEST(ReplaceKeepsAccess, ModeStaysExactlyForEveryReplacingWriter) {
    sys2_test::TempDir dir;
    const fs::path d = dir.path();
    const std::string source = quote_string((d / "source.bin").string());
    put(d / "source.bin", "source bytes", 0644);
    const struct {
        const char* what;
        mode_t mode;
        std::string call;  // writes t
    } cases[] = {
        {"write_file over a script", 0755, "write_file(T, \"#!/bin/sh\\necho ran\\n\")"},
        {"write_file over a group file", 0640, "write_file(T, \"more\")"},
        {"write_file over an owner-only file", 0600, "write_file(T, \"more\")"},
        {"write_file over a file others may write", 0666, "write_file(T, \"more\")"},
        {"write_file over a set-group-id file", 02755, "write_file(T, \"more\")"},
        {"write_bytes over a group file", 0640, "write_bytes(T, bytes(\"b\"))"},
        {"copy_file over a group file", 0640, "copy_file(" + source + ", T)"},
        {"canvas_save_png over a group file", 0640, "canvas_save_png(canvas_new(4, 4, 0xFF000000), T)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path t = d / "t";
        fs::remove(t);
        put(t, "old", c.mode);
        velth_test::ScriptVm s;
        const std::string quoted = quote_string(t.string());
        std::string call = c.call;
        for (std::size_t at; (at = call.find("T")) != std::string::npos;) call.replace(at, 1, quoted);
        const std::string out = outcome(s, call);
        EXPECT_EQ(out.rfind("error", 0), std::string::npos) << out;
        EXPECT_NE(slurp(t), "old");
        EXPECT_EQ(stat_of(t).st_mode & 07777, c.mode);
        // The script still runs.
        if (c.mode == 0755) {
            EXPECT_EQ(std::system(t.c_str()), 0);
        }
    }
    for (mode_t mode : {mode_t{0755}, mode_t{0640}, mode_t{0600}, mode_t{0666}, mode_t{02755}}) {
        SCOPED_TRACE("the editor's save, mode " + std::to_string(mode));
        put(d / "t", "old", mode);
        EXPECT_EQ(writers()[1].write((d / "t").string(), "more"), "4");
        EXPECT_EQ(slurp(d / "t"), "more");
        EXPECT_EQ(stat_of(d / "t").st_mode & 07777, mode);
    }
    // Nothing staged is left behind.
    for (const auto& e : fs::directory_iterator(d))
        EXPECT_TRUE(e.path().filename() == "t" || e.path().filename() == "source.bin") << e.path();
}

TEST(ReplaceKeepsAccess, LinksAreFollowedAndStayLinks) {
    sys2_test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "real");
    put(d / "real" / "real.txt", "old", 0640);
    fs::create_symlink("real/real.txt", d / "link.txt");  // relative, from the link's folder
    fs::create_symlink(d / "link.txt", d / "chain.txt");   // a link to a link
    fs::create_symlink("gone.txt", d / "dangling.txt");
    const struct {
        const char* link;
        const char* text;
    } cases[] = {{"link.txt", "through the link"}, {"chain.txt", "through the chain"}};
    for (const Writer& w : writers()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.link);
            EXPECT_EQ(w.write((d / c.link).string(), std::string(c.text) + w.name),
                      std::to_string(std::string(c.text).size() + std::string(w.name).size()));
            EXPECT_TRUE(fs::is_symlink(d / c.link));
            EXPECT_EQ(slurp(d / "real" / "real.txt"), std::string(c.text) + w.name);
            EXPECT_EQ(stat_of(d / "real" / "real.txt").st_mode & 07777, 0640u);
        }
        // A link to nothing yet makes the file it names, as opening it would.
        SCOPED_TRACE(w.name);
        fs::remove(d / "gone.txt");
        EXPECT_EQ(w.write((d / "dangling.txt").string(), "made"), "4");
        EXPECT_TRUE(fs::is_symlink(d / "dangling.txt"));
        EXPECT_EQ(slurp(d / "gone.txt"), "made");
        for (const auto& e : fs::directory_iterator(d / "real")) EXPECT_EQ(e.path().filename(), "real.txt");
    }
}

TEST(ReplaceKeepsAccess, NewFileTakesTheUsualModeUnderTheUmask) {
    sys2_test::TempDir dir;
    const fs::path t = fs::path(dir.path()) / "fresh.txt";
    const mode_t was = ::umask(027);
    velth_test::ScriptVm s;
    const std::string out = outcome(s, "write_file(" + quote_string(t.string()) + ", \"hi\")");
    ::umask(was);
    EXPECT_EQ(out, "2");
    EXPECT_EQ(stat_of(t).st_mode & 07777, 0640u);
}

TEST(ReplaceKeepsAccess, OwnerAndGroupStayWhereTheProcessMaySetThem) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another account";
    sys2_test::TempDir dir;
    const fs::path t = fs::path(dir.path()) / "theirs.txt";
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        put(t, "old", 0640);
        ASSERT_EQ(::chown(t.c_str(), 65534, 65534), 0);
        EXPECT_EQ(w.write(t.string(), "new"), "3");
        const struct stat st = stat_of(t);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(slurp(t), "new");
    }
}

namespace {

// The ACL entries of a file as the system keeps them, empty when none.
std::string acl_of(const fs::path& p) {
    char buf[512];
    const ssize_t n = ::getxattr(p.c_str(), "system.posix_acl_access", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Runs `fn` as another account (with its supplementary groups), then as
// root again.
template <typename Fn>
auto as_account(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, Fn fn) {
    EXPECT_EQ(::setgroups(groups.size(), groups.data()), 0);
    EXPECT_EQ(::setegid(gid), 0);
    EXPECT_EQ(::seteuid(uid), 0);
    auto result = fn();
    EXPECT_EQ(::seteuid(0), 0);
    EXPECT_EQ(::setegid(0), 0);
    EXPECT_EQ(::setgroups(0, nullptr), 0);
    return result;
}

struct Account {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// What a writer left: its answer, then the file's owner, group, mode, ACL
// and text (or "a link" where the name is still one).
struct After {
    std::string answer, owner, acl, text;
    bool operator==(const After&) const = default;
};

After after_of(const std::string& answer, const fs::path& p) {
    const struct stat st = stat_of(p);
    if (S_ISLNK(st.st_mode)) return {answer, "a link", "", ""};
    return {answer, std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + std::to_string(st.st_mode & 07777),
            acl_of(p), slurp(p)};
}

}  // namespace

// Where a new file cannot be made the old one (another account's owner or
// group, an ACL) or cannot take its place (a sticky folder), the file is
// written in place and keeps all it was; a chain of links that loops is
// refused with the system's words. python3's open, writing into the file,
// is the peer: each writer leaves what it leaves.
TEST(ReplaceKeepsAccess, WhatANewFileCannotKeepIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may make other accounts' files";
    ASSERT_EQ(std::system("command -v setfacl >/dev/null && command -v python3 >/dev/null && "
                          "command -v setpriv >/dev/null"),
              0)
        << "the acl package, python3 and setpriv are needed";
    sys2_test::TempDir dir;
    const fs::path d = dir.path();
    ::chmod(d.c_str(), 0755);
    const Account root{0, 0, {}}, bob{1002, 1002, {2000}};
    const struct {
        const char* what;
        mode_t folder_mode;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        const char* acl;  // setfacl -m entries, or none
        Account writer;
        const char* answer;  // the answer of write_file and the editor's save
    } rows[] = {
        {"root writes a file with an ACL", 0755, 0, 2000, 0640, "u:1001:rw-", root, "3"},
        {"bob of group 2000 writes alice's group file", 0777, 1001, 2000, 0660, nullptr, bob, "3"},
        {"bob writes alice's file in a sticky folder", 01777, 1001, 1001, 0666, nullptr, bob, "3"},
    };
    for (const auto& r : rows) {
        std::vector<After> got;
        for (int round = 0; round < 3; ++round) {
            const std::string who = round < 2 ? writers()[static_cast<std::size_t>(round)].name : "python3";
            SCOPED_TRACE(std::string(r.what) + ", " + who);
            const fs::path folder = d / ("f" + std::to_string(round));
            fs::remove_all(folder);
            fs::create_directories(folder);
            ::chmod(folder.c_str(), r.folder_mode);
            const fs::path t = folder / "t.txt";
            put(t, "old", r.mode);
            ASSERT_EQ(::chown(t.c_str(), r.uid, r.gid), 0);
            if (r.acl) {
                ASSERT_EQ(std::system(("setfacl -m " + std::string(r.acl) + " " + t.string()).c_str()), 0);
            }
            const After before = after_of("", t);
            std::string answer;
            if (round < 2) {
                const auto write = writers()[static_cast<std::size_t>(round)].write;
                answer = as_account(r.writer.uid, r.writer.gid, r.writer.groups, [&] { return write(t.string(), "new"); });
            } else {
                std::string groups;
                for (gid_t g : r.writer.groups) groups += (groups.empty() ? "" : ",") + std::to_string(g);
                const std::string cmd = "setpriv --reuid=" + std::to_string(r.writer.uid) +
                                        " --regid=" + std::to_string(r.writer.gid) +
                                        (groups.empty() ? " --clear-groups" : " --groups=" + groups) +
                                        " /usr/bin/python3 -c 'import sys; print(open(sys.argv[1], \"w\").write(\"new\"))' " +
                                        t.string() + " > " + (d / "py.out").string();
                EXPECT_EQ(std::system(cmd.c_str()), 0);
                answer = slurp(d / "py.out");
                if (!answer.empty() && answer.back() == '\n') answer.pop_back();
            }
            EXPECT_EQ(answer, r.answer);
            const After now = after_of(answer, t);
            EXPECT_EQ(now.owner, before.owner);
            EXPECT_EQ(now.acl, before.acl);
            EXPECT_EQ(now.text, "new");
            got.push_back(now);
            for (const auto& e : fs::directory_iterator(folder)) EXPECT_EQ(e.path().filename(), "t.txt");
        }
        EXPECT_TRUE(got[0] == got[2] && got[1] == got[2]) << r.what;
    }
    {
        SCOPED_TRACE("a chain of links that loops");
        fs::create_symlink(d / "l2", d / "l1");
        fs::create_symlink(d / "l1", d / "l2");
        for (const Writer& w : writers()) {
            SCOPED_TRACE(w.name);
            const std::string answer = w.write((d / "l1").string(), "new");
            EXPECT_NE(answer.find("Too many levels of symbolic links"), std::string::npos) << answer;
            EXPECT_TRUE(fs::is_symlink(d / "l1"));
            EXPECT_TRUE(fs::is_symlink(d / "l2"));
        }
        EXPECT_NE(std::system(("/usr/bin/python3 -c 'import sys; open(sys.argv[1], \"w\")' " + (d / "l1").string() +
                               " 2>/dev/null").c_str()),
                  0);
        EXPECT_TRUE(fs::is_symlink(d / "l1"));
    }
}

// A folder given a default ACL after its files were made hands that ACL to
// every new file in it: the replacement must still have exactly the old
// file's entries, so an account the old file kept out stays out. python3's
// open, writing into the file, is the peer.
TEST(ReplaceKeepsAccess, AFoldersDefaultAclAddsNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may make other accounts' files";
    ASSERT_EQ(std::system("command -v setfacl >/dev/null && command -v getfacl >/dev/null && "
                          "command -v setpriv >/dev/null && command -v python3 >/dev/null"),
              0)
        << "the acl package, python3 and setpriv are needed";
    sys2_test::TempDir dir;
    const fs::path d = dir.path();
    ::chmod(d.c_str(), 0755);
    put(d / "source.txt", "new", 0644);
    // The named entries getfacl shows, one a line.
    auto named_entries = [](const fs::path& p) {
        const fs::path out = p.string() + ".acl";
        EXPECT_EQ(std::system(("getfacl -cp " + p.string() + " 2>/dev/null | grep -E '^(user|group):[^:]+:' > " +
                               out.string() + "; true")
                                  .c_str()),
                  0);
        std::string text = slurp(out);
        fs::remove(out);
        return text;
    };
    const struct {
        const char* writer;
        std::function<std::string(const std::string&)> write;
    } writers_here[] = {
        {"write_file",
         [](const std::string& t) {
             velth_test::ScriptVm s;
             return outcome(s, "write_file(" + quote_string(t) + ", \"new\")");
         }},
        {"copy_file",
         [&](const std::string& t) {
             velth_test::ScriptVm s;
             return outcome(s, "copy_file(" + quote_string((d / "source.txt").string()) + ", " + quote_string(t) + ")");
         }},
        {"the editor's save", [](const std::string& t) { return writers()[1].write(t, "new"); }},
        {"python3",
         [](const std::string& t) {
             return std::system(("/usr/bin/python3 -c 'import sys; open(sys.argv[1], \"w\").write(\"new\")' " + t).c_str()) == 0
                        ? std::string("true")
                        : std::string("python3 failed");
         }},
    };
    const struct {
        const char* what;
        const char* own_acl;  // setfacl -m entries of the old file, or none
        const char* named;    // what getfacl shows of it after
    } rows[] = {
        {"a file without an ACL", nullptr, ""},
        {"a file with an ACL of its own", "u:1002:r--", "user:1002:r--\n"},
    };
    for (const auto& r : rows) {
        for (const auto& w : writers_here) {
            SCOPED_TRACE(std::string(r.what) + ", " + w.writer);
            const fs::path folder = d / "shared";
            fs::remove_all(folder);
            fs::create_directories(folder);
            ::chmod(folder.c_str(), 0755);
            const fs::path t = folder / "t.txt";
            put(t, "old", 0640);
            if (r.own_acl) {
                ASSERT_EQ(std::system(("setfacl -m " + std::string(r.own_acl) + " " + t.string()).c_str()), 0);
            }
            ASSERT_EQ(std::system(("setfacl -d -m u:1001:rw- " + folder.string()).c_str()), 0);
            const std::string before = acl_of(t);
            const std::string answer = w.write(t.string());
            EXPECT_TRUE(answer == "3" || answer == "true") << answer;
            EXPECT_EQ(slurp(t), "new");
            EXPECT_EQ(named_entries(t), r.named);
            EXPECT_EQ(acl_of(t), before);
            EXPECT_EQ(stat_of(t).st_mode & 07777, 0640u);
            EXPECT_NE(std::system(("setpriv --reuid=1001 --regid=1001 --clear-groups cat " + t.string() +
                                   " >/dev/null 2>&1")
                                      .c_str()),
                      0)
                << "uid 1001 reads the file";
            for (const auto& e : fs::directory_iterator(folder)) EXPECT_EQ(e.path().filename(), "t.txt");
        }
    }
}

// A bind-mounted file (a container's /etc/hosts) cannot be renamed over:
// every replacing writer writes it in place instead, as python3's open
// does, and the file the mount shows takes the new bytes.
TEST(ReplaceKeepsAccess, ABindMountedFileIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to bind-mount a file";
    sys2_test::TempDir dir;
    const fs::path d = dir.path();
    put(d / "source.txt", "copied text", 0644);
    put(d / "real-hosts", "old", 0644);
    put(d / "hosts", "", 0644);
    ASSERT_EQ(::mount((d / "real-hosts").c_str(), (d / "hosts").c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    const std::string t = (d / "hosts").string();
    const struct {
        const char* writer;
        std::function<std::string()> write;
        const char* text;
    } rows[] = {
        {"write_file",
         [&] {
             velth_test::ScriptVm s;
             return outcome(s, "write_file(" + quote_string(t) + ", \"127.0.0.1 one\\n\")");
         },
         "127.0.0.1 one\n"},
        {"write_bytes",
         [&] {
             velth_test::ScriptVm s;
             return outcome(s, "write_bytes(" + quote_string(t) + ", bytes(\"two\"))");
         },
         "two"},
        {"copy_file",
         [&] {
             velth_test::ScriptVm s;
             return outcome(s, "copy_file(" + quote_string((d / "source.txt").string()) + ", " + quote_string(t) + ")");
         },
         "copied text"},
        {"the editor's save", [&] { return writers()[1].write(t, "saved by the editor"); }, "saved by the editor"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.writer);
        const std::string answer = r.write();
        EXPECT_TRUE(answer == std::to_string(std::string(r.text).size()) || answer == "true") << answer;
        EXPECT_EQ(slurp(d / "hosts"), r.text);
        EXPECT_EQ(slurp(d / "real-hosts"), r.text);
    }
    EXPECT_EQ(::umount2((d / "hosts").c_str(), MNT_DETACH), 0);
    for (const auto& e : fs::directory_iterator(d))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}
