#include "net/tls/pem.h"

#include <string>
#include <string_view>

#include "crypto/base64.h"
#include "crypto/ec.h"

namespace ovex::crypto {

namespace {

std::string without_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\n' && c != '\r' && c != ' ') out.push_back(c);
    }
    return out;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

Result<std::vector<Certificate>> parse_pem_bundle(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    const std::string_view text = as_text(bytes);
    std::vector<Certificate> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t begin = text.find(kBegin, from);
        if (begin == std::string_view::npos) break;
        const std::size_t body = begin + kBegin.size();
        const std::size_t end = text.find(kEnd, body);
        if (end == std::string_view::npos) break;
        from = end + kEnd.size();
        auto der = base64_decode(without_line_breaks(text.substr(body, end - body)));
        if (!der.ok) continue;
        auto cert = parse_certificate(der.value());
        if (cert.ok) out.push_back(std::move(cert.value()));
    }
    if (out.empty()) return Error(error_kind::not_found, "no certificates in this bundle");
    return out;
}

Result<PrivateKey> parse_pem_private_key(std::span<const std::uint8_t> bytes) {
    const std::string_view text = as_text(bytes);
    // PKCS #8's encrypted form, or the older PEM header that marks one.
    if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
        text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos)
        return Error(error_kind::unsupported,
                     "the key is encrypted, and only a key without a passphrase can be read (EC or RSA, PEM or DER)");
    std::vector<std::uint8_t> key_bytes(bytes.begin(), bytes.end());
    if (text.size() > 10) {
        const std::size_t begin = text.find("-----BEGIN ");
        const std::size_t line_end = begin == std::string_view::npos ? begin : text.find("-----", begin + 11);
        const std::size_t end = line_end == std::string_view::npos ? line_end : text.find("-----END ", line_end + 5);
        if (end != std::string_view::npos) {
            const std::size_t body = line_end + 5;
            auto decoded = base64_decode(without_line_breaks(text.substr(body, end - body)));
            if (decoded.ok && !decoded.value().empty()) key_bytes = std::move(decoded.value());
        }
    }
    PrivateKey key;
    if (auto ec = parse_ec_private_key(key_bytes); ec.ok) {
        key.is_ec = 1;
        key.curve = std::uint64_t(ec.value().curve);
        key.scalar = std::move(ec.value().scalar);
        return key;
    }
    if (auto rsa = parse_rsa_private_key(key_bytes); rsa.ok) {
        key.is_rsa = 1;
        key.rsa = std::move(rsa.value());
        return key;
    }
    return Error(error_kind::invalid, "unrecognised private key format (neither EC nor RSA)");
}

}  // namespace ovex::crypto
