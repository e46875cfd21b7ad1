#include "docs/archive/zip.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <span>

#include "bytes/checksums.h"
#include "bytes/deflate.h"
#include "bytes/inflate.h"

namespace ovex::docs {

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

constexpr u32 kLocalSig = 0x04034B50;
constexpr u32 kCentralSig = 0x02014B50;
constexpr u32 kEndSig = 0x06054B50;
constexpr u32 kZip64EndSig = 0x06064B50;
constexpr u32 kZip64LocatorSig = 0x07064B50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
// 1980-01-01 00:00: year 0 from 1980 (bits 9..15), month 1 (bits 5..8), day 1.
constexpr unsigned kDosDate = (0u << 9) | (1u << 5) | 1u;
constexpr unsigned kDosTime = 0;
// Room for the largest archive comment and then some.
constexpr std::size_t kEndSearch = 66000;

// A constant table: built at compile time, so threads never race to fill it.
constexpr std::array<u32, 256> make_crc_table() {
    std::array<u32, 256> t{};
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<u32, 256> kCrcTable = make_crc_table();

u32 crc_step(u32 crc, u8 b) { return kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8); }

unsigned get16(const u8* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
u32 get32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
std::uint64_t get64(const u8* p) { return std::uint64_t(get32(p)) | std::uint64_t(get32(p + 4)) << 32; }

void put16(std::vector<u8>& out, unsigned v) {
    out.push_back(u8(v));
    out.push_back(u8(v >> 8));
}
void put32(std::vector<u8>& out, u32 v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The three keys of the original password scheme.
struct CryptKeys {
    u32 k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    void update(u8 plain) {
        k0 = crc_step(k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crc_step(k2, u8(k1 >> 24));
    }
    u8 decrypt(u8 c) {
        unsigned t = (k2 & 0xFFFF) | 2;
        u8 plain = u8(c ^ u8((t * (t ^ 1)) >> 8));
        update(plain);
        return plain;
    }
};

Error corrupt(std::string msg) { return Error(error_kind::corrupt, std::move(msg)); }

// The directory's place and size. Past 65,535 entries or 4 GiB the classic
// end record holds all ones and the real values are in the ZIP64 end
// record, which a locator just before the classic record points at.
struct Directory {
    std::uint64_t count, size, offset;
};

Result<Directory> find_directory(const u8* bytes, std::size_t length, std::size_t end_at) {
    const u8* end = bytes + end_at;
    Directory d{get16(end + 10), get32(end + 12), get32(end + 16)};
    const bool saturated = d.count == 0xFFFF || d.size == 0xFFFFFFFFu || d.offset == 0xFFFFFFFFu;
    if (saturated && end_at >= kZip64LocatorSize && get32(end - kZip64LocatorSize) == kZip64LocatorSig) {
        const std::uint64_t at = get64(end - kZip64LocatorSize + 8);
        if (at > end_at - kZip64LocatorSize || end_at - kZip64LocatorSize - at < kZip64EndSize ||
            get32(bytes + at) != kZip64EndSig)
            return corrupt("the ZIP64 end record is not where its locator says");
        const u8* z = bytes + at;
        if (d.count == 0xFFFF) d.count = get64(z + 32);
        if (d.size == 0xFFFFFFFFu) d.size = get64(z + 40);
        if (d.offset == 0xFFFFFFFFu) d.offset = get64(z + 48);
    }
    if (d.offset > length || d.size > length - d.offset) return corrupt("the central directory is not inside the file");
    return d;
}

// The stretches of the archive that entries occupy, each from its local
// header to the end of its data, so that entries sharing bytes, the trick by
// which a small archive unpacks to gigabytes, are refused.
class Occupied {
public:
    bool overlaps(std::size_t start, std::size_t end) const {
        auto after = spans_.upper_bound(start);
        if (after != spans_.end() && after->first < end) return true;
        return after != spans_.begin() && std::prev(after)->second > start;
    }
    void add(std::size_t start, std::size_t end) { spans_[start] = std::max(spans_[start], end); }

private:
    std::map<std::size_t, std::size_t> spans_;
};

// One central directory entry's fields, and where the next one starts.
// A size that is all ones in the directory stands for one in a ZIP64 field;
// `sizes_deferred` says the directory's own field did not hold it.
struct Central {
    unsigned flags, method, mod_time;
    u32 crc, external;
    std::size_t packed_size, size, local, next;
    std::string name;
    bool sizes_deferred = false;
    bool is_dir() const { return !name.empty() && name.back() == '/'; }
};

constexpr unsigned kZip64ExtraId = 0x0001;

// The ZIP64 field among a header's extra fields, or null. Extra data that
// runs past `limit` is not looked into.
const u8* find_zip64_extra(const u8* extra, std::size_t extra_len, const u8* limit, std::size_t& field_len) {
    if (extra > limit || std::size_t(limit - extra) < extra_len) return nullptr;
    for (std::size_t at = 0; extra_len - at >= 4;) {
        const unsigned id = get16(extra + at), len = get16(extra + at + 2);
        if (len > extra_len - at - 4) return nullptr;
        if (id == kZip64ExtraId) {
            field_len = len;
            return extra + at + 4;
        }
        at += 4 + len;
    }
    return nullptr;
}

// Replaces each all-ones value with the next 8 bytes of the ZIP64 field,
// in the field's order (uncompressed size, compressed size, local header
// offset): only the values the header left saturated are there.
void take_zip64(const u8* field, std::size_t field_len, std::initializer_list<std::size_t*> values) {
    std::size_t at = 0;
    for (std::size_t* v : values) {
        if (*v != 0xFFFFFFFFu) continue;
        if (field_len - at < 8) return;
        const std::uint64_t wide = get64(field + at);
        at += 8;
        if (wide <= SIZE_MAX) *v = std::size_t(wide);
    }
}

Result<Central> read_central(const u8* bytes, std::size_t length, std::size_t pos, std::uint64_t index) {
    if (pos > length || length - pos < kCentralSize || get32(bytes + pos) != kCentralSig)
        return corrupt("central directory entry " + std::to_string(index) + " is malformed");
    const u8* h = bytes + pos;
    Central c;
    c.flags = get16(h + 8);
    c.method = get16(h + 10);
    c.mod_time = get16(h + 12);
    c.crc = get32(h + 16);
    c.packed_size = get32(h + 20);
    c.size = get32(h + 24);
    const std::size_t name_len = get16(h + 28);
    const std::size_t extra_len = get16(h + 30);
    const std::size_t comment_len = get16(h + 32);
    c.external = get32(h + 38);
    c.local = get32(h + 42);
    if (name_len > length - pos - kCentralSize) return corrupt("a name that runs past the directory");
    c.name.assign(reinterpret_cast<const char*>(h + kCentralSize), name_len);
    c.next = pos + kCentralSize + name_len + extra_len + comment_len;
    const bool saturated = c.size == 0xFFFFFFFFu || c.packed_size == 0xFFFFFFFFu;
    if (saturated || c.local == 0xFFFFFFFFu) {
        std::size_t field_len = 0;
        if (const u8* z = find_zip64_extra(h + kCentralSize + name_len, extra_len, bytes + length, field_len))
            take_zip64(z, field_len, {&c.size, &c.packed_size, &c.local});
        else c.sizes_deferred = saturated;
    }
    return c;
}

// Where the entry's data starts, after its local header. Sizes the directory
// left to a ZIP64 field it does not have are taken from the local header's.
Result<std::size_t> data_start(const u8* bytes, std::size_t length, Central& c) {
    if (c.local > length || length - c.local < kLocalSize || get32(bytes + c.local) != kLocalSig)
        return corrupt(c.name + ": no local header where the directory says");
    const u8* h = bytes + c.local;
    const std::size_t name_len = get16(h + 26), extra_len = get16(h + 28);
    if (c.sizes_deferred) {
        // The local ZIP64 field holds both sizes; a streaming writer's holds
        // zeros there, its real sizes being in the descriptor after the data.
        std::size_t field_len = 0;
        const u8* z = find_zip64_extra(h + kLocalSize + name_len, extra_len, bytes + length, field_len);
        if (z && field_len >= 16 && get32(h + 22) == 0xFFFFFFFFu && get32(h + 18) == 0xFFFFFFFFu) {
            const std::uint64_t size = get64(z), packed = get64(z + 8);
            const bool zeros = (c.flags & 8) && size == 0 && packed == 0;
            if (!zeros && size <= SIZE_MAX && packed <= SIZE_MAX) {
                if (c.size == 0xFFFFFFFFu) c.size = std::size_t(size);
                if (c.packed_size == 0xFFFFFFFFu) c.packed_size = std::size_t(packed);
            }
        }
        c.sizes_deferred = false;
    }
    std::size_t start = c.local + kLocalSize + name_len + extra_len;
    if (start > length || c.packed_size > length - start)
        return corrupt(c.name + ": the entry runs past the end of the file");
    return start;
}

}  // namespace

Result<std::vector<ZipEntry>> read_zip(const u8* bytes, std::size_t length, const std::string* password,
                                       std::uint64_t max_total) {
    if (length < kEndSize) return corrupt("too short to be a zip");
    std::size_t end_at = SIZE_MAX;
    std::size_t lowest = length > kEndSearch ? length - kEndSearch : 0;
    for (std::size_t at = length - kEndSize + 1; at-- > lowest;) {
        if (get32(bytes + at) == kEndSig) {
            end_at = at;
            break;
        }
    }
    if (end_at == SIZE_MAX) return corrupt("no end-of-central-directory record");
    auto dir = find_directory(bytes, length, end_at);
    if (!dir.ok) return dir.error;

    // First the entries' places and sizes alone, so that an archive whose
    // entries share bytes, or that unpacks past the limit, is refused before
    // anything is unpacked. A damaged entry ends this look; reading reports it.
    Occupied occupied;
    std::uint64_t total = 0;
    std::size_t pos = std::size_t(dir->offset);
    for (std::uint64_t i = 0; i < dir->count; ++i) {
        auto c = read_central(bytes, length, pos, i);
        if (!c.ok) break;
        pos = c->next;
        if (c->is_dir()) continue;
        auto start = data_start(bytes, length, *c);
        if (!start.ok) break;
        if (occupied.overlaps(c->local, *start + c->packed_size))
            return corrupt(c->name + ": its data overlaps another entry's (a possible zip bomb)");
        occupied.add(c->local, *start + c->packed_size);
        if (c->size > max_total - total)
            return Error(error_kind::exhausted,
                         c->name + ": unpacking it would pass the limit of " + std::to_string(max_total) + " bytes");
        total += c->size;
    }

    std::vector<ZipEntry> entries;
    pos = std::size_t(dir->offset);
    for (std::uint64_t i = 0; i < dir->count; ++i) {
        auto c = read_central(bytes, length, pos, i);
        if (!c.ok) return c.error;
        pos = c->next;
        ZipEntry e;
        e.name = c->name;
        e.mode = (c->external >> 16) ? std::int32_t((c->external >> 16) & 0777) : 420;
        if (!e.name.empty() && e.name.back() == '/') {
            e.is_dir = true;
            entries.push_back(std::move(e));
            continue;
        }
        // First: the local header may give sizes the directory left to it.
        auto found = data_start(bytes, length, *c);
        if (!found.ok) return found.error;
        const std::size_t start = *found;
        const unsigned flags = c->flags, method = c->method;
        const u32 crc = c->crc;
        std::size_t packed_size = c->packed_size;
        const std::size_t size = c->size;
        const std::size_t span_end = start + packed_size;

        // The deflate decoder may read past the packed size, to the end of
        // the archive, as the stream's own end is what ends it.
        std::span<const u8> input(bytes, length);
        std::size_t data_at = start;
        std::vector<u8> plain;
        if (flags & 1) {
            if (method == 99)
                return Error(error_kind::unsupported,
                             e.name + ": AES-encrypted; only zip's original (ZipCrypto) passwords are read");
            if (!password)
                return Error(error_kind::unsupported,
                             e.name + ": the entry is encrypted (password-protected); pass the password");
            if (packed_size < 12) return corrupt(e.name + ": too short to hold its encryption header");
            CryptKeys keys;
            for (char ch : *password) keys.update(u8(ch));
            u8 last = 0;
            for (std::size_t k = 0; k < 12; ++k) last = keys.decrypt(bytes[start + k]);
            u8 check = (flags & 8) ? u8(c->mod_time >> 8) : u8(crc >> 24);
            if (last != check) return Error(error_kind::invalid, e.name + ": wrong password");
            plain.resize(packed_size - 12);
            for (std::size_t k = 0; k < plain.size(); ++k) plain[k] = keys.decrypt(bytes[start + 12 + k]);
            input = plain;
            data_at = 0;
            packed_size = plain.size();
        }
        if (method == 0) {
            e.data.assign(input.data() + data_at, input.data() + data_at + packed_size);
        } else if (method == 8) {
            // One byte past the declared size is enough to prove the
            // directory wrong; a bomb stops there instead of filling memory.
            // The declared size is the file's word, so the room reserved
            // ahead is held to what the data could inflate to (DEFLATE
            // expands at most about 1032 times).
            std::size_t hint = std::min<std::uint64_t>(size, std::uint64_t(input.size() - data_at) * 1032 + 1024);
            std::string err;
            std::size_t stream_end = 0;
            if (!bytes::inflate_append(input, data_at, e.data, &stream_end, hint, &err, size + 1)) {
                if (err != bytes::inflate_error::past_limit) return corrupt(err);
                return corrupt(e.name + ": the directory says " + std::to_string(size) +
                               " bytes, the entry held more than " + std::to_string(size));
            }
            // A stream that runs on past its packed size has read bytes that
            // may be another entry's.
            if (input.data() == bytes && stream_end > span_end && occupied.overlaps(span_end, stream_end))
                return corrupt(e.name + ": its data overlaps another entry's (a possible zip bomb)");
        } else {
            return Error(error_kind::unsupported, e.name + ": compression method " + std::to_string(method));
        }
        if (e.data.size() != size)
            return corrupt(e.name + ": the directory says " + std::to_string(size) + " bytes, the entry held " +
                           std::to_string(e.data.size()));
        if (bytes::crc32_extend(e.data) != crc) return corrupt(e.name + ": its CRC-32 does not match the archive's");
        entries.push_back(std::move(e));
    }
    if (entries.empty()) return corrupt("no entries in this archive");
    return entries;
}

bool zip_fits(const std::vector<ZipEntry>& entries) {
    if (entries.size() > 0xFFFF) return false;
    // Deflated data is kept only when shorter, so stored sizes bound the
    // archive from above.
    std::uint64_t total = kEndSize;
    for (const ZipEntry& e : entries) {
        if (e.data.size() >= 0xFFFFFFFFu) return false;
        total += kLocalSize + kCentralSize + 2 * std::uint64_t(e.name.size()) + e.data.size();
        if (total > 0xFFFFFFFFu) return false;
    }
    return true;
}

namespace {

struct Written {
    u32 crc, packed, size, offset, external;
    unsigned method;
};

// From "version needed" to the extra length: the same in the local header
// and the directory's.
void put_shared_fields(std::vector<u8>& out, const Written& w, std::size_t name_length) {
    put16(out, 20);
    put16(out, 0x0800);  // names in UTF-8
    put16(out, w.method);
    // The same date on every entry keeps the bytes a function of the input;
    // a date of 0 is month 0, day 0, which readers show as no date or as
    // 1979-12-31, so the earliest DOS date is written instead.
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, w.crc);
    put32(out, w.packed);
    put32(out, w.size);
    put16(out, unsigned(name_length));
    put16(out, 0);
}

}  // namespace

std::vector<u8> write_zip(const std::vector<ZipEntry>& entries, int default_level) {
    std::vector<u8> out;
    std::vector<Written> written;
    written.reserve(entries.size());
    std::vector<u8> packed;
    for (const ZipEntry& e : entries) {
        Written w{};
        w.crc = bytes::crc32_extend(e.data);
        w.size = u32(e.data.size());
        w.offset = u32(out.size());
        u32 perm = u32(e.mode) & 0777;
        w.external = e.is_dir ? 0x41ED0000u : (0x8000u | (perm ? perm : 0644)) << 16;
        int level = e.level < 0 ? default_level : (e.level > 9 ? 9 : e.level);
        packed.clear();
        if (!e.is_dir && !e.data.empty() && level >= 1) {
            bytes::deflate_append(e.data, level, packed);
            if (!packed.empty() && packed.size() < e.data.size()) w.method = 8;
        }
        const std::vector<u8>& body = w.method == 8 ? packed : e.data;
        w.packed = u32(body.size());
        put32(out, kLocalSig);
        put_shared_fields(out, w, e.name.size());
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), body.begin(), body.end());
        written.push_back(w);
    }
    u32 dir_offset = u32(out.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Written& w = written[i];
        const std::string& name = entries[i].name;
        put32(out, kCentralSig);
        put16(out, 0x031E);
        put_shared_fields(out, w, name.size());
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, w.external);
        put32(out, w.offset);
        out.insert(out.end(), name.begin(), name.end());
    }
    u32 dir_size = u32(out.size() - dir_offset);
    put32(out, kEndSig);
    put16(out, 0);
    put16(out, 0);
    put16(out, unsigned(entries.size()));
    put16(out, unsigned(entries.size()));
    put32(out, dir_size);
    put32(out, dir_offset);
    put16(out, 0);
    return out;
}

}  // namespace ovex::docs
