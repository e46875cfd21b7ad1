// Public-key authentication (RFC 4252 section 7, RSA by SHA-2 as RFC 8332
// has it, the server's signature algorithms from RFC 8308's server-sig-algs).
// No password or keyboard-interactive login exists here.
#pragma once

#include <string_view>

#include "hal/result.h"
#include "net/ssh/private_key.h"
#include "net/ssh/ssh_session.h"

namespace ovex::net {

// Walks the options' signers, asking before signing; on failure one message
// says what became of every key.
Error authenticate(SshSession& session, const SshAddress& destination, SshConnectOptions& options, int timeout_ms);
Error authenticate_with_key(SshSession& session, const SshAddress& destination, const SshPrivateKey& key,
                            int timeout_ms);
bool name_list_contains(std::string_view list, std::string_view name);

}  // namespace ovex::net
