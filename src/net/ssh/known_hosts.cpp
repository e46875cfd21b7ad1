/*
 * Decides whether a server's host key is known, changed or revoked according to known_hosts files,
 * and appends new entries to them. check_known_host goes through the files in order with
 * read_known_hosts_file, which parses line by line, and tests each entry's host field with
 * host_field_matches, for plain patterns and hashed names alike. The name given to a lookup has to
 * be in the same form as the one add_known_host wrote, which known_hosts_name supplies. Files are
 * read afresh on each call; nothing is cached.
 */
#include "net/ssh/known_hosts.h"

#include <algorithm>
#include <array>

#include "crypto/base64.h"
#include "net/ssh/public_key_line.h"
#include "net/tls/key_schedule.h"

namespace ovex::net {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void add_once(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

// False with an empty `reason` means a blank line or a comment; false with a text means a bad
// line. `entry` is written only on success. Anything after the key, such as a comment, is ignored.
bool parse_known_hosts_line(std::string_view line, KnownHostEntry& entry, std::string& reason) {
    reason.clear();
    while (!line.empty() && (blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
    std::size_t at = 0;
    while (at < line.size() && blank(line[at])) ++at;
    if (at == line.size() || line[at] == '#') return false;
    // Gives an empty view once the line is used up, so a missing field is caught by the single
    // test for empty ones below.
    auto next_field = [&]() {
        while (at < line.size() && blank(line[at])) ++at;
        const std::size_t start = at;
        while (at < line.size() && !blank(line[at])) ++at;
        return line.substr(start, at - start);
    };
    KnownHostEntry out;
    std::string_view first = next_field();
    if (first == "@revoked" || first == "@cert-authority") {
        out.marker = first == "@revoked" ? KnownHostMarker::revoked : KnownHostMarker::cert_authority;
        first = next_field();
    } else if (starts_with(first, "@")) {
        reason = "unknown marker " + std::string(first);
        return false;
    }
    const std::string_view key_type = next_field();
    const std::string_view key_text = next_field();
    if (first.empty() || key_type.empty() || key_text.empty()) {
        reason = "not a known_hosts line";
        return false;
    }
    auto blob = crypto::base64_decode(key_text);
    if (!blob.ok || blob->empty()) {
        reason = "the key is not base64";
        return false;
    }
    // The type is written twice, as text and inside the key blob. check_known_host compares the
    // text, so a line where the two differ is refused here.
    if (key_blob_type(*blob) != key_type) {
        reason = "the key's type is not the one the line names";
        return false;
    }
    out.hosts = std::string(first);
    out.key_type = std::string(key_type);
    out.key_blob = std::move(*blob);
    entry = std::move(out);
    return true;
}

std::vector<KnownHostEntry> read_known_hosts_file(hal::PlatformHost& host, const std::string& path,
                                                  std::vector<std::string>* notes) {
    std::vector<KnownHostEntry> entries;
    // A file that does not exist counts as empty and leaves no note; one that exists but cannot be
    // read leaves one.
    if (!host.exists(path)) return entries;
    auto content = host.read_file(path);
    if (!content.ok) {
        if (notes) notes->push_back(path + ": " + content.error.message);
        return entries;
    }
    const std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
    std::size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        ++number;
        KnownHostEntry entry;
        std::string reason;
        if (parse_known_hosts_line(text.substr(start, end - start), entry, reason)) {
            entry.line = number;
            entries.push_back(std::move(entry));
        } else if (!reason.empty() && notes) {
            notes->push_back(path + ":" + std::to_string(number) + ": " + reason);
        }
        start = end + 1;
    }
    return entries;
}

// Matches the whole text without regard to ASCII case. After a star it tries each later start in
// turn: `a*c` against `abcc` fails with the rest at 1 and at 2, where a c is left over, and
// succeeds at 3. Each further star nests another search.
bool match_host_pattern(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t) {
    while (p < pattern.size()) {
        if (pattern[p] == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            if (p == pattern.size()) return true;
            for (std::size_t from = t; from <= text.size(); ++from) {
                if (match_host_pattern(pattern, p, text, from)) return true;
            }
            return false;
        }
        if (t == text.size()) return false;
        if (pattern[p] != '?' && lower(pattern[p]) != lower(text[t])) return false;
        ++p;
        ++t;
    }
    return t == text.size();
}

bool host_field_matches(std::string_view hosts, std::string_view name) {
    const std::string lower_name = lowered(name);
    // Hashed form: `|1|salt|hash`, both in base64, which has no bar in its alphabet. The name
    // cannot be read back, so the HMAC is redone with the stored salt and compared. It stands for
    // one exact name, without patterns or negation.
    if (hosts.size() >= 3 && starts_with(hosts, "|1|")) {
        const std::size_t bar = hosts.find('|', 3);
        if (bar == std::string_view::npos) return false;
        auto salt = crypto::base64_decode(hosts.substr(3, bar - 3));
        auto hash = crypto::base64_decode(hosts.substr(bar + 1));
        if (!salt.ok || !hash.ok || salt->size() != 20 || hash->size() != 20) return false;
        const auto mac = hmac_sha1(*salt, as_bytes(lower_name));
        return std::equal(mac.begin(), mac.end(), hash->begin());
    }
    bool result = false;
    std::size_t start = 0;
    // `start` ends at size + 1 after the last item, which stops the loop. For `*.lab,!db.lab` and
    // the name db.lab, the first item sets `result` and the second then returns false.
    while (start <= hosts.size()) {
        std::size_t end = hosts.find(',', start);
        if (end == std::string_view::npos) end = hosts.size();
        std::string_view item = hosts.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        const bool negated = item.front() == '!';
        if (negated) item.remove_prefix(1);
        if (!match_host_pattern(item, 0, lower_name, 0)) continue;
        // A matching negation refuses whatever the other items say.
        if (negated) return false;
        result = true;
    }
    return result;
}

// Lowercased as in host_field_matches; if the two differed, an entry written here might not be
// found again.
std::string hashed_host_name(std::string_view name, std::span<const std::uint8_t> salt) {
    const auto mac = hmac_sha1(salt, as_bytes(lowered(name)));
    return "|1|" + crypto::base64_encode(salt) + "|" + crypto::base64_encode(mac);
}

// Port 2222 on host `box` gives `[box]:2222`; port 22, or 0, gives the bare host.
std::string known_hosts_name(const std::string& host, std::uint16_t port) {
    if (port == 0 || port == 22) return host;
    return "[" + host + "]:" + std::to_string(port);
}

HostKeyCheck check_known_host(hal::PlatformHost& host, const std::vector<std::string>& files, std::string_view name,
                              const std::string& key_type, std::span<const std::uint8_t> key_blob,
                              std::vector<std::string>* notes) {
    HostKeyCheck check;
    const std::string* known_file = nullptr;
    const std::string* changed_file = nullptr;
    int known_line = 0, changed_line = 0;
    for (const std::string& file : files) {
        for (const KnownHostEntry& entry : read_known_hosts_file(host, file, notes)) {
            if (!host_field_matches(entry.hosts, name)) continue;
            const bool same_key = std::equal(entry.key_blob.begin(), entry.key_blob.end(), key_blob.begin(),
                                             key_blob.end());
            if (entry.marker == KnownHostMarker::revoked) {
                // A revoked line concerns only the key it holds. If that is the offered key, it
                // ends the search at once and overrides a match found earlier.
                if (!same_key) continue;
                check.status = HostKeyStatus::revoked;
                check.file = file;
                check.line = entry.line;
                return check;
            }
            // Host certificates play no part in the decision.
            if (entry.marker == KnownHostMarker::cert_authority) continue;
            // Collected before the type filter, so the caller also learns of keys of other types
            // known for this name.
            add_once(check.known_types, entry.key_type);
            if (entry.key_type != key_type) continue;
            if (same_key && !known_file) {
                known_file = &file;
                known_line = entry.line;
            } else if (!same_key && !changed_file) {
                changed_file = &file;
                changed_line = entry.line;
            }
        }
    }
    // A host may have several lines of the same type, so one matching key anywhere outweighs lines
    // with a different key. With neither, the status keeps the value HostKeyCheck starts with.
    if (known_file) {
        check.status = HostKeyStatus::known;
        check.file = *known_file;
        check.line = known_line;
    } else if (changed_file) {
        check.status = HostKeyStatus::changed;
        check.file = *changed_file;
        check.line = changed_line;
    }
    return check;
}

std::vector<std::string> known_host_key_types(hal::PlatformHost& host, const std::vector<std::string>& files,
                                              std::string_view name) {
    std::vector<std::string> types;
    for (const std::string& file : files) {
        for (const KnownHostEntry& entry : read_known_hosts_file(host, file, nullptr)) {
            if (entry.marker == KnownHostMarker::plain && host_field_matches(entry.hosts, name)) {
                add_once(types, entry.key_type);
            }
        }
    }
    return types;
}

Error add_known_host(hal::PlatformHost& host, const std::string& path, const std::string& name, const std::string& key_type,
                     std::span<const std::uint8_t> key_blob, bool hash) {
    const std::size_t slash = path.rfind('/');
    // Skipped for a bare file name and for a file directly under the root, where there is no
    // folder to create.
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = path.substr(0, slash);
        if (!host.exists(folder)) {
            if (auto made = host.create_dirs(folder); made.kind != error_kind::ok) {
                return Error(made.kind, folder + ": " + made.message);
            }
            if (auto kept = host.set_owner_only(folder, true); kept.kind != error_kind::ok) return kept;
        }
    }
    std::string field = name;
    // A fresh salt for each entry makes two entries for the same name look different.
    if (hash) {
        std::array<std::uint8_t, 20> salt{};
        host.random_bytes(hal::MutableByteSpan(salt.data(), salt.size()));
        field = hashed_host_name(name, salt);
    }
    std::string line = field + " " + key_type + " " + crypto::base64_encode(key_blob) + "\n";
    const bool existed = host.exists(path);
    if (existed) {
        auto content = host.read_file(path);
        // If the last line lacks its newline, the new entry would run on into it, so one is put in
        // front. A failed read here is not reported; the append goes ahead.
        if (content.ok && !content->empty() && content->back() != '\n') line.insert(line.begin(), '\n');
    }
    // One append of the whole line, so two writers never interleave in it.
    if (auto written = host.append_file(path, line); written.kind != error_kind::ok) {
        return Error(written.kind, path + ": " + written.message);
    }
    // An existing file keeps the permissions it has.
    if (!existed) {
        if (auto kept = host.set_owner_only(path, true); kept.kind != error_kind::ok) return kept;
    }
    return Error();
}

// A failure to save does not reach the caller as an error: the result is Error() on every path,
// and the outcome is told only in `notes`. Only the first of the user's files is written.
Error remember_host_key(hal::PlatformHost& host, const std::vector<std::string>& user_files, bool hash,
                        const std::string& name, const std::string& key_type, std::span<const std::uint8_t> key_blob,
                        const std::string& shown_name, const std::string& label, std::vector<std::string>* notes) {
    std::string note;
    if (user_files.empty()) {
        note = "Failed to add the host to the list of known hosts (no UserKnownHostsFile).";
    } else if (Error e = add_known_host(host, user_files.front(), name, key_type, key_blob, hash);
               e.kind != error_kind::ok) {
        note = "Failed to add the host to the list of known hosts (" + e.message + ").";
    } else {
        note = "Warning: Permanently added '" + shown_name + "' (" + label + ") to the list of known hosts.";
    }
    if (notes) notes->push_back(note);
    return Error();
}

// `ecdsa-sha2-nistp256` gives ECDSA; a type not listed comes back unchanged.
std::string key_type_label(const std::string& key_type) {
    if (key_type == "ssh-ed25519") return "ED25519";
    if (starts_with(key_type, "ecdsa-sha2-")) return "ECDSA";
    if (key_type == "ssh-rsa") return "RSA";
    if (starts_with(key_type, "sk-ssh-ed25519")) return "ED25519-SK";
    if (starts_with(key_type, "sk-ecdsa")) return "ECDSA-SK";
    return key_type;
}

}  // namespace ovex::net
