#include "net/ssh/route.h"

#include "hal/file_ops.h"
#include "net/ssh/host_key.h"
#include "net/ssh/key_file.h"

namespace ovex::net {

namespace {

// A signer over a key read without a passphrase.
class LoadedKeySigner : public SshSigner {
public:
    LoadedKeySigner(SshPrivateKey key, std::string path) : key_(std::move(key)), path_(std::move(path)) {}
    Bytes public_key_blob() const override { return key_.public_key_blob(); }
    std::string key_type() const override { return key_.type; }
    std::string describe() const override { return path_; }
    Result<Bytes> sign(std::span<const std::uint8_t> data, const std::string& algorithm) override {
        return ssh_sign(key_, data, algorithm);
    }

private:
    SshPrivateKey key_;
    std::string path_;
};

}  // namespace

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
        auto bytes = host.read_file(path);
        if (!bytes.ok && bytes.error.kind == error_kind::not_found) continue;
        Result<SshPrivateKey> key = bytes.ok ? parse_private_key(*bytes, "") : Result<SshPrivateKey>(bytes.error);
        if (!key.ok) {
            if (note) note("Load key \"" + path + "\": " + key.error.message);
            continue;
        }
        auto signer = std::make_unique<LoadedKeySigner>(std::move(*key), path);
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
