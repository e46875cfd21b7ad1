// Helpers of the certificate tests: a small DER writer for hand-made
// skeletons, hex, files, and the text form of a certificate that the Python
// reference prints too.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/tls/certificate.h"

namespace tls_test {

using Bytes = std::vector<std::uint8_t>;

inline std::string hex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

inline Bytes unhex(const std::string& s) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(std::uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

inline Bytes tlv(std::uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(std::uint8_t(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(std::uint8_t(n));
    } else {
        out.push_back(0x82);
        out.push_back(std::uint8_t(n >> 8));
        out.push_back(std::uint8_t(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::string source_path(const std::string& rel) { return std::string(VELTH_SOURCE_DIR) + "/" + rel; }

inline std::string ns_text(std::int64_t ns) {
    if (ns == INT64_MAX) return "max";
    return std::to_string(ns / 1000000000);
}

inline std::string describe(const ovex::crypto::Certificate& c) {
    std::ostringstream o;
    o << "subject=" << hex(Bytes(c.subject.begin(), c.subject.end())) << "\n";
    o << "issuer=" << hex(Bytes(c.issuer.begin(), c.issuer.end())) << "\n";
    o << "sig=" << c.signature_algorithm << "\n";
    o << "dns=";
    for (std::size_t i = 0; i < c.dns_names.size(); ++i) o << (i ? "," : "") << c.dns_names[i];
    o << "\nip=";
    for (std::size_t i = 0; i < c.ip_addresses.size(); ++i) o << (i ? "," : "") << hex(c.ip_addresses[i]);
    o << "\nca=" << int(c.is_ca) << "\n";
    o << "eku=" << (c.has_extended_key_usage ? std::to_string(int(c.usage_allows_server)) : "none") << "\n";
    o << "ku=" << (c.has_key_usage ? std::to_string(int(c.key_cert_sign)) : "none") << "\n";
    o << "pathlen=" << (c.has_path_len ? std::to_string(c.path_len) : "none") << "\n";
    o << "critical=" << c.unhandled_critical << "\n";
    if (c.has_rsa_key) o << "key=rsa:" << hex(c.rsa_key.n) << ":" << hex(c.rsa_key.e) << "\n";
    else if (c.has_ec_key) o << "key=ec" << c.ec_curve << ":" << hex(c.ec_point) << "\n";
    else o << "key=none\n";
    o << "not_before=" << ns_text(c.not_before) << "\nnot_after=" << ns_text(c.not_after) << "\n--\n";
    return o.str();
}

// The blocks of a description text, "--" lines removed.
inline std::vector<std::string> blocks(const std::string& all) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find("\n--\n", at);
        if (end == std::string::npos) break;
        out.push_back(all.substr(at, end - at));
        at = end + 4;
    }
    return out;
}

}  // namespace tls_test
