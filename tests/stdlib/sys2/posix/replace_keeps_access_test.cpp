// A replacing write (write_file, write_bytes, copy_file, the picture savers)
// puts a new file in place of the old one; to everyone who used the old
// one it must stay the same file: a link stays a link to it, and its mode,
// owner and group stay as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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
    velth_test::ScriptVm s;
    const struct {
        const char* link;
        const char* text;
    } cases[] = {{"link.txt", "through the link"}, {"chain.txt", "through the chain"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(outcome(s, "write_file(" + quote_string((d / c.link).string()) + ", \"" + c.text + "\")"),
                  std::to_string(std::string(c.text).size()));
        EXPECT_TRUE(fs::is_symlink(d / c.link));
        EXPECT_EQ(slurp(d / "real" / "real.txt"), c.text);
        EXPECT_EQ(stat_of(d / "real" / "real.txt").st_mode & 07777, 0640u);
    }
    // A link to nothing yet makes the file it names, as opening it would.
    EXPECT_EQ(outcome(s, "write_file(" + quote_string((d / "dangling.txt").string()) + ", \"made\")"), "4");
    EXPECT_TRUE(fs::is_symlink(d / "dangling.txt"));
    EXPECT_EQ(slurp(d / "gone.txt"), "made");
    for (const auto& e : fs::directory_iterator(d / "real")) EXPECT_EQ(e.path().filename(), "real.txt");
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
    put(t, "old", 0640);
    ASSERT_EQ(::chown(t.c_str(), 65534, 65534), 0);
    velth_test::ScriptVm s;
    EXPECT_EQ(outcome(s, "write_file(" + quote_string(t.string()) + ", \"new\")"), "3");
    const struct stat st = stat_of(t);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(slurp(t), "new");
}
