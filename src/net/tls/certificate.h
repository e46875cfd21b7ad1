// X.509 certificates (DER) read into the record the TLS client judges a
// server by: the signed bytes and the signature, the names, the public key,
// the subjectAltName entries, the CA flag, the validity times, and the
// extended key usage, key usage, path length and name constraints that
// limit what a certificate may vouch for. The reader is lenient: it fails
// only when the skeleton of the certificate is broken, and passes over
// algorithms and extensions it does not know, noting the first of them
// marked critical so that the chain check can refuse it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "crypto/rsa.h"
#include "hal/result.h"

namespace ovex::crypto {

// Codes of the outer signature algorithm.
namespace cert_sig {
inline constexpr std::uint32_t ecdsa_sha256 = 0;
inline constexpr std::uint32_t ecdsa_sha384 = 1;
inline constexpr std::uint32_t rsa_sha256 = 2;
inline constexpr std::uint32_t rsa_sha384 = 3;
inline constexpr std::uint32_t rsa_sha512 = 4;
inline constexpr std::uint32_t rsa_pss = 5;
inline constexpr std::uint32_t other = 6;
}  // namespace cert_sig

// The subtrees of a name constraint: DNS names, addresses with their masks
// (4 + 4 or 16 + 16 bytes), and directory names (a Name's content: its
// relative distinguished names, each whole).
struct NameSubtrees {
    std::vector<std::string> dns;
    std::vector<std::vector<std::uint8_t>> ip;
    std::vector<std::vector<std::uint8_t>> dir;
};

struct Certificate {
    std::vector<std::uint8_t> der;
    std::vector<std::uint8_t> tbs;          // tbsCertificate, header included
    std::vector<std::uint8_t> issuer_der;   // issuer Name, header included
    std::vector<std::uint8_t> subject_der;  // subject Name, header included
    std::string subject;                    // first common names
    std::string issuer;
    std::uint32_t signature_algorithm = cert_sig::other;
    std::vector<std::uint8_t> signature_r;  // ECDSA, no leading zero bytes
    std::vector<std::uint8_t> signature_s;
    std::uint32_t ec_curve = 0;
    std::uint8_t has_ec_key = 0;
    std::vector<std::uint8_t> ec_point;
    std::uint8_t has_rsa_key = 0;
    RsaPublicKey rsa_key;
    std::vector<std::uint8_t> signature;  // RSA signatures
    std::vector<std::string> dns_names;
    std::vector<std::vector<std::uint8_t>> ip_addresses;  // 4 or 16 bytes each
    std::uint8_t is_ca = 0;
    std::int64_t not_before = 0;  // ns since 1970; 0 when absent or earlier
    std::int64_t not_after = 0;

    // extendedKeyUsage: present, and whether it lists serverAuth or
    // anyExtendedKeyUsage.
    std::uint8_t has_extended_key_usage = 0;
    std::uint8_t usage_allows_server = 0;
    // nameConstraints: a permitted list of a kind applies only when the
    // extension gave at least one subtree of that kind.
    std::uint8_t has_name_constraints = 0;
    NameSubtrees permitted;
    NameSubtrees excluded;
    // GeneralName kinds (bit = the tag's number) the constraints limit but
    // this reader keeps no subtrees of (bit 0: otherName).
    std::uint16_t constraint_other_forms = 0;
    // Constraints that cannot be read bound nothing that can be known.
    std::uint8_t constraints_unreadable = 0;
    // GeneralName kinds of subjectAltName entries other than dNSName and
    // iPAddress, and whether the subject holds an emailAddress: the names a
    // constraint of those kinds would have to judge.
    std::uint16_t alt_name_other_forms = 0;
    std::uint8_t subject_has_email = 0;
    // A subjectAltName is present but does not parse: its names are unknown.
    std::uint8_t alt_names_unreadable = 0;

    // keyUsage: present, its bits (bit n = the named bit n: 1 is
    // digitalSignature, 1 << 5 keyCertSign), and whether it includes
    // keyCertSign. Unreadable, it allows nothing.
    std::uint8_t has_key_usage = 0;
    std::uint16_t key_usage = 0;
    std::uint8_t key_cert_sign = 0;
    // basicConstraints pathLenConstraint: present, and its value (saturated).
    std::uint8_t has_path_len = 0;
    std::uint32_t path_len = 0;
    // The first extension marked critical that this reader does not
    // process, in dotted form; empty when there is none.
    std::string unhandled_critical;
    // The first extension that appears more than once (its name, or its
    // dotted form): which instance counts would be a guess.
    std::string repeated_extension;
    // The outer signature algorithm when this machine cannot check it
    // ("ecdsa-with-SHA512", "RSASSA-PSS with SHA-384", else its dotted
    // form); empty when it can.
    std::string signature_unchecked;
};

namespace key_usage_bit {
inline constexpr std::uint16_t digital_signature = 1u << 0;
inline constexpr std::uint16_t key_encipherment = 1u << 2;
inline constexpr std::uint16_t key_cert_sign = 1u << 5;
}  // namespace key_usage_bit

// A cursor over DER elements: single-byte tags, definite lengths of at most
// four length bytes, contents that end inside the span.
struct DerReader {
    std::span<const std::uint8_t> data;
    std::size_t position = 0;
    bool error = false;

    explicit DerReader(std::span<const std::uint8_t> span) : data(span) {}
    bool at_end() const { return position >= data.size(); }
    // The next element; `whole` (when given) spans it from its tag on.
    bool next(std::uint8_t& tag, std::span<const std::uint8_t>& content,
              std::span<const std::uint8_t>* whole = nullptr);
};
// next() and a tag check; a different tag sets the error flag too.
bool der_expect(DerReader& reader, std::uint8_t tag, std::span<const std::uint8_t>& content,
                std::span<const std::uint8_t>* whole = nullptr);

Result<Certificate> parse_certificate(std::span<const std::uint8_t> der);

// The first common name of a Name's content, as raw bytes; empty without one.
std::string name_text(std::span<const std::uint8_t> name_content);
// UTCTime (tag 23) or GeneralizedTime to ns since 1970; 0 for earlier times.
// Times past the range of the result saturate at its largest value.
std::int64_t der_time(std::uint8_t tag, std::span<const std::uint8_t> content);
void parse_extensions(std::span<const std::uint8_t> content, Certificate& cert);
// An object identifier's content as dotted decimal text.
std::string oid_text(std::span<const std::uint8_t> oid);
std::uint32_t signature_algorithm_code(std::span<const std::uint8_t> oid);
// What signature_unchecked holds for the outer signatureAlgorithm's content
// (its identifier and parameters): empty for what this machine checks.
std::string unchecked_signature_algorithm(std::span<const std::uint8_t> algorithm);
std::vector<std::uint8_t> strip_leading_zeros(std::span<const std::uint8_t> integer);

}  // namespace ovex::crypto
