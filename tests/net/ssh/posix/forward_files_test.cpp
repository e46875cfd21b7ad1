// A forwarded TCP stream through a real sshd to python3's http.server, and
// ssh:// files read through the shared login, compared with what cat, find
// and stat say of the same files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "net/http_builtins.h"
#include "net/ssh/forward.h"
#include "net/ssh/ssh_files.h"
#include "script.h"
#include "ssh_home.h"
#include "sshd_peer.h"

using namespace ovex;
using ssh_test::Sshd;

namespace {

// Gives each test its own home, sshd and login key, plus a web server when start_http is called.
// Forwards and scripts are handed only destination_, so the key and the host key rule have to come
// from the files SetUp writes under home_.
class SshForwardAndFiles : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = std::make_unique<ssh_test::ScratchSshEnv>();
        home_ = env_->home();
        ASSERT_TRUE(env_->keygen(home_ + "/.ssh/id_ed25519")) << "needs ssh-keygen";
        // accept-new takes the host key of this newly made sshd without a question, which no one
        // could answer here.
        env_->write(home_ + "/.ssh/config", "StrictHostKeyChecking accept-new\n");
        sshd_ = std::make_unique<Sshd>("", std::vector<std::string>{"ed25519"}, "VERBOSE");
        ASSERT_TRUE(sshd_->ready()) << sshd_->log();
        std::ofstream(sshd_->authorized_keys()) << velth_test::slurp(home_ + "/.ssh/id_ed25519.pub");
        destination_ = ssh_test::local_user() + "@127.0.0.1:" + std::to_string(sshd_->port());
    }
    // gtest runs this even when an ASSERT in SetUp failed, so sshd_ may still be null, which
    // reset() allows. env_ goes last because the web server's log and pid file lie in its home.
    void TearDown() override {
        http_.end();
        sshd_.reset();
        env_.reset();
    }
    // python3's http.server on a port of its choosing, serving folder.
    std::uint16_t start_http(const std::string& folder) {
        const std::string log = home_ + "/http.log";
        // Port 0 lets the system pick a free port, and -u makes python3 write the line that names
        // it at once instead of holding it in a buffer. The server runs in the background, so the
        // shell returns after noting its pid.
        const std::string cmd = "python3 -u -m http.server --bind 127.0.0.1 --directory " + velth_test::sh_quote(folder) +
                                " 0 >" + velth_test::sh_quote(log) + " 2>&1 </dev/null & echo $! >" +
                                velth_test::sh_quote(home_ + "/http.pid");
        // A 0 here says only that the shell did its part, not that the server listens yet; the
        // loop below waits for that, up to 20 s.
        if (std::system(("/bin/sh -c " + velth_test::sh_quote(cmd)).c_str()) != 0) return 0;
        http_ = velth_test::OwnProcess::from_pid_file(home_ + "/http.pid");
        for (int i = 0; i < 400; ++i) {
            const std::string text = velth_test::slurp(log);
            if (const auto at = text.find(" port "); at != std::string::npos && text.find(')', at) != std::string::npos)
                return std::uint16_t(std::atoi(text.c_str() + at + 6));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }
    // Runs the script in a new VM with dest already defined and returns the lines it printed. A
    // script error marks the test as failed but still returns, so callers assert the number of
    // lines before they index them.
    std::vector<std::string> run(const std::string& script) {
        velth_test::ScriptVm vm;
        net::register_http_builtins(*vm.vm);
        auto r = vm.run("let dest = \"" + destination_ + "\"\n" + script);
        EXPECT_TRUE(r.ok) << r.error;
        return r.lines;
    }
    std::unique_ptr<ssh_test::ScratchSshEnv> env_;
    std::string home_, destination_;
    std::unique_ptr<Sshd> sshd_;
    velth_test::OwnProcess http_;
};

// Collects bytes until the stream ends. A negative count is the end; 0 means nothing came within
// 20 s, and ends the loop only when the stream is no longer open.
std::string read_to_end(hal::Connection& c) {
    std::string out;
    std::uint8_t buf[4096];
    for (;;) {
        const int n = c.read_some(hal::MutableByteSpan(buf, sizeof buf), 20000);
        if (n < 0) break;
        if (n == 0) {
            if (!c.is_open()) break;
            continue;
        }
        out.append(reinterpret_cast<const char*>(buf), std::size_t(n));
    }
    return out;
}

TEST_F(SshForwardAndFiles, ForwardCarriesAnHttpExchange) {
    const std::string site = home_ + "/site";
    std::filesystem::create_directories(site);
    std::ofstream(site + "/hello.txt") << "through the tunnel\n";
    const std::uint16_t port = start_http(site);
    ASSERT_NE(port, 0) << velth_test::slurp(home_ + "/http.log");
    std::string error;
    auto c = net::ssh_forward(destination_, "127.0.0.1", port, error);
    ASSERT_TRUE(c) << error;
    // The stream is a channel inside the SSH connection, so it has no descriptor of its own to
    // offer.
    EXPECT_EQ(c->native_handle(), -1);
    // Only the start is compared, since the rest of the server's identification depends on the
    // sshd installed.
    EXPECT_TRUE(c->description().starts_with("127.0.0.1:" + std::to_string(port) + " via SSH-2.0-"))
        << c->description();
    EXPECT_TRUE(c->is_open());
    // With HTTP/1.0 the server closes the connection after its reply, and that close is what lets
    // read_to_end return.
    const std::string request = "GET /hello.txt HTTP/1.0\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(c->write_all(hal::ByteSpan(request.data(), request.size())));
    const std::string reply = read_to_end(*c);
    EXPECT_TRUE(reply.starts_with("HTTP/1.0 200")) << reply;
    // The blank line ends the headers, so this also shows that nothing stands before or after the
    // file's text in the body.
    EXPECT_TRUE(reply.ends_with("\r\n\r\nthrough the tunnel\n")) << reply;
    // The server closed its end: nothing more, and the stream says so.
    std::uint8_t b;
    EXPECT_EQ(c->read_some(hal::MutableByteSpan(&b, 1), 1000), -1);
    EXPECT_FALSE(c->is_open());
    EXPECT_FALSE(c->read_exact(hal::MutableByteSpan(&b, 1), 1000));
}

TEST_F(SshForwardAndFiles, ForwardExactReadsAndCloseSendsEnd) {
    const std::string site = home_ + "/site";
    std::filesystem::create_directories(site);
    const std::uint16_t port = start_http(site);
    ASSERT_NE(port, 0);
    std::string error;
    auto c = net::ssh_forward(destination_, "127.0.0.1", port, error);
    ASSERT_TRUE(c) << error;
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_TRUE(c->write_all(hal::ByteSpan(request.data(), request.size())));
    std::uint8_t head[12];
    ASSERT_TRUE(c->read_exact(hal::MutableByteSpan(head, sizeof head), 20000));
    // The 12 bytes of head are just the length of this text; the rest of the reply stays unread
    // when the stream is closed below.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(head), sizeof head), "HTTP/1.0 200");
    // A read of no bytes succeeds without waiting for data, even with a time-out of 1 ms.
    EXPECT_TRUE(c->read_exact(hal::MutableByteSpan(head, 0), 1));
    c->close();
    EXPECT_FALSE(c->is_open());
    EXPECT_FALSE(c->write_all(hal::ByteSpan(request.data(), request.size())));
}

TEST_F(SshForwardAndFiles, ForwardDroppedWhileThePeerStillSends) {
    const std::string site = home_ + "/site";
    std::filesystem::create_directories(site);
    // 8 MiB against the 12 bytes read below, so most of the reply is still to come when the stream
    // is dropped.
    std::ofstream(site + "/big") << std::string(8 << 20, 'x');
    const std::uint16_t port = start_http(site);
    ASSERT_NE(port, 0);
    // The second round shows that a forward can be opened again after a drop with data under way.
    for (int round = 0; round < 2; ++round) {
        std::string error;
        auto c = net::ssh_forward(destination_, "127.0.0.1", port, error);
        ASSERT_TRUE(c) << error;
        const std::string request = "GET /big HTTP/1.0\r\n\r\n";
        ASSERT_TRUE(c->write_all(hal::ByteSpan(request.data(), request.size())));
        std::uint8_t head[12];
        ASSERT_TRUE(c->read_exact(hal::MutableByteSpan(head, sizeof head), 20000));
        // Destroys the stream without close() and with the reply unread.
        c.reset();
    }
    // The server still answers whole requests after both drops.
    std::string error;
    auto c = net::ssh_forward(destination_, "127.0.0.1", port, error);
    ASSERT_TRUE(c) << error;
    const std::string request = "GET /big HTTP/1.0\r\n\r\n";
    ASSERT_TRUE(c->write_all(hal::ByteSpan(request.data(), request.size())));
    EXPECT_TRUE(read_to_end(*c).ends_with("\r\n\r\n" + std::string(8 << 20, 'x')));
}

TEST_F(SshForwardAndFiles, ForwardFailures) {
    std::uint16_t closed_port = 0;
    {
        // Port 0 gets a free port from the system; the listener goes at the end of this block, so
        // the port is then closed and a connection to it is refused.
        auto listener = hal::tcp_listen(0, true);
        ASSERT_TRUE(listener.ok);
        closed_port = (*listener)->port();
    }
    std::string error;
    EXPECT_FALSE(net::ssh_forward(destination_, "127.0.0.1", closed_port, error));
    // The 2 is the reason code sent with the refusal, "connect failed" in the SSH connection
    // protocol, and the words after it are the server's.
    EXPECT_EQ(error, destination_ + ": forwarding to 127.0.0.1:" + std::to_string(closed_port) +
                         ": the server refused a direct-tcpip channel (2): Connection refused");
    // The destination's own port is refused here, so the message names no forwarding target.
    EXPECT_FALSE(net::ssh_forward("h:0", "127.0.0.1", 80, error));
    EXPECT_EQ(error, "h:0: bad port");
}

TEST_F(SshForwardAndFiles, RemoteFilesEqualWhatTheShellSees) {
    const std::string dir = home_ + "/tree";
    std::filesystem::create_directories(dir + "/sub folder");
    std::ofstream(dir + "/b") << "bee";
    std::ofstream(dir + "/a") << "";
    std::ofstream(dir + "/C") << std::string(70000, 'c');
    // The name needs quoting in a shell, and the content has a line end, a control byte and a byte
    // that is not UTF-8: 18 bytes in all, which must come back uncounted as anything else.
    std::ofstream(dir + "/it's") << "quote\nand \x01\xff bytes";
    std::filesystem::create_directory_symlink(dir + "/sub folder", dir + "/link");
    // Mode 0750 differs from what new files usually get, so a made-up default would not pass the
    // comparison with stat.
    chmod((dir + "/b").c_str(), 0750);
    const std::string url = "ssh://" + destination_ + dir;
    auto lines = run(R"(
let base = ")" + url + R"("
print(read_file(base + "/it's") == read_file(")" + dir + R"(/it's"))
print(len(read_file(base + "/C")), read_file(base + "/b"), len(read_bytes(base + "/it's")))
for e in list_dir(base) { print(e.name, e.dir) }
for n in ["b", "C", "sub folder", "it's"] {
  let s = file_stat(base + "/" + n)
  print(s.size, s.modified / 1000, s.mode, s.dir)
}
print(file_exists(base + "/it's"), file_exists(base + "/none"), file_stat(base + "/none") == nil)
print(try_call(fn() { read_file(base + "/none") }).error)
print(try_call(fn() { list_dir(base + "/none") }).error)
print(try_call(fn() { read_file("ssh://" + dest) }).error)
print(try_call(fn() { write_file(base + "/x", "y") }).error)
)");
    // One line for the comparison, one for the lengths, six for the listing, four for file_stat,
    // one for file_exists and four for the errors.
    ASSERT_EQ(lines.size(), 17u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "true");
    EXPECT_EQ(lines[1], "70000 bee " + std::to_string(std::filesystem::file_size(dir + "/it's")));
    // Sorted by byte value, so "C" comes before "a"; the link counts as a folder because its
    // target is one.
    const std::vector<std::string> listed = {"C false", "a false", "b false", "it's false", "link true",
                                             "sub folder true"};
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 8), listed);
    const char* names[] = {"b", "C", "sub folder", "it's"};
    for (int i = 0; i < 4; ++i) {
        // Size, change time in seconds and octal mode. The script divides modified by 1000 to get
        // the same seconds, and sshd runs on this machine, so both sides look at the same file.
        auto shell = velth_test::run_oracle("stat -c '%s %Y %a' " + velth_test::sh_quote(dir + "/" + names[i]));
        ASSERT_TRUE(shell);
        std::string s = *shell;
        while (!s.empty() && s.back() == '\n') s.pop_back();
        // The script prints the mode in decimal; stat gives it in octal.
        const std::string got = lines[std::size_t(8 + i)];
        std::istringstream in(got);
        long long size, seconds, mode;
        std::string dir_flag;
        in >> size >> seconds >> mode >> dir_flag;
        char octal[16];
        // For "b" the script prints 488, which becomes "750" here.
        std::snprintf(octal, sizeof octal, "%llo", mode);
        EXPECT_EQ(std::to_string(size) + " " + std::to_string(seconds) + " " + octal, s) << names[i];
        EXPECT_EQ(dir_flag, i == 2 ? "true" : "false");
    }
    EXPECT_EQ(lines[12], "true false true");
    EXPECT_EQ(lines[13], "read_file(\"" + url + "/none\"): cat: " + dir + "/none: No such file or directory");
    // Only the start is fixed, as find's own wording and quoting of the path may differ between
    // systems.
    EXPECT_TRUE(lines[14].starts_with("list_dir(\"" + url + "/none\"): find: ")) << lines[14];
    EXPECT_EQ(lines[15], "read_file(\"ssh://" + destination_ + "\"): an ssh path is ssh://<machine>/<path>");
    EXPECT_EQ(lines[16], "write_file(\"" + url + "/x\"): files on another machine are read here, not written");
}

// A copy larger than the pieces it is written in arrives byte for byte; a
// private target stays private; a missing source leaves the target as it
// was, and the same login serves the next copy.
TEST_F(SshForwardAndFiles, CopyFileStreamsWholeFiles) {
    const std::string dir = home_ + "/copies";
    std::filesystem::create_directories(dir);
    std::string big;
    big.reserve(9u << 20);
    std::uint32_t x = 12345;
    // The size, 9437261 bytes, is odd, so it is no multiple of any even piece size and the last
    // piece is a short one.
    while (big.size() < (9u << 20) + 77) {
        // A fixed seed gives the same bytes on each run, and the unsigned product wraps at 32 bits
        // by definition. The top byte is used because the low bits of such a generator repeat
        // after a short cycle.
        x = x * 1103515245u + 12345u;
        big += char(x >> 24);
    }
    std::ofstream(dir + "/big", std::ios::binary) << big;
    std::ofstream(dir + "/empty") << "";
    std::ofstream(dir + "/kept") << "old contents";
    // Set before the copy, so the check at the end shows whether replacing the contents kept the
    // mode.
    chmod((dir + "/kept").c_str(), 0600);
    const std::string url = "ssh://" + destination_ + dir;
    auto lines = run(R"(
let base = ")" + url + R"("
let here = ")" + dir + R"("
print(copy_file(base + "/big", here + "/kept"))
print(copy_file(base + "/empty", here + "/empty copy"), len(read_file(here + "/empty copy")))
print(try_call(fn() { copy_file(base + "/none", here + "/kept") }).error)
print(try_call(fn() { copy_file(base + "/empty", here + "/no folder/x") }).error != nil)
print(copy_file(base + "/big", here + "/again"))
)");
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "true");
    EXPECT_EQ(lines[1], "true 0");
    EXPECT_EQ(lines[2], "copy_file(\"" + url + "/none\"): cat: " + dir + "/none: No such file or directory");
    EXPECT_EQ(lines[3], "true");
    // Only the presence of an error is checked for a target in a folder that does not exist, not
    // its words.
    EXPECT_EQ(lines[4], "true");
    // The failed copy from "none" came after the good one, so the full contents here also show
    // that it did not empty or cut the target.
    EXPECT_EQ(velth_test::slurp(dir + "/kept"), big);
    EXPECT_EQ(velth_test::slurp(dir + "/again"), big);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No staging file is left beside the targets.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The list is complete, so a leftover under any name fails the test, as would a "no folder"
    // made by the failed copy.
    EXPECT_EQ(names, (std::vector<std::string>{"again", "big", "empty", "empty copy", "kept"}));
}

// Names that a line-based listing would cut or join: every one comes back
// byte for byte, with its size and kind, as the folder holds it.
TEST_F(SshForwardAndFiles, ListingKeepsEveryName) {
    const std::string dir = home_ + "/odd";
    std::filesystem::create_directories(dir);
    // Tabs, line ends, a leading dash, format text and a lone "d" could each pass for a separator,
    // an option or a field. A file name can hold any byte but NUL and the slash, so only those can
    // mark where it ends.
    const std::vector<std::string> names = {
        "tab\there", "new\nline", "\nstarts with a line end", "ends with a line end\n", "cr\r", "\tlead tab",
        "trail tab\t", "two\t\ttabs\t1\tf", "\xff\xfe not utf-8", "back\\slash", "it's", " space ", "-dash",
        "%f\\0%s", "d",
    };
    // File number i holds i bytes, from 0 for the first to 14 for "d", so a size joined to the
    // wrong name shows up.
    for (std::size_t i = 0; i < names.size(); ++i) std::ofstream(dir + "/" + names[i]) << std::string(i, 'x');
    std::filesystem::create_directory(dir + "/folder\twith\ntab");
    std::vector<std::string> want;
    for (const auto& e : std::filesystem::directory_iterator(dir)) want.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the expected names are sorted here. The received
    // ones are not, which means ssh_list_dir itself must return them in byte order.
    std::sort(want.begin(), want.end());

    std::vector<userland::velth::DirListEntry> entries;
    std::string error;
    // Called directly and not through a script, since names with line ends could not be told apart
    // in printed lines.
    ASSERT_TRUE(net::ssh_list_dir("ssh://" + destination_ + dir, entries, error)) << error;
    std::vector<std::string> got;
    for (const auto& e : entries) {
        got.push_back(e.name);
        const std::string local = dir + "/" + e.name;
        std::error_code ec;  // a name read wrong names no file
        EXPECT_EQ(e.dir, std::filesystem::is_directory(local, ec)) << ::testing::PrintToString(e.name);
        if (!e.dir) {
            // With an error code file_size does not throw but returns the largest value, so a
            // misread name fails this check and the loop goes on.
            EXPECT_EQ(e.size, std::filesystem::file_size(local, ec)) << ::testing::PrintToString(e.name);
        }
    }
    EXPECT_EQ(got, want);
}

}  // namespace
