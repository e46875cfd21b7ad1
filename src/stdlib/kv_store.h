// The key/value store behind the kv_* builtins: entries with expiry, kept
// by a hosted app in an append-only journal that is replayed at open and
// rewritten when it has grown well past the live data.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace ovex::hal {
class PlatformHost;
}

namespace ovex::userland::velth {

class Vm;

struct KvEntry {
    std::string json;
    std::int64_t expiry = 0;  // ms since 1970; 0 = never
};

inline constexpr std::size_t kKvMaxKeys = 1000000;
inline constexpr std::uint64_t kKvSweepEvery = 4096;

// Wall-clock milliseconds since 1970, as expiries are kept.
std::int64_t kv_now_ms();

class KvStore {
public:
    std::mutex lock;
    std::unordered_map<std::string, KvEntry> entries;
    hal::PlatformHost* host = nullptr;  // null: memory only
    std::string path;
    std::uint64_t records = 0;
    std::uint64_t sweep_counter = 0;
    // Once set, nothing more is written and changes are refused.
    std::string error;
    // The last load stopped at damaged bytes: appends must not land behind
    // them, so the journal is rewritten before the first one.
    bool rewrite_before_append = false;

    static bool expired(const KvEntry& e, std::int64_t now) { return e.expiry != 0 && now >= e.expiry; }

    void load();
    // Applies the records of a journal's text; where it stopped (the text's
    // size when every record was whole).
    std::size_t replay(const std::string& text, std::int64_t now);
    static std::string format_record(char op, const std::string& key, const std::string& json, std::int64_t expiry);
    // True when the record reached the journal (or there is none to keep).
    bool append(const std::string& record);
    void compact();
    // Lock held. False with `err` for the key limit or a journal that no
    // longer writes; then nothing changes.
    bool put(const std::string& key, const std::string& json, std::int64_t expiry, std::string& err);
    // Lock held. Whether the key was there and is gone; `err` when the
    // journal refused the delete, and the key stays.
    bool remove(const std::string& key, std::string& err);
    std::optional<std::string> find_live(const std::string& key, std::int64_t now);
    void sweep_expired(std::int64_t now);
};

std::shared_ptr<KvStore> kv_open(hal::PlatformHost& host, const std::string& path, std::string* error_out = nullptr);
KvStore& kv_current(Vm& vm);

void register_kv_builtins(Vm& vm);

}  // namespace ovex::userland::velth
