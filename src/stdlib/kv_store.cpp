#include "stdlib/kv_store.h"

#include <cstdio>
#include <map>

#include "core/vm/vm.h"
#include "hal/platform_host.h"
#include "hal/staged_files.h"
#include "stdlib/dates.h"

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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether text[pos..] is the start of one record as the writer writes it,
// cut short: all that a crash in the middle of an append leaves.
bool is_torn_record(const std::string& t, std::size_t i) {
    const std::size_t n = t.size();
    if (i == n) return true;
    const char op = t[i++];
    if (op != 'S' && op != 'D') return false;
    std::uint64_t num[3] = {0, 0, 0};
    for (int f = 0; f < 3; ++f) {
        if (i == n) return true;
        if (t[i++] != ' ') return false;
        if (f == 2 && i < n && t[i] == '-') ++i;
        const std::size_t start = i;
        while (i < n && is_digit(t[i])) {
            if (i - start == 19) return false;
            num[f] = num[f] * 10 + static_cast<unsigned>(t[i] - '0');
            ++i;
        }
        if (i == n) return i == start || t[start] != '0' || i - start == 1;
        if (i == start || (t[start] == '0' && i - start > 1)) return false;
    }
    if (i == n) return true;
    if (t[i++] != '\n') return false;
    if (num[0] > kKvMaxKeyBytes || num[1] > kKvMaxValueJson) return false;
    if (op == 'D' && (num[1] != 0 || num[2] != 0)) return false;
    // Whole, it would have been read; a value's JSON text holds no line feed.
    const std::size_t left = n - i;
    if (left > num[0] + num[1]) return false;
    return left <= num[0] || t.find('\n', i + num[0]) == std::string::npos;
}

// The host's message without the file name it may start with, which the
// store's own text names already.
std::string host_reason(const std::string& path, const std::string& message) {
    if (message.compare(0, path.size(), path) == 0) {
        const std::size_t colon = message.find(": ", path.size());
        if (colon != std::string::npos) return message.substr(colon + 2);
    }
    return message;
}

// "20270101-023321": when, in UTC, for the name of a copy kept aside.
std::string utc_name_stamp(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    std::int64_t days = seconds / 86400, rem = seconds % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    std::int64_t y = 0;
    std::int32_t m = 0, d = 0;
    civil_from_days(days, y, m, d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld%02d%02d-%02lld%02lld%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                  static_cast<long long>(rem % 60));
    return buf;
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
    if (!host) return;
    // Copies a compaction killed before its rename staged: never data.
    hal::remove_abandoned_staged(*host, path);
    if (!host->exists(path)) return;
    auto read = host->read_file(path);
    if (!read.ok) {
        error = "kv journal " + path + ": " + host_reason(path, read.error.message);
        return;
    }
    const std::string text(read->begin(), read->end());
    const std::size_t end = replay(text, kv_now_ms());
    bytes = end;
    rewrite_before_append = end < text.size();
    // Whether the load stopped at the first damage it met.
    if (damaged_record) keep_damage_aside(text, end < text.size() && damaged_record == records + 1, records);
}

// Damage a crash cannot explain is kept as it was, under a name with the
// time, before anything writes the journal; without that copy nothing is
// written at all.
void KvStore::keep_damage_aside(const std::string& text, bool stopped, std::uint64_t read) {
    const std::string where =
        " at record " + std::to_string(damaged_record) + " (byte " + std::to_string(damaged_at) + ")";
    const std::string stem = path + ".damaged-" + utc_name_stamp(kv_now_ms());
    std::string aside = stem, why;
    for (int n = 2; n < 100; ++n) {
        auto r = host->create_file_exclusive(aside, hal::ByteSpan(text));
        if (!r.kind) {
            why.clear();
            break;
        }
        why = host_reason(aside, r.message);
        if (r.kind != hal::error_kind::conflict) break;
        aside = stem + "-" + std::to_string(n);
    }
    if (!why.empty()) {
        error = "kv journal " + path + " is damaged" + where + " and could not be kept aside (" + aside + ": " + why +
                ")";
        return;
    }
    const std::string name = aside.substr(aside.find_last_of("/\\") + 1);
    const std::string keys = std::to_string(entries.size()) + (entries.size() == 1 ? " key" : " keys");
    const std::string kept = " kept beside it as " + name;
    damage = "kv journal " + path + " is damaged" + where + ": ";
    if (!stopped)
        damage += "the damaged records were skipped, the others read are served (" + keys +
                  "), and the file as it was is" + kept;
    else if (read == 0)
        damage += "nothing in it could be read, and the file as it was is" + kept;
    else
        damage += "the " + std::to_string(read) + " records before it are served (" + keys +
                  "), and the whole file, the rest included, is" + kept;
}

std::size_t KvStore::replay(const std::string& text, std::int64_t now) {
    auto note_damage = [&](std::size_t at) {
        if (damaged_record) return;
        damaged_record = records + 1;
        damaged_at = at;
    };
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
        } else {
            note_damage(pos);
        }
        // Read past without a look, as the format says, but a writer always
        // ends a record with a line feed.
        if (text[key_at + klen + vlen] != '\n') note_damage(pos);
        ++records;
        pos = key_at + klen + vlen + 1;
    }
    if (pos < text.size() && !is_torn_record(text, pos)) note_damage(pos);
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

bool KvStore::append(const std::string& record, std::string& err) {
    if (!host) return true;
    if (!error.empty()) {
        err = error;
        return false;
    }
    if (rewrite_before_append && !cut_tail(err)) return false;
    auto r = host->append_log(path, hal::ByteSpan(record));
    if (r.kind) {
        err = "kv journal " + path + ": " + host_reason(path, r.message);
        // Part of the record may be in the file: the next write cuts it off
        // first, so that a later load reads on past it.
        rewrite_before_append = true;
        return false;
    }
    ++records;
    bytes += record.size();
    return true;
}

// Bytes past the last whole record go before anything is appended: when
// the file is longer than the records, it is rewritten from memory, which
// holds exactly what they say.
bool KvStore::cut_tail(std::string& err) {
    auto info = host->stat(path);
    if (info.ok && !info->is_directory && info->size == bytes) {
        rewrite_before_append = false;
        return true;
    }
    return compact(&err);
}

// Called once memory holds the change just written, so the rewrite keeps it.
// The change is in the journal already: a compaction that fails costs
// nothing but room, and is tried again a thousand records later.
void KvStore::compact_when_due() {
    if (!host || !error.empty()) return;
    if (records > 1000 && records > 3 * entries.size() && records >= compact_retry_at && !compact())
        compact_retry_at = records + 1000;
}

bool KvStore::compact(std::string* err) {
    const std::int64_t now = kv_now_ms();
    std::string buffer;
    std::uint64_t written = 0;
    for (const auto& [key, e] : entries) {
        if (expired(e, now)) continue;
        buffer += format_record('S', key, e.json, e.expiry);
        ++written;
    }
    // Staged and renamed over the journal in one step: a kill leaves the
    // old journal or the new one, and at most one staged copy, which the
    // next start removes.
    auto w = host->write_file_atomic(path, hal::ByteSpan(buffer));
    if (w.kind) {
        if (err) *err = "kv journal " + path + ": " + host_reason(path, w.message);
        return false;
    }
    records = written;
    bytes = buffer.size();
    rewrite_before_append = false;
    compact_retry_at = 0;
    return true;
}

bool KvStore::put(const std::string& key, const std::string& json, std::int64_t expiry, std::string& err) {
    auto it = entries.find(key);
    if (it == entries.end() && entries.size() >= kKvMaxKeys) {
        err = "the store holds its limit of 1000000 keys";
        return false;
    }
    if (!append(format_record('S', key, json, expiry), err)) return false;
    if (it == entries.end()) entries.emplace(key, KvEntry{json, expiry});
    else it->second = KvEntry{json, expiry};
    compact_when_due();
    return true;
}

bool KvStore::remove(const std::string& key, std::string& err) {
    auto it = entries.find(key);
    if (it == entries.end()) return false;
    if (!append(format_record('D', key, std::string(), 0), err)) return false;
    entries.erase(it);
    compact_when_due();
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

std::shared_ptr<KvStore> kv_open(hal::PlatformHost& host, const std::string& path, std::string* error_out,
                                 std::string* damage_out) {
    Registry& reg = kv_registry();
    std::lock_guard<std::mutex> hold(reg.mutex);
    auto found = reg.stores.find(path);
    if (found != reg.stores.end())
        if (auto live = found->second.lock()) return live;
    auto store = std::make_shared<KvStore>();
    store->host = &host;
    store->path = path;
    store->load();
    // Damage kept aside is mended at once, so the next start neither warns
    // nor keeps another copy of it.
    if (store->error.empty() && (store->records > 3 * store->entries.size() + 64 || !store->damage.empty()))
        store->compact();
    if (error_out) *error_out = store->error;
    if (damage_out) *damage_out = store->damage;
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
