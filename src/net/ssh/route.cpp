#include "net/ssh/route.h"

#include "hal/file_ops.h"
#include "net/ssh/host_key.h"
#include "net/ssh/identity.h"

namespace ovex::net {

Result<SshRoute> ssh_route(hal::Host& host, const std::string& host_name, const std::string& user,
                           std::uint16_t port, int connect_timeout_ms, const SshNote& note, bool) {
    SshRoute route;
    route.destination.host = host_name;
    route.destination.user = user.empty() ? hal::account_name() : user;
    route.destination.port = port == 0 ? 22 : port;
    route.options.connect_timeout_ms = connect_timeout_ms;
    const std::string folder = hal::account_home() + "/.ssh/";
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        const std::string path = folder + name;
        auto loaded = load_identity(host, path, false);
        if (!loaded.ok) {
            if (loaded.error.kind != error_kind::not_found && note)
                note("Load key \"" + path + "\": " + loaded.error.message);
            continue;
        }
        std::unique_ptr<SshSigner> signer = std::move(*loaded);
        bool seen = false;
        for (const auto& s : route.options.signers) seen = seen || s->public_key_blob() == signer->public_key_blob();
        if (!seen) route.options.signers.push_back(std::move(signer));
    }
    const std::string known_hosts = folder + "known_hosts";
    const SshAddress destination = route.destination;
    route.options.verify_host_key = [&host, known_hosts, destination](const SshHostKey& key) {
        return check_known_hosts_file(host, known_hosts, destination, key);
    };
    return route;
}

}  // namespace ovex::net
