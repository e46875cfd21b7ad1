// The client side of the SSH agent protocol: list the keys an agent holds
// and have it sign with them, so those keys never pass through this process.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hal/connection.h"
#include "hal/result.h"
#include "net/ssh/ssh_signer.h"
#include "net/ssh/ssh_wire.h"

namespace ovex::net {

class SshAgent {
public:
    struct Identity {
        Bytes blob;
        std::string key_type;
        std::string comment;
    };
    virtual ~SshAgent() = default;
    // In the agent's order.
    virtual Result<std::vector<Identity>> identities() = 0;
    // The agent's SSH signature blob (algorithm name and signature) for data.
    virtual Result<Bytes> sign(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> data,
                               const std::string& algorithm) = 0;
};

// The largest reply the protocol allows.
inline constexpr std::uint32_t kAgentReplyLimit = 262144;

// An empty path is the system's default agent. Connection errors come back
// unchanged: not-found means no agent is there to ask.
Result<std::unique_ptr<SshAgent>> connect_ssh_agent(const std::string& path, int timeout_ms);

// An agent on a connection already open (connect_ssh_agent's second half).
std::unique_ptr<SshAgent> ssh_agent_on(std::unique_ptr<hal::Connection> connection);

// A signer for one of the agent's identities; null without an agent.
std::unique_ptr<SshSigner> ssh_agent_signer(std::shared_ptr<SshAgent> agent, SshAgent::Identity identity);

}  // namespace ovex::net
