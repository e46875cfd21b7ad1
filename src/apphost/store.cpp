#include "apphost/store.h"

#include <algorithm>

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

void make_dirs(hal::Host& host, const std::string& path) {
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

std::unique_ptr<Store> make_dir_store(hal::Host& host, const std::string& folder) {
    return std::make_unique<DirStore>(host, folder);
}

DirStore::DirStore(hal::Host& host, std::string root) : host_(host), root_(std::move(root)) {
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
    // Sealed secrets come with the machine key; until then none are kept.
    if (secrets) return {};
    auto bytes = host_.read_file(join_path(app_dir(app), "settings.json"));
    if (!bytes.ok) return {};
    return values_from_text(text_of(bytes.value()));
}

Error DirStore::write_values(const std::string& app, const std::map<std::string, std::string>& values,
                             bool secrets) {
    if (secrets) return Error(error_kind::unsupported, "sealed secrets are not part of this build yet");
    make_dirs(host_, app_dir(app));
    return host_.write_file_atomic(join_path(app_dir(app), "settings.json"),
                                   hal::ByteSpan(values_object(values).write()));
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
