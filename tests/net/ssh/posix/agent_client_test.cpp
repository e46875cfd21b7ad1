// The agent client against a real ssh-agent: the identities it lists are the
// ones ssh-add reports, its signatures verify with python3's cryptography
// package, and an agent that is gone gives errors, never a hang.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "crypto/base64.h"
#include "hal/env.h"
#include "net/ssh/agent_client.h"
#include "net/ssh/public_key_line.h"
#include "support/oracle.h"
#include "support/run_process.h"

using namespace ovex;
using namespace ovex::net;

namespace {

// A private ssh-agent on its own socket, ended by its pid.
class AgentPeer {
public:
    AgentPeer() : dir_(velth_test::temp_path("velth-agent")) {
        std::filesystem::create_directories(dir_);
        socket_ = dir_ + "/agent.sock";
        auto out = velth_test::run_oracle("ssh-agent -s -a " + velth_test::sh_quote(socket_));
        if (!out) return;
        const auto at = out->find("SSH_AGENT_PID=");
        if (at != std::string::npos) pid_ = std::atoi(out->c_str() + at + 14);
    }
    ~AgentPeer() {
        stop();
        std::filesystem::remove_all(dir_);
    }
    void stop() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        // Stopped once the socket is gone (ssh-agent removes it as it ends).
        for (int i = 0; pid_ > 0 && i < 400 && std::filesystem::exists(socket_); ++i) velth_test_pause();
        pid_ = 0;
    }
    bool running() const { return pid_ > 0; }
    const std::string& socket() const { return socket_; }
    const std::string& dir() const { return dir_; }
    // Makes a key of the type and hands it to the agent with a comment.
    bool add_key(const std::string& name, const std::string& keygen_args) {
        const std::string key = dir_ + "/" + name;
        const std::string cmd = "ssh-keygen -q -N '' -C " + name + " " + keygen_args + " -f " +
                                velth_test::sh_quote(key) + " && SSH_AUTH_SOCK=" + velth_test::sh_quote(socket_) +
                                " ssh-add -q " + velth_test::sh_quote(key);
        return velth_test::run_oracle(cmd).has_value();
    }
    std::optional<std::string> list() const {
        return velth_test::run_oracle("SSH_AUTH_SOCK=" + velth_test::sh_quote(socket_) + " ssh-add -L");
    }

private:
    static void velth_test_pause() { ::usleep(25000); }
    std::string dir_, socket_;
    int pid_ = 0;
};

// python3 verifies an SSH signature blob over data with the public key line.
const char* kVerify = R"PY(import sys, struct
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, utils
key = serialization.load_ssh_public_key(open(sys.argv[1], 'rb').read())
blob = open(sys.argv[2], 'rb').read()
data = open(sys.argv[3], 'rb').read()
def strings(b):
    out = []
    while b:
        n = struct.unpack('>I', b[:4])[0]
        out.append(b[4:4 + n])
        b = b[4 + n:]
    return out
alg, sig = strings(blob)
alg = alg.decode()
if alg == 'ssh-ed25519':
    key.verify(sig, data)
elif alg.startswith('ecdsa-sha2-'):
    r, s = (int.from_bytes(x, 'big') for x in strings(sig))
    digest = {'nistp256': hashes.SHA256(), 'nistp384': hashes.SHA384(), 'nistp521': hashes.SHA512()}[alg[11:]]
    key.verify(utils.encode_dss_signature(r, s), data, ec.ECDSA(digest))
else:
    digest = {'rsa-sha2-256': hashes.SHA256(), 'rsa-sha2-512': hashes.SHA512()}[alg]
    key.verify(sig, data, padding.PKCS1v15(), digest)
print(alg)
)PY";

std::string signature_algorithm(const Bytes& signature) {
    SshReader reader(signature);
    return read_string_text(reader);
}

}  // namespace

TEST(AgentClient, ListsAndSignsWithTheAgentsKeys) {
    AgentPeer peer;
    ASSERT_TRUE(peer.running()) << velth_test::peer_missing_text("openssh-client") << "ssh-agent";
    ASSERT_TRUE(peer.add_key("ed", "-t ed25519"));
    ASSERT_TRUE(peer.add_key("ec", "-t ecdsa -b 384"));
    ASSERT_TRUE(peer.add_key("rs", "-t rsa -b 2048"));
    auto listed = peer.list();
    ASSERT_TRUE(listed.has_value());

    auto agent = connect_ssh_agent(peer.socket(), 5000);
    ASSERT_TRUE(agent.ok) << agent.error.message;
    std::shared_ptr<SshAgent> shared(std::move(*agent));
    auto ids = shared->identities();
    ASSERT_TRUE(ids.ok) << ids.error.message;

    std::istringstream lines(*listed);
    std::vector<PublicKeyLine> expected;
    for (std::string line; std::getline(lines, line);) {
        auto parsed = parse_public_key_line(line);
        ASSERT_TRUE(parsed.ok) << line;
        expected.push_back(*parsed);
    }
    ASSERT_EQ(ids->size(), expected.size());
    const std::vector<std::string> comments = {"ed", "ec", "rs"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*ids)[i].blob, expected[i].blob) << i;
        EXPECT_EQ((*ids)[i].key_type, expected[i].key_type) << i;
        EXPECT_EQ((*ids)[i].comment, comments[i]) << i;
    }

    const std::string script = peer.dir() + "/verify.py";
    std::ofstream(script) << kVerify;
    const std::string data_path = peer.dir() + "/data";
    const std::string data = "session id and userauth request bytes";
    std::ofstream(data_path, std::ios::binary) << data;
    const Bytes data_bytes(data.begin(), data.end());
    struct Case {
        std::size_t identity;
        std::string algorithm;  // as the transport asks
        std::string signed_as;  // as the agent answers
    };
    const Case cases[] = {{0, "ssh-ed25519", "ssh-ed25519"},
                          {1, "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384"},
                          {2, "rsa-sha2-256", "rsa-sha2-256"},
                          {2, "rsa-sha2-512", "rsa-sha2-512"},
                          // An RSA key asked with no algorithm gets SHA-512.
                          {2, "", "rsa-sha2-512"}};
    for (const Case& c : cases) {
        const SshAgent::Identity& id = (*ids)[c.identity];
        auto signer = ssh_agent_signer(shared, id);
        ASSERT_TRUE(signer);
        EXPECT_EQ(signer->public_key_blob(), id.blob);
        EXPECT_EQ(signer->describe(), "agent: " + id.comment);
        auto signature = signer->sign(data_bytes, c.algorithm);
        ASSERT_TRUE(signature.ok) << signature.error.message;
        EXPECT_EQ(signature_algorithm(*signature), c.signed_as);
        const std::string pub = peer.dir() + "/pub", sig = peer.dir() + "/sig";
        std::ofstream(pub) << id.key_type << " " << crypto::base64_encode(id.blob) << "\n";
        std::ofstream(sig, std::ios::binary).write(reinterpret_cast<const char*>(signature->data()),
                                                   static_cast<std::streamsize>(signature->size()));
        auto verified = velth_test::run_oracle("/usr/bin/python3 " + script + " " + pub + " " + sig + " " + data_path);
        ASSERT_TRUE(verified.has_value()) << "python3 cryptography refused the " << c.signed_as << " signature";
        EXPECT_EQ(*verified, c.signed_as + "\n");
    }

    // A key the agent does not hold: not-found, so the next key can be tried;
    // the connection stays usable.
    Bytes stranger = (*ids)[0].blob;
    stranger.back() ^= 1;
    auto refused = shared->sign(stranger, data_bytes, "ssh-ed25519");
    EXPECT_EQ(refused.error.kind, error_kind::not_found);
    EXPECT_EQ(refused.error.message, peer.socket() + ": the agent holds no key with this blob");
    EXPECT_TRUE(shared->identities().ok);

    // An agent that is gone: the open connection errors, a new one is not-found.
    peer.stop();
    auto after = shared->identities();
    EXPECT_EQ(after.error.kind, error_kind::io_error);
    EXPECT_EQ(after.error.message.rfind(peer.socket() + ": ", 0), 0u) << after.error.message;
    auto again = connect_ssh_agent(peer.socket(), 5000);
    EXPECT_EQ(again.error.kind, error_kind::not_found) << again.error.message;
}

TEST(AgentClient, EmptyPathIsTheAgentOfTheEnvironment) {
    AgentPeer peer;
    ASSERT_TRUE(peer.running()) << velth_test::peer_missing_text("openssh-client") << "ssh-agent";
    const char* before = std::getenv("SSH_AUTH_SOCK");
    const std::string saved = before ? before : "";
    ASSERT_TRUE(hal::set_env("SSH_AUTH_SOCK", peer.socket()));
    auto agent = connect_ssh_agent("", 5000);
    ASSERT_TRUE(agent.ok) << agent.error.message;
    auto ids = (*agent)->identities();
    ASSERT_TRUE(ids.ok) << ids.error.message;
    EXPECT_TRUE(ids->empty());
    ASSERT_TRUE(hal::unset_env("SSH_AUTH_SOCK"));
    auto none = connect_ssh_agent("", 5000);
    EXPECT_EQ(none.error.kind, error_kind::not_found) << none.error.message;
    if (before) hal::set_env("SSH_AUTH_SOCK", saved);
}

TEST(AgentClient, SignerWithoutAnAgent) {
    EXPECT_EQ(ssh_agent_signer(nullptr, {}), nullptr);
}
