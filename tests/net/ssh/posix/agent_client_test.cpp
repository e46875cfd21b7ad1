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
#include "support/own_process.h"
#include "support/run_process.h"
#include "agent_peer.h"

using namespace ovex;
using namespace ovex::net;

namespace {

using ssh_test::AgentPeer;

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

// An SSH signature blob opens with its algorithm name, so the first string is enough.
std::string signature_algorithm(const Bytes& signature) {
    SshReader reader(signature);
    return read_string_text(reader);
}

}  // namespace

TEST(AgentClient, ListsAndSignsWithTheAgentsKeys) {
    AgentPeer peer;
    ASSERT_TRUE(peer.running()) << velth_test::peer_missing_text("openssh-client") << "ssh-agent";
    // The order of these three calls matters: the expected comments and the identity indexes in
    // the cases below rely on the agent listing keys as they were added.
    ASSERT_TRUE(peer.add_key("ed", "-t ed25519"));
    ASSERT_TRUE(peer.add_key("ec", "-t ecdsa -b 384"));
    ASSERT_TRUE(peer.add_key("rs", "-t rsa -b 2048"));
    auto listed = peer.list();
    ASSERT_TRUE(listed.has_value());

    auto agent = connect_ssh_agent(peer.socket(), 5000);
    ASSERT_TRUE(agent.ok) << agent.error.message;
    // Signers take a shared_ptr, so the agent moves into shared ownership. The test and all the
    // signers then use this one connection.
    std::shared_ptr<SshAgent> shared(std::move(*agent));
    auto ids = shared->identities();
    ASSERT_TRUE(ids.ok) << ids.error.message;

    std::istringstream lines(*listed);
    std::vector<PublicKeyLine> expected;
    // Each line of the listing is a public key line; parsing it gives the type and blob that the
    // agent's own answer must equal, entry by entry.
    for (std::string line; std::getline(lines, line);) {
        auto parsed = parse_public_key_line(line);
        ASSERT_TRUE(parsed.ok) << line;
        expected.push_back(*parsed);
    }
    // Must stop the test on a mismatch, as the loop below indexes ids by the size of expected.
    ASSERT_EQ(ids->size(), expected.size());
    const std::vector<std::string> comments = {"ed", "ec", "rs"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*ids)[i].blob, expected[i].blob) << i;
        EXPECT_EQ((*ids)[i].key_type, expected[i].key_type) << i;
        EXPECT_EQ((*ids)[i].comment, comments[i]) << i;
    }

    const std::string script = peer.dir() + "/verify.py";
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before python3 reads it. The key and signature files below rely on the same.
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
        // The algorithm only matters for the RSA key, where one key can sign with either hash; the
        // blob's first string then shows which one the agent used.
        auto signature = signer->sign(data_bytes, c.algorithm);
        ASSERT_TRUE(signature.ok) << signature.error.message;
        EXPECT_EQ(signature_algorithm(*signature), c.signed_as);
        const std::string pub = peer.dir() + "/pub", sig = peer.dir() + "/sig";
        // Rebuilds a public key line from the identity, so the check uses the key as the client
        // reported it. Both files are overwritten in each round.
        std::ofstream(pub) << id.key_type << " " << crypto::base64_encode(id.blob) << "\n";
        std::ofstream(sig, std::ios::binary).write(reinterpret_cast<const char*>(signature->data()),
                                                   static_cast<std::streamsize>(signature->size()));
        auto verified = velth_test::run_oracle("/usr/bin/python3 " + script + " " + pub + " " + sig + " " + data_path);
        ASSERT_TRUE(verified.has_value()) << "python3 cryptography refused the " << c.signed_as << " signature";
        // The script prints the name only after verify has returned, and verify raises on a bad
        // signature. This output therefore proves both the signature and its algorithm.
        EXPECT_EQ(*verified, c.signed_as + "\n");
    }

    // A key the agent does not hold: not-found, so the next key can be tried;
    // the connection stays usable.
    Bytes stranger = (*ids)[0].blob;
    // Flips one bit in the last byte of the Ed25519 key. The framing stays good, so the agent gets
    // a well-formed blob that it does not hold.
    stranger.back() ^= 1;
    auto refused = shared->sign(stranger, data_bytes, "ssh-ed25519");
    EXPECT_EQ(refused.error.kind, error_kind::not_found);
    EXPECT_EQ(refused.error.message, peer.socket() + ": the agent holds no key with this blob");
    EXPECT_TRUE(shared->identities().ok);

    // An agent that is gone: the open connection errors, a new one is not-found.
    peer.stop();
    // The two ways of losing an agent differ: a connection that was open reports an I/O error,
    // while a new connect finds nobody at the socket and reports not-found.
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
    // Copied because changing the environment may invalidate the pointer from getenv. After that,
    // before only tells whether the variable was set.
    const std::string saved = before ? before : "";
    ASSERT_TRUE(hal::set_env("SSH_AUTH_SOCK", peer.socket()));
    auto agent = connect_ssh_agent("", 5000);
    ASSERT_TRUE(agent.ok) << agent.error.message;
    auto ids = (*agent)->identities();
    ASSERT_TRUE(ids.ok) << ids.error.message;
    // No key was added, and that is a successful empty list, not an error.
    EXPECT_TRUE(ids->empty());
    ASSERT_TRUE(hal::unset_env("SSH_AUTH_SOCK"));
    auto none = connect_ssh_agent("", 5000);
    EXPECT_EQ(none.error.kind, error_kind::not_found) << none.error.message;
    // Restored only if it was set; otherwise it stays unset, as the test found it.
    if (before) hal::set_env("SSH_AUTH_SOCK", saved);
}

TEST(AgentClient, SignerWithoutAnAgent) {
    // No agent gives a null signer, so callers must test the result before using it.
    EXPECT_EQ(ssh_agent_signer(nullptr, {}), nullptr);
}

namespace {

// A scripted agent (python3 on a local socket): connection k gets the k-th
// canned reply to its request, and every request is logged in hex.
class ScriptedAgent {
public:
    // Writes the script, starts it in the background with one argument per reply, and returns once
    // it listens or the wait runs out. Callers must check ready() before connecting.
    explicit ScriptedAgent(const std::vector<std::string>& replies_hex)
        : dir_(velth_test::temp_path("velth-fake-agent")) {
        std::filesystem::create_directories(dir_);
        socket_ = dir_ + "/s";
        // The script makes the ready file after listen, so a client that waited for it can
        // connect. It logs a request before answering, so the log is up to date once the client
        // has its reply. Shutting down its sending side lets a short reply end at once, not by
        // timeout. It then waits for the client to close before accepting the next connection, so
        // clients must come one at a time.
        std::ofstream(dir_ + "/agent.py")
            << "import os, socket, sys\n"
               "path, log, replies = sys.argv[1], sys.argv[2], sys.argv[3:]\n"
               "srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
               "srv.bind(path)\n"
               "srv.listen(8)\n"
               "open(path + '.ready', 'w').close()\n"
               "for reply in replies:\n"
               "    c, _ = srv.accept()\n"
               "    head = c.recv(4, socket.MSG_WAITALL)\n"
               "    body = c.recv(int.from_bytes(head, 'big'), socket.MSG_WAITALL)\n"
               "    with open(log, 'a') as f: f.write((head + body).hex() + '\\n')\n"
               "    c.sendall(bytes.fromhex(reply))\n"
               "    c.shutdown(socket.SHUT_WR)\n"
               "    c.recv(1)\n"
               "    c.close()\n";
        std::string cmd = "python3 " + dir_ + "/agent.py " + socket_ + " " + dir_ + "/log";
        // An empty reply is passed as a quoted empty argument. Without it the shell would drop the
        // argument, and all later replies would move up by one connection.
        for (const auto& r : replies_hex) cmd += " " + (r.empty() ? std::string("''") : r);
        // The background process gives up its output so that it does not hold the pipe open while
        // the command's result is read. What remains on the output is its process id from echo.
        cmd += " >/dev/null 2>&1 & echo $!";
        auto out = velth_test::run_oracle(cmd);
        if (out) agent_ = velth_test::OwnProcess(std::atol(out->c_str()));
        // Waits up to 10 seconds: 400 rounds of 25 milliseconds.
        for (int i = 0; i < 400 && !std::filesystem::exists(socket_ + ".ready"); ++i) ::usleep(25000);
    }
    ~ScriptedAgent() {
        // The process ends first, so that it no longer uses the directory when that is removed.
        agent_.end();
        std::filesystem::remove_all(dir_);
    }
    bool ready() const { return std::filesystem::exists(socket_ + ".ready"); }
    const std::string& socket() const { return socket_; }
    // One line per request in the order received, each with its 4-byte length in front.
    std::string requests() const { return velth_test::slurp(dir_ + "/log"); }

private:
    std::string dir_, socket_;
    velth_test::OwnProcess agent_;
};

std::string hex_u32(std::uint32_t v) {
    // Eight hex digits and the terminating zero.
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

}  // namespace

TEST(AgentClient, MalformedRepliesAndSignFlags) {
    const std::string blob = "0000000b" "7373682d65643235353139" "00000001" "ff";  // "ssh-ed25519" + 1 byte
    // Two hex digits make a byte, hence the halving: the blob is 4 + 11 + 4 + 1 = 20 bytes, framed
    // as 00000014.
    const std::string framed_blob = hex_u32(blob.size() / 2) + blob;
    struct Case {
        std::string reply;
        ErrorKind kind;
        std::string message;  // after "<socket>: "
    };
    // Each reply is a 4-byte length, then a type byte and its body; 0c is the identity answer, 12.
    // The first has no count after the type and is taken as an empty list. 00040001 is 262145, one
    // byte over the limit, and is refused on the length alone. In the case of three, entry 0 is
    // whole, and entry 1 announces a 9-byte comment with nothing left, so the error names index 1.
    // In the next, a 3-byte blob is too short for the length of its type name.
    const std::vector<Case> identity_cases = {
        {"000000010c", error_kind::ok, ""},
        {"0000000105", error_kind::io_error, "the agent refused the identity request"},
        {"0000000107", error_kind::corrupt, "the agent answered 7 to an identity request, not 12"},
        {"00000000", error_kind::corrupt, "the agent sent an empty message"},
        {"00040001", error_kind::corrupt, "the agent's reply of 262145 bytes is over the 256 KiB the protocol allows"},
        {"00000010" "0c", error_kind::io_error, "the agent's reply was cut short before 16 bytes"},
        // Three announced; the second's comment runs past the end.
        {hex_u32(1 + 4 + 2 * (framed_blob.size() / 2) + 4 + 4) + "0c" + "00000003" + framed_blob + "00000000" +
             framed_blob + "00000009",
         error_kind::corrupt, "identity 1 of 3 is not length-framed as the protocol says"},
        {hex_u32(1 + 4 + 7 + 4) + "0c" + "00000001" + "00000003" + "000000" + "00000000", error_kind::corrupt,
         "identity 0's key blob does not open with its type"},
        {"", error_kind::io_error, "no reply from the agent (closed or timed out)"},
    };
    // The script hands out replies by connection number, so this list must follow the order of the
    // connections below: the identity cases, four good signatures, then three bad sign answers.
    std::vector<std::string> replies;
    for (const Case& c : identity_cases) replies.push_back(c.reply);
    // Sign requests: flags by algorithm, then the refusal and a bad framing.
    const std::string signature = "0000000401020304";
    // 1 type byte and 8 bytes of framed signature give the length 9; 0e is the sign answer, 14.
    const std::string good_sign = hex_u32(1 + signature.size() / 2) + "0e" + signature;
    for (int i = 0; i < 4; ++i) replies.push_back(good_sign);
    // In turn: a refusal, a sign answer whose two bytes cannot hold a string length, and an
    // identity answer where a signature was asked for.
    replies.push_back("0000000105");
    replies.push_back("00000003" "0e0000");
    replies.push_back("000000010c");
    ScriptedAgent fake(replies);
    ASSERT_TRUE(fake.ready()) << velth_test::peer_missing_text("python3") << "python3";
    const std::string at = fake.socket() + ": ";
    for (const Case& c : identity_cases) {
        // A new connection for each case, as the script gives one reply per connection. The agent
        // goes out of scope at the end of the round, which lets the script move on.
        auto agent = connect_ssh_agent(fake.socket(), 5000);
        ASSERT_TRUE(agent.ok) << agent.error.message;
        auto ids = (*agent)->identities();
        EXPECT_EQ(ids.ok ? error_kind::ok : ids.error.kind, c.kind) << c.reply;
        if (c.kind == error_kind::ok) {
            EXPECT_TRUE(ids->empty());
        } else {
            EXPECT_EQ(ids.error.message, at + c.message);
        }
    }
    // With no comment, describe() falls back to the key type, as checked below. The blob need not
    // be a real key, since the script does not look at it.
    SshAgent::Identity rsa{{1, 2}, "ssh-rsa", ""};
    // The flags in the request follow the algorithm asked for: 4 for SHA-512, 2 for SHA-256 and 0
    // for a name that is neither. With no algorithm, the ssh-rsa type of the identity leads to 4.
    const std::pair<std::string, std::uint32_t> flag_cases[] = {
        {"rsa-sha2-512", 4}, {"rsa-sha2-256", 2}, {"ssh-ed25519", 0}, {"", 4}};
    std::string expected_log;
    for (const auto& [algorithm, flags] : flag_cases) {
        auto agent = connect_ssh_agent(fake.socket(), 5000);
        ASSERT_TRUE(agent.ok);
        auto signer = ssh_agent_signer(std::shared_ptr<SshAgent>(std::move(*agent)), rsa);
        EXPECT_EQ(signer->describe(), "agent: ssh-rsa");
        auto sig = signer->sign(Bytes{0xaa}, algorithm);
        ASSERT_TRUE(sig.ok) << sig.error.message;
        // The length in front of the signature has been removed; only its 4 bytes come back.
        EXPECT_EQ(*sig, (Bytes{1, 2, 3, 4}));
        // 0x10 is 16 bytes: the type 0d, the 2-byte blob with its length (6), the 1-byte data with
        // its length (5) and the flags (4).
        expected_log += "000000100d" "000000020102" "00000001aa" + hex_u32(flags) + "\n";
    }
    {
        // The braces close this connection before the next one opens; the script would otherwise
        // still be waiting on it and leave the next request unanswered.
        auto agent = connect_ssh_agent(fake.socket(), 5000);
        auto refused = (*agent)->sign(rsa.blob, Bytes{0xaa}, "rsa-sha2-256");
        // The same refusal byte gave an I/O error for the identity request. For signing it means
        // that this key is not there, so a caller can go on to another.
        EXPECT_EQ(refused.error.kind, error_kind::not_found);
        EXPECT_EQ(refused.error.message, at + "the agent holds no key with this blob");
    }
    {
        auto agent = connect_ssh_agent(fake.socket(), 5000);
        auto bad = (*agent)->sign(rsa.blob, Bytes{0xaa}, "rsa-sha2-256");
        EXPECT_EQ(bad.error.message, at + "the signature is not a framed string");
    }
    {
        auto agent = connect_ssh_agent(fake.socket(), 5000);
        auto wrong = (*agent)->sign(rsa.blob, Bytes{0xaa}, "rsa-sha2-256");
        EXPECT_EQ(wrong.error.message, at + "the agent answered 12 to a sign request, not 14");
    }
    const std::string log = fake.requests();
    // Length 1 and type 0b, 11: an identity request has no body.
    const std::string identities_request = "000000010b\n";
    std::string expected_identities;
    for (std::size_t i = 0; i < identity_cases.size(); ++i) expected_identities += identities_request;
    EXPECT_EQ(log.substr(0, expected_identities.size()), expected_identities);
    // Compares only the four good sign requests; those of the three bad answers follow them in the
    // log.
    EXPECT_EQ(log.substr(expected_identities.size(), expected_log.size()), expected_log);
}
