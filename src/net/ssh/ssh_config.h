// The client's ssh_config files: the reader, the option values and the
// resolution of a destination into the options a connection uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hal/platform_host.h"
#include "hal/result.h"

namespace ovex::net {

// What is gathered while the files are read, with the facts about machine and destination that the
// reader needs on the way. apply_ssh_config_option writes the option fields, and Host lines are
// matched against match_host. platform_host is a plain pointer to the host given at construction,
// which must outlive this object.
struct SshConfig {
    explicit SshConfig(hal::PlatformHost& host) : platform_host(&host) {}

    hal::PlatformHost* platform_host;
    std::string local_user;
    std::string home;
    std::uint32_t uid = 0;
    std::string local_host_name;
    std::string destination;  // ASCII lower-cased
    std::string match_host;   // as the caller gave it
    std::string system_folder;  // P + "/ssh"

    // An empty optional means that no line that applied has set the option. That differs from a
    // stored empty value: "ProxyCommand none" stores an empty string, which keeps later
    // ProxyCommand lines from taking effect.
    std::optional<std::string> hostname, user, identity_agent, strict_host_key_checking, host_key_alias,
        proxy_command, address_family, bind_address, log_level, tag, ignore_unknown;
    std::optional<std::uint16_t> port;
    std::optional<bool> identities_only, hash_known_hosts, check_host_ip, batch_mode, pubkey_authentication,
        password_authentication, kbd_interactive_authentication;
    // Times are held in seconds: "ConnectTimeout 2m" gives 120, and "ConnectTimeout none" gives 0.
    std::optional<std::int32_t> connect_timeout, server_alive_interval, server_alive_count_max,
        connection_attempts;
    // Each of these holds the list from the first line that applied; a later line adds nothing to
    // it.
    std::optional<std::vector<std::string>> user_known_hosts_files, global_known_hosts_files, proxy_jump,
        host_key_algorithms, pubkey_accepted_algorithms, ciphers, kex_algorithms, macs,
        preferred_authentications;
    // These gather over several lines instead: a later line adds to what earlier ones gave, except
    // that a "-pattern" in SendEnv takes names out.
    std::vector<std::string> identity_files, certificate_files, send_env;
    std::vector<std::pair<std::string, std::string>> set_env;

    bool final_pass = false;
    bool final_requested = false;
};

// Unlike SshConfig this has plain values with defaults, so its users need not ask whether an
// option was set: port 22, "ask" for the host key check, public keys on.
struct ResolvedSshConfig {
    std::string host_name;
    std::string user;
    std::uint16_t port = 22;
    std::vector<std::string> identity_files;
    bool identity_files_listed = false;
    bool identities_only = false;
    std::string identity_agent;
    std::vector<std::string> user_known_hosts_files;
    std::vector<std::string> global_known_hosts_files;
    std::string strict_host_key_checking = "ask";
    bool hash_known_hosts = false;
    std::string host_key_alias;
    std::vector<std::string> host_key_algorithms;
    std::vector<std::string> kex_algorithms;
    std::vector<std::string> ciphers;
    std::vector<std::string> proxy_jump;
    std::string proxy_command;
    std::int32_t connect_timeout = 0;
    bool batch_mode = false;
    bool pubkey_authentication = true;
};

// Reader and the text tools the configuration code shares.
Error read_ssh_config_file(SshConfig& config, const std::string& path, bool user_file, bool skip, bool& active,
                           int depth);
// Appends to args without clearing it first, and returns false on a quote left open; the arguments
// before that one are then already in args.
bool split_config_args(const std::string& rest, std::vector<std::string>& args);
bool glob_match(const std::string& pattern, const std::string& subject, bool fold_case);
bool match_pattern_list(const std::string& subject, const std::string& list, bool fold_case);
std::vector<std::string> split_text(const std::string& text, char separator);
std::string expand_tilde(const SshConfig& config, const std::string& path);
std::vector<std::string> expand_config_glob(SshConfig& config, const std::string& pattern);
std::string config_position(const std::string& path, int line);
std::string ascii_lower(std::string text);

// Options and values.
Error apply_ssh_config_option(SshConfig& config, const std::string& keyword, const std::vector<std::string>& args,
                              const std::string& rest, bool applies, const std::string& position);
// The keyword is expected in lower case; whatever is not ciphers, kexalgorithms or macs gets the
// key algorithms.
const std::vector<std::string>& default_algorithms(const std::string& keyword);
const std::vector<std::string>& known_ciphers();
const std::vector<std::string>& known_kex_algorithms();
const std::vector<std::string>& known_key_algorithms();
const std::vector<std::string>& known_macs();
const std::vector<std::string>& ignored_config_keywords();
// Returns seconds, or -1 for text that is no time or for a total past the 32-bit range.
std::int32_t parse_config_time(const std::string& text);

// Resolution. An empty user and a port of 0 mean not given.
Result<ResolvedSshConfig> resolve_ssh_config(hal::PlatformHost& host, const std::string& destination,
                                             const std::string& user, std::uint16_t port);
Error read_ssh_config_files(SshConfig& config);
// The reader passes words with '=' already taken as a separator, so "user=bob" arrives as the two
// words "user" and "bob".
Result<bool> evaluate_match(SshConfig& config, const std::vector<std::string>& words, const std::string& position);
Result<bool> run_match_exec(SshConfig& config, const std::string& command);
std::string expand_tokens(const SshConfig& config, const std::string& text);
std::string expand_path(const SshConfig& config, const std::string& text);
std::string expand_host_name(const std::string& value, const std::string& host);
std::vector<std::string> default_identity_files(const std::string& home);

}  // namespace ovex::net
