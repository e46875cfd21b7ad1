// How ssh:// paths become remote shell words, and how the remote find and
// stat lines are read.
#include <gtest/gtest.h>

#include "net/ssh/ssh_files.h"

using namespace ovex;

TEST(SshFilePaths, SplitAndQuote) {
    struct Case {
        const char* path;
        const char* machine;
        const char* word;
    } cases[] = {
        {"ssh://box/etc/hosts", "box", "'/etc/hosts'"},
        {"ssh://box/~/notes.txt", "box", "\"$HOME\"/'notes.txt'"},
        {"ssh://box/~", "box", "\"$HOME\""},
        {"ssh://box/~/", "box", "\"$HOME\""},
        {"ssh://box/~x", "box", "'/~x'"},
        {"ssh://me@box:2222/tmp/it's", "me@box:2222", "'/tmp/it'\\''s'"},
        {"ssh://box/$(touch f);`x`", "box", "'/$(touch f);`x`'"},
    };
    // "$HOME" stands in double quotes so that the remote shell expands it, while the rest is
    // single-quoted and stays literal, command substitutions included. A quote in a name closes
    // the quoting, adds an escaped quote and opens it again. Only a lone ~ as the first part means
    // the home folder; "~x" is an ordinary name under the root.
    for (const auto& c : cases) {
        std::string machine, word, error;
        ASSERT_TRUE(net::split_ssh_path(c.path, machine, word, error)) << c.path;
        EXPECT_EQ(machine, c.machine) << c.path;
        EXPECT_EQ(word, c.word) << c.path;
    }
    for (const char* bad : {"ssh://box", "ssh:///x", "ssh://"}) {
        std::string machine, word, error;
        EXPECT_FALSE(net::split_ssh_path(bad, machine, word, error)) << bad;
        EXPECT_EQ(error, "an ssh path is ssh://<machine>/<path>");
    }
    EXPECT_TRUE(net::is_ssh_path("ssh://x/"));
    EXPECT_FALSE(net::is_ssh_path("SSH://x/"));
}

TEST(SshFilePaths, StatAndFindLines) {
    userland::velth::FileStatus st;
    // The mode is hexadecimal: 81a4 is octal 100644, a regular file, and 41ed is 040755, a folder.
    // Only the permission bits are kept, and seconds become milliseconds.
    ASSERT_TRUE(net::parse_stat_line("12 1700000000 81a4\n", st));
    EXPECT_EQ(st.size, 12u);
    EXPECT_EQ(st.modified, 1700000000000);
    EXPECT_FALSE(st.dir);
    EXPECT_EQ(st.mode, 0644u);
    ASSERT_TRUE(net::parse_stat_line("4096 5 41ed", st));
    EXPECT_TRUE(st.dir);
    EXPECT_EQ(st.mode, 0755u);
    EXPECT_FALSE(net::parse_stat_line("12 x", st));
    EXPECT_FALSE(net::parse_stat_line("12 9223372036854775807 81a4", st)) << "seconds beyond milliseconds' range";
    EXPECT_FALSE(net::parse_stat_line("12 -9223372036854775807 81a4", st));

    // Records end in NUL; a name keeps its own tabs and line ends.
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes in the string. Size and type follow the last two tabs, so
    // the final record's name is tab, x, tab. It counts without a closing NUL.
    const std::string out = "b\t3\tf\0a\t-\td\0no tabs\0C\t 7x\tf\0odd\tname\t1\tl\0new\nline\t5\tf\0\tx\t\t2\tf"s;
    const auto entries = net::parse_find_records(out);
    // Of seven records, "no tabs" lacks the fields and is dropped. The rest are sorted by byte
    // value: tab, then "C", then lowercase. A size of "-" reads as 0 and " 7x" as 7.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].name, "\tx\t");
    EXPECT_EQ(entries[0].size, 2u);
    EXPECT_EQ(entries[1].name, "C");
    EXPECT_EQ(entries[1].size, 7u);
    EXPECT_EQ(entries[2].name, "a");
    EXPECT_TRUE(entries[2].dir);
    EXPECT_EQ(entries[2].size, 0u);
    EXPECT_EQ(entries[3].name, "b");
    EXPECT_EQ(entries[4].name, "new\nline");
    EXPECT_EQ(entries[4].size, 5u);
    EXPECT_EQ(entries[5].name, "odd\tname");
    EXPECT_FALSE(entries[5].dir);
}
