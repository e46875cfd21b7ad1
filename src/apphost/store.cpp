#include "apphost/store.h"

#include <algorithm>
#include <span>

#include "crypto/gcm.h"
#include "hal/json.h"

namespace ovex::apps {

namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

hal::JsonValue values_object(const std::map<std::string, std::string>& values) {
    hal::JsonValue obj = hal::JsonValue::object();
    for (const auto& [name, value] : values) obj.members.emplace_back(name, hal::JsonValue::from_string(value));
    return obj;
}

std::map<std::string, std::string> values_from_text(std::string_view text) {
    std::map<std::string, std::string> out;
    auto parsed = hal::parse_json(text);
    if (!parsed.ok || parsed->kind != hal::JsonValue::kObject) return out;
    for (const auto& [name, value] : parsed->members) out[name] = value.as_string();
    return out;
}

}  // namespace

bool valid_app_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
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

std::unique_ptr<Store> make_dir_store(hal::PlatformHost& host, const std::string& folder) {
    return std::make_unique<DirStore>(host, folder);
}

DirStore::DirStore(hal::PlatformHost& host, std::string root) : host_(host), root_(std::move(root)) {
    make_dirs(host_, join_path(root_, "apps"));
}

std::string DirStore::app_dir(const std::string& app) const { return join_path(join_path(root_, "apps"), app); }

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
    for (const auto& n : names.value())
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".app") == 0) out.push_back(n.substr(0, n.size() - 4));
    return out;
}

std::vector<std::string> DirStore::list_apps() {
    std::vector<std::string> out;
    auto names = host_.list_dir(join_path(root_, "apps"));
    if (!names.ok) return out;
    for (const auto& n : names.value())
        if (valid_app_name(n) && host_.exists(join_path(app_dir(n), "record.json"))) out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
}

AppRecord DirStore::read_record(const std::string& app) {
    AppRecord rec;
    auto bytes = host_.read_file(join_path(app_dir(app), "record.json"));
    if (!bytes.ok) return rec;
    auto parsed = hal::parse_json(text_of(bytes.value()));
    if (!parsed.ok) return rec;
    const hal::JsonValue& doc = parsed.value();
    if (doc.get("current").kind == hal::JsonValue::kString) rec.current = doc.get("current").text;
    if (doc.get("running").kind == hal::JsonValue::kBool) rec.running = doc.get("running").bool_value;
    for (const auto& e : doc.get("history").elements) {
        HistoryEntry h;
        h.version = e.at(0).as_string();
        h.at = e.at(1).as_int(0);
        rec.history.push_back(std::move(h));
    }
    return rec;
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
    const std::size_t skip = record.history.size() > kRecordHistory ? record.history.size() - kRecordHistory : 0;
    for (std::size_t i = skip; i < record.history.size(); ++i) {
        hal::JsonValue pair;
        pair.push(hal::JsonValue::from_string(record.history[i].version));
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
        return Error(error_kind::io_error, "cannot read " + path + ": " + bytes.error.message);
    }
    if (!secrets) return values_from_text(text_of(bytes.value()));
    auto key = machine_key();
    if (!key.ok) return key.error;
    const std::vector<std::uint8_t>& file = bytes.value();
    std::vector<std::uint8_t> plain;
    const bool opened =
        file.size() >= 12 &&
        crypto::aes256_gcm_open(std::span<const std::uint8_t, 32>(**key), std::span<const std::uint8_t, 12>(file.data(), 12),
                                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(app.data()), app.size()),
                                std::span<const std::uint8_t>(file.data() + 12, file.size() - 12), plain);
    if (!opened) return Error(error_kind::corrupt, "the secrets of " + app + " do not open under this machine's key");
    return values_from_text(text_of(plain));
}

Result<const std::array<std::uint8_t, 32>*> DirStore::machine_key() {
    std::lock_guard<std::mutex> hold(key_lock_);
    if (key_loaded_) return &key_;
    const std::string path = join_path(root_, "machine.key");
    auto bytes = host_.read_file(path);
    if (bytes.ok && bytes->size() == key_.size()) {
        std::copy(bytes->begin(), bytes->end(), key_.begin());
    } else {
        // A key that is there but unreadable may still seal secrets kept
        // here: replacing it would make them unreadable for good.
        if (!bytes.ok && host_.exists(path))
            return Error(error_kind::io_error, "the machine key " + path + " cannot be read: " + bytes.error.message);
        std::array<std::uint8_t, 32> fresh{};
        host_.random_bytes(hal::MutableByteSpan(fresh.data(), fresh.size()));
        // A key that cannot be kept would seal secrets no later start opens.
        Result<void> w = write_owner_only(host_, path, hal::ByteSpan(fresh.data(), fresh.size()));
        if (w.kind) return Error(w.kind, "the machine key " + path + " cannot be written: " + w.message);
        key_ = fresh;
    }
    key_loaded_ = true;
    return &key_;
}

Error DirStore::write_values(const std::string& app, const std::map<std::string, std::string>& values,
                             bool secrets) {
    make_dirs(host_, app_dir(app));
    const std::string text = values_object(values).write();
    if (!secrets) return host_.write_file_atomic(join_path(app_dir(app), "settings.json"), hal::ByteSpan(text));
    auto key = machine_key();
    if (!key.ok) return key.error;
    std::array<std::uint8_t, 12> nonce{};
    host_.random_bytes(hal::MutableByteSpan(nonce.data(), nonce.size()));
    std::vector<std::uint8_t> sealed = crypto::aes256_gcm_seal(
        std::span<const std::uint8_t, 32>(**key), std::span<const std::uint8_t, 12>(nonce),
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(app.data()), app.size()),
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    sealed.insert(sealed.begin(), nonce.begin(), nonce.end());
    return write_owner_only(host_, join_path(app_dir(app), "secrets.sealed"), hal::ByteSpan(sealed));
}

Result<void> write_owner_only(hal::PlatformHost& host, const std::string& path, hal::ByteSpan bytes) {
    const std::string tmp = path + ".tmp";
    // A temporary file left by an earlier crash is ours to replace; creating
    // it exclusively also refuses a link planted in its place.
    if (host.exists(tmp)) (void)host.remove(tmp);
    Result<void> w = host.create_file_private(tmp, bytes);
    if (w.kind) return w;
    Result<void> r = host.rename(tmp, path);
    if (r.kind) (void)host.remove(tmp);
    return r;
}

void DirStore::append_log_line(const std::string& app, const std::string& line) {
    std::lock_guard<std::mutex> hold(log_lock_);
    const std::string log = join_path(app_dir(app), "log");
    auto info = host_.stat(log);
    if (info.ok && info->size > kLogRotateBytes) (void)host_.rename(log, join_path(app_dir(app), "log.1"));
    (void)host_.append_log(log, hal::ByteSpan(line + "\n"));
}

std::vector<std::string> DirStore::log_tail(const std::string& app, std::size_t n) {
    std::vector<std::string> lines;
    for (const char* name : {"log.1", "log"}) {
        auto bytes = host_.read_file(join_path(app_dir(app), name));
        if (!bytes.ok) continue;
        const std::string text = text_of(bytes.value());
        std::size_t start = 0;
        for (;;) {
            const std::size_t nl = text.find('\n', start);
            if (nl == std::string::npos) {
                if (start < text.size()) lines.push_back(text.substr(start));
                break;
            }
            lines.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
    }
    if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
    return lines;
}

std::string DirStore::data_dir(const std::string& app) {
    const std::string dir = join_path(app_dir(app), "data");
    make_dirs(host_, dir);
    return dir;
}

Error DirStore::remove_app(const std::string& app) {
    const std::string record = join_path(app_dir(app), "record.json");
    if (!host_.exists(record)) return Error(error_kind::not_found, "no app " + app);
    return host_.rename(record, record + ".removed");
}

}  // namespace ovex::apps
