#include "vistarune/session/identity.h"

#include <vector>

#include "crypto/ed25519.h"
#include "crypto/sha256.h"
#include "vistarune/session/labels.h"
#include "vistarune/session/udp.h"

namespace ovex::vistarune {

namespace {
constexpr char kAlphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
static_assert(sizeof kAlphabet - 1 == 31);
}  // namespace

Identity Identity::generate() {
    std::array<uint8_t, 32> secret;
    random_bytes(secret);
    return from_secret(secret);
}

Identity Identity::from_secret(const std::array<uint8_t, 32>& secret) {
    Identity id;
    id.secret = secret;
    id.public_key = crypto::ed25519_keypair_from_seed(secret);
    return id;
}

std::string machine_id(const std::array<uint8_t, 32>& public_key) {
    std::vector<uint8_t> input(labels::kMachineId, labels::kMachineId + sizeof labels::kMachineId - 1);
    input.insert(input.end(), public_key.begin(), public_key.end());
    std::array<uint8_t, 32> n = crypto::sha256(input);
    std::string id;
    for (int digit = 0; digit < 20; ++digit) {
        // Long division of the 256-bit big-endian number by 31.
        unsigned remainder = 0;
        for (uint8_t& byte : n) {
            const unsigned cur = remainder << 8 | byte;
            byte = static_cast<uint8_t>(cur / 31);
            remainder = cur % 31;
        }
        id += kAlphabet[remainder];
    }
    return id;
}

std::string format_machine_id(std::string_view id) {
    std::string out;
    for (size_t i = 0; i < id.size(); ++i) {
        if (i > 0 && i % 5 == 0) out += '-';
        out += id[i];
    }
    return out;
}

std::string parse_machine_id(std::string_view typed) {
    std::string out;
    for (char c : typed) {
        if (c == ' ' || c == '-') continue;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        bool known = false;
        for (const char* p = kAlphabet; *p; ++p) known |= *p == c;
        if (!known) return {};
        out += c;
    }
    return out.size() == 20 ? out : std::string();
}

std::string machine_number(std::string_view compact_id) {
    std::vector<uint8_t> input(labels::kMachineNumber, labels::kMachineNumber + sizeof labels::kMachineNumber - 1);
    input.insert(input.end(), compact_id.begin(), compact_id.end());
    const std::array<uint8_t, 32> h = crypto::sha256(input);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | h[i];
    return std::to_string(v % 9000000000ull + 1000000000ull);
}

std::string number_digits(std::string_view typed) {
    std::string out;
    for (char c : typed) {
        if (c == ' ' || c == '-') continue;
        if (c < '0' || c > '9') return {};
        out += c;
    }
    return out.size() == 10 && out[0] != '0' ? out : std::string();
}

std::string format_machine_number(std::string_view number) {
    if (number.size() != 10) return std::string(number);
    std::string out(number.substr(0, 3));
    out += ' ';
    out += number.substr(3, 3);
    out += ' ';
    out += number.substr(6);
    return out;
}

}  // namespace ovex::vistarune
