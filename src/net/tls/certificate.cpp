/*
 * Reads an X.509 certificate from DER into a flat Certificate record. parse_certificate walks the
 * fields in their fixed order with DerReader, copies what it keeps, and hands the extension block
 * to parse_extensions, which passes each known extension to its own parser. Broken structure in
 * the main fields ends in an error, while many troubles inside extensions are only noted in the
 * record for whoever judges the certificate. No signature is verified here;
 * unchecked_signature_algorithm just tells in words when the algorithm is one that cannot be
 * checked.
 */
#include "net/tls/certificate.h"

#include <algorithm>
#include <limits>

#include "crypto/ec.h"

namespace ovex::crypto {

namespace {

using Span = std::span<const std::uint8_t>;

// N comes from the array itself, so the lengths are known to match before std::equal walks both.
template <std::size_t N>
bool oid_is(Span oid, const std::uint8_t (&want)[N]) {
    return oid.size() == N && std::equal(oid.begin(), oid.end(), want);
}

// Object identifiers as their DER content bytes, without tag and length. oid_text shows the
// decoding: 2A is 1.2, and 86 48 is 6 * 128 + 72 = 840.
const std::uint8_t kEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const std::uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const std::uint8_t kEcdsaSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const std::uint8_t kEcdsaSha384[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03};
const std::uint8_t kRsaSha256[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
const std::uint8_t kRsaSha384[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C};
const std::uint8_t kRsaSha512[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D};
const std::uint8_t kRsaPss[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
const std::uint8_t kMgf1[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x08};
const std::uint8_t kCommonName[] = {0x55, 0x04, 0x03};
const std::uint8_t kSubjectAltName[] = {0x55, 0x1D, 0x11};
const std::uint8_t kBasicConstraints[] = {0x55, 0x1D, 0x13};
const std::uint8_t kExtKeyUsage[] = {0x55, 0x1D, 0x25};
const std::uint8_t kNameConstraints[] = {0x55, 0x1D, 0x1E};
const std::uint8_t kKeyUsage[] = {0x55, 0x1D, 0x0F};
const std::uint8_t kEmailAddress[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
const std::uint8_t kServerAuth[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
const std::uint8_t kAnyExtendedKeyUsage[] = {0x55, 0x1D, 0x25, 0x00};

// The name an extension goes by where this reader knows it, else its
// dotted form.
std::string extension_name(Span oid);

Error corrupt(const char* message) { return Error(error_kind::corrupt, message); }

std::vector<std::uint8_t> bytes_of(Span s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// Collects DNS names and addresses. An entry that does not parse sets the unreadable flag and ends
// the walk, but the names found before it stay in the record, so the flag has to be looked at as
// well as the lists.
void parse_subject_alt_name(Span value, Certificate& cert) {
    DerReader outer(value);
    Span names;
    // Bytes left over after the SEQUENCE count as unreadable too.
    if (!der_expect(outer, 0x30, names) || !outer.at_end()) {
        cert.alt_names_unreadable = 1;
        return;
    }
    DerReader r(names);
    std::uint8_t tag;
    Span content;
    while (!r.at_end()) {
        if (!r.next(tag, content)) {
            cert.alt_names_unreadable = 1;
            return;
        }
        if (tag == 0x82) {
            cert.dns_names.emplace_back(content.begin(), content.end());
        } else if (tag == 0x87 && (content.size() == 4 || content.size() == 16)) {
            cert.ip_addresses.push_back(bytes_of(content));
        } else if (tag != 0x87 && (tag & 0xC0) == 0x80) {
            // One bit for each other kind of name, by its tag number: an e-mail address (0x81)
            // sets bit 1 and a URI (0x86) bit 6. parse_subtrees numbers its bits the same way, so
            // the two masks can be compared directly.
            cert.alt_name_other_forms |= std::uint16_t(1u << (tag & 0x0F));
        }
    }
}

void parse_basic_constraints(Span value, Certificate& cert) {
    DerReader outer(value);
    Span seq;
    if (!der_expect(outer, 0x30, seq)) return;
    DerReader r(seq);
    std::uint8_t tag;
    Span content;
    // The CA flag is optional and false by default, so an empty SEQUENCE is valid and leaves is_ca
    // as it was.
    if (!r.next(tag, content) || tag != 0x01 || content.size() != 1) return;
    cert.is_ca = content[0] != 0;
    if (r.at_end() || !r.next(tag, content) || tag != 0x02 || content.empty()) return;
    // A negative length is no licence at all; a huge one is no limit.
    cert.has_path_len = 1;
    if (content[0] & 0x80) return;
    std::uint64_t v = 0;
    // Capping at every step keeps the shift inside 64 bits however long the integer is. 01 00
    // gives 256, while 01 00 00 00 00 stops at 0xFFFFFFFF.
    for (std::uint8_t b : content) v = std::min<std::uint64_t>((v << 8) | b, 0xFFFFFFFFu);
    cert.path_len = std::uint32_t(v);
}

// keyUsage is a BIT STRING whose bit 0 is the top bit of its first byte:
// digitalSignature is 0x80 of it, keyCertSign 0x04.
void parse_key_usage(Span value, Certificate& cert) {
    // Set before anything is parsed, so an unreadable extension still counts as present and does
    // not pass for a certificate without limits on its key.
    cert.has_key_usage = 1;
    DerReader r(value);
    Span bits;
    if (!der_expect(r, 0x03, bits)) return;  // unreadable: allows nothing
    std::uint16_t usage = 0;
    // Byte 0 of a BIT STRING holds the number of unused bits, so the flags start at byte 1. Two
    // bytes of them fill the 16 bits of usage.
    for (std::size_t i = 1; i < bits.size() && i <= 2; ++i) {
        for (int b = 0; b < 8; ++b) {
            // Turns the bit order round, so that named bit n becomes 1 << n. For the content 01
            // 06, the byte 06 has 0x04 and 0x02 set, which are bits 5 and 6, and usage becomes
            // 0x60.
            if (bits[i] & (0x80 >> b)) usage |= std::uint16_t(1u << ((i - 1) * 8 + std::size_t(b)));
        }
    }
    cert.key_usage = usage;
    cert.key_cert_sign = (usage & key_usage_bit::key_cert_sign) != 0;
}

void parse_extended_key_usage(Span value, Certificate& cert) {
    cert.has_extended_key_usage = 1;
    DerReader outer(value);
    Span seq;
    if (!der_expect(outer, 0x30, seq)) return;  // unreadable: allows nothing
    DerReader r(seq);
    std::uint8_t tag;
    Span oid;
    while (!r.at_end() && r.next(tag, oid)) {
        // A certificate good for any purpose serves for a server as well, so either identifier is
        // enough.
        if (tag == 0x06 && (oid_is(oid, kServerAuth) || oid_is(oid, kAnyExtendedKeyUsage))) {
            cert.usage_allows_server = 1;
        }
    }
}

// GeneralSubtrees of dNSName, iPAddress and directoryName bases; the kinds
// of the other bases are noted, so that a name of such a kind can be
// refused.
void parse_subtrees(Span content, NameSubtrees& out, Certificate& cert) {
    DerReader r(content);
    std::uint8_t tag;
    Span subtree;
    while (!r.at_end() && r.next(tag, subtree)) {
        DerReader s(subtree);
        Span base;
        if (tag != 0x30 || !s.next(tag, base)) {
            cert.constraints_unreadable = 1;
            // Goes on after noting the trouble, so the subtrees that do parse are still collected.
            continue;
        }
        if (tag == 0x82) {
            out.dns.emplace_back(base.begin(), base.end());
        } else if (tag == 0x87 && (base.size() == 8 || base.size() == 32)) {
            // An address base is the address followed by a mask of the same length: 4 + 4 bytes
            // for IPv4, 16 + 16 for IPv6.
            out.ip.push_back(bytes_of(base));
        } else if (tag == 0xA4) {
            // directoryName is explicitly tagged: a whole Name inside.
            DerReader n(base);
            Span rdns;
            // Keeps what is inside the Name's SEQUENCE, without its header.
            if (der_expect(n, 0x30, rdns)) out.dir.push_back(bytes_of(rdns));
            else cert.constraints_unreadable = 1;
        } else if (tag == 0x87) {
            // An address of another length limits addresses in a way
            // this machine cannot follow.
            cert.constraints_unreadable = 1;
        } else {
            cert.constraint_other_forms |= std::uint16_t(1u << (tag & 0x0F));
        }
    }
    // The loop also stops when an element cannot be read; the error flag tells that apart from a
    // list that simply ended.
    if (r.error) cert.constraints_unreadable = 1;
}

void parse_name_constraints(Span value, Certificate& cert) {
    // Set first, so constraints that turn out unreadable are still known to exist.
    cert.has_name_constraints = 1;
    DerReader outer(value);
    Span seq;
    if (!der_expect(outer, 0x30, seq)) {
        cert.constraints_unreadable = 1;
        return;
    }
    DerReader r(seq);
    std::uint8_t tag;
    Span content;
    while (!r.at_end() && r.next(tag, content)) {
        // Tag 0xA0 holds the permitted subtrees and 0xA1 the excluded ones. Both have the same
        // shape and share one parser, which differs only in the list it fills.
        if (tag == 0xA0) parse_subtrees(content, cert.permitted, cert);
        else if (tag == 0xA1) parse_subtrees(content, cert.excluded, cert);
        else cert.constraints_unreadable = 1;
    }
    if (r.error) cert.constraints_unreadable = 1;
}

// Walks a Name's content attribute by attribute, giving `visit` each type
// and a reader at its value, until `visit` answers true (then true) or the
// attributes run out or stop parsing (then false).
template <typename Visit>
bool each_name_attribute(Span name_content, Visit visit) {
    // A Name is a sequence of sets, and each set holds one or more SEQUENCEs of type and value,
    // hence the two nested loops.
    DerReader rdns(name_content);
    std::uint8_t tag;
    Span rdn;
    while (!rdns.at_end() && rdns.next(tag, rdn)) {
        DerReader atvs(rdn);
        Span atv;
        while (!atvs.at_end() && der_expect(atvs, 0x30, atv)) {
            DerReader inner(atv);
            Span oid;
            // Leaves only the current set; the outer loop goes on with the next one.
            if (!der_expect(inner, 0x06, oid)) break;
            if (visit(oid, inner)) return true;
        }
    }
    return false;
}

// Whether a Name's content holds an attribute of the given type.
template <std::size_t N>
bool name_has_attribute(Span name_content, const std::uint8_t (&want)[N]) {
    return each_name_attribute(name_content, [&](Span oid, DerReader&) { return oid_is(oid, want); });
}

// Two ASCII digits at text[at], or 0 when the text is too short. Other
// characters are not refused; they give odd numbers.
int two_digits(Span text, std::size_t at) {
    if (at + 2 > text.size()) return 0;
    return (int(text[at]) - '0') * 10 + (int(text[at + 1]) - '0');
}

// Days from 1970-01-01 to a Gregorian date. Years are counted from March, so a leap day falls at
// the end of its year, and in eras of 400 years, which always have 146097 days. For 1970-01-01 the
// year becomes 1969, era 4 and yoe 369, doy is 306 and doe 135080; 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2;
    // Integer division rounds toward zero, so negative years are shifted first to round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string extension_name(Span oid) {
    if (oid_is(oid, kSubjectAltName)) return "subjectAltName";
    if (oid_is(oid, kBasicConstraints)) return "basicConstraints";
    if (oid_is(oid, kExtKeyUsage)) return "extendedKeyUsage";
    if (oid_is(oid, kNameConstraints)) return "nameConstraints";
    if (oid_is(oid, kKeyUsage)) return "keyUsage";
    return oid.empty() ? "an empty identifier" : oid_text(oid);
}

}  // namespace

// Reads one element: tag, length, content. The position moves only on success, and after a failure
// error stays set, so every later call fails as well. content and whole are views into the
// reader's data; whole includes the tag and length bytes.
bool DerReader::next(std::uint8_t& tag, Span& content, Span* whole) {
    const std::size_t start = position;
    // data.size() is compared with start first, so the subtraction after it cannot wrap.
    if (error || data.size() < start || data.size() - start < 2) {
        error = true;
        return false;
    }
    std::size_t at = start;
    tag = data[at++];
    std::size_t length = data[at++];
    // With the top bit set, the low seven bits count the length bytes that follow: 82 01 0A means
    // two bytes, 266. A count of 0 is the indefinite form, which DER forbids, and more than four
    // bytes are refused.
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || data.size() - at < count) {
            error = true;
            return false;
        }
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[at++];
    }
    if (data.size() - at < length) {
        error = true;
        return false;
    }
    content = data.subspan(at, length);
    if (whole) *whole = data.subspan(start, at + length - start);
    position = at + length;
    return true;
}

// Reads the next element and insists on its tag. On a wrong tag the reader has already moved past
// the element, and it is marked failed, so a caller cannot try another tag on the same reader.
// Optional fields are read with next() for that reason.
bool der_expect(DerReader& reader, std::uint8_t tag, Span& content, Span* whole) {
    std::uint8_t got;
    if (!reader.next(got, content, whole)) return false;
    if (got != tag) {
        reader.error = true;
        return false;
    }
    return true;
}

// The first readable common name, as its raw bytes whatever string type it has, or empty text when
// there is none.
std::string name_text(Span name_content) {
    std::string text;
    // A common name whose value does not parse is passed over for a later one.
    each_name_attribute(name_content, [&](Span oid, DerReader& inner) {
        std::uint8_t tag;
        Span value;
        if (!oid_is(oid, kCommonName) || !inner.next(tag, value)) return false;
        text.assign(value.begin(), value.end());
        return true;
    });
    return text;
}

// Gives nanoseconds since 1970. Tag 23 is UTCTime with a two-digit year, where 49 means 2049 and
// 50 means 1950; another tag is read as having a four-digit year.
std::int64_t der_time(std::uint8_t tag, Span content) {
    std::int64_t year;
    std::size_t at;
    if (tag == 23) {
        const int yy = two_digits(content, 0);
        year = yy < 50 ? 2000 + yy : 1900 + yy;
        at = 2;
    } else {
        year = std::int64_t(two_digits(content, 0)) * 100 + two_digits(content, 2);
        at = 4;
    }
    const int month = two_digits(content, at);
    const int day = two_digits(content, at + 2);
    const int hour = two_digits(content, at + 4);
    const int minute = two_digits(content, at + 6);
    const int second = two_digits(content, at + 8);
    const std::int64_t seconds =
        days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // Dates at or before the start of 1970 all become 0, so the result is never negative.
    if (seconds <= 0) return 0;
    // Dates past 2262 (a GeneralizedTime of 9999 on many roots) do not fit.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Compared by division, because multiplying first would overflow before it could be noticed.
    if (seconds > kMax / 1000000000) return kMax;
    return seconds * 1000000000;
}

void parse_extensions(Span content, Certificate& cert) {
    DerReader outer(content);
    Span list;
    if (!der_expect(outer, 0x30, list)) return;
    DerReader r(list);
    Span ext;
    std::vector<Span> seen;
    while (!r.at_end() && der_expect(r, 0x30, ext)) {
        DerReader e(ext);
        Span oid;
        if (!der_expect(e, 0x06, oid)) break;
        // RFC 5280 4.2: one instance of an extension at most.
        const bool again = std::any_of(seen.begin(), seen.end(), [&](Span s) {
            return s.size() == oid.size() && std::equal(s.begin(), s.end(), oid.begin());
        });
        if (again) {
            // Refused on the repeat; the first instance stays what is read.
            if (cert.repeated_extension.empty()) cert.repeated_extension = extension_name(oid);
            continue;
        }
        // The remembered identifiers are views into the certificate bytes, which outlive this
        // call.
        seen.push_back(oid);
        std::uint8_t tag = 0;
        Span value;
        bool critical = false;
        bool known = false;
        // The critical flag is optional and false by default. When it is there, the value is the
        // element after it and a second read is needed.
        if (e.next(tag, value) && tag == 0x01) {
            critical = value.size() == 1 && value[0] != 0;
            // next() stores the tag before it checks the length, so after a failed read the tag is
            // cleared to keep the value from being parsed.
            if (!e.next(tag, value)) tag = 0;
        }
        if (tag == 0x04) {
            // The value is an OCTET STRING with the extension's own DER inside. An identifier that
            // none of the parsers below takes sets known back to false, which matters only if the
            // extension is critical.
            known = true;
            if (oid_is(oid, kSubjectAltName)) parse_subject_alt_name(value, cert);
            else if (oid_is(oid, kBasicConstraints)) parse_basic_constraints(value, cert);
            else if (oid_is(oid, kExtKeyUsage)) parse_extended_key_usage(value, cert);
            else if (oid_is(oid, kNameConstraints)) parse_name_constraints(value, cert);
            else if (oid_is(oid, kKeyUsage)) parse_key_usage(value, cert);
            else known = false;
        }
        // RFC 5280 4.2: a critical extension that is not processed, or
        // whose value cannot be read, refuses the certificate.
        if (critical && !known && cert.unhandled_critical.empty()) {
            cert.unhandled_critical = oid.empty() ? "an empty identifier" : oid_text(oid);
        }
    }
}

// Writes an identifier in dotted form. Each arc is a run of 7-bit groups, and a set top bit means
// that more follow: 2A 86 48 becomes 1.2.840.
std::string oid_text(Span oid) {
    std::string out;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < oid.size(); ++i) {
        v = (v << 7) | (oid[i] & 0x7F);
        if (oid[i] & 0x80) {
            // Arcs past 56 bits are not met in practice; keep the text short.
            if (v >> 49) return out.append("...");
            continue;
        }
        if (out.empty()) {
            // The first number packs two arcs as 40 * first + second. The first arc is at most 2,
            // and under 2 the second may pass 39, so 80 and above all belong to 2: 0x55 is 85,
            // which gives 2.5.
            const std::uint64_t top = v < 80 ? v / 40 : 2;
            out.append(std::to_string(top)).append(".").append(std::to_string(v - top * 40));
        } else {
            out.append(".").append(std::to_string(v));
        }
        v = 0;
    }
    return out;
}

// Judges by the identifier alone. For RSASSA-PSS that is not enough, as the digests and the salt
// length sit in the parameters; unchecked_pss looks at those.
std::uint32_t signature_algorithm_code(Span oid) {
    if (oid_is(oid, kEcdsaSha256)) return cert_sig::ecdsa_sha256;
    if (oid_is(oid, kEcdsaSha384)) return cert_sig::ecdsa_sha384;
    if (oid_is(oid, kRsaSha256)) return cert_sig::rsa_sha256;
    if (oid_is(oid, kRsaSha384)) return cert_sig::rsa_sha384;
    if (oid_is(oid, kRsaSha512)) return cert_sig::rsa_sha512;
    if (oid_is(oid, kRsaPss)) return cert_sig::rsa_pss;
    return cert_sig::other;
}

namespace {

// Names of the signature and digest algorithms a certificate may carry,
// by identifier (dotted), for the words of a refusal.
const char* algorithm_name(const std::string& dotted) {
    // The digest names here are also compared as text: unchecked_pss tests for "SHA-256", so
    // changing that entry would make it report supported certificates as unchecked.
    static const struct {
        const char* oid;
        const char* name;
    } names[] = {
        {"1.2.840.10045.4.1", "ecdsa-with-SHA1"},         {"1.2.840.10045.4.3.1", "ecdsa-with-SHA224"},
        {"1.2.840.10045.4.3.4", "ecdsa-with-SHA512"},     {"1.2.840.113549.1.1.4", "md5WithRSAEncryption"},
        {"1.2.840.113549.1.1.5", "sha1WithRSAEncryption"}, {"1.2.840.113549.1.1.14", "sha224WithRSAEncryption"},
        {"1.3.101.112", "Ed25519"},                       {"1.3.101.113", "Ed448"},
        {"1.2.840.10040.4.3", "dsa-with-SHA1"},           {"2.16.840.1.101.3.4.3.2", "dsa-with-SHA256"},
        {"1.3.14.3.2.26", "SHA-1"},                       {"2.16.840.1.101.3.4.2.4", "SHA-224"},
        {"2.16.840.1.101.3.4.2.1", "SHA-256"},            {"2.16.840.1.101.3.4.2.2", "SHA-384"},
        {"2.16.840.1.101.3.4.2.3", "SHA-512"},
    };
    for (const auto& n : names)
        if (dotted == n.oid) return n.name;
    return nullptr;
}

std::string named_algorithm(Span oid) {
    const std::string dotted = oid_text(oid);
    const char* name = algorithm_name(dotted);
    return name ? name : dotted;
}

// RSASSA-PSS parameters (RFC 4055): this machine checks SHA-256 with MGF1
// over SHA-256 and a salt as long as the digest; the defaults are SHA-1
// and 20 bytes.
std::string unchecked_pss(Span params) {
    // Fields left out of the parameters keep these defaults, so empty parameters come out as
    // "RSASSA-PSS with SHA-1".
    std::string hash = "SHA-1", mgf_hash = "SHA-1";
    bool mgf1 = true;
    std::uint64_t salt = 20;
    DerReader r(params);
    std::uint8_t tag;
    Span field;
    while (!r.at_end() && r.next(tag, field)) {
        DerReader inner(field);
        Span alg, oid;
        // Tag 0xA0 holds the digest, 0xA1 the mask function and 0xA2 the salt length. A field with
        // another tag is passed over.
        if (tag == 0xA0) {
            if (der_expect(inner, 0x30, alg)) {
                DerReader a(alg);
                if (der_expect(a, 0x06, oid)) hash = named_algorithm(oid);
            }
        } else if (tag == 0xA1) {
            if (der_expect(inner, 0x30, alg)) {
                DerReader a(alg);
                Span hash_alg, hash_oid;
                mgf1 = der_expect(a, 0x06, oid) && oid_is(oid, kMgf1);
                // The parameter of MGF1 is itself an algorithm identifier, the one of its digest.
                if (der_expect(a, 0x30, hash_alg)) {
                    DerReader h(hash_alg);
                    if (der_expect(h, 0x06, hash_oid)) mgf_hash = named_algorithm(hash_oid);
                }
            }
        } else if (tag == 0xA2) {
            Span n;
            if (der_expect(inner, 0x02, n)) {
                salt = 0;
                // Once past 2^24 the value stops growing, so a long integer cannot overflow it and
                // still differs from 32. The single byte 20 gives 32.
                for (std::uint8_t b : n) salt = salt > (1u << 24) ? salt : salt << 8 | b;
            }
        }
    }
    if (hash == "SHA-256" && mgf1 && mgf_hash == "SHA-256" && salt == 32) return {};
    std::string out = "RSASSA-PSS with " + hash;
    if (!mgf1) out += " and a mask function other than MGF1";
    else if (mgf_hash != hash) out += " and MGF1 over " + mgf_hash;
    // The salt is mentioned only with SHA-256; with another digest the text already names a
    // reason.
    if (hash == "SHA-256" && salt != 32) out += " and a salt of " + std::to_string(salt) + " bytes";
    return out;
}

}  // namespace

// Takes the content of an algorithm identifier. Empty text means that the signature can be
// checked; anything else is the name or description to put in a refusal.
std::string unchecked_signature_algorithm(Span algorithm) {
    DerReader r(algorithm);
    Span oid, params;
    if (!der_expect(r, 0x06, oid)) return "an unreadable algorithm";
    switch (signature_algorithm_code(oid)) {
    case cert_sig::other: return named_algorithm(oid);
    case cert_sig::rsa_pss: {
        std::uint8_t tag = 0;
        // Parameters that are absent or not a SEQUENCE are treated as empty, which selects the
        // defaults.
        if (r.at_end() || !r.next(tag, params) || tag != 0x30) params = {};
        return unchecked_pss(params);
    }
    default: return {};
    }
}

// Drops the zero that DER puts before an integer with its top bit set, so 00 9A becomes 9A. The
// last byte is always kept, so zero stays one 00 byte and does not become empty.
std::vector<std::uint8_t> strip_leading_zeros(Span integer) {
    std::size_t i = 0;
    while (i + 1 < integer.size() && integer[i] == 0) ++i;
    return bytes_of(integer.subspan(i));
}

// Each kept field is copied, so the record does not depend on the caller's buffer afterwards. A
// key of a type other than EC or RSA is no error: both has_ec_key and has_rsa_key then stay unset.
Result<Certificate> parse_certificate(Span der) {
    Certificate cert;
    cert.der = bytes_of(der);
    DerReader top(der);
    Span outer;
    if (!der_expect(top, 0x30, outer)) return corrupt("not a DER SEQUENCE");

    DerReader cr(outer);
    Span tbs, tbs_whole;
    if (!der_expect(cr, 0x30, tbs, &tbs_whole)) return corrupt("no tbsCertificate");
    // Kept with tag and length, because the signature covers the whole encoded element and not
    // just its content.
    cert.tbs = bytes_of(tbs_whole);

    DerReader t(tbs);
    std::uint8_t tag;
    Span content, whole;
    if (!t.next(tag, content)) return corrupt("truncated tbsCertificate");
    // The version is optional. When the first element is not tagged 0xA0 it is already the serial
    // number, and reading another would put every later field out of step.
    if (tag == 0xA0 && !t.next(tag, content)) return corrupt("no serial");
    if (!der_expect(t, 0x30, content)) return corrupt("no inner signature algorithm");

    if (!der_expect(t, 0x30, content, &whole)) return corrupt("no issuer");
    cert.issuer_der = bytes_of(whole);
    cert.issuer = name_text(content);

    Span validity;
    if (!der_expect(t, 0x30, validity)) return corrupt("no validity");
    {
        DerReader v(validity);
        if (v.next(tag, content)) cert.not_before = der_time(tag, content);
        if (v.next(tag, content)) cert.not_after = der_time(tag, content);
    }

    if (!der_expect(t, 0x30, content, &whole)) return corrupt("no subject");
    cert.subject_der = bytes_of(whole);
    cert.subject = name_text(content);
    cert.subject_has_email = name_has_attribute(content, kEmailAddress);

    Span key_info;
    if (!der_expect(t, 0x30, key_info)) return corrupt("no subjectPublicKeyInfo");
    {
        DerReader k(key_info);
        Span algorithm, oid;
        if (!der_expect(k, 0x30, algorithm)) return corrupt("no key algorithm");
        DerReader a(algorithm);
        if (!der_expect(a, 0x06, oid)) return corrupt("no key algorithm oid");
        // For an EC key the curve is named in the algorithm's parameters and the point is in the
        // bit string, so both readers, a and k, are needed.
        if (oid_is(oid, kEcPublicKey)) {
            Span curve_oid;
            if (!der_expect(a, 0x06, curve_oid)) return corrupt("an EC key with no curve");
            EcCurve curve;
            // Reported as unsupported and not as corrupt: the certificate is well formed, but its
            // key cannot be used here.
            if (!curve_from_oid(curve_oid, curve)) {
                return Error(error_kind::unsupported, "the key names a curve this machine does not implement");
            }
            Span bits;
            if (!der_expect(k, 0x03, bits)) return corrupt("no key bits");
            if (bits.empty()) return corrupt("empty key");
            // The first byte of a BIT STRING counts its unused bits and is no part of the point.
            // The test for an empty string above makes this subspan valid.
            cert.ec_point = bytes_of(bits.subspan(1));
            cert.ec_curve = std::uint32_t(curve);
            cert.has_ec_key = 1;
        } else if (oid_is(oid, kRsaEncryption)) {
            Span bits;
            if (!der_expect(k, 0x03, bits)) return corrupt("no key bits");
            if (bits.empty()) return corrupt("empty key");
            // Unlike an EC point, an RSA key is a DER structure of its own inside the bit string.
            auto key = parse_rsa_public_key(bits.subspan(1));
            if (!key.ok) return std::move(key.error);
            cert.rsa_key = std::move(key.value());
            cert.has_rsa_key = 1;
        }
    }

    // Passes over the optional unique identifiers that may stand before the extensions, whose tag
    // is 0xA3.
    while (!t.at_end() && t.next(tag, content)) {
        if (tag == 0xA3) {
            parse_extensions(content, cert);
            break;
        }
    }

    Span sig_alg, sig_oid, bits;
    // Back to the outer reader: the algorithm and the signature follow the signed part and are not
    // inside it.
    if (!der_expect(cr, 0x30, sig_alg)) return corrupt("no signature algorithm");
    DerReader sa(sig_alg);
    if (!der_expect(sa, 0x06, sig_oid)) return corrupt("no signature algorithm oid");
    cert.signature_algorithm = signature_algorithm_code(sig_oid);
    // Gets the whole identifier and not just sig_oid, since the verdict on RSASSA-PSS depends on
    // the parameters.
    cert.signature_unchecked = unchecked_signature_algorithm(sig_alg);
    if (!der_expect(cr, 0x03, bits)) return corrupt("no signature");
    const std::uint32_t code = cert.signature_algorithm;
    // These tests rely on the numeric order of the cert_sig codes: the RSA ones run from
    // rsa_sha256 to rsa_pss, and the ECDSA ones lie at or below ecdsa_sha384. A new code has to
    // fit that order. An RSA signature is kept as raw bytes.
    if (code >= cert_sig::rsa_sha256 && code <= cert_sig::rsa_pss && !bits.empty()) {
        cert.signature = bytes_of(bits.subspan(1));
    } else if (!bits.empty() && code <= cert_sig::ecdsa_sha384) {
        // An ECDSA signature is a DER SEQUENCE of the integers r and s inside the bit string, so
        // it is taken apart here and stored as two magnitudes.
        DerReader s(bits.subspan(1));
        Span seq, r, sv;
        if (!der_expect(s, 0x30, seq)) return corrupt("malformed ECDSA signature");
        DerReader ints(seq);
        if (!der_expect(ints, 0x02, r) || !der_expect(ints, 0x02, sv)) {
            return corrupt("malformed ECDSA signature integers");
        }
        cert.signature_r = strip_leading_zeros(r);
        cert.signature_s = strip_leading_zeros(sv);
    }
    return cert;
}

}  // namespace ovex::crypto
