#include "net/ssh/route.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "net/ssh/agent_client.h"
#include "net/ssh/direct_tcpip.h"
#include "net/ssh/host_key_question.h"
#include "net/ssh/identity.h"
#include "net/ssh/known_hosts.h"
#include "net/ssh/public_key_line.h"
#include "net/ssh/ssh_config.h"

namespace ovex::net {

namespace {

constexpr int kAgentTimeoutMs = 5000;

const std::vector<std::string>& default_host_key_algorithms() {
    static const std::vector<std::string> names = split_text(kDefaultHostKeyList, ',');
    return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

using Signers = std::vector<std::unique_ptr<SshSigner>>;

// Every key is offered once, where it first comes.
void add_signer(Signers& to, std::unique_ptr<SshSigner> signer) {
    const Bytes blob = signer->public_key_blob();
    for (const auto& s : to)
        if (s->public_key_blob() == blob) return;
    to.push_back(std::move(signer));
}

// The agent's signer for the file's key, taken out of the agent's list, so
// a key the agent holds is used through the agent and never asks for its
// passphrase; else the file's own signer. Agent signers already handed on
// are empty.
std::unique_ptr<SshSigner> through_agent(Signers& agent, std::unique_ptr<SshSigner> file) {
    const Bytes blob = file->public_key_blob();
    for (auto it = agent.begin(); it != agent.end(); ++it) {
        if (!*it || (*it)->public_key_blob() != blob) continue;
        std::unique_ptr<SshSigner> taken = std::move(*it);
        agent.erase(it);
        return taken;
    }
    return file;
}

Signers agent_signers(const ResolvedSshConfig& config, const SshNote& note) {
    Signers out;
    if (config.identity_agent == "none") return out;
    const std::string address = config.identity_agent == "SSH_AUTH_SOCK" ? std::string() : config.identity_agent;
    auto agent = connect_ssh_agent(address, kAgentTimeoutMs);
    if (!agent.ok) {
        // No agent running is the ordinary case, not worth a word.
        if (agent.error.kind != error_kind::not_found && note)
            note("warning: could not reach the ssh agent: " + agent.error.message);
        return out;
    }
    std::shared_ptr<SshAgent> shared(std::move(*agent));
    auto ids = shared->identities();
    if (!ids.ok) {
        if (note) note("warning: the ssh agent did not list its keys: " + ids.error.message);
        return out;
    }
    for (auto& id : *ids) out.push_back(ssh_agent_signer(shared, std::move(id)));
    return out;
}

Signers file_signers(hal::PlatformHost& host, const ResolvedSshConfig& config, const SshNote& note) {
    Signers out;
    for (const auto& path : config.identity_files) {
        auto loaded = load_identity(host, path, config.batch_mode);
        if (!loaded.ok) {
            if (loaded.error.kind != error_kind::not_found && note)
                note("Load key \"" + path + "\": " + loaded.error.message);
            continue;
        }
        out.push_back(std::move(*loaded));
    }
    return out;
}

Signers ordered_signers(Signers agent, Signers files, const ResolvedSshConfig& config) {
    Signers out;
    if (config.identity_files_listed) {
        for (auto& f : files) add_signer(out, through_agent(agent, std::move(f)));
        if (!config.identities_only)
            for (auto& a : agent) add_signer(out, std::move(a));
        return out;
    }
    if (!config.identities_only)
        for (auto& a : agent) add_signer(out, std::move(a));
    for (auto& f : files) add_signer(out, through_agent(agent, std::move(f)));
    return out;
}

std::string known_hosts_name_of(const ResolvedSshConfig& config) {
    if (!config.host_key_alias.empty()) return config.host_key_alias;
    return known_hosts_name(config.host_name, config.port);
}

SshHostKeyCheck host_key_callback(hal::PlatformHost& host, const ResolvedSshConfig& config, const std::string& name,
                                  const SshNote& note) {
    HostKeyPolicy policy;
    policy.user_known_hosts_files = config.user_known_hosts_files;
    policy.global_known_hosts_files = config.global_known_hosts_files;
    policy.strict_host_key_checking = config.strict_host_key_checking;
    policy.hash_known_hosts = config.hash_known_hosts;
    policy.batch_mode = config.batch_mode;
    return [&host, policy, name, note](const SshHostKey& key) {
        std::vector<std::string> notes;
        Error e = verify_known_host(host, policy, name, name, key_blob_type(key.blob), key.blob, &notes);
        if (note)
            for (const auto& n : notes) note(n);
        return e;
    };
}

Error hop_failure(const std::string& entry, const Error& inner) {
    return Error(inner.kind, "ProxyJump " + entry + ": " + inner.message);
}

Error connect_hops(hal::PlatformHost& host, const ResolvedSshConfig& config, int timeout_ms, const SshNote& note,
                   SshConnectOptions& options) {
    for (const auto& entry : config.proxy_jump) {
        auto parsed = parse_proxy_jump_entry(entry);
        if (!parsed.ok) return parsed.error;
        auto hop = ssh_route(host, parsed->host, parsed->user, parsed->port, timeout_ms, note, false);
        if (!hop.ok) return hop_failure(entry, hop.error);
        auto session = std::make_unique<SshSession>(host, "");
        Error connected;
        if (options.hops.empty()) {
            connected = session->connect(hop->destination, hop->options);
        } else {
            auto stream = open_direct_tcpip(*options.hops.back(), hop->destination.host, hop->destination.port,
                                            hop->options.connect_timeout_ms);
            if (!stream.ok) return hop_failure(entry, stream.error);
            connected = session->connect_over(std::move(*stream), hop->destination, hop->options);
        }
        if (connected.kind) return hop_failure(entry, connected);
        options.hops.push_back(std::move(session));
    }
    return {};
}

}  // namespace

std::vector<std::string> host_key_algorithm_order(const std::vector<std::string>& known_types) {
    std::vector<std::string> out;
    auto add = [&out](const std::string& name) {
        if (!contains(out, name)) out.push_back(name);
    };
    for (const auto& type : known_types) {
        if (type == "ssh-rsa") {
            add("rsa-sha2-512");
            add("rsa-sha2-256");
        } else {
            add(type);
        }
    }
    for (const auto& name : default_host_key_algorithms()) add(name);
    return out;
}

Result<ProxyJumpEntry> parse_proxy_jump_entry(const std::string& entry) {
    ProxyJumpEntry out;
    std::string rest = entry;
    if (const auto at = rest.rfind('@'); at != std::string::npos) {
        out.user = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    // "[host]:port" names a port too, as a destination does; a colon inside
    // the brackets belongs to the host.
    const auto close = rest.find(']');
    const bool bracketed_port = rest.starts_with('[') && close != std::string::npos && close + 1 < rest.size() &&
                                rest[close + 1] == ':';
    const auto colon = bracketed_port ? close + 1 : rest.rfind(':');
    if (colon != std::string::npos && (bracketed_port || close == std::string::npos)) {
        const std::string digits = rest.substr(colon + 1);
        std::uint32_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9' || (value = value * 10 + std::uint32_t(c - '0')) > 65535)
                return Error(error_kind::invalid, "bad port in ProxyJump " + entry);
        }
        out.port = std::uint16_t(value);
        rest = rest.substr(0, colon);
    }
    if (rest.size() > 2 && rest.front() == '[' && rest.back() == ']') rest = rest.substr(1, rest.size() - 2);
    out.host = rest;
    return out;
}

Result<SshRoute> ssh_route(hal::PlatformHost& host, const std::string& destination, const std::string& user,
                           std::uint16_t port, int timeout_ms, const SshNote& note, bool follow_proxy_jump) {
    auto resolved = resolve_ssh_config(host, destination, user, port);
    if (!resolved.ok) return resolved.error;
    const ResolvedSshConfig& config = *resolved;
    if (!config.proxy_command.empty() && config.proxy_command != "none")
        return Error(error_kind::unsupported,
                     destination + ": its ProxyCommand runs another program to carry the connection; this "
                                   "machine's client carries its own (ProxyJump works)");

    SshRoute route;
    route.destination = {config.user, config.host_name, config.port};
    SshConnectOptions& options = route.options;
    options.connect_timeout_ms =
        config.connect_timeout >= 1
            ? int(std::min<std::int64_t>(std::int64_t(config.connect_timeout) * 1000,
                                         std::numeric_limits<int>::max()))
            : timeout_ms;
    options.kex_algorithms = config.kex_algorithms;
    options.ciphers = config.ciphers;

    if (config.pubkey_authentication) {
        Signers agent = agent_signers(config, note);
        Signers files = file_signers(host, config, note);
        options.signers = ordered_signers(std::move(agent), std::move(files), config);
    }

    const std::string name = known_hosts_name_of(config);
    options.verify_host_key = host_key_callback(host, config, name, note);
    if (!config.host_key_algorithms.empty()) {
        options.host_key_algorithms = config.host_key_algorithms;
    } else {
        std::vector<std::string> files = config.user_known_hosts_files;
        files.insert(files.end(), config.global_known_hosts_files.begin(), config.global_known_hosts_files.end());
        options.host_key_algorithms = host_key_algorithm_order(known_host_key_types(host, files, name));
    }

    if (follow_proxy_jump && !config.proxy_jump.empty() && config.proxy_jump.front() != "none")
        if (auto e = connect_hops(host, config, timeout_ms, note, options); e.kind) return e;
    return route;
}

}  // namespace ovex::net
