// Access codes and passwords as salted slow hashes, invitations, and the
// sharing lock.
#include <array>

#include "crypto/hex.h"
#include "crypto/pbkdf2.h"
#include "hal/settings_folder.h"
#include "hal/thread.h"
#include "vistarune/session/udp.h"
#include "vistarune/settings/store.h"

namespace ovex::vistarune {

namespace {

constexpr std::string_view kCodeAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
constexpr uint32_t kSecretIterations = 60000;
constexpr std::string_view kScheme = "vistarune://";
constexpr std::string_view kOldScheme = "ovex-remote://";

std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string new_salt() {
    std::array<uint8_t, 16> salt{};
    random_bytes(salt);
    return crypto::hex_encode(salt);
}

}  // namespace

std::string new_access_code() {
    std::string code;
    while (code.size() < 8) {
        uint8_t byte = 0;
        random_bytes(std::span<uint8_t>(&byte, 1));
        // 248 is 8 * 31: the bytes above it would favour the first symbols.
        if (byte >= 248) continue;
        code += kCodeAlphabet[byte % 31];
    }
    return code;
}

std::string hash_secret(std::string_view secret, std::string_view salt) {
    // The salt's hex text itself is the salt, as stored hashes were made.
    std::array<uint8_t, 32> out{};
    crypto::pbkdf2_sha256(bytes_of(secret), bytes_of(salt), kSecretIterations, out.data(),
                          out.size());
    return crypto::hex_encode(out);
}

void make_secret_hash(Store& store, std::string_view secret, bool passing) {
    store.code_passing = passing && !secret.empty();
    if (secret.empty()) {
        store.code_salt.clear();
        store.code_hash.clear();
        return;
    }
    store.code_salt = new_salt();
    store.code_hash = hash_secret(secret, store.code_salt);
}

void Store::set_secret(std::string_view password) {
    if (password.empty()) {
        password_salt.clear();
        password_hash.clear();
        return;
    }
    password_salt = new_salt();
    password_hash = hash_secret(password, password_salt);
}

bool secret_matches(std::string_view typed, std::string_view salt, std::string_view hash) {
    if (hash.empty()) return false;
    const std::string computed = hash_secret(typed, salt);
    // Every byte is looked at, whatever the first difference.
    const size_t common = std::min(computed.size(), hash.size());
    unsigned diff = computed.size() == hash.size() ? 0u : 1u;
    for (size_t i = 0; i < common; i++) diff |= static_cast<unsigned char>(computed[i] ^ hash[i]);
    return diff == 0;
}

bool Store::accepts(std::string_view typed, bool* lasting) const {
    if (typed.empty() || typed.size() > kMaxSecretBytes) return false;
    // Both always run, so the time does not tell which one is set; side by
    // side, so a viewer waits for one hash rather than two. When no thread
    // can be had the code is checked here after the password.
    bool c = false, code_done = false;
    hal::Thread code_check([&] {
        c = secret_matches(typed, code_salt, code_hash);
        code_done = true;
    });
    const bool p = secret_matches(typed, password_salt, password_hash);
    if (code_check.joinable()) code_check.join();
    if (!code_done) c = secret_matches(typed, code_salt, code_hash);
    if (lasting) *lasting = p || (c && !code_passing);
    return p || c;
}

SharingHolder Store::claim(std::string& err) const {
    std::string lock = folder;
    if (!lock.empty() && lock.back() != '/' && lock.back() != '\\')
        lock += hal::settings_separator();
    lock += "sharing.lock";
    auto held = hal::take_file_lock(lock);
    if (held.ok) return held.value();
    if (held.error.kind == error_kind::busy) {
        err = "this machine is already shared, by another Vistarune or the one the system starts";
    } else {
        err = "cannot write " + lock;
    }
    return {};
}

std::string make_invitation(const Store& store, std::string_view code) {
    std::string out(kScheme);
    out += format_machine_id(machine_id(store.identity.public_key));
    if (!code.empty()) {
        out += ':';
        out += code;
    }
    out += '@';
    out += store.relay.to_text();
    out += '#';
    out += store.relay.key;
    out += '#';
    out += blank_controls(store.name);
    return out;
}

bool read_invitation(std::string_view text, Store::Machine& machine, std::string& code) {
    size_t at = text.find(kScheme);
    size_t skip = kScheme.size();
    if (at == std::string_view::npos) {
        at = text.find(kOldScheme);
        skip = kOldScheme.size();
    }
    if (at == std::string_view::npos) return false;
    std::string_view body = text.substr(at + skip);
    while (!body.empty() && static_cast<unsigned char>(body.back()) <= 32) body.remove_suffix(1);
    const size_t a = body.find('@');
    const size_t h = body.find('#');
    if (a == std::string_view::npos || h == std::string_view::npos || h < a) return false;
    const std::string_view id_part = body.substr(0, a);
    const size_t colon = id_part.find(':');
    machine.id = parse_machine_id(id_part.substr(0, colon));
    code = colon == std::string_view::npos ? std::string() : std::string(id_part.substr(colon + 1));
    if (machine.id.empty()) return false;
    if (!parse_relay_address(body.substr(a + 1, h - a - 1), machine.relay)) return false;
    const size_t second = body.find('#', h + 1);
    if (second != std::string_view::npos) {
        machine.relay.key = std::string(body.substr(h + 1, second - h - 1));
        machine.name = std::string(body.substr(second + 1));
    } else {
        machine.relay.key = std::string(body.substr(h + 1));
        machine.name = format_machine_id(machine.id);
    }
    return !machine.relay.key.empty();
}

}  // namespace ovex::vistarune
