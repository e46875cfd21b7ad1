#include "stdlib/kv_store.h"

#include <map>

#include "core/vm/vm.h"
#include "hal/platform_host.h"

namespace ovex::userland::velth {

namespace {

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One number as scanf's %llu / %lld reads it: white space, a sign, digits.
// Values past the range saturate; they then fail the completeness test.
bool read_number(const std::string& text, std::size_t& pos, bool is_signed, std::uint64_t& out, bool& negative) {
    while (pos < text.size() && is_space(static_cast<unsigned char>(text[pos]))) ++pos;
    negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    const std::size_t start = pos;
    std::uint64_t v = 0;
    bool over = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        const unsigned d = static_cast<unsigned>(text[pos] - '0');
        if (v > (UINT64_MAX - d) / 10) over = true;
        v = v * 10 + d;
        ++pos;
    }
    if (pos == start) return false;
    if (over) v = UINT64_MAX;
    if (is_signed && v > static_cast<std::uint64_t>(INT64_MAX)) v = static_cast<std::uint64_t>(INT64_MAX);
    // %llu takes "-5" as its two's complement, as strtoull does.
    if (!is_signed && negative) v = ~v + 1;
    out = v;
    return true;
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<KvStore>> stores;
};

Registry& kv_registry() {
    static Registry* r = new Registry();
    return *r;
}

}  // namespace

std::int64_t kv_now_ms() { return hal::platform_host().wall_clock_ns() / 1000000; }

void KvStore::load() {
    if (!host || !host->exists(path)) return;
    auto bytes = host->read_file(path);
    if (!bytes.ok) {
        error = "kv journal " + path + ": " + bytes.error.message;
        return;
    }
    const std::string text(bytes->begin(), bytes->end());
    rewrite_before_append = replay(text, kv_now_ms()) < text.size();
}

std::size_t KvStore::replay(const std::string& text, std::int64_t now) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) break;
        const char op = text[pos];
        std::size_t at = pos + 1;
        std::uint64_t klen = 0, vlen = 0, exp = 0;
        bool neg_k = false, neg_v = false, neg_e = false;
        if (!read_number(text, at, false, klen, neg_k) || !read_number(text, at, false, vlen, neg_v) ||
            !read_number(text, at, true, exp, neg_e))
            break;
        const std::int64_t expiry = neg_e ? -static_cast<std::int64_t>(exp) : static_cast<std::int64_t>(exp);
        const std::size_t key_at = nl + 1;
        const std::size_t left = text.size() - key_at;
        if (klen > left || vlen > left - klen || left - klen - vlen < 1) break;
        std::string key = text.substr(key_at, klen);
        if (op == 'S') {
            if (expiry != 0 && now >= expiry) entries.erase(key);
            else entries[std::move(key)] = KvEntry{text.substr(key_at + klen, vlen), expiry};
        } else if (op == 'D') {
            entries.erase(key);
        }
        ++records;
        pos = key_at + klen + vlen + 1;
    }
    return pos;
}

std::string KvStore::format_record(char op, const std::string& key, const std::string& json, std::int64_t expiry) {
    std::string r;
    r.reserve(key.size() + json.size() + 48);
    r.push_back(op);
    r += ' ';
    r += std::to_string(key.size());
    r += ' ';
    r += std::to_string(json.size());
    r += ' ';
    r += std::to_string(expiry);
    r += '\n';
    r += key;
    r += json;
    r += '\n';
    return r;
}

bool KvStore::append(const std::string& record) {
    if (!host) return true;
    if (!error.empty()) return false;
    if (rewrite_before_append) {
        compact();
        if (!error.empty()) return false;
        rewrite_before_append = false;
    }
    auto r = host->append_log(path, hal::ByteSpan(record));
    if (r.kind) {
        error = "kv journal " + path + ": " + r.message;
        return false;
    }
    ++records;
    if (records > 1000 && records > 3 * entries.size()) compact();
    return true;
}

void KvStore::compact() {
    const std::int64_t now = kv_now_ms();
    std::string buffer;
    std::uint64_t written = 0;
    for (const auto& [key, e] : entries) {
        if (expired(e, now)) continue;
        buffer += format_record('S', key, e.json, e.expiry);
        ++written;
    }
    const std::string temp = path + ".tmp";
    auto w = host->write_file_atomic(temp, hal::ByteSpan(buffer));
    if (w.kind) {
        error = "kv journal " + temp + ": " + w.message;
        return;
    }
    auto r = host->rename(temp, path);
    if (r.kind) {
        error = "kv journal " + path + ": " + r.message;
        return;
    }
    records = written;
}

bool KvStore::put(const std::string& key, const std::string& json, std::int64_t expiry, std::string& err) {
    auto it = entries.find(key);
    if (it == entries.end() && entries.size() >= kKvMaxKeys) {
        err = "the store holds its limit of 1000000 keys";
        return false;
    }
    if (!append(format_record('S', key, json, expiry))) {
        err = error;
        return false;
    }
    if (it == entries.end()) entries.emplace(key, KvEntry{json, expiry});
    else it->second = KvEntry{json, expiry};
    return true;
}

bool KvStore::remove(const std::string& key, std::string& err) {
    auto it = entries.find(key);
    if (it == entries.end()) return false;
    if (!append(format_record('D', key, std::string(), 0))) {
        err = error;
        return false;
    }
    entries.erase(it);
    return true;
}

std::optional<std::string> KvStore::find_live(const std::string& key, std::int64_t now) {
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    if (expired(it->second, now)) {
        entries.erase(it);
        return std::nullopt;
    }
    return it->second.json;
}

void KvStore::sweep_expired(std::int64_t now) {
    if (++sweep_counter % kKvSweepEvery != 0) return;
    for (auto it = entries.begin(); it != entries.end();)
        it = expired(it->second, now) ? entries.erase(it) : std::next(it);
}

std::shared_ptr<KvStore> kv_open(hal::PlatformHost& host, const std::string& path, std::string* error_out) {
    Registry& reg = kv_registry();
    std::lock_guard<std::mutex> hold(reg.mutex);
    auto found = reg.stores.find(path);
    if (found != reg.stores.end())
        if (auto live = found->second.lock()) return live;
    auto store = std::make_shared<KvStore>();
    store->host = &host;
    store->path = path;
    store->load();
    if (store->error.empty() && store->records > 3 * store->entries.size() + 64) {
        store->compact();
        if (store->error.empty()) store->rewrite_before_append = false;
    }
    if (error_out) *error_out = store->error;
    reg.stores[path] = store;
    return store;
}

KvStore& kv_current(Vm& vm) {
    if (vm.kv_store) return *vm.kv_store;
    // Never destroyed: worker threads may still use it while the process exits.
    static std::shared_ptr<KvStore>* memory = new std::shared_ptr<KvStore>(std::make_shared<KvStore>());
    return **memory;
}

}  // namespace ovex::userland::velth
