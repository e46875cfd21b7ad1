// The decision on a server's host key against the known_hosts files and the
// user's settings: known keys pass, changed and revoked keys are refused, and
// an unknown key is stored, refused or put to the user at the console.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "hal/platform_host.h"
#include "hal/result.h"
#include "net/ssh/identity.h"

namespace ovex::net {

struct HostKeyPolicy {
    // The first one receives new keys.
    std::vector<std::string> user_known_hosts_files;
    std::vector<std::string> global_known_hosts_files;
    // "yes", "no"/"off", "accept-new" or "ask".
    std::string strict_host_key_checking = "ask";
    bool hash_known_hosts = false;
    bool batch_mode = false;
};

inline constexpr const char* kHostKeyRefused = "Host key verification failed.";

// Success when the key is accepted; kind denied with the whole text to show
// otherwise. name is looked up and stored, shown_name is what the texts say.
// Notes from storing a key go to notes. The console answers unless a test
// gives another prompt.
Error verify_known_host(hal::PlatformHost& host, const HostKeyPolicy& policy, const std::string& name,
                        const std::string& shown_name, const std::string& key_type,
                        std::span<const std::uint8_t> key_blob, std::vector<std::string>* notes,
                        PassphrasePrompt prompt = {});

}  // namespace ovex::net
