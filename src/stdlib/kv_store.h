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
// What the builtins let a writer put in one record.
inline constexpr std::size_t kKvMaxKeyBytes = 1024;
inline constexpr std::size_t kKvMaxValueJson = 1048576;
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
    // The journal's length up to the end of its last whole record.
    std::uint64_t bytes = 0;
    std::uint64_t sweep_counter = 0;
    // Set when the journal could not be read, or damage in it could not be
    // kept aside: nothing is written then, and changes are refused, since
    // a rewrite from memory would drop what was never read.
    std::string error;
    // The file may hold bytes past the last whole record (a torn tail, a
    // failed append's part): appends must not land behind them, so they are
    // cut off, by a rewrite from memory, before the next one.
    bool rewrite_before_append = false;
    // The load met bytes no writer leaves: where (record number from 1, 0
    // for none, and byte offset), and what the host is told about it.
    std::uint64_t damaged_record = 0;
    std::uint64_t damaged_at = 0;
    std::string damage;
    // A failed compaction is tried again once this many records are there.
    std::uint64_t compact_retry_at = 0;

    static bool expired(const KvEntry& e, std::int64_t now) { return e.expiry != 0 && now >= e.expiry; }

    void load();
    // Applies the records of a journal's text; where it stopped (the text's
    // size when every record was whole). Notes damage in damaged_record and
    // damaged_at; a stop at a record cut short at the very end, as a crash
    // in an append leaves it, is no damage.
    std::size_t replay(const std::string& text, std::int64_t now);
    static std::string format_record(char op, const std::string& key, const std::string& json, std::int64_t expiry);
    // Lock held. True when the record reached the journal (or there is none
    // to keep); else `err` says why, and the next append tries again.
    bool append(const std::string& record, std::string& err);
    // Rewrites the journal from entries; false with `err` (when given),
    // the journal on disk then being as it was.
    bool compact(std::string* err = nullptr);
    // Lock held. False with `err` for the key limit or a journal write that
    // failed; then nothing changes.
    bool put(const std::string& key, const std::string& json, std::int64_t expiry, std::string& err);
    // Lock held. Whether the key was there and is gone; `err` when the
    // journal refused the delete, and the key stays.
    bool remove(const std::string& key, std::string& err);
    std::optional<std::string> find_live(const std::string& key, std::int64_t now);
    void sweep_expired(std::int64_t now);

private:
    void compact_when_due();
    bool cut_tail(std::string& err);
    void keep_damage_aside(const std::string& text, bool stopped, std::uint64_t read);
};

// The store kept in the journal at `path`. `error_out` gets the text of a
// journal that cannot be used (empty otherwise), `damage_out` that of
// damage found and kept aside while the store still works.
std::shared_ptr<KvStore> kv_open(hal::PlatformHost& host, const std::string& path, std::string* error_out = nullptr,
                                 std::string* damage_out = nullptr);
KvStore& kv_current(Vm& vm);

void register_kv_builtins(Vm& vm);

}  // namespace ovex::userland::velth
