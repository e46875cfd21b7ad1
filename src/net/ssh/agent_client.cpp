#include "net/ssh/agent_client.h"

#include <algorithm>

#include "hal/agent_pipe.h"
#include "hal/connection.h"

namespace ovex::net {
namespace {

constexpr std::uint8_t kFailure = 5;
constexpr std::uint8_t kRequestIdentities = 11;
constexpr std::uint8_t kIdentitiesAnswer = 12;
constexpr std::uint8_t kSignRequest = 13;
constexpr std::uint8_t kSignResponse = 14;
constexpr std::uint32_t kRsaSha2_256 = 2;
constexpr std::uint32_t kRsaSha2_512 = 4;
constexpr int kListTimeoutMs = 5000;
// The agent may wait for its user to confirm a signature.
constexpr int kSignTimeoutMs = 30000;
// A wild count must not reserve a huge table before anything is read.
constexpr std::size_t kReserveLimit = 64;

class Agent : public SshAgent {
public:
    explicit Agent(std::unique_ptr<hal::Connection> connection)
        : connection_(std::move(connection)), description_(connection_->description()) {}

    Result<std::vector<Identity>> identities() override {
        if (Error e = send(kRequestIdentities, {}); e.kind != error_kind::ok) return e;
        auto reply = receive(kListTimeoutMs);
        if (!reply.ok) return reply.error;
        const Bytes& message = *reply;
        if (message[0] == kFailure) return fail(error_kind::io_error, "the agent refused the identity request");
        if (message[0] != kIdentitiesAnswer) {
            return fail(error_kind::corrupt, "the agent answered " + std::to_string(message[0]) +
                                                 " to an identity request, not 12");
        }
        std::vector<Identity> list;
        if (message.size() < 5) return list;
        SshReader reader(message, 1);
        const std::uint32_t count = reader.read_u32();
        list.reserve(std::min<std::size_t>(count, kReserveLimit));
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto blob = reader.read_string();
            const auto comment = reader.read_string();
            if (reader.failed) {
                return fail(error_kind::corrupt, "identity " + std::to_string(i) + " of " + std::to_string(count) +
                                                     " is not length-framed as the protocol says");
            }
            SshReader inner(blob);
            const auto type = inner.read_string();
            if (inner.failed) {
                return fail(error_kind::corrupt,
                            "identity " + std::to_string(i) + "'s key blob does not open with its type");
            }
            list.push_back({Bytes(blob.begin(), blob.end()), std::string(type.begin(), type.end()),
                            std::string(comment.begin(), comment.end())});
        }
        return list;
    }

    Result<Bytes> sign(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> data,
                       const std::string& algorithm) override {
        Bytes payload;
        put_bytes(payload, blob);
        put_bytes(payload, data);
        put_u32(payload, algorithm == "rsa-sha2-256"   ? kRsaSha2_256
                         : algorithm == "rsa-sha2-512" ? kRsaSha2_512
                                                       : 0);
        if (Error e = send(kSignRequest, payload); e.kind != error_kind::ok) return e;
        auto reply = receive(kSignTimeoutMs);
        if (!reply.ok) return reply.error;
        const Bytes& message = *reply;
        if (message[0] == kFailure) return fail(error_kind::not_found, "the agent holds no key with this blob");
        if (message[0] != kSignResponse) {
            return fail(error_kind::corrupt,
                        "the agent answered " + std::to_string(message[0]) + " to a sign request, not 14");
        }
        SshReader reader(message, 1);
        const auto signature = reader.read_string();
        if (reader.failed) return fail(error_kind::corrupt, "the signature is not a framed string");
        return Bytes(signature.begin(), signature.end());
    }

private:
    Error fail(ErrorKind kind, const std::string& what) const { return Error(kind, description_ + ": " + what); }

    Error send(std::uint8_t type, std::span<const std::uint8_t> payload) {
        Bytes frame;
        frame.reserve(payload.size() + 5);
        put_u32(frame, static_cast<std::uint32_t>(payload.size() + 1));
        frame.push_back(type);
        frame.insert(frame.end(), payload.begin(), payload.end());
        if (!connection_->write_all(frame)) {
            return fail(error_kind::io_error, "the agent closed the connection while writing a message");
        }
        return Error();
    }

    // One reply: its length, then a body of exactly that size.
    Result<Bytes> receive(int timeout_ms) {
        std::uint8_t head[4];
        if (!connection_->read_exact(hal::MutableByteSpan(head, sizeof head), timeout_ms)) {
            return fail(error_kind::io_error, "no reply from the agent (closed or timed out)");
        }
        const std::uint32_t length = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) |
                                     (std::uint32_t(head[2]) << 8) | head[3];
        if (length == 0) return fail(error_kind::corrupt, "the agent sent an empty message");
        if (length > kAgentReplyLimit) {
            return fail(error_kind::corrupt, "the agent's reply of " + std::to_string(length) +
                                                 " bytes is over the 256 KiB the protocol allows");
        }
        Bytes body(length, 0);
        if (!connection_->read_exact(body, timeout_ms)) {
            return fail(error_kind::io_error,
                        "the agent's reply was cut short before " + std::to_string(length) + " bytes");
        }
        return body;
    }

    std::unique_ptr<hal::Connection> connection_;
    std::string description_;
};

class AgentSigner : public SshSigner {
public:
    AgentSigner(std::shared_ptr<SshAgent> agent, SshAgent::Identity identity)
        : identity_(std::move(identity)), blob_(identity_.blob), agent_(std::move(agent)) {}

    Bytes public_key_blob() const override { return blob_; }
    std::string key_type() const override { return identity_.key_type; }
    std::string describe() const override {
        return "agent: " + (identity_.comment.empty() ? identity_.key_type : identity_.comment);
    }
    Result<Bytes> sign(std::span<const std::uint8_t> data, const std::string& algorithm) override {
        if (!agent_) return Error(error_kind::invalid, "ssh_agent_signer: the agent is gone");
        std::string chosen = algorithm;
        if (chosen.empty()) chosen = identity_.key_type == "ssh-rsa" ? "rsa-sha2-512" : identity_.key_type;
        return agent_->sign(identity_.blob, data, chosen);
    }

private:
    SshAgent::Identity identity_;
    Bytes blob_;
    std::shared_ptr<SshAgent> agent_;
};

}  // namespace

Result<std::unique_ptr<SshAgent>> connect_ssh_agent(const std::string& path, int timeout_ms) {
    std::string where = path;
    if (where.empty()) {
        auto fallback = hal::default_agent_pipe();
        if (!fallback.ok) return fallback.error;
        where = *fallback;
    }
    auto connection = hal::pipe_connect(where, timeout_ms);
    if (!connection.ok) return connection.error;
    return ssh_agent_on(std::move(*connection));
}

std::unique_ptr<SshAgent> ssh_agent_on(std::unique_ptr<hal::Connection> connection) {
    return std::make_unique<Agent>(std::move(connection));
}

std::unique_ptr<SshSigner> ssh_agent_signer(std::shared_ptr<SshAgent> agent, SshAgent::Identity identity) {
    if (!agent) return nullptr;
    return std::make_unique<AgentSigner>(std::move(agent), std::move(identity));
}

}  // namespace ovex::net
