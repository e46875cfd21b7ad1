// One settings folder's remote-desktop settings: the machine's identity,
// its name and relay, its secrets as salted hashes, the machines it trusts
// and those it has reached before. A plain value, made, loaded, changed,
// saved and dropped by each operation, so every process sees the last save.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vistarune/relay/relay_wire.h"
#include "vistarune/session/identity.h"

namespace ovex::hal {
class HeldLock;
class FileLock;
}

namespace ovex::vistarune {

// While a host shares a folder it keeps one of these; the last copy let go
// frees the folder for the next host.
using SharingHolder = std::shared_ptr<hal::HeldLock>;

struct Store {
    struct Trusted {
        std::string id;  // bare 20-symbol machine id
        std::string name;
    };
    struct Machine {
        std::string id;
        std::string name;
        RelayAt relay;
        std::string system;  // what the machine runs, as its host said
        bool named = false;  // named by this machine's user: kept on updates
    };

    Identity identity;
    std::string name;
    RelayAt relay;
    std::string code_salt;
    std::string code_hash;  // empty: no access code
    bool code_passing = false;
    std::string password_salt;
    std::string password_hash;  // empty: no password
    bool view_only = false;
    int32_t ssh_port = 22;
    std::vector<Trusted> trusted;
    std::vector<Machine> machines;
    std::string folder;

    // The folder given, or this account's when the text is empty. Reads
    // nothing.
    explicit Store(std::string folder_text = {});

    // remote.conf of the folder; a folder without one gets a new identity
    // and its file.
    bool load(std::string& err);
    bool save(std::string& err) const;
    // load for a change that save then writes: remote.conf's lock is held
    // from before the read until the save (or until the store is dropped),
    // so a second writer waits and then reads this one's result instead of
    // writing over it.
    bool load_to_change(std::string& err);

    void remember(const Machine& machine);
    // First by exact name, then by the id the text reads as.
    std::optional<Machine> find_machine(std::string_view text) const;

    // Whether a typed secret is the password or the access code; `lasting`
    // tells whether the match may make the viewer trusted (the password, or
    // a code that is not passing). Both checks always run.
    bool accepts(std::string_view typed, bool* lasting = nullptr) const;
    // The password; the empty text clears it.
    void set_secret(std::string_view password);
    // The sharing lock of the folder; empty with err set when it is taken.
    SharingHolder claim(std::string& err) const;

    // The builtins' forms: "<builtin>(): " before the message.
    bool load_for_builtin(const char* builtin, std::string& err);
    bool save_for_builtin(const char* builtin, std::string& err) const;
    bool load_to_change_for_builtin(const char* builtin, std::string& err);

    std::string conf_path() const;

  private:
    bool apply_loaded(const std::vector<uint8_t>& bytes, std::string& err);
    mutable std::shared_ptr<hal::FileLock> change_lock_;
};

std::string user_folder();
std::string system_folder();
std::string adopt_old_folder(const std::string& current, const std::string& older);

std::string write_relay_line(const RelayAt& relay);
bool read_relay_line(std::string_view text, RelayAt& out);
// Bytes below 32 become blanks, so a text cannot break its line.
std::string blank_controls(std::string_view text);

// The text remote.conf holds for a store, and its reading into a fresh
// store; false when no line gave a key. Shared by load and save and
// testable without files.
std::string compose_conf(const Store& store);
bool apply_conf(std::string_view text, Store& store);

// Secrets (access codes and passwords).
inline constexpr size_t kMaxSecretBytes = 256;
std::string new_access_code();
std::string hash_secret(std::string_view secret, std::string_view salt);
void make_secret_hash(Store& store, std::string_view secret, bool passing);
bool secret_matches(std::string_view typed, std::string_view salt, std::string_view hash);

// Invitations: "vistarune://" ID [":" CODE] "@" RELAY "#" KEY "#" NAME.
std::string make_invitation(const Store& store, std::string_view code);
bool read_invitation(std::string_view text, Store::Machine& machine, std::string& code);

}  // namespace ovex::vistarune
