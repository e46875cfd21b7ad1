// Files on another machine for the code editor: ssh: paths, one SSH
// connection per operation, and the commands run there.
#pragma once

#include <memory>
#include <string>

#include "editor/code_editor.h"
#include "hal/result.h"
#include "net/ssh/private_key.h"
#include "net/ssh/ssh_address.h"

namespace ovex::net {
class SshSession;
}

namespace ovex::userland {

bool is_remote_path(const std::string& p);
bool parse_ssh_path(const std::string& p, net::SshAddress& destination, std::string& remote_path);
std::string shell_quote(const std::string& text);
// The script that writes its standard input of exactly `size` bytes over
// the remote path, whole or not at all.
std::string remote_save_script(const std::string& remote_path, std::size_t size);
std::unique_ptr<net::SshSession> ssh_open(const EditorHost& host, const std::string& p,
                                          std::string& remote_path, std::string& error);

// The editor's own key file, read with a passphrase (empty for none).
Result<net::SshPrivateKey> load_identity_key(hal::PlatformHost& host, const std::string& key_path,
                                             const std::string& passphrase);

struct RemoteRun {
    bool started = false;
    std::string error;   // why the command did not start
    std::string output;  // its standard output
    std::string error_output;
    int exit_status = -1;
};
// Runs one command and collects what it prints until its channel ends.
RemoteRun run_remote(net::SshSession& session, const std::string& command);

}  // namespace ovex::userland
