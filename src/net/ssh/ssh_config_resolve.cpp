// Resolving a destination: %-token expansion, Match evaluation, default
// identity files and the walk through the user's and the system's files.
#include <cstdio>
#include <mutex>
#include <set>
#include <string_view>

#include "crypto/sha1.h"
#include "hal/local_user.h"
#include "hal/process.h"
#include "hal/thread.h"
#include "net/ssh/ssh_config.h"

namespace ovex::net {

namespace {

std::string token_host(const SshConfig& c) {
    return c.hostname ? ascii_lower(expand_host_name(*c.hostname, c.destination)) : c.destination;
}
std::string token_port(const SshConfig& c) { return std::to_string(c.port ? *c.port : 22); }
std::string token_user(const SshConfig& c) { return c.user ? *c.user : c.local_user; }
std::string token_jump(const SshConfig& c) {
    std::string out;
    if (!c.proxy_jump) return out;
    for (std::size_t i = 0; i < c.proxy_jump->size(); ++i) out += (i ? "," : "") + (*c.proxy_jump)[i];
    return out;
}
std::string token_alias(const SshConfig& c) { return c.host_key_alias ? *c.host_key_alias : c.match_host; }

std::string hex(const std::array<std::uint8_t, 20>& digest) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The letters that a destination may hold when it is put into a shell command.
bool shell_safe(const std::string& text) {
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("._-@:[]").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// Whether the command's tokens put a host or user that the shell could read
// as syntax into the command line.
bool exec_needs_refusal(const SshConfig& c, const std::string& command) {
    for (std::size_t i = 0; i + 1 < command.size(); ++i) {
        if (command[i] != '%') continue;
        char t = command[++i];
        std::string value;
        if (t == 'h') value = token_host(c);
        else if (t == 'n') value = c.match_host;
        else if (t == 'r') value = token_user(c);
        else if (t == 'k') value = token_alias(c);
        else continue;
        if (!shell_safe(value)) return true;
    }
    return false;
}

void warn_once(const std::string& text) {
    static std::mutex lock;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> hold(lock);
    if (said.insert(text).second) std::fprintf(stderr, "velth: %s\n", text.c_str());
}

std::vector<std::string> known_hosts_list(const SshConfig& c, const std::vector<std::string>& entries, bool expand) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        if (ascii_lower(e) == "none") continue;
        out.push_back(expand ? expand_path(c, e) : e);
    }
    return out;
}

}  // namespace

std::string expand_host_name(const std::string& value, const std::string& host) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 1 < value.size()) {
            char t = value[i + 1];
            if (t == 'h') out += host;
            else if (t == '%') out += '%';
            else {
                out += '%';
                out += t;
            }
            ++i;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::string expand_tokens(const SshConfig& c, const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char t = text[++i];
        switch (t) {
            case '%': out += '%'; break;
            case 'C':
                out += hex(crypto::sha1(c.local_host_name + token_host(c) + token_port(c) + token_user(c) +
                                        token_jump(c)));
                break;
            case 'L': out += c.local_host_name.substr(0, c.local_host_name.find('.')); break;
            case 'd': out += c.home; break;
            case 'h': out += token_host(c); break;
            case 'i': out += std::to_string(c.uid); break;
            case 'j': out += token_jump(c); break;
            case 'k': out += token_alias(c); break;
            case 'l': out += c.local_host_name; break;
            case 'n': out += c.match_host; break;
            case 'p': out += token_port(c); break;
            case 'r': out += token_user(c); break;
            case 'u': out += c.local_user; break;
            default:
                out += '%';
                out += t;
        }
    }
    return out;
}

std::string expand_path(const SshConfig& config, const std::string& text) {
    return expand_tilde(config, expand_tokens(config, text));
}

std::vector<std::string> default_identity_files(const std::string& home) {
    std::vector<std::string> out;
    for (const char* name : {"id_rsa", "id_ecdsa", "id_ecdsa_sk", "id_ed25519", "id_ed25519_sk", "id_xmss"})
        out.push_back(home + "/.ssh/" + name);
    return out;
}

Result<bool> run_match_exec(SshConfig&, const std::string& command) {
    hal::ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", command};
    auto handle = hal::process_spawn(spec);
    if (!handle.ok)
        return Result<bool>(handle.error.kind, "Match exec \"" + command + "\": " + handle.error.message);
    for (int waited = 0; waited < 300000; waited += 10) {
        auto status = hal::process_poll(handle.value());
        if (!status.ok) {
            hal::process_kill(handle.value());
            return Result<bool>(status.error);
        }
        if (!status.value().running) {
            hal::process_kill(handle.value());
            return status.value().exited && status.value().exit_code == 0 && status.value().signal == 0;
        }
        hal::sleep_ms(10);
    }
    hal::process_kill(handle.value());
    return Result<bool>(error_kind::busy, "Match exec \"" + command + "\" did not finish in 300 s");
}

Result<bool> evaluate_match(SshConfig& c, const std::vector<std::string>& words, const std::string& position) {
    if (words.empty()) return Result<bool>(error_kind::invalid, position + ": no Match criteria");
    bool result = true, all_seen = false, criterion_seen = false;
    // A criterion this machine cannot answer keeps the block out, negated or
    // not, and says so once rather than stopping every connection.
    const auto unknowable = [&result](const std::string& why) {
        result = false;
        warn_once(why + "; its block does not apply");
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string word = ascii_lower(words[i]);
        bool negated = !word.empty() && word[0] == '!';
        if (negated) word.erase(0, 1);
        if (word == "all") {
            all_seen = true;
            if (negated) result = false;
            continue;
        }
        if (word == "canonical" || word == "final") {
            if (word == "final" && !negated) c.final_requested = true;
            if (c.final_pass == negated) result = false;
            continue;
        }
        criterion_seen = true;
        if (i + 1 >= words.size())
            return Result<bool>(error_kind::invalid, position + ": Missing Match criteria for " + word);
        const std::string& arg = words[++i];
        bool value = false;
        if (word == "host") value = match_pattern_list(token_host(c), arg, true);
        else if (word == "originalhost") value = match_pattern_list(c.match_host, arg, true);
        else if (word == "user") value = match_pattern_list(token_user(c), arg, false);
        else if (word == "localuser") value = match_pattern_list(c.local_user, arg, false);
        else if (word == "tagged") value = match_pattern_list(c.tag ? *c.tag : std::string(), arg, false);
        else if (word == "command") value = match_pattern_list(std::string(), arg, false);
        else if (word == "sessiontype") value = match_pattern_list("exec", arg, false);
        else if (word == "version") value = match_pattern_list("OVEX_1.0", arg, false);
        else if (word == "exec") {
            if (exec_needs_refusal(c, arg)) {
                unknowable(position + ": Match exec \"" + arg +
                           "\" is not run: the destination or user holds characters its shell would read");
                continue;
            }
            auto ran = run_match_exec(c, expand_tokens(c, arg));
            if (!ran.ok && ran.error.kind == error_kind::busy)
                return Result<bool>(ran.error.kind, position + ": " + ran.error.message);
            if (!ran.ok) {
                unknowable(position + ": " + ran.error.message);
                continue;
            }
            value = ran.value();
        } else if (word == "localnetwork") {
            unknowable(position + ": Match localnetwork needs each interface's netmask, which this machine's "
                                  "network listing does not give");
            continue;
        } else {
            return Result<bool>(error_kind::invalid, position + ": Unsupported Match attribute " + word);
        }
        if (value == negated) result = false;
    }
    if (all_seen && criterion_seen)
        return Result<bool>(error_kind::invalid, position + ": 'all' cannot be combined with other Match attributes");
    return result;
}

Error read_ssh_config_files(SshConfig& c) {
    const std::string files[2] = {c.home + "/.ssh/config", c.system_folder + "/ssh_config"};
    for (int i = 0; i < 2; ++i) {
        bool active = true;
        Error e = read_ssh_config_file(c, files[i], i == 0, false, active, 0);
        if (e.kind == error_kind::not_found && e.message == files[i]) continue;
        if (e.kind != error_kind::ok) return e;
    }
    return Error();
}

Result<ResolvedSshConfig> resolve_ssh_config(hal::PlatformHost& host, const std::string& destination,
                                             const std::string& user, std::uint16_t port) {
    auto account = hal::lookup_local_user();
    if (!account.ok)
        return Result<ResolvedSshConfig>(error_kind::not_found,
                                         "no home directory to find ~/.ssh in: " + account.error.message);
    if (destination.empty()) return Result<ResolvedSshConfig>(error_kind::invalid, "no host name to resolve");
    SshConfig c(host);
    c.local_user = account.value().name;
    c.home = account.value().home;
    c.uid = account.value().uid;
    c.local_host_name = hal::lookup_local_host_name();
    c.destination = ascii_lower(destination);
    c.match_host = destination;
    std::string program_data = host.get_env("PROGRAMDATA");
    c.system_folder = (program_data.empty() ? std::string(hal::default_program_data()) : program_data) + "/ssh";
    if (!user.empty()) c.user = user;
    if (port != 0) c.port = port;

    Error e = read_ssh_config_files(c);
    if (e.kind != error_kind::ok) return e;
    if (c.final_requested) {
        c.final_pass = true;
        e = read_ssh_config_files(c);
        if (e.kind != error_kind::ok) return e;
    }

    ResolvedSshConfig r;
    r.host_name = token_host(c);
    r.port = c.port ? *c.port : 22;
    SshConfig x = c;
    x.port = r.port;
    r.user = c.user ? expand_tokens(x, *c.user) : c.local_user;
    x.user = r.user;
    r.identity_files_listed = !c.identity_files.empty();
    if (r.identity_files_listed)
        for (const auto& f : c.identity_files) r.identity_files.push_back(expand_path(x, f));
    else
        r.identity_files = default_identity_files(c.home);
    r.identities_only = c.identities_only.value_or(false);
    if (c.identity_agent) {
        const std::string& a = *c.identity_agent;
        if (ascii_lower(a) == "none") r.identity_agent = "none";
        else if (a == "SSH_AUTH_SOCK") r.identity_agent = a;
        else if (a.size() > 1 && a[0] == '$') r.identity_agent = host.get_env(a.substr(1).c_str());
        else r.identity_agent = expand_path(x, a);
    }
    if (c.user_known_hosts_files) r.user_known_hosts_files = known_hosts_list(x, *c.user_known_hosts_files, true);
    else r.user_known_hosts_files = {c.home + "/.ssh/known_hosts", c.home + "/.ssh/known_hosts2"};
    if (c.global_known_hosts_files)
        r.global_known_hosts_files = known_hosts_list(x, *c.global_known_hosts_files, false);
    else
        r.global_known_hosts_files = {c.system_folder + "/ssh_known_hosts", c.system_folder + "/ssh_known_hosts2"};
    r.strict_host_key_checking = c.strict_host_key_checking.value_or("ask");
    r.hash_known_hosts = c.hash_known_hosts.value_or(false);
    r.host_key_alias = c.host_key_alias.value_or("");
    r.host_key_algorithms = c.host_key_algorithms.value_or(std::vector<std::string>{});
    r.kex_algorithms = c.kex_algorithms.value_or(std::vector<std::string>{});
    r.ciphers = c.ciphers.value_or(std::vector<std::string>{});
    r.proxy_jump = c.proxy_jump.value_or(std::vector<std::string>{});
    r.proxy_command = c.proxy_command.value_or("");
    r.connect_timeout = c.connect_timeout.value_or(0);
    r.batch_mode = c.batch_mode.value_or(false);
    r.pubkey_authentication = c.pubkey_authentication.value_or(true);
    return r;
}

}  // namespace ovex::net
