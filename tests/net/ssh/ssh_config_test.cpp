/*
 * Tests the reader for ssh_config files, from splitting words and matching patterns up to Host,
 * Match and Include blocks and token expansion. The fixture makes a temporary home folder;
 * config() prepares an SshConfig that points into it, and read() writes the text to the user file
 * and parses it into that object. For single-valued options the first value that applies stays,
 * while some options, such as IdentityFile, collect over several lines. A read stops at its first
 * error, whose message usually starts with the file and line, as built by pos(). The last test
 * asks the real machine for its account and host name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hal/local_user.h"
#include "hal/platform_host.h"
#include "net/ssh/ssh_config.h"
#include <random>

using namespace ovex;
using namespace ovex::net;

namespace {

using Strings = std::vector<std::string>;

// A home folder with a .ssh folder; files are written under it.
class SshConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps test processes running side by side out of each other's folders.
        // The forward slashes matter because the tests compare whole path strings built with "/".
        home = (std::filesystem::temp_directory_path() / ("velth-sshcfg-" + std::to_string(std::random_device{}())))
                   .generic_string();
        std::filesystem::create_directories(home + "/.ssh");
    }
    void TearDown() override { std::filesystem::remove_all(home); }
    void write(const std::string& rel, const std::string& text) {
        std::filesystem::path p(home + "/" + rel);
        std::filesystem::create_directories(p.parent_path());
        // Binary mode keeps CR LF and other bytes exactly as given on every platform. The unnamed
        // stream closes at the end of the statement, so the file is complete before it is read.
        std::ofstream(p, std::ios::binary) << text;
    }
    SshConfig config(const std::string& dest = "web1") {
        SshConfig c(hal::platform_host());
        c.home = home;
        c.local_user = "me";
        c.destination = dest;
        // The name as typed and the destination start out equal; tests that need them to differ,
        // for instance in case, set match_host themselves.
        c.match_host = dest;
        // Relative Include names in a system file are looked up here, those in a user file under
        // .ssh.
        c.system_folder = home + "/sys";
        return c;
    }
    // Reads the text as the user file.
    Error read(SshConfig& c, const std::string& text) {
        write(".ssh/config", text);
        // Each read starts outside any block, where options apply, even when the same SshConfig is
        // read a second time.
        bool active = true;
        return read_ssh_config_file(c, home + "/.ssh/config", true, false, active, 0);
    }
    std::string pos(int line) { return home + "/.ssh/config line " + std::to_string(line); }
    std::string home;
};

TEST(SshConfigText, SplitArguments) {
    struct Case {
        std::string rest;
        bool ok;
        Strings args;
    } cases[] = {
        {"a b\tc", true, {"a", "b", "c"}},
        {"\"a b\" c", true, {"a b", "c"}},
        {"x\"a b\"y", true, {"xa by"}},
        {"''", true, {""}},
        {"a#b # rest", true, {"a#b"}},
        {"'a\\'b' \"c\\\\d\" \"e\\f\"", true, {"a'b", "c\\d", "e\\f"}},
        {"a\\ b c\\", true, {"a b", "c\\"}},
        {"\"open", false, {}},
        {"'it''s", false, {}},
    };
    // Quoted and bare parts that touch form one word, so x"a b"y is a single argument. A # starts
    // a comment only at the beginning of a word. A backslash is dropped before a quote, a space or
    // another backslash and kept otherwise, as in "e\f". In 'it''s the second quote pair never
    // closes, so the split fails.
    for (const auto& c : cases) {
        Strings args;
        EXPECT_EQ(split_config_args(c.rest, args), c.ok) << c.rest;
        // After a failed split the content of args is not part of the contract, so it is not
        // compared.
        if (c.ok) {
            EXPECT_EQ(args, c.args) << c.rest;
        }
    }
}

TEST(SshConfigText, GlobAndPatternLists) {
    struct Case {
        std::string pattern, subject;
        bool fold, match;
    } globs[] = {
        {"web*", "web1", false, true},     {"*", "", false, true},           {"a**b", "ab", false, true},
        {"a*b*c", "axbyc", false, true},   {"a*c", "abd", false, false},     {"?", "", false, false},
        {"w?b", "web", false, true},       {"Server", "server", false, false}, {"Server", "server", true, true},
        {"abc", "ab", false, false},
        // '[' is no class here: it matches itself.
        {"[a-c]x", "bx", false, false},    {"[a-c]x", "[a-c]x", false, true}, {"[!a-c]x", "bx", false, false},
        {"[^a]", "b", false, false},       {"[]]", "]", false, false},       {"[]]", "[]]", false, true},
        {"[ab", "[ab", false, true},       {"[ab", "a", false, false},       {"[A-C]", "b", true, false},
        {"[A-C]", "[a-c]", true, true},    {"[?]*", "[x]yz", false, true},
    };
    // Many stars against a long near-miss must not take exponential time.
    EXPECT_FALSE(glob_match(std::string(30, '*') + "a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(200, 'a'), false));
    EXPECT_TRUE(glob_match("*a*b*c", "xaxxbxxxc", false));
    EXPECT_TRUE(glob_match("a*", "a", false));
    EXPECT_FALSE(glob_match("*b", "", false));
    // With fold set, case is ignored, also for literal brackets: "[A-C]" matches the text "[a-c]"
    // but not "b". In "[?]*" against "[x]yz" the brackets match themselves, ? takes the x and *
    // takes "yz".
    for (const auto& g : globs)
        EXPECT_EQ(glob_match(g.pattern, g.subject, g.fold), g.match) << g.pattern << " ~ " << g.subject;
    struct List {
        std::string subject, list;
        bool match;
    } lists[] = {
        {"web1", "web*,!webtest", true}, {"webtest", "web*,!webtest", false}, {"webtest", "!webtest,web*", false},
        {"x", "!y", false},              {"x", " , x ", true},                {"x", "", false},
    };
    // A negated entry that matches rules the subject out wherever it stands in the list. A list
    // with nothing but negations matches nobody, so "!y" does not accept "x". Spaces around an
    // entry are ignored.
    for (const auto& l : lists) EXPECT_EQ(match_pattern_list(l.subject, l.list, false), l.match) << l.list;
    // Empty text still gives one empty field, and a trailing separator gives an empty last field.
    EXPECT_EQ(split_text("", ','), Strings{""});
    EXPECT_EQ(split_text("a,,b,", ','), (Strings{"a", "", "b", ""}));
}

TEST_F(SshConfigFiles, TildeAndGlob) {
    SshConfig c = config();
    EXPECT_EQ(expand_tilde(c, "~"), home);
    EXPECT_EQ(expand_tilde(c, "~/x"), home + "/x");
    // Another user's home is not looked up; the text stays as it is.
    EXPECT_EQ(expand_tilde(c, "~bob/x"), "~bob/x");
    write("g/b.conf", "");
    write("g/a.conf", "");
    write("g/.hidden", "");
    std::filesystem::create_directories(home + "/g/d.conf");
    // The order of a directory listing is not guaranteed, so the result is sorted; b.conf was
    // written first on purpose. Folders count as matches, and names with a leading dot are found
    // only when the pattern has the dot too.
    EXPECT_EQ(expand_config_glob(c, home + "/g/*"),
              (Strings{home + "/g/a.conf", home + "/g/b.conf", home + "/g/d.conf"}));
    EXPECT_EQ(expand_config_glob(c, home + "/g/.*"), Strings{home + "/g/.hidden"});
    // Doubled and trailing slashes disappear from the returned paths.
    EXPECT_EQ(expand_config_glob(c, home + "//g/?.conf/"),
              (Strings{home + "/g/a.conf", home + "/g/b.conf", home + "/g/d.conf"}));
    EXPECT_TRUE(expand_config_glob(c, home + "/nothing*/x").empty());
    // Include paths are globbed as file names, classes and all.
    EXPECT_EQ(expand_config_glob(c, home + "/g/[ab].conf"), (Strings{home + "/g/a.conf", home + "/g/b.conf"}));
    EXPECT_EQ(expand_config_glob(c, home + "/g/[!a].conf"), (Strings{home + "/g/b.conf", home + "/g/d.conf"}));
}

TEST_F(SshConfigFiles, LinesAndHostBlocks) {
    SshConfig c = config("web1");
    // Host patterns respect case, so "Web1" skips "User wrong". Keywords ignore case and may be
    // followed by "=", and a CR at the line end is dropped, so the second block matches and
    // "first" is kept over "second". "host !web1" has no positive pattern and skips Port 2. The
    // last line counts although it has no line end.
    ASSERT_EQ(read(c, "# comment\n\n  \t\nHost Web1 other\nUser wrong\nHOST = web* !webtest\r\n"
                      "user = first\nUser second\nhost !web1\nPort 2\nHost *\nport=7").to_text(),
              "ok");
    EXPECT_EQ(c.user, "first");
    EXPECT_EQ(c.port, 7);
    SshConfig t = config("webtest");
    ASSERT_EQ(read(t, "Host web* !webtest\nUser x\n").kind, error_kind::ok);
    EXPECT_FALSE(t.user);
    SshConfig e = config();
    EXPECT_EQ(read(e, "").kind, error_kind::ok);
    SshConfig bom = config();
    // A byte order mark is not skipped: it becomes part of the first keyword, which is then
    // unknown.
    EXPECT_EQ(read(bom, "\xEF\xBB\xBFUser x\n").message, pos(1) + ": Bad configuration option: \xEF\xBB\xBFuser");
    SshConfig pc = config();
    ASSERT_EQ(read(pc, "ProxyCommand sh -c \"nc %h %p\" # not a comment\n").kind, error_kind::ok);
    // ProxyCommand takes the rest of the line as it stands, with quotes and # included, because a
    // shell will parse it later.
    EXPECT_EQ(pc.proxy_command, "sh -c \"nc %h %p\" # not a comment");
}

TEST_F(SshConfigFiles, ReaderMessages) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"\nHost\n", pos(2) + ": Missing argument."},
        {"Include\n", pos(1) + ": Missing argument."},
        {"User\n", pos(1) + ": missing argument"},
        {"User \"x\n", pos(1) + ": unterminated quote"},
        {"ProxyCommand\n", pos(1) + ": missing argument"},
        {"Host nomatch\nPort 0\n", pos(2) + ": Bad port '0'."},
        {"Match\n", pos(1) + ": no Match criteria"},
    };
    // Blank lines count towards the line number. Port 0 is refused inside a block that does not
    // match, so values are checked even where they are not stored.
    for (const auto& k : cases) {
        SshConfig c = config();
        Error e = read(c, k.text);
        EXPECT_EQ(e.kind, error_kind::invalid) << k.text;
        EXPECT_EQ(e.message, k.message) << k.text;
    }
    SshConfig c = config();
    bool active = true;
    // A file named directly must exist, and its absence has an error kind of its own; an Include
    // that finds nothing is passed over.
    Error missing = read_ssh_config_file(c, home + "/absent", true, false, active, 0);
    EXPECT_EQ(missing.kind, error_kind::not_found);
    EXPECT_EQ(missing.message, home + "/absent");
}

TEST_F(SshConfigFiles, IncludePlacesAndFlags) {
    write("extra.conf", "Port 11\n");
    write(".ssh/rel.conf", "HostName relative\n");
    write(".ssh/inactive.conf", "User nobody\nMatch exec \"exit 0\"\nHostKeyAlias never\nTag t\n");
    write("sys/sysrel.conf", "BindAddress 1.2.3.4\n");
    SshConfig c = config();
    write("abs.conf", "CertificateFile c\n");
    // missing.conf and nothing* match no file and are ignored. The quoted absolute path, the ~
    // path and the relative name each resolve by a different rule, and the fields set below show
    // which files were read.
    ASSERT_EQ(read(c, "Include ~/extra.conf rel.conf missing.conf nothing* \"" + home + "/abs.conf\"\nHost nomatch\n"
                      "Include inactive.conf\nUser after\n").to_text(),
              "ok");
    EXPECT_EQ(c.port, 11);
    EXPECT_EQ(c.hostname, "relative");
    EXPECT_EQ(c.certificate_files, Strings{"c"});
    EXPECT_FALSE(c.user);  // still inside the Host nomatch block
    // A Match inside an included file cannot switch options on when the Include itself stands in a
    // skipped block.
    EXPECT_FALSE(c.host_key_alias);
    EXPECT_FALSE(c.tag);
    bool active = true;
    write("sys/ssh_config", "Include sysrel.conf\n");
    ASSERT_EQ(read_ssh_config_file(c, home + "/sys/ssh_config", false, false, active, 0).to_text(), "ok");
    EXPECT_EQ(c.bind_address, "1.2.3.4");
    // A misspelt keyword in a skipped file still stops the read.
    write(".ssh/bad.conf", "Match host x\nUsr x\n");
    SshConfig b = config();
    EXPECT_EQ(read(b, "Host nomatch\nInclude bad.conf\n").message, home + "/.ssh/bad.conf line 2: Bad configuration option: usr");
}

TEST_F(SshConfigFiles, IncludeDepth) {
    // Sixteen levels of Include below the user file are the most allowed. The files form a chain,
    // n1 to the last, and only the last sets a port, so 99 proves that the whole chain was read.
    // With 17 levels the error names n17, the file that would be one too deep.
    for (int levels : {16, 17}) {
        for (int i = 1; i <= levels; ++i)
            write(".ssh/n" + std::to_string(i), i < levels ? "Include n" + std::to_string(i + 1) + "\n" : "Port 99\n");
        SshConfig c = config();
        Error e = read(c, "Include n1\n");
        if (levels == 16) {
            EXPECT_EQ(e.to_text(), "ok");
            EXPECT_EQ(c.port, 99);
        } else {
            EXPECT_EQ(e.kind, error_kind::invalid);
            EXPECT_EQ(e.message, home + "/.ssh/n17: Include nested too deeply");
        }
    }
}

TEST_F(SshConfigFiles, OptionValues) {
    SshConfig c = config();
    ASSERT_EQ(read(c, "Port ssh\nPort 23\nConnectTimeout 1h30m\nServerAliveInterval 90\nServerAliveCountMax 3\n"
                      "StrictHostKeyChecking No\nLogLevel DEBUG2\nPubkeyAuthentication host-bound\n"
                      "AddressFamily INET6\nProxyJump a,,b\nSendEnv LANG LC_*\nSendEnv -LC_*\n"
                      "SetEnv A=1 B==2\nSetEnv A=3\nIdentityFile k1\nIdentityFile k1\nIdentityFile k2\n"
                      "MACs hmac-sha1\nCompression yes\nForwardAgent yes\nUserKnownHostsFile a b\n"
                      "PreferredAuthentications publickey,password\nBatchMode TRUE\nProxyCommand none\n").to_text(),
              "ok");
    // The service name "ssh" resolves to 22, and the later "Port 23" does not replace it.
    EXPECT_EQ(c.port, 22);
    // 1h30m is 3600 + 1800 seconds.
    EXPECT_EQ(c.connect_timeout, 5400);
    EXPECT_EQ(c.server_alive_interval, 90);
    EXPECT_EQ(c.server_alive_count_max, 3);
    EXPECT_EQ(c.strict_host_key_checking, "off");
    EXPECT_EQ(c.log_level, "DEBUG2");
    EXPECT_EQ(c.pubkey_authentication, true);
    EXPECT_EQ(c.address_family, "inet6");
    // The empty entry between the two commas is kept at this stage.
    EXPECT_EQ(c.proxy_jump, (Strings{"a", "", "b"}));
    // A leading minus takes back patterns that an earlier SendEnv added, so only LANG remains.
    EXPECT_EQ(c.send_env, Strings{"LANG"});
    // The text splits at the first "=", so "B==2" has the value "=2". The second SetEnv does not
    // change A.
    EXPECT_EQ(c.set_env, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "=2"}}));
    // A repeated file name is stored once, in the place where it first appeared.
    EXPECT_EQ(c.identity_files, (Strings{"k1", "k2"}));
    EXPECT_EQ(c.macs, Strings{"hmac-sha1"});
    EXPECT_EQ(c.user_known_hosts_files, (Strings{"a", "b"}));
    EXPECT_EQ(c.preferred_authentications, (Strings{"publickey", "password"}));
    EXPECT_EQ(c.batch_mode, true);
    EXPECT_EQ(c.proxy_command, "");
    SshConfig n = config();
    // "none" is taken in either case and turns the option off: a timeout of 0 and an empty list of
    // jumps. Leading zeros do not make a port number too long.
    ASSERT_EQ(read(n, "ConnectTimeout none\nProxyJump NONE\nStrictHostKeyChecking True\nPort 00022\n").to_text(), "ok");
    EXPECT_EQ(n.connect_timeout, 0);
    EXPECT_EQ(n.proxy_jump, Strings{});
    EXPECT_EQ(n.strict_host_key_checking, "yes");
    EXPECT_EQ(n.port, 22);
    EXPECT_EQ(parse_config_time("1m30s"), 90);
    EXPECT_EQ(parse_config_time("0"), 0);
    // Two weeks of 604800 seconds each; units ignore case.
    EXPECT_EQ(parse_config_time("2W"), 1209600);
    EXPECT_EQ(parse_config_time("00000000001m"), 60);
    EXPECT_EQ(parse_config_time("100000000"), 100000000);
    // -1 reports failure. A unit needs digits before it, and the total may not pass 100000000
    // seconds, which 4000w does with 2419200000.
    for (const char* bad : {"", "m", "1mm", "10x", "-1", "100000001", "4000w"}) EXPECT_EQ(parse_config_time(bad), -1) << bad;
}

TEST_F(SshConfigFiles, OptionMessages) {
    struct Case {
        std::string line, message;
    } cases[] = {
        {"Port 22x", ": Bad port '22x'."},
        {"Port 123456", ": Bad port '123456'."},
        {"Port 65536", ": Bad port '65536'."},
        {"Port \"\"", ": Bad port ''."},
        {"BatchMode maybe", ": unsupported option \"maybe\"."},
        {"StrictHostKeyChecking maybe", ": unsupported option \"maybe\"."},
        {"PubkeyAuthentication Ask", ": unsupported option \"Ask\"."},
        {"AddressFamily inet4", ": unsupported option \"inet4\"."},
        {"LogLevel LOUD", ": unsupported log level 'LOUD'"},
        {"ConnectTimeout 10x", ": invalid time value."},
        {"ConnectTimeout m", ": invalid time value."},
        {"ServerAliveInterval none", ": invalid time value."},
        {"ServerAliveCountMax 3s", ": invalid number value."},
        {"ConnectionAttempts -1", ": invalid number value."},
        {"Ciphers aes*-ctr", ": Bad ciphers 'aes*-ctr'."},
        {"Ciphers +foo", ": Bad ciphers '+foo'."},
        {"Ciphers aes128-ctr,", ": Bad ciphers 'aes128-ctr,'."},
        {"KexAlgorithms ^nope", ": Bad kexalgorithms '^nope'."},
        {"HostKeyAlgorithms ssh-dss", ": Bad hostkeyalgorithms 'ssh-dss'."},
        {"MACs -", ": Bad macs '-'."},
        {"SetEnv \"=x\"", ": Invalid environment expression \"=x\""},
        {"SetEnv A", ": Invalid environment expression \"A\""},
        {"FooBar 1", ": Bad configuration option: foobar"},
    };
    // Values are echoed as typed while keywords are lowercased. An empty quoted argument counts as
    // present, so Port "" is a bad port and not a missing argument. "none" suits ConnectTimeout
    // but not ServerAliveInterval. Algorithm names are checked behind +, ^ and - as well, and one
    // unknown name fails the line.
    for (const auto& k : cases) {
        SshConfig c = config();
        Error e = read(c, k.line + "\n");
        EXPECT_EQ(e.kind, error_kind::invalid) << k.line;
        EXPECT_EQ(e.message, pos(1) + k.message) << k.line;
    }
    std::string many;
    for (int i = 0; i < 100; ++i) many += "IdentityFile k" + std::to_string(i) + "\n";
    SshConfig c = config();
    EXPECT_EQ(read(c, many + "Host nomatch\nIdentityFile k0\n").message, pos(102) + ": too many identityfile entries.");
    SshConfig p = config();
    EXPECT_EQ(read(p, "SetEnv A=1 =x\n").message, pos(1) + ": Invalid environment expression \"=x\"");
    // A failed read is not rolled back: A=1 was stored before "=x" was found to be wrong.
    EXPECT_EQ(p.set_env.size(), 1u);
}

TEST_F(SshConfigFiles, AlgorithmModifiers) {
    const Strings defaults = default_algorithms("ciphers");
    struct Case {
        std::string value;
        Strings stored;
    } cases[] = {
        {"+aes128-ctr", {defaults[0], defaults[1], defaults[2], "aes128-ctr"}},
        {"+aes128-gcm@openssh.com", defaults},
        {"^aes128-gcm@openssh.com", {"aes128-gcm@openssh.com", defaults[0], defaults[1]}},
        {"-aes*", {"chacha20-poly1305@openssh.com"}},
        {"-chacha20-poly1305@openssh.com,aes256-gcm@openssh.com", {"aes128-gcm@openssh.com"}},
        {"aes128-ctr,aes128-ctr", {"aes128-ctr", "aes128-ctr"}},
    };
    // "+" appends names not yet there, "^" moves names to the front, and "-" removes by pattern.
    // The sign applies to the whole comma list, so both names after the minus go. A plain list
    // replaces the defaults and keeps its repeats.
    for (const auto& k : cases) {
        SshConfig c = config();
        // The second Ciphers line must have no effect, which shows that a list changed by a
        // modifier also counts as the first value.
        ASSERT_EQ(read(c, "Ciphers " + k.value + "\nCiphers aes256-ctr\n").to_text(), "ok") << k.value;
        EXPECT_EQ(c.ciphers, k.stored) << k.value;
    }
    SshConfig h = config();
    ASSERT_EQ(read(h, "PubkeyAcceptedKeyTypes +ssh-rsa\n").to_text(), "ok");
    // The older keyword PubkeyAcceptedKeyTypes fills the same field as the newer name. Six
    // defaults and the added one make seven.
    EXPECT_EQ(h.pubkey_accepted_algorithms->back(), "ssh-rsa");
    EXPECT_EQ(h.pubkey_accepted_algorithms->size(), 7u);
}

TEST_F(SshConfigFiles, IgnoreUnknown) {
    SshConfig c = config();
    // The patterns ignore case, so "Bar" covers "bar"; "Baz" fits neither pattern and fails.
    EXPECT_EQ(read(c, "IgnoreUnknown Foo*,Bar\nFooBaz 1\nbar 2\nBaz 3\n").message,
              pos(4) + ": Bad configuration option: baz");
    SshConfig before = config();
    // The list works only for lines after it, so an IgnoreUnknown below the unknown keyword comes
    // too late.
    EXPECT_EQ(read(before, "FooBaz 1\nIgnoreUnknown Foo*\n").message, pos(1) + ": Bad configuration option: foobaz");
    SshConfig inactive = config();
    // In a skipped block IgnoreUnknown is not stored, so it cannot excuse a keyword further down.
    EXPECT_EQ(read(inactive, "Host nomatch\nIgnoreUnknown Foo*\nHost *\nFooBaz 1\n").message,
              pos(4) + ": Bad configuration option: foobaz");
}

TEST_F(SshConfigFiles, MatchCriteria) {
    struct Case {
        std::string words;
        bool applies;
    } cases[] = {
        {"all", true},
        {"!all", false},
        {"host web1-gw", true},
        {"host WEB1-GW", true},
        {"host web1", false},
        {"originalhost Web1", true},
        {"originalhost !Web1", false},
        {"!originalhost other", true},
        {"user bob", true},
        {"user Bob", false},
        {"localuser me", true},
        {"localuser ME", false},
        {"tagged t1", true},
        {"tagged \"\"", false},
        {"command \"\"", false},
        {"command *", true},
        {"sessiontype exec", true},
        {"sessiontype shell", false},
        {"version OVEX_*", true},
        {"host web1-gw user nobody", false},
        // A criterion and its argument may be joined by '=', as options are.
        {"host=web1-gw", true},
        {"user = bob originalhost=\"Web1\"", true},
        {"user =nobody", false},
        {"canonical", false},
        {"!canonical", true},
        {"final all", false},
        // Neither answer is known here, so the block stays out either way.
        {"localnetwork 10.0.0.0/8", false},
        {"!localnetwork 10.0.0.0/8", false},
    };
    for (const auto& k : cases) {
        SshConfig c = config("web1");
        c.match_host = "Web1";
        c.user = "bob";
        // HostName and Tag come first because Match is judged against what has been read so far.
        // "host" compares with the expanded HostName, web1-gw, and "originalhost" with the name as
        // typed. Both ignore case, unlike "user" and "localuser". All criteria on a line must
        // hold, so "host web1-gw user nobody" fails. The port tells whether the block applied.
        ASSERT_EQ(read(c, "HostName %h-gw\nTag t1\nMatch " + k.words + "\nPort 5\n").to_text(), "ok") << k.words;
        EXPECT_EQ(c.port.has_value(), k.applies) << k.words;
    }
    struct Bad {
        std::string words, message;
        ErrorKind kind;
    } bad[] = {
        {"host", ": Missing Match criteria for host", error_kind::invalid},
        {"!EXEC", ": Missing Match criteria for exec", error_kind::invalid},
        {"all host x", ": 'all' cannot be combined with other Match attributes", error_kind::invalid},
        {"address 1.2.3.4", ": Unsupported Match attribute address", error_kind::invalid},
        {"host x=1", ": Missing Match criteria for 1", error_kind::invalid},
        {"\"host=x\"", ": Missing Match criteria for host=x", error_kind::invalid},
    };
    // The message drops the "!" and lowercases the criterion, so "!EXEC" is reported as exec. In
    // "host x=1" the "=" separates words, so x is the argument of host and 1 is read as the next
    // criterion, with no argument. Quotes keep "host=x" together as one unknown word.
    for (const auto& k : bad) {
        SshConfig c = config();
        Error e = read(c, "Match " + k.words + "\n");
        EXPECT_EQ(e.kind, k.kind) << k.words;
        EXPECT_EQ(e.message, pos(1) + k.message) << k.words;
    }
    // Said once for a line, however often the file is read.
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        SshConfig c = config();
        ASSERT_EQ(read(c, "Match localnetwork 192.168.0.0/16\nPort 5\n").to_text(), "ok");
        EXPECT_FALSE(c.port);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "velth: " + pos(1) +
                  ": Match localnetwork needs each interface's netmask, which this machine's network listing does "
                  "not give; its block does not apply\n");
    SshConfig f = config();
    ASSERT_EQ(read(f, "Match final\nPort 9\n").to_text(), "ok");
    // On the first pass "Match final" does not apply but records that a second pass is wanted. The
    // caller then sets final_pass and reads again into the same object, and now both "final" and
    // "canonical" apply.
    EXPECT_TRUE(f.final_requested);
    EXPECT_FALSE(f.port);
    f.final_pass = true;
    ASSERT_EQ(read(f, "Match final\nPort 9\nMatch canonical\nUser u\n").to_text(), "ok");
    EXPECT_EQ(f.port, 9);
    EXPECT_EQ(f.user, "u");
}

TEST_F(SshConfigFiles, TokenExpansion) {
    SshConfig c = config("web1");
    c.match_host = "Web1";
    c.local_host_name = "box.example.org";
    c.uid = 1234;
    c.hostname = "%h-gw";
    c.port = 2222;
    c.user = "bob";
    c.proxy_jump = Strings{"j1", "j2"};
    EXPECT_EQ(expand_tokens(c, "%%-%L-%d-%h-%i-%j-%k-%l-%n-%p-%r-%u-%x-%"),
              "%-box-" + home + "-web1-gw-1234-j1,j2-Web1-box.example.org-Web1-2222-bob-me-%x-%");
    EXPECT_EQ(expand_tokens(c, "%C").size(), 40u);
    std::string before = expand_tokens(c, "%C");
    c.port = 2223;
    // %C has a fixed length and depends on the port, so connections to the same host on different
    // ports get different values.
    EXPECT_NE(expand_tokens(c, "%C"), before);
    EXPECT_EQ(expand_path(c, "~/k_%r_%p"), home + "/k_bob_2223");
    // In a HostName only %h and %% are replaced; %p is left alone.
    EXPECT_EQ(expand_host_name("%h.%%.%p", "Web1"), "Web1.%.%p");
    EXPECT_EQ(default_identity_files("/h").size(), 6u);
    EXPECT_EQ(default_identity_files("/h")[3], "/h/.ssh/id_ed25519");
}

}  // namespace

namespace {

// The values differ from machine to machine, so only what must hold everywhere is checked. The
// home path has forward slashes because the config code joins it with "/".
TEST(LocalAccount, NameHomeAndHostName) {
    auto me = hal::lookup_local_user();
    ASSERT_TRUE(me.ok) << me.error.to_text();
    EXPECT_FALSE(me.value().name.empty());
    EXPECT_FALSE(me.value().home.empty());
    EXPECT_EQ(me.value().home.find('\\'), std::string::npos);
    EXPECT_FALSE(hal::lookup_local_host_name().empty());
}

}  // namespace
