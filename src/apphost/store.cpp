/*
 * Keeps each app's state in a folder under root/apps: bundles by version, a record, settings,
 * sealed secrets, logs and data, with one machine key at the root that seals the secrets of all
 * apps. The open_* methods report a file that is unreadable, too large or damaged, while their
 * read_* partners turn the same failures into empty results. Writers replace whole files and do
 * not take the change lock themselves, so a read-change-write needs hold_for_change around it and
 * must begin with the open_* form. Secrets and the key go through write_owner_only; the key is
 * loaded or made on first use.
 */
#include "apphost/store.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "crypto/gcm.h"
#include "crypto/hex.h"
#include "hal/json.h"
#include "hal/staged_files.h"
#include "hal/stop_cleanup.h"

namespace ovex::apps {

namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The map is sorted, so the members are written in name order and equal maps give the same order.
hal::JsonValue values_object(const std::map<std::string, std::string>& values) {
    hal::JsonValue obj = hal::JsonValue::object();
    for (const auto& [name, value] : values) obj.members.emplace_back(name, hal::JsonValue::from_string(value));
    return obj;
}

// A name that appears twice in the object keeps its last value.
std::map<std::string, std::string> values_from_object(const hal::JsonValue& object) {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : object.members) out[name] = value.as_string();
    return out;
}

// Why a file that should hold one JSON object does not; empty when it does.
std::string object_damage(std::string_view text, const Result<hal::JsonValue>& parsed) {
    // The order matters: an empty text gets its own words before the parser's, and `parsed->kind`
    // may be read only once the parse is known to have worked.
    if (text.empty()) return "it is empty";
    if (!parsed.ok) return "it is not JSON: " + parsed.error.message;
    if (parsed->kind != hal::JsonValue::kObject) return "it is not a JSON object";
    return "";
}

// The words for a store file that is JSON, or may be, but larger than the
// reader takes: `subject` and its verb ("are", "is"), its size and the bound.
std::string over_the_bound(const std::string& subject, const char* verb, std::size_t size) {
    return subject + " " + verb + " " + std::to_string(size) + " bytes, over the " +
           std::to_string(hal::kJsonTextLimit) + " that can be read back";
}

// The values a settings or secrets text holds. Damage is an error: read as
// no values, the next change would write over every one. `subject` names
// the file, `damaged` is what it is when it is not a JSON object.
Result<std::map<std::string, std::string>> values_of_file(const std::string& text, const std::string& subject,
                                                          const char* damaged, const char* advice) {
    auto parsed = hal::parse_json(text);
    // Too large is told apart from damaged: the text may be perfectly good JSON, so it gets the
    // kind exhausted rather than corrupt.
    if (!parsed.ok && parsed.error.kind == error_kind::exhausted)
        return Error(error_kind::exhausted,
                     over_the_bound(subject, "are", text.size()) + ": they are kept as they are; " + advice);
    if (std::string why = object_damage(text, parsed); !why.empty())
        return Error(error_kind::corrupt, subject + " " + damaged + " (" + why + "): they are kept as they are; " + advice);
    return values_from_object(*parsed);
}

}  // namespace

// The name becomes a folder name under apps, so '/' and '.' are refused and neither ".." nor a
// nested path can pass. A name of 64 characters is accepted, one of 65 is not.
bool valid_app_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    // Read as unsigned, bytes above 127 fall outside every range, so UTF-8 letters are refused.
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string join_path(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

// Creates each missing prefix in turn: "/srv/ovex" tries "/srv", then "/srv/ovex". Empty parts
// from a leading or doubled slash are skipped. Failures are dropped here and show up when a file
// is later written into the folder.
void make_dirs(hal::PlatformHost& host, const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            const std::string prefix = path.substr(0, end);
            if (!host.exists(prefix)) (void)host.create_dirs(prefix);
        }
        start = end + 1;
    }
}

// Takes nanoseconds since 1970-01-01 and applies no time zone, so the result is UTC. Fractions of
// a second are cut off.
std::string format_log_time(std::uint64_t ns) {
    const std::uint64_t secs = ns / 1000000000ull;
    const std::uint64_t of_day = secs % 86400;
    // Days to a civil date: eras of 400 years from 0000-03-01.
    const std::int64_t z = static_cast<std::int64_t>(secs / 86400) + 719468;
    // Day 0 as an example: z is 719468, so era is 4 and doe, the day within the era, is 135080.
    // From these, yoe comes to 369 and doy to 306.
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out of the day count before dividing by 365; otherwise the last days of
    // an era would run over into a year that does not exist.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Counted from 1 March, which puts the leap day at the very end of the year, where it shifts
    // no other month.
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Here mp is 0 for March and 11 for February. For doy 306 it is 10, and (153 * 10 + 2) / 5
    // gives 306 days before that month, so the day is 1 and the month January.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, so they need one more:
    // 369 + 1600 + 1 is 1970.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(year), static_cast<int>(month),
                  static_cast<int>(day), static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60),
                  static_cast<int>(of_day % 60));
    return buf;
}

// Strips a leading "path: " from the message, so that a caller who already names the path does not
// name it twice.
std::string reason_of(const std::string& path, const Error& e) {
    const std::string named = path + ": ";
    return e.message.rfind(named, 0) == 0 ? e.message.substr(named.size()) : e.message;
}

// Renames the file within its own folder and returns the new name. A failed rename leaves the file
// where it was.
Result<std::string> keep_aside(hal::PlatformHost& host, const std::string& path) {
    // No ':' in the name: Windows refuses it in a file name.
    std::string stamp;
    // "2024-01-02 03:04:05" becomes "2024-01-02-030405": colons are dropped and the space turns
    // into a dash.
    for (char c : format_log_time(static_cast<std::uint64_t>(host.wall_clock_ns())))
        if (c != ':') stamp += c == ' ' ? '-' : c;
    std::string aside = path + ".damaged-" + stamp;
    // An earlier damaged copy is never replaced by a later one.
    for (int n = 2; host.exists(aside); ++n) aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
    Result<void> r = host.rename(path, aside);
    if (r.kind) return Error(r.kind, "cannot keep " + path + " aside as " + aside + ": " + r.message);
    return aside;
}

std::unique_ptr<Store> make_dir_store(hal::PlatformHost& host, const std::string& folder) {
    return std::make_unique<DirStore>(host, folder);
}

DirStore::DirStore(hal::PlatformHost& host, std::string root) : host_(host), root_(std::move(root)) {
    make_dirs(host_, join_path(root_, "apps"));
}

// Clears staged copies left by writers that stopped before their rename. The names listed here
// must match the files that this store replaces by staging; a new one has to be added to the list
// to be swept.
void DirStore::remove_abandoned_staging() {
    hal::remove_abandoned_staged(host_, join_path(root_, "machine.key"));
    auto apps = host_.list_dir(join_path(root_, "apps"));
    if (!apps.ok) return;
    for (const std::string& app : apps.value()) {
        // Other entries in the folder are not apps and are left alone.
        if (!valid_app_name(app)) continue;
        for (const char* file : {"secrets.sealed", "settings.json", "record.json"})
            hal::remove_abandoned_staged(host_, join_path(app_dir(app), file));
    }
}

std::string DirStore::app_dir(const std::string& app) const { return join_path(join_path(root_, "apps"), app); }

// An Error without a kind means success, which is also the answer for a bundle that is already
// stored.
Error DirStore::put_bundle(const Bundle& bundle) {
    if (!valid_app_name(bundle.name)) return Error(error_kind::invalid, "a bundle without a valid app name");
    const std::string dir = join_path(app_dir(bundle.name), "versions");
    make_dirs(host_, dir);
    const std::string path = join_path(dir, bundle.version + ".app");
    // Same files, same version: the stored file already holds these bytes.
    if (host_.exists(path)) return Error();
    return host_.write_file_atomic(path, hal::ByteSpan(write_bundle(bundle)));
}

Result<Bundle> DirStore::get_bundle(const std::string& app, const std::string& version) {
    auto bytes = host_.read_file(join_path(join_path(app_dir(app), "versions"), version + ".app"));
    if (!bytes.ok) return Error(error_kind::not_found, app + " has no version " + version);
    return read_bundle(text_of(bytes.value()));
}

std::vector<std::string> DirStore::versions(const std::string& app) {
    std::vector<std::string> out;
    auto names = host_.list_dir(join_path(app_dir(app), "versions"));
    if (!names.ok) return out;
    // "1a2b.app" gives "1a2b"; a file named just ".app" has no version and is skipped. The order
    // is whatever the folder listing gives.
    for (const auto& n : names.value())
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".app") == 0) out.push_back(n.substr(0, n.size() - 4));
    return out;
}

// The record is what makes a folder an app: one that holds only bundles, or whose record was
// renamed by remove_app, is not listed.
std::vector<std::string> DirStore::list_apps() {
    std::vector<std::string> out;
    auto names = host_.list_dir(join_path(root_, "apps"));
    if (!names.ok) return out;
    for (const auto& n : names.value())
        if (valid_app_name(n) && host_.exists(join_path(app_dir(n), "record.json"))) out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
}

// An unreadable or damaged record looks the same as none here. Code that will write the record
// back should use open_record, or it would replace a damaged record with a nearly empty one.
AppRecord DirStore::read_record(const std::string& app) {
    auto rec = open_record(app);
    return rec.ok ? std::move(rec.value()) : AppRecord{};
}

Result<AppRecord> DirStore::open_record(const std::string& app) {
    AppRecord rec;
    const std::string path = join_path(app_dir(app), "record.json");
    auto bytes = host_.read_file(path);
    if (!bytes.ok) {
        // The read comes first and existence is asked only on failure: no file means a new app
        // with an empty record, while a file that is there but unreadable is an error.
        if (!host_.exists(path)) return rec;
        return Error(error_kind::io_error,
                     "the record of " + app + " (" + path + ") cannot be read: " + reason_of(path, bytes.error));
    }
    const std::string text = text_of(bytes.value());
    auto parsed = hal::parse_json(text);
    if (!parsed.ok && parsed.error.kind == error_kind::exhausted)
        return Error(error_kind::exhausted, over_the_bound("the record of " + app + " (" + path + ")", "is", text.size()));
    if (std::string why = object_damage(text, parsed); !why.empty())
        return Error(error_kind::corrupt, "the record of " + app + " (" + path + ") is damaged (" + why + ")");
    const hal::JsonValue& doc = parsed.value();
    // A field that is missing or of another type keeps its default instead of failing the whole
    // record.
    if (doc.get("current").kind == hal::JsonValue::kString) rec.current = doc.get("current").text;
    if (doc.get("running").kind == hal::JsonValue::kBool) rec.running = doc.get("running").bool_value;
    // Each element is a [version, time] pair, in the shape write_record produces.
    for (const auto& e : doc.get("history").elements) {
        HistoryEntry h;
        h.version = e.at(0).as_string();
        h.at = e.at(1).as_int(0);
        rec.history.push_back(std::move(h));
    }
    return rec;
}

Result<std::unique_ptr<hal::FileLock>> DirStore::hold_for_change(const std::string& app, const std::string& file) {
    // A change takes milliseconds; a deploy that holds its record through
    // health checks may take longer, and a writer behind it says so.
    constexpr int kChangeWaitMs = 10000;
    // The lock file lives in the app's folder, which may not exist before the first change.
    make_dirs(host_, app_dir(app));
    return hal::lock_file_beside(join_path(app_dir(app), file), kChangeWaitMs);
}

// After this open_record finds no file and returns an empty record, so the app can be written
// afresh while the damaged text is kept.
Result<std::string> DirStore::keep_record_aside(const std::string& app) {
    return keep_aside(host_, join_path(app_dir(app), "record.json"));
}

Error DirStore::write_record(const std::string& app, const AppRecord& record) {
    make_dirs(host_, app_dir(app));
    hal::JsonValue doc = hal::JsonValue::object();
    doc.set("current", hal::JsonValue::from_string(record.current));
    hal::JsonValue running;
    running.kind = hal::JsonValue::kBool;
    running.bool_value = record.running;
    doc.set("running", std::move(running));
    hal::JsonValue history;
    history.kind = hal::JsonValue::kArray;
    // Only the last kRecordHistory entries are written, so the oldest fall off the front: with a
    // limit of 3, five entries would give a skip of 2. The size test comes first because the
    // unsigned subtraction would wrap on a shorter history.
    const std::size_t skip = record.history.size() > kRecordHistory ? record.history.size() - kRecordHistory : 0;
    for (std::size_t i = skip; i < record.history.size(); ++i) {
        hal::JsonValue pair;
        pair.push(hal::JsonValue::from_string(record.history[i].version));
        // A present-day time in ns is near 1.7e18, where neighbouring doubles are 256 apart, so
        // the stored time is rounded to a multiple of 256 ns.
        hal::JsonValue at;
        at.kind = hal::JsonValue::kNumber;
        // Kept as a real: a time in ns is written in exponent form.
        at.number = static_cast<double>(record.history[i].at);
        pair.push(std::move(at));
        history.push(std::move(pair));
    }
    doc.set("history", std::move(history));
    return host_.write_file_atomic(join_path(app_dir(app), "record.json"), hal::ByteSpan(doc.write()));
}

// For callers that can do without the values: each failure reads as an empty map. Never base a
// change on it, as write_values replaces the whole file.
std::map<std::string, std::string> DirStore::read_values(const std::string& app, bool secrets) {
    auto values = open_values(app, secrets);
    if (!values.ok) return {};
    return std::move(values.value());
}

Result<std::map<std::string, std::string>> DirStore::open_values(const std::string& app, bool secrets) {
    const std::string path = join_path(app_dir(app), secrets ? "secrets.sealed" : "settings.json");
    auto bytes = host_.read_file(path);
    if (!bytes.ok) {
        // Absent means empty; anything else would be lost by the next write.
        if (!host_.exists(path)) return std::map<std::string, std::string>{};
        return Error(error_kind::io_error, "cannot read " + path + ": " + reason_of(path, bytes.error));
    }
    if (!secrets)
        return values_of_file(text_of(bytes.value()), "the settings of " + app + " (" + path + ")", "are damaged",
                              "mend the file, or move it away to start again with no settings");
    // Reached only when a secrets file exists, so reading an app without secrets neither needs nor
    // creates the key.
    auto key = machine_key();
    if (!key.ok) return key.error;
    // The file is a 12-byte nonce followed by the AES-GCM output. The app's name is passed as
    // associated data, so a secrets file copied into another app's folder does not open there.
    const std::vector<std::uint8_t>& file = bytes.value();
    std::vector<std::uint8_t> plain;
    // The size test must come first: with fewer than 12 bytes the nonce span would run past the
    // end and `file.size() - 12` would wrap.
    const bool opened =
        file.size() >= 12 &&
        crypto::aes256_gcm_open(std::span<const std::uint8_t, 32>(**key), std::span<const std::uint8_t, 12>(file.data(), 12),
                                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(app.data()), app.size()),
                                std::span<const std::uint8_t>(file.data() + 12, file.size() - 12), plain);
    // A different key, an altered file and a file sealed for another app all fail the same check
    // and cannot be told apart here.
    if (!opened) return Error(error_kind::corrupt, "the secrets of " + app + " do not open under this machine's key");
    return values_of_file(text_of(plain), "the secrets of " + app + " (" + path + ")", "open but are damaged",
                          "move the file away to start again with no secrets");
}

// Returns a pointer to the member, which is not written again once `key_loaded_` is set, so
// callers may use it after the lock is released. An error leaves the flag unset, so the next call
// tries again from the file.
Result<const std::array<std::uint8_t, 32>*> DirStore::machine_key() {
    std::lock_guard<std::mutex> hold(key_lock_);
    if (key_loaded_) return &key_;
    const std::string path = join_path(root_, "machine.key");
    auto bytes = host_.read_file(path);
    if (bytes.ok && bytes->size() == key_.size()) {
        std::copy(bytes->begin(), bytes->end(), key_.begin());
    } else if (bytes.ok) {
        // A key file of another length is a key that was damaged or edited,
        // never a missing one: a new key would open none of the secrets
        // sealed under the old, so the file is left for its owner to mend.
        const std::size_t n = bytes->size();
        // Recognises a 32-byte key with one line end after it: 33 bytes ending in "\n", or 34
        // ending in "\r\n". This only picks the advice; the key is refused either way.
        const bool line_end = (n == 33 && bytes->back() == '\n') ||
                              (n == 34 && (*bytes)[32] == '\r' && (*bytes)[33] == '\n');
        std::string message = "the machine key " + path + " holds " + std::to_string(n) + " bytes, not 32";
        if (line_end)
            message += ": a line end was added after the key; it is kept as it is: remove the line end and the "
                       "secrets open again";
        else
            message += ": it is damaged and kept as it is: put the 32 bytes of the key back, or move the file away "
                       "to have a new key made (the secrets sealed until now do not open under a new one)";
        return Error(error_kind::corrupt, message);
    } else {
        // A key that is there but unreadable may still seal secrets kept
        // here: replacing it would make them unreadable for good.
        if (host_.exists(path))
            return Error(error_kind::io_error, "the machine key " + path + " cannot be read: " + reason_of(path, bytes.error) +
                                                   " (it is kept as it is: this host's account must be able to read it)");
        // The new key stays in a local until it is on disk, so a failed write leaves nothing in
        // `key_` that could seal secrets.
        std::array<std::uint8_t, 32> fresh{};
        host_.random_bytes(hal::MutableByteSpan(fresh.data(), fresh.size()));
        // A key that cannot be kept would seal secrets no later start opens.
        Result<void> w = write_owner_only(host_, path, hal::ByteSpan(fresh.data(), fresh.size()));
        if (w.kind) return Error(w.kind, "the machine key " + path + " cannot be written: " + reason_of(path, w));
        key_ = fresh;
    }
    key_loaded_ = true;
    return &key_;
}

Error DirStore::write_values(const std::string& app, const std::map<std::string, std::string>& values,
                             bool secrets) {
    // The limit applies to the plain text, also for secrets, because that is what the parser gets
    // after opening. It is checked before any folder or file is touched.
    const std::string text = values_object(values).write();
    // The reader refuses a larger map whole: written, every value in it
    // would be lost at the next read.
    if (text.size() > hal::kJsonTextLimit)
        return Error(error_kind::exhausted, std::string("the ") + (secrets ? "secrets" : "settings") + " of " + app +
                                                " would take " + std::to_string(text.size()) + " bytes, more than the " +
                                                std::to_string(hal::kJsonTextLimit) +
                                                " that can be read back; nothing was changed");
    make_dirs(host_, app_dir(app));
    if (!secrets) return host_.write_file_atomic(join_path(app_dir(app), "settings.json"), hal::ByteSpan(text));
    // The first secret written on a machine creates the key here.
    auto key = machine_key();
    if (!key.ok) return key.error;
    // GCM must not use a nonce twice under one key, and all apps share this key, so each write
    // draws a new one. The same values therefore seal to different bytes each time.
    std::array<std::uint8_t, 12> nonce{};
    host_.random_bytes(hal::MutableByteSpan(nonce.data(), nonce.size()));
    std::vector<std::uint8_t> sealed = crypto::aes256_gcm_seal(
        std::span<const std::uint8_t, 32>(**key), std::span<const std::uint8_t, 12>(nonce),
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(app.data()), app.size()),
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // open_values reads the nonce back from these first 12 bytes, so both sides must change
    // together.
    sealed.insert(sealed.begin(), nonce.begin(), nonce.end());
    return write_owner_only(host_, join_path(app_dir(app), "secrets.sealed"), hal::ByteSpan(sealed));
}

Result<void> write_owner_only(hal::PlatformHost& host, const std::string& path, hal::ByteSpan bytes) {
    // A name of its own for every writer, created exclusively: no other
    // writer's staged copy and no file of the user's is ever removed or
    // moved into place, and a link planted under the name is refused. It
    // is made empty and held before its bytes go in, so a clean-up at a
    // start never takes it from under this writer.
    std::uint8_t tag[8];
    // Eight random bytes give 16 hex digits in the staged name.
    host.random_bytes(hal::MutableByteSpan(tag, sizeof tag));
    const std::string tmp = hal::staged_name(path, crypto::hex_encode(tag));
    // Set up before the file is created, so there is no moment when the staged copy exists without
    // being registered for removal.
    const hal::StagedOnStop removed_on_stop(tmp);
    // The reasons name the file being written, not the staged copy.
    auto named = [&](const Error& e) {
        std::string words = e.message;
        if (words.rfind(tmp + ": ", 0) == 0) words = words.substr(tmp.size() + 2);
        return Error(e.kind, path + ": " + (words.empty() ? std::string("write failed") : words));
    };
    Result<void> made = host.create_file_private(tmp, hal::ByteSpan());
    if (made.kind) return named(made);
    const std::unique_ptr<hal::FileLock> held = hal::hold_staged(tmp);
    Result<void> w = host.append_file(tmp, bytes);
    if (w.kind) {
        (void)host.remove(tmp);
        return named(w);
    }
    // The final name is touched only here, once all the bytes are in the staged copy, so a failure
    // before this point leaves the old file as it was.
    Result<void> r = host.rename(tmp, path);
    if (r.kind) {
        (void)host.remove(tmp);
        return named(r);
    }
    return r;
}

void DirStore::append_log_line(const std::string& app, const std::string& line) {
    // Covers the size check, the rename and the append together. Otherwise two threads could both
    // see a full log, and the second would move the freshly started one to log.1.
    std::lock_guard<std::mutex> hold(log_lock_);
    const std::string log = join_path(app_dir(app), "log");
    auto info = host_.stat(log);
    // The check precedes the append, so a log can pass the limit by the line that crosses it; the
    // next call then rotates.
    if (info.ok && info->size > kLogRotateBytes) (void)host_.rename(log, join_path(app_dir(app), "log.1"));
    (void)host_.append_log(log, hal::ByteSpan(line + "\n"));
}

// Returns at most the last `n` lines, oldest first, across the rotation: log.1 is read before log,
// and a missing file is skipped.
std::vector<std::string> DirStore::log_tail(const std::string& app, std::size_t n) {
    std::vector<std::string> lines;
    for (const char* name : {"log.1", "log"}) {
        auto bytes = host_.read_file(join_path(app_dir(app), name));
        if (!bytes.ok) continue;
        const std::string text = text_of(bytes.value());
        std::size_t start = 0;
        for (;;) {
            const std::size_t nl = text.find('\n', start);
            // Text after the last newline counts as a line, but a closing newline adds no empty
            // one: "a\nb" and "a\nb\n" both give two lines.
            if (nl == std::string::npos) {
                if (start < text.size()) lines.push_back(text.substr(start));
                break;
            }
            lines.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
    }
    // With 130 lines and an `n` of 100, the first 30 are dropped.
    if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
    return lines;
}

// Creates the folder on each call if needed, so the path can be used at once.
std::string DirStore::data_dir(const std::string& app) {
    const std::string dir = join_path(app_dir(app), "data");
    make_dirs(host_, dir);
    return dir;
}

// Only the record is renamed. Bundles, settings, secrets, logs and data stay in the folder, so an
// app put back under the same name finds them again.
Error DirStore::remove_app(const std::string& app) {
    const std::string record = join_path(app_dir(app), "record.json");
    if (!host_.exists(record)) return Error(error_kind::not_found, "no app " + app);
    return host_.rename(record, record + ".removed");
}

}  // namespace ovex::apps
