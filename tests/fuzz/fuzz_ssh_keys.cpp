// Private key files, the private sections inside OpenSSH's container, PKCS#8
// bodies, public key lines and host-key signatures over arbitrary bytes.
// Accepted keys must be whole records. No passphrase is given, so no key
// derivation runs (its cost follows a count the file names).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "net/ssh/host_key.h"
#include "net/ssh/key_file.h"
#include "net/ssh/openssh_key.h"
#include "net/ssh/public_key_line.h"

using namespace ovex;
using namespace ovex::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    auto check = [](const Result<SshPrivateKey>& key) {
        if (key.ok && (!key->usable || key->public_key_blob().empty())) std::abort();
    };
    check(parse_private_key(in, ""));
    check(parse_openssh_private(in));
    check(parse_pkcs8_key(in));
    if (auto file = parse_openssh_key_file(in); file.ok) {
        if (file->public_key.data() < data || file->public_key.data() + file->public_key.size() > data + size)
            std::abort();
        (void)decrypt_openssh_private(*file, "");
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto line = parse_public_key_line(text);
    if (line.ok && key_blob_type(line->blob) != line->key_type) std::abort();
    if (ssh_fingerprint(in).size() != 50) std::abort();

    // Key blob, signature blob and signed data: three SSH strings.
    SshReader r(in);
    const auto key = r.read_string();
    const auto signature = r.read_string();
    const auto signed_data = r.read_string();
    if (!r.failed) (void)verify_host_signature(key, signature, signed_data);
    return 0;
}
