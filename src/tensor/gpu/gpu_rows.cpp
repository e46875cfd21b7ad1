/*
 * Checks row lists given by scripts, uploads them as 32-bit numbers and keeps the uploads in a
 * cache keyed by content, so that a repeated list costs a lookup and no transfer. rows_buffer
 * caches the plain list and row_groups caches its grouping by row; both go through the same hash,
 * lookup and store helpers. One mutex guards the entries. It is held for lookups and stores but
 * not during uploads.
 */
#include "tensor/gpu/gpu_rows.h"

#include <cstring>
#include <map>
#include <mutex>

namespace ovex::userland::velth {

namespace {

// The seeds keep the two kinds of entry apart. Each step of rows_hash can be reversed for a given
// row, so one list under two seeds gives two different hashes. Without that, row_groups could find
// an entry from rows_buffer, whose groups vector is empty, and index into it.
constexpr uint64_t seed_buffer = 0x726f77735f627566ull;
constexpr uint64_t seed_groups = 0x726f77735f677270ull;

struct RowsCacheEntry {
    uint64_t hash = 0;
    std::vector<uint32_t> rows;
    std::shared_ptr<GpuBuffer> buffer;
    std::vector<std::shared_ptr<GpuBuffer>> groups;
    uint64_t count = 0;
};

struct RowsCache {
    std::mutex mutex;
    std::vector<RowsCacheEntry> entries;
    size_t replace = 0;
};

RowsCache& rows_cache() {
    // Allocated once and not deleted, so no static destructor gives card blocks back while the
    // process exits.
    static RowsCache* cache = new RowsCache;
    return *cache;
}

uint64_t rows_hash(const std::vector<uint32_t>& rows, uint64_t seed) {
    uint64_t h = (uint64_t(rows.size()) * 2) ^ seed;
    for (uint32_t r : rows) {
        h ^= r;
        h *= 0x100000001b3ull;
    }
    return h;
}

// The hash only rejects quickly; comparing the rows themselves keeps a collision from returning
// another list's buffer. The pointer leads into the entries vector, so it is valid only while the
// mutex is held.
const RowsCacheEntry* find_entry(RowsCache& c, uint64_t hash, const std::vector<uint32_t>& rows) {
    for (const auto& e : c.entries)
        if (e.hash == hash && e.rows == rows) return &e;
    return nullptr;
}

// Called with the cache's mutex held; an entry replaced gives its blocks
// back, which takes the context's mutex after ours.
void store_entry(RowsCache& c, RowsCacheEntry&& e) {
    if (c.entries.size() < rows_cache_places) {
        c.entries.push_back(std::move(e));
        return;
    }
    // Once all places are taken, entries are replaced in turn from the first, whatever their
    // recent use.
    c.entries[c.replace] = std::move(e);
    c.replace = (c.replace + 1) % rows_cache_places;
}

}  // namespace

bool want_rows_arg(const Value& v, int64_t limit, std::vector<uint32_t>& out, std::string& err, const char* name) {
    out.clear();
    auto outside = [&](const std::string& what) {
        // A list that fails part way is emptied, so the caller does not see the rows accepted
        // before the bad one.
        err = std::string(name) + "(): row " + what + " is outside 0.." + std::to_string(limit - 1);
        out.clear();
        return false;
    };
    if (v.tag == ValueTag::Bytes) {
        const auto& bytes = v.as_bytes();
        if (bytes.size() % 4 != 0) {
            err = std::string(name) + "(): the rows as bytes must be whole 32-bit numbers";
            return false;
        }
        out.reserve(bytes.size() / 4);
        for (size_t i = 0; i < bytes.size(); i += 4) {
            uint32_t u = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                         uint32_t(bytes[i + 3]) << 24;
            // The bytes are read lowest first and judged as a signed number: four bytes of 255 are
            // -1 and are refused.
            int32_t r = int32_t(u);
            if (r < 0 || r >= limit) return outside(std::to_string(r));
            out.push_back(u);
        }
        return true;
    }
    if (v.tag == ValueTag::List) {
        const auto& items = v.as_list();
        out.reserve(items.size());
        for (const auto& item : items) {
            if (item.tag != ValueTag::Int || item.payload.i < 0 || item.payload.i >= limit)
                return outside(item.to_text());
            out.push_back(uint32_t(item.payload.i));
        }
        return true;
    }
    err = std::string(name) + "() wants a list of row numbers (or bytes of 32-bit ones)";
    return false;
}

std::shared_ptr<GpuBuffer> rows_buffer(const Value& v, int64_t limit, uint64_t& count, std::string& err,
                                       const char* name) {
    std::vector<uint32_t> rows;
    if (!want_rows_arg(v, limit, rows, err, name)) return nullptr;
    // The count is taken before the padding. An empty list is stored as a single 0 and so shares
    // its entry with the list [0]; the count, 0 or 1, is what tells them apart.
    count = rows.size();
    if (rows.empty()) rows.push_back(0);
    uint64_t hash = rows_hash(rows, seed_buffer);
    RowsCache& c = rows_cache();
    {
        std::lock_guard<std::mutex> hold(c.mutex);
        // The caller gets shared ownership, so the buffer stays alive even if its entry is
        // replaced later.
        if (const RowsCacheEntry* e = find_entry(c, hash, rows)) return e->buffer;
    }
    auto buffer = gpu_upload(rows.data(), rows.size() * 4, err);
    if (!buffer) return nullptr;
    std::lock_guard<std::mutex> hold(c.mutex);
    store_entry(c, RowsCacheEntry{hash, std::move(rows), buffer, {}, count});
    return buffer;
}

bool row_groups(std::vector<uint32_t>&& rows, std::shared_ptr<GpuBuffer>& distinct,
                std::shared_ptr<GpuBuffer>& offsets, std::shared_ptr<GpuBuffer>& positions, uint64_t& count,
                std::string& err) {
    uint64_t hash = rows_hash(rows, seed_groups);
    RowsCache& c = rows_cache();
    {
        std::lock_guard<std::mutex> hold(c.mutex);
        if (const RowsCacheEntry* e = find_entry(c, hash, rows)) {
            distinct = e->groups[0];
            offsets = e->groups[1];
            positions = e->groups[2];
            count = e->count;
            return true;
        }
    }
    // Rows 7, 2, 7 give the distinct rows 2, 7, the offsets 0, 1, 3 and the positions 1, 0, 2. The
    // map supplies the ascending order, and group g covers positions from offset g up to, but not
    // including, offset g + 1.
    std::map<uint32_t, std::vector<uint32_t>> by_row;
    for (size_t i = 0; i < rows.size(); ++i) by_row[rows[i]].push_back(uint32_t(i));
    std::vector<uint32_t> d, o{0}, p;
    d.reserve(by_row.size());
    p.reserve(rows.size());
    for (const auto& [row, at] : by_row) {
        d.push_back(row);
        p.insert(p.end(), at.begin(), at.end());
        o.push_back(uint32_t(p.size()));
    }
    // An empty list still makes buffers of one number each.
    auto up = [&](std::vector<uint32_t>& v) {
        if (v.empty()) v.push_back(0);
        return gpu_upload(v.data(), v.size() * 4, err);
    };
    // Taken from the map because d may be padded to one element; an empty list has to report 0
    // groups.
    uint64_t distinct_count = by_row.size();
    auto bd = up(d);
    if (!bd) return false;
    auto bo = up(o);
    if (!bo) return false;
    auto bp = up(p);
    if (!bp) return false;
    {
        std::lock_guard<std::mutex> hold(c.mutex);
        store_entry(c, RowsCacheEntry{hash, std::move(rows), bd, {bd, bo, bp}, distinct_count});
    }
    // The outputs are set only after all three uploads have succeeded, so a failure leaves the
    // caller's buffers and count as they were.
    distinct = std::move(bd);
    offsets = std::move(bo);
    positions = std::move(bp);
    count = distinct_count;
    return true;
}

size_t clear_rows_cache() {
    RowsCache& c = rows_cache();
    std::vector<RowsCacheEntry> gone;
    std::lock_guard<std::mutex> hold(c.mutex);
    gone.swap(c.entries);
    // The cache fills again from empty, so replacement has to start at the first place for the
    // oldest entry to go first.
    c.replace = 0;
    size_t n = gone.size();
    gone.clear();  // the blocks go back while the cache's lock is held, as on replacement
    return n;
}

size_t rows_cache_size() {
    RowsCache& c = rows_cache();
    std::lock_guard<std::mutex> hold(c.mutex);
    return c.entries.size();
}

}  // namespace ovex::userland::velth
