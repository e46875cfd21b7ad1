#include "vistarune/settings/store.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <unordered_map>

#include "crypto/hex.h"
#include "hal/file_lock.h"
#include "hal/platform_host.h"
#include "hal/settings_folder.h"
#include "vistarune/session/udp.h"

namespace ovex::vistarune {

namespace {

constexpr std::string_view kConfName = "remote.conf";
// How long a change waits for another process's change of the same file;
// a load, change and save takes milliseconds.
constexpr int kChangeWaitMs = 10000;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Walks one line: words at runs of whitespace, or the rest of the line.
class LineReader {
  public:
    explicit LineReader(std::string_view line) : line_(line) {}

    std::string_view word() {
        skip();
        const size_t start = pos_;
        while (pos_ < line_.size() && !is_space(line_[pos_])) pos_++;
        return line_.substr(start, pos_ - start);
    }
    bool more() {
        skip();
        return pos_ < line_.size();
    }
    std::string_view rest() {
        skip();
        return line_.substr(pos_);
    }

  private:
    void skip() {
        while (pos_ < line_.size() && is_space(line_[pos_])) pos_++;
    }
    std::string_view line_;
    size_t pos_ = 0;
};

// The leading sign and digits as a number, 0 without digits; saturated
// rather than wrapped, so a huge value never turns into a small port.
int32_t leading_number(std::string_view w) {
    size_t i = 0;
    bool negative = false;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) negative = w[i++] == '-';
    int64_t value = 0;
    for (; i < w.size() && w[i] >= '0' && w[i] <= '9'; i++) {
        value = value * 10 + (w[i] - '0');
        if (value > INT32_MAX) value = int64_t{INT32_MAX} + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool system_word_fits(std::string_view s) {
    for (char c : s)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return false;
    return !s.empty();
}

bool folder_exists(const std::string& path) {
    auto info = hal::platform_host().stat(path);
    return info.ok && info.value().is_directory;
}

bool path_exists(const std::string& path) {
    return hal::platform_host().stat(path).ok;
}

// The host's messages name the path first; the settings' messages want the
// system's words alone after their own.
std::string system_words(const Error& e, const std::string& path) {
    const std::string prefix = path + ": ";
    if (e.message.rfind(prefix, 0) == 0) return e.message.substr(prefix.size());
    return e.message;
}

// Windows refuses to open a file that another process is renaming over,
// and to rename over one that another process has open. Such a refusal
// lasts only as long as the other's step, so it is tried again briefly.
constexpr int kRetries = 40;
void pause_before_retry() {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Where the system names no settings folder for this account: a name
// without one would be the working folder, or a drive's root.
constexpr const char* kNoFolder =
    "this account has no folder for its settings: the system names no application data folder for it";

std::string join(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out += hal::settings_separator();
    out += name;
    return out;
}

}  // namespace

Store::Store(std::string folder_text)
    : folder(folder_text.empty() ? user_folder() : std::move(folder_text)) {}

std::string Store::conf_path() const {
    return join(folder, kConfName);
}

std::string blank_controls(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    return out;
}

std::string write_relay_line(const RelayAt& relay) {
    if (!relay.host.empty()) return relay.to_text() + "#" + relay.key;
    if (!relay.key.empty()) return "-#" + relay.key;
    return "-";
}

bool read_relay_line(std::string_view text, RelayAt& out) {
    if (text == "-") {
        out = RelayAt{};
        return true;
    }
    if (text.substr(0, 2) == "-#") {
        out = RelayAt{};
        out.key = std::string(text.substr(2));
        return true;
    }
    const size_t hash = text.find('#');
    if (hash == std::string_view::npos) return false;
    RelayAt scratch;
    if (!parse_relay_address(text.substr(0, hash), scratch)) return false;
    scratch.key = std::string(text.substr(hash + 1));
    out = std::move(scratch);
    return true;
}

std::string compose_conf(const Store& s) {
    std::string out;
    out.reserve(256 + 160 * (s.trusted.size() + s.machines.size()));
    out += "key ";
    out += crypto::hex_encode(s.identity.secret);
    out += "\nname ";
    out += blank_controls(s.name);
    out += "\nrelay ";
    out += write_relay_line(s.relay);
    out += '\n';
    if (!s.code_hash.empty()) {
        out += "code " + s.code_salt + " " + s.code_hash;
        if (s.code_passing) out += " passing";
        out += '\n';
    }
    if (!s.password_hash.empty())
        out += "password " + s.password_salt + " " + s.password_hash + "\n";
    if (s.view_only) out += "view-only yes\n";
    if (s.ssh_port != 22) out += "ssh-port " + std::to_string(s.ssh_port) + "\n";
    for (const auto& t : s.trusted) {
        out += "trust ";
        out += t.id;
        out += ' ';
        out += blank_controls(t.name);
        out += '\n';
    }
    for (const auto& m : s.machines) {
        out += "machine ";
        out += m.id;
        out += ' ';
        out += write_relay_line(m.relay);
        out += ' ';
        out += blank_controls(m.name);
        out += '\n';
        if (system_word_fits(m.system)) out += "system " + m.id + " " + m.system + "\n";
        if (m.named) out += "named " + m.id + "\n";
    }
    return out;
}

bool apply_conf(std::string_view text, Store& s) {
    bool has_key = false;
    // The machines read so far under each id: "system" and "named" lines
    // reach them without a scan of the whole list per line.
    // Keys point into the text, which outlives the reading.
    std::unordered_map<std::string_view, std::vector<size_t>> by_id;
    // Remembered machines mostly share one relay: a field read once serves
    // the lines that repeat it.
    std::string_view last_field;
    RelayAt last_relay;
    bool last_read = false, have_last = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        LineReader line(text.substr(start, end - start));
        start = end + 1;
        const std::string_view keyword = line.word();
        if (keyword == "key") {
            // Exactly 64 hex digits: a damaged line must not become a
            // known key (a non-digit would read as zero).
            const std::string_view w = line.word();
            bool fits = w.size() == 64;
            for (char c : w) fits = fits && is_hex_digit(c);
            if (!fits) continue;
            const auto bytes = crypto::hex_decode(w);
            std::array<uint8_t, 32> secret{};
            std::copy(bytes.begin(), bytes.end(), secret.begin());
            s.identity = Identity::from_secret(secret);
            has_key = true;
        } else if (keyword == "name") {
            s.name = std::string(line.rest());
        } else if (keyword == "relay") {
            RelayAt r;
            if (read_relay_line(line.word(), r)) s.relay = std::move(r);
        } else if (keyword == "code" || keyword == "password") {
            const bool code = keyword == "code";
            std::string& salt = code ? s.code_salt : s.password_salt;
            std::string& hash = code ? s.code_hash : s.password_hash;
            if (line.more()) salt = std::string(line.word());
            if (line.more()) hash = std::string(line.word());
            if (code) s.code_passing = line.word() == "passing";
        } else if (keyword == "view-only") {
            s.view_only = line.word() == "yes";
        } else if (keyword == "ssh-port") {
            s.ssh_port = leading_number(line.word());
        } else if (keyword == "trust") {
            Store::Trusted t;
            t.id = std::string(line.word());
            t.name = std::string(line.rest());
            s.trusted.push_back(std::move(t));
        } else if (keyword == "machine") {
            Store::Machine m;
            const std::string_view id = line.word();
            const std::string_view field = line.word();
            if (!have_last || field != last_field) {
                have_last = true;
                last_field = field;
                last_relay = RelayAt{};
                last_read = read_relay_line(field, last_relay);
            }
            if (!last_read) continue;
            m.id = std::string(id);
            m.relay = last_relay;
            m.name = std::string(line.rest());
            by_id[id].push_back(s.machines.size());
            s.machines.push_back(std::move(m));
        } else if (keyword == "system") {
            const auto found = by_id.find(line.word());
            const std::string_view system = line.word();
            if (found != by_id.end())
                for (size_t i : found->second) s.machines[i].system = std::string(system);
        } else if (keyword == "named") {
            const auto found = by_id.find(line.word());
            if (found != by_id.end())
                for (size_t i : found->second) s.machines[i].named = true;
        }
    }
    return has_key;
}

bool Store::load(std::string& err) {
    if (folder.empty()) {
        err = kNoFolder;
        return false;
    }
    const std::string path = conf_path();
    auto bytes = hal::platform_host().read_file(path);
    for (int i = 0; i < kRetries && !bytes.ok && bytes.error.kind != error_kind::not_found; i++) {
        pause_before_retry();
        bytes = hal::platform_host().read_file(path);
    }
    if (!bytes.ok) {
        if (bytes.error.kind != error_kind::not_found || path_exists(path)) {
            err = path + " cannot be read by this account";
            return false;
        }
        // First use: the one place an identity is made.
        Store fresh(folder);
        fresh.identity = Identity::generate();
        fresh.name = hal::settings_computer_name();
        // The first save of a change keeps the lock for the change's own.
        std::shared_ptr<hal::FileLock> held = std::move(change_lock_);
        *this = std::move(fresh);
        const bool saved = save(err);
        change_lock_ = std::move(held);
        return saved;
    }
    Store fresh(folder);
    const auto& b = bytes.value();
    const bool has_key =
        apply_conf(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), fresh);
    fresh.change_lock_ = std::move(change_lock_);
    *this = std::move(fresh);
    if (!has_key) {
        err = path + " holds no key: it is damaged";
        return false;
    }
    return true;
}

bool Store::load_to_change(std::string& err) {
    if (!change_lock_) {
        auto held = hal::lock_file_beside(conf_path(), kChangeWaitMs);
        if (!held.ok && held.error.kind == error_kind::not_found) {
            // No folder yet: the first load makes it and the file, and the
            // change is then made under the lock on what is there by then.
            if (!load(err)) return false;
            held = hal::lock_file_beside(conf_path(), kChangeWaitMs);
        }
        if (!held.ok) {
            err = held.error.message;
            return false;
        }
        change_lock_ = std::shared_ptr<hal::FileLock>(std::move(held.value()));
    }
    if (load(err)) return true;
    change_lock_.reset();
    return false;
}

bool Store::save(std::string& err) const {
    // The change is over when this answers, written or not.
    struct LetGo {
        std::shared_ptr<hal::FileLock>& lock;
        ~LetGo() { lock.reset(); }
    } let_go{change_lock_};
    if (folder.empty()) {
        err = kNoFolder;
        return false;
    }
    auto& host = hal::platform_host();
    const bool existed = folder_exists(folder);
    if (auto made = hal::make_settings_folder(folder); made.kind) {
        err = "cannot make " + folder + ": " + made.message;
        return false;
    }
    if (!existed && folder == system_folder() && !hal::close_system_folder(folder)) {
        host.remove(folder);
        err = "cannot close " + folder + " to other accounts";
        return false;
    }
    const std::string path = conf_path();
    const std::string text = compose_conf(*this);
    // A name of its own for every writer: two processes saving at once each
    // replace the file whole, and the later rename wins.
    std::array<uint8_t, 8> tag{};
    random_bytes(tag);
    const std::string temp = path + ".new-" + crypto::hex_encode(tag);
    if (auto wrote = hal::create_settings_file(temp, text); wrote.kind) {
        host.remove(temp);
        err = "cannot write " + path + ".new";
        return false;
    }
    auto moved = host.rename(temp, path);
    for (int i = 0; i < kRetries && moved.kind; i++) {
        pause_before_retry();
        moved = host.rename(temp, path);
    }
    if (moved.kind) {
        // Unlike one fixed name, a unique one left behind would never be
        // reused: take it away.
        host.remove(temp);
        err = "cannot write " + path + ": " + system_words(moved, temp);
        return false;
    }
    return true;
}

bool Store::load_for_builtin(const char* builtin, std::string& err) {
    std::string why;
    if (load(why)) return true;
    err = std::string(builtin) + "(): " + why;
    return false;
}

bool Store::load_to_change_for_builtin(const char* builtin, std::string& err) {
    std::string why;
    if (load_to_change(why)) return true;
    err = std::string(builtin) + "(): " + why;
    return false;
}

bool Store::save_for_builtin(const char* builtin, std::string& err) const {
    std::string why;
    if (save(why)) return true;
    err = std::string(builtin) + "(): " + why;
    return false;
}

void Store::remember(const Machine& given) {
    for (auto& m : machines) {
        if (m.id != given.id) continue;
        const std::string old_name = m.name, old_system = m.system;
        const bool was_named = m.named;
        m = given;
        if (given.system.empty()) m.system = old_system;
        if (was_named) {
            m.name = old_name;
            m.named = true;
        }
        return;
    }
    machines.push_back(given);
}

std::optional<Store::Machine> Store::find_machine(std::string_view text) const {
    const std::string id = parse_machine_id(text);
    for (const auto& m : machines)
        if (m.name == text || (!id.empty() && m.id == id)) return m;
    return std::nullopt;
}

std::string adopt_old_folder(const std::string& current, const std::string& older) {
    if (!path_exists(current) && path_exists(older)) {
        if (hal::platform_host().rename(older, current).kind) return older;
    }
    return current;
}

std::string user_folder() {
    std::string chosen = hal::platform_host().get_env("VISTARUNE_DIR");
    if (!chosen.empty()) return chosen;
    const auto place = hal::user_settings_place();
    return adopt_old_folder(place.current, place.older);
}

std::string system_folder() {
    const auto place = hal::system_settings_place();
    return adopt_old_folder(place.current, place.older);
}

}  // namespace ovex::vistarune
