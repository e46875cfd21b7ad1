// Remote commands over one logged-in session against a real sshd: output,
// error output and exit status, standard input, many commands on one login,
// large outputs under the receive window, and a rekeying the server starts.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "hal/platform_host.h"
#include "net/ssh/key_file.h"
#include "net/ssh/ssh_session.h"
#include "sshd_peer.h"

using namespace ovex;
using namespace ovex::net;
using ssh_test::Sshd;

namespace {

// What one command left behind. A status of -2 means run() returned before it read one, which
// differs from the session's own -1 for a command that ended without an exit status.
struct Ran {
    Error error;
    std::string out, err;
    int status = -2;
};

// Takes one command through its whole channel: exec, input, end of input, output to its end,
// close. Any step that fails returns at once with its error and leaves the channel as it is, so
// callers check error before the other fields.
Ran run(SshSession& s, const std::string& command, const std::string& input = {}) {
    Ran r;
    if ((r.error = s.exec(command, {{"LC_TEST", "x"}})).kind) return r;
    if (!input.empty()) {
        if ((r.error = s.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(input.data()),
                                                             input.size())))
                .kind)
            return r;
    }
    // Sent even with no input: a command such as cat reads until this end and would not finish
    // without it.
    if ((r.error = s.send_eof()).kind) return r;
    for (;;) {
        auto chunk = s.read_output(10000);
        if (!chunk.ok) {
            r.error = chunk.error;
            return r;
        }
        r.out.append(chunk->begin(), chunk->end());
        // An empty chunk alone does not end the loop; the remote side must also have sent its end
        // or closed, or later output would be lost.
        if (chunk->empty() && (s.channel.remote_eof || s.channel.remote_closed)) break;
    }
    if ((r.error = s.wait_closed(10000)).kind) return r;
    // Copied before close_channel, which resets the channel's exit status to -1.
    r.err.assign(s.channel.error_output.begin(), s.channel.error_output.end());
    r.status = s.channel.exit_status;
    r.error = s.close_channel(10000);
    return r;
}

// A fresh ed25519 key in its own folder. When ssh-keygen or the parsing fails, key stays as
// default-made, so each test checks key.usable first.
struct Login {
    std::string dir = velth_test::temp_path("velth-ssh-exec");
    SshPrivateKey key;
    Login() {
        std::filesystem::create_directories(dir);
        if (std::system(("ssh-keygen -q -N '' -t ed25519 -f " + dir + "/id >/dev/null 2>&1").c_str()) != 0) return;
        const std::string text = velth_test::slurp(dir + "/id");
        auto k = parse_private_key(Bytes(text.begin(), text.end()), "");
        if (k.ok) key = std::move(*k);
    }
    ~Login() { std::filesystem::remove_all(dir); }
    void authorize(const Sshd& sshd) const {
        // The temporary stream closes at the end of this statement, so the key is in the file
        // before a login needs it.
        std::ofstream(sshd.authorized_keys()) << velth_test::slurp(dir + "/id.pub");
    }
    static std::string user() { return ssh_test::local_user(); }
};

}  // namespace

TEST(SshExec, CommandsShareOneLogin) {
    Login login;
    ASSERT_TRUE(login.key.usable) << "needs ssh-keygen";
    // Without AcceptEnv sshd would drop the LC_TEST that run() sends, and the command's second
    // output line would be empty.
    Sshd sshd("AcceptEnv LC_*", {"ed25519"}, "VERBOSE");
    ASSERT_TRUE(sshd.ready()) << sshd.log();
    login.authorize(sshd);
    const std::string known_hosts = login.dir + "/known_hosts";
    SshSession session(hal::platform_host(), known_hosts);
    auto e = session.connect_with_key({Login::user(), "127.0.0.1", sshd.port()}, login.key, 10000);
    ASSERT_EQ(e.kind, 0) << e.message;

    auto first = run(session, "echo out; echo err >&2; echo $LC_TEST; exit 3");
    ASSERT_EQ(first.error.kind, 0) << first.error.message;
    EXPECT_EQ(first.out, "out\nx\n");
    EXPECT_EQ(first.err, "err\n");
    EXPECT_EQ(first.status, 3);
    EXPECT_EQ(session.channel.exit_status, -1) << "closing the channel resets it";

    std::string input(100000, 'a');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = char('a' + i % 26);
    auto echoed = run(session, "cat", input);
    ASSERT_EQ(echoed.error.kind, 0) << echoed.error.message;
    EXPECT_EQ(echoed.out, input);
    EXPECT_EQ(echoed.status, 0);

    // The remote shell kills itself, so the channel closes with a signal and no status; run()
    // still counts that as success.
    auto killed = run(session, "kill -9 $$");
    ASSERT_EQ(killed.error.kind, 0) << killed.error.message;
    EXPECT_EQ(killed.status, -1) << "a signal leaves no exit status";

    auto err_only = run(session, "head -c 4194304 /dev/zero >&2");
    ASSERT_EQ(err_only.error.kind, 0) << err_only.error.message;
    EXPECT_EQ(err_only.err.size(), 4194304u);
    EXPECT_TRUE(err_only.out.empty());

    // Leaves a channel open on purpose, so that the exec after it has to be refused rather than
    // open a second one.
    EXPECT_EQ(session.open_channel("session", {}, 10000).kind, 0);
    EXPECT_EQ(session.exec("true", {}).message, "this session's channel is already open");
    session.disconnect();
    EXPECT_TRUE(sshd.wait_log(":11: done"));
    EXPECT_EQ(ssh_test::count_in(sshd.log(), "Accepted publickey"), 1u) << "one login for every command";
}

TEST(SshExec, LargeOutputThroughServerRekeying) {
    Login login;
    ASSERT_TRUE(login.key.usable) << "needs ssh-keygen";
    // The output of 8 MiB is eight times this limit, so sshd has to change keys while the data is
    // under way.
    Sshd sshd("RekeyLimit 1M");
    ASSERT_TRUE(sshd.ready()) << sshd.log();
    login.authorize(sshd);
    SshSession session(hal::platform_host(), login.dir + "/known_hosts");
    ASSERT_EQ(session.connect_with_key({Login::user(), "127.0.0.1", sshd.port()}, login.key, 10000).kind, 0);
    const Bytes first_id = session.session_id;
    const std::string file = login.dir + "/data";
    // The digest goes to error output to keep it apart from the data; both cat and sha256sum read
    // the finished file, so they see the same bytes.
    auto big = run(session, "head -c 8388608 /dev/urandom >" + file + "; cat " + file + "; sha256sum " + file + " >&2");
    ASSERT_EQ(big.error.kind, 0) << big.error.message;
    ASSERT_EQ(big.out.size(), 8388608u);
    // The digest the remote side printed (after sshd's own debug lines) is
    // that of the bytes that came through.
    const auto last_line = big.err.rfind('\n', big.err.size() - 2);
    // The search for the line end starts at size - 2 to step over the final one; the 64 characters
    // after it are the SHA-256 digest in hex, without the file name.
    const std::string printed = big.err.substr(last_line == std::string::npos ? 0 : last_line + 1, 64);
    auto local = velth_test::run_oracle("sha256sum", big.out);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->substr(0, 64), printed);
    // The session id comes from the first key exchange and must stay the same through later ones.
    EXPECT_EQ(session.session_id, first_id);
    // One KEXINIT belongs to the login, so three mean at least two more exchanges after it.
    EXPECT_GE(ssh_test::count_in(sshd.log(), "SSH2_MSG_KEXINIT sent"), 3u) << "the server rekeyed during the output";
}
