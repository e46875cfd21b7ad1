// Public-key login against a real sshd: each key type logs in, refusals say
// what became of every key, and a banner lands in the error output.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "hal/platform_host.h"
#include "net/ssh/authenticate.h"
#include "net/ssh/key_file.h"
#include "net/ssh/public_key_line.h"
#include "net/ssh/ssh_session.h"
#include "net/ssh/ssh_signer.h"
#include "sshd_peer.h"

using namespace ovex;
using namespace ovex::net;
using ssh_test::Sshd;
using velth_test::sh_quote;

namespace {

std::string me() { return ssh_test::local_user(); }

// A signer over a key record, as a test stands in for the identity files.
class RecordSigner : public SshSigner {
public:
    RecordSigner(SshPrivateKey key, std::string name, bool fail = false)
        : key_(std::move(key)), name_(std::move(name)), fail_(fail) {}
    Bytes public_key_blob() const override { return key_.public_key_blob(); }
    std::string key_type() const override { return key_.type; }
    std::string describe() const override { return name_; }
    Result<Bytes> sign(std::span<const std::uint8_t> data, const std::string& algorithm) override {
        if (fail_) return Error(error_kind::denied, "no passphrase given");
        last_algorithm = algorithm;
        return ssh_sign(key_, data, algorithm);
    }
    std::string last_algorithm;

private:
    SshPrivateKey key_;
    std::string name_;
    bool fail_;
};

struct ClientKeys {
    std::string dir = velth_test::temp_path("velth-ssh-client");
    ClientKeys() {
        std::filesystem::create_directories(dir);
        for (const char* spec : {"ed25519:-t ed25519", "ecdsa:-t ecdsa -b 384", "rsa:-t rsa -b 2048", "other:-t ed25519"}) {
            const std::string s = spec;
            const std::string cmd = "ssh-keygen -q -N '' " + s.substr(s.find(':') + 1) + " -f " +
                                    sh_quote(dir + "/" + s.substr(0, s.find(':'))) + " >/dev/null 2>&1";
            ok = ok && std::system(cmd.c_str()) == 0;
        }
    }
    ~ClientKeys() { std::filesystem::remove_all(dir); }
    SshPrivateKey load(const std::string& name) const {
        const std::string text = velth_test::slurp(dir + "/" + name);
        auto key = parse_private_key(Bytes(text.begin(), text.end()), "");
        return key.ok ? std::move(*key) : SshPrivateKey{};
    }
    // Authorizes every key but "other".
    void authorize(const Sshd& sshd) const {
        std::ofstream out(sshd.authorized_keys());
        for (const char* name : {"ed25519", "ecdsa", "rsa"}) out << velth_test::slurp(dir + "/" + name + ".pub");
    }
    bool ok = true;
};

SshConnectOptions options_with(std::vector<std::unique_ptr<SshSigner>> signers) {
    SshConnectOptions options;
    options.signers = std::move(signers);
    options.verify_host_key = [](const SshHostKey&) { return Error(); };
    options.connect_timeout_ms = 10000;
    return options;
}

}  // namespace

TEST(SshLogin, EachKeyTypeWithOneKey) {
    ClientKeys keys;
    ASSERT_TRUE(keys.ok) << "needs ssh-keygen";
    Sshd sshd("");
    ASSERT_TRUE(sshd.ready()) << sshd.log();
    keys.authorize(sshd);
    const std::string known_hosts = velth_test::temp_path("velth-ssh-kh");
    for (const char* name : {"ed25519", "ecdsa", "rsa"}) {
        SCOPED_TRACE(name);
        SshSession session(hal::platform_host(), known_hosts);
        const SshPrivateKey key = keys.load(name);
        ASSERT_TRUE(key.usable);
        auto e = session.connect_with_key({me(), "127.0.0.1", sshd.port()}, key, 10000);
        ASSERT_EQ(e.kind, 0) << e.message << "\n" << sshd.log();
        EXPECT_TRUE(sshd.wait_log("Accepted publickey for " + me() + " from 127.0.0.1 port")) << sshd.log();
        EXPECT_TRUE(sshd.wait_log(ssh_fingerprint(key.public_key_blob())));
    }
    // The first connection learned the host key; the later ones matched it.
    const std::string learned = velth_test::slurp(known_hosts);
    EXPECT_EQ(std::count(learned.begin(), learned.end(), '\n'), 1) << learned;
    EXPECT_TRUE(learned.starts_with("[127.0.0.1]:" + std::to_string(sshd.port()) + " ssh-ed25519 "));
    std::remove(known_hosts.c_str());
    // RSA signs with SHA-2: sshd names the algorithm it checked.
    EXPECT_TRUE(sshd.wait_log("rsa-sha2-256")) << sshd.log();

    const SshPrivateKey other = keys.load("other");
    auto e = SshSession(hal::platform_host(), known_hosts).connect_with_key({me(), "127.0.0.1", sshd.port()}, other, 10000);
    std::remove(known_hosts.c_str());
    EXPECT_EQ(e.kind, error_kind::denied);
    EXPECT_EQ(e.message, "the server refused this identity for " + me() + "@127.0.0.1 (" +
                             ssh_fingerprint(other.public_key_blob()) + "); it will accept: publickey");
}

TEST(SshLogin, SignersAreWalkedWithNotes) {
    ClientKeys keys;
    ASSERT_TRUE(keys.ok) << "needs ssh-keygen";
    const std::string banner = velth_test::temp_path("velth-ssh-banner");
    std::ofstream(banner) << "Authorised use only\n";
    Sshd sshd("Banner " + banner);
    ASSERT_TRUE(sshd.ready()) << sshd.log();
    keys.authorize(sshd);
    const SshAddress dest{me(), "127.0.0.1", sshd.port()};
    {
        std::vector<std::unique_ptr<SshSigner>> signers;
        signers.push_back(std::make_unique<RecordSigner>(keys.load("other"), "other-key"));
        signers.push_back(std::make_unique<RecordSigner>(keys.load("ed25519"), "locked-key", true));
        auto rsa = std::make_unique<RecordSigner>(keys.load("rsa"), "rsa-key");
        RecordSigner* rsa_signer = rsa.get();
        signers.push_back(std::move(rsa));
        auto options = options_with(std::move(signers));
        SshSession session(hal::platform_host(), "");
        auto e = session.connect(dest, options);
        ASSERT_EQ(e.kind, 0) << e.message;
        EXPECT_EQ(session.authenticated_identity, "rsa-key");
        EXPECT_EQ(rsa_signer->last_algorithm, "rsa-sha2-256");
        const std::string err(session.channel.error_output.begin(), session.channel.error_output.end());
        EXPECT_EQ(err, "Authorised use only\n");
    }
    {
        std::vector<std::unique_ptr<SshSigner>> signers;
        signers.push_back(std::make_unique<RecordSigner>(keys.load("other"), "other-key"));
        signers.push_back(std::make_unique<RecordSigner>(keys.load("ed25519"), "locked-key", true));
        auto options = options_with(std::move(signers));
        SshSession session(hal::platform_host(), "");
        auto e = session.connect(dest, options);
        EXPECT_EQ(e.kind, error_kind::denied);
        EXPECT_EQ(e.message, me() + "@127.0.0.1: Permission denied (publickey). Keys tried:\n  other-key (" +
                                 ssh_fingerprint(keys.load("other").public_key_blob()) + "): refused\n  locked-key (" +
                                 ssh_fingerprint(keys.load("ed25519").public_key_blob()) +
                                 "): accepted, but could not sign: no passphrase given");
        EXPECT_FALSE(session.transport) << "a failed set-up disconnects";
    }
    {
        auto options = options_with({});
        SshSession session(hal::platform_host(), "");
        EXPECT_EQ(session.connect(dest, options).message,
                  me() + "@127.0.0.1: Permission denied (publickey). No key was offered: none was found in the agent "
                         "or the key files.");
    }
    std::remove(banner.c_str());
}

TEST(SshLogin, RefusedBeforeAnyConnection) {
    SshSession session(hal::platform_host(), "");
    SshConnectOptions options;
    auto e = session.connect({"u", "127.0.0.1", 1}, options);
    EXPECT_EQ(e.kind, error_kind::invalid);
    EXPECT_EQ(e.message, "a session needs something to decide its host key (SshConnectOptions::verify_host_key)");
    options.verify_host_key = [](const SshHostKey&) { return Error(); };
    EXPECT_EQ(session.connect({"", "example.invalid", 22}, options).message, "no user to log in as on example.invalid");
    // A port where nothing listens: the connect's own kind and message, after the port.
    std::uint16_t port;
    {
        auto listener = hal::tcp_listen(0, true);
        ASSERT_TRUE(listener.ok);
        port = (*listener)->port();
    }
    auto refused = session.connect({"u", "127.0.0.1", port}, options);
    EXPECT_TRUE(refused.message.starts_with("ssh: connect to host 127.0.0.1 port " + std::to_string(port) + ": "))
        << refused.message;
    EXPECT_NE(refused.kind, 0);
}
