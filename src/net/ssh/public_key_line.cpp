#include "net/ssh/public_key_line.h"

#include "crypto/base64.h"
#include "crypto/sha256.h"

namespace ovex::net {

namespace {
bool blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

Result<PublicKeyLine> parse_public_key_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    std::size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) return Error(error_kind::invalid, "an empty public key line");
    const std::size_t type_start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i == line.size()) return Error(error_kind::invalid, "a public key line without its key");
    PublicKeyLine key;
    key.key_type = std::string(line.substr(type_start, i - type_start));
    while (i < line.size() && blank(line[i])) ++i;
    const std::size_t key_start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    auto decoded = crypto::base64_decode(line.substr(key_start, i - key_start));
    if (!decoded.ok || decoded->empty()) return Error(error_kind::invalid, "the key in a public key line is not base64");
    key.blob = std::move(*decoded);
    const std::string inside = key_blob_type(key.blob);
    if (inside != key.key_type)
        return Error(error_kind::invalid, "a public key line says " + key.key_type + " but holds a " + inside + " key");
    return key;
}

std::string key_blob_type(std::span<const std::uint8_t> blob) {
    SshReader reader(blob);
    return read_string_text(reader);
}

std::string ssh_fingerprint(std::span<const std::uint8_t> blob) {
    std::string text = crypto::base64_encode(crypto::sha256(blob));
    while (!text.empty() && text.back() == '=') text.pop_back();
    return "SHA256:" + text;
}

std::string fingerprint_of_blob(const Bytes& blob) { return ssh_fingerprint(blob); }

}  // namespace ovex::net
