// The script side of the SSH client: ssh_exec over one shared, reused login
// per destination text, and the remote-command runner the ssh:// files share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/ssh/ssh_session.h"

namespace ovex::userland::velth {

class Vm;

}  // namespace ovex::userland::velth

namespace ovex::net {

// One connection to one destination. The lock is held for the whole of one
// remote command, so commands to one destination run one after another.
struct SshLink {
    std::mutex lock;
    std::unique_ptr<SshSession> session;
    std::string host;
    std::string user;
    std::uint16_t port = 0;
    std::vector<std::string> notes;
};

struct RemoteCommandResult {
    std::int32_t exit_code = -1;
    std::string out;
    std::string err;
};

void register_ssh_builtins(userland::velth::Vm& vm);

// The process-wide entry of a destination text, made empty on first use.
std::shared_ptr<SshLink> link_for_destination(const std::string& destination);
// [user@]host[:port] or [user@][host]:port; port 0 when none is named.
bool parse_destination(const std::string& destination, std::string& user, std::string& host, std::uint16_t& port,
                       std::string& error);
bool connect_link(SshLink& link, const std::string& destination, std::string& error);
bool run_remote_command(const std::string& destination, const std::string& command,
                        const std::optional<std::string>& input, std::int32_t timeout_ms, std::uint64_t max_bytes,
                        RemoteCommandResult& result, std::string& error,
                        std::shared_ptr<SshLink>* link_out = nullptr);
// Takes one piece of standard output; false with a reason stops the command.
using RemoteOutputSink = std::function<bool(std::span<const std::uint8_t> piece, std::string& error)>;
// As run_remote_command with no input, standard output handed to the sink
// piece by piece instead of gathered into result.out.
bool run_remote_command_streamed(const std::string& destination, const std::string& command, std::int32_t timeout_ms,
                                 std::uint64_t max_bytes, const RemoteOutputSink& sink, RemoteCommandResult& result,
                                 std::string& error);

}  // namespace ovex::net
