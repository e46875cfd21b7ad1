#include "cli/pack.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "core/native_fs.h"
#include "crypto/sha256.h"

namespace velth_cli {

namespace {

constexpr std::size_t kTrailerSize = 48;
constexpr std::size_t kSearchWindow = 4u << 20;  // the trailer lies in the last 4 MiB
constexpr std::size_t kScanPiece = 256u << 10;    // bytes read at a time when searching

void put_le(std::string& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_entry(std::string& out, const std::string& name, std::string_view data) {
    put_le(out, name.size(), 4);
    out += name;
    put_le(out, data.size(), 8);
    out += data;
}

// Starts of every occurrence of `magic` that begins at or after `from`, in
// order. A start-up without a pack searches the whole window: memchr finds
// the first byte's candidates far faster than a comparison at every byte.
std::vector<std::size_t> magic_starts(std::string_view file, std::string_view magic, std::size_t from) {
    std::vector<std::size_t> out;
    const char* base = file.data();
    std::size_t at = from;
    while (at + magic.size() <= file.size()) {
        const void* hit = std::memchr(base + at, magic[0], file.size() - magic.size() + 1 - at);
        if (!hit) break;
        at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        if (file.compare(at, magic.size(), magic) == 0) out.push_back(at);
        ++at;
    }
    return out;
}

}  // namespace

std::string_view pack_magic() { return "VELTHPK1"; }

std::uint64_t read_le(std::string_view bytes, std::size_t offset, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; i++)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return v;
}

std::string encode_pack(const Pack& pack) {
    std::string out;
    put_le(out, 1, 4);
    put_le(out, pack.files.size(), 4);
    auto main = pack.files.find(pack.main);
    if (main != pack.files.end()) put_entry(out, main->first, main->second);
    for (const auto& [name, data] : pack.files)
        if (name != pack.main) put_entry(out, name, data);
    auto digest = ovex::crypto::sha256(out);
    std::size_t body_len = out.size();
    out += pack_magic();
    put_le(out, body_len, 8);
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return out;
}

namespace {

enum class Candidate { NotATrailer, Decided };

// The magic at `b` as a trailer: not one (the search goes on before it), or
// the answer (the pack, a damaged one, or a read that failed: no pack).
Candidate try_trailer(std::uint64_t len, std::uint64_t b, const PackReadAt& read_at, const PackBodyAt& body_at,
                      Pack& pack, std::string& error, bool& found) {
    if (len - b < kTrailerSize) return Candidate::NotATrailer;
    char fields[kTrailerSize - 8];  // body length and digest
    found = false;
    if (!read_at(b + 8, sizeof fields, fields)) return Candidate::Decided;
    const std::uint64_t body_len = read_le(std::string_view(fields, 8), 0, 8);
    if (body_len > b) return Candidate::NotATrailer;
    const std::shared_ptr<const ovex::hal::FileBytes> bytes = body_at(b - body_len, static_cast<std::size_t>(body_len));
    if (!bytes) return Candidate::Decided;
    const std::string_view body = bytes->bytes();
    auto digest = ovex::crypto::sha256(body);
    if (std::memcmp(digest.data(), fields + 8, digest.size()) != 0) {
        error = "the program packed onto this executable is damaged (its checksum does not match)";
        return Candidate::Decided;
    }
    found = decode_pack(body, pack, error, bytes);
    if (found) pack.digest.assign(fields + 8, digest.size());
    return Candidate::Decided;
}

std::uint64_t le_at(const char* p, std::size_t n) { return read_le(std::string_view(p, n), 0, n); }

// Where a PE image's own bytes end: its sections, then a symbol table and a
// certificate table when they follow on directly; 0 for any other layout.
std::uint64_t pe_end(std::uint64_t len, const PackReadAt& read_at, std::uint64_t pe) {
    char coff[24];  // signature and file header
    if (pe > len - sizeof coff || !read_at(pe, sizeof coff, coff) || std::memcmp(coff, "PE\0\0", 4) != 0) return 0;
    const std::uint64_t sections = le_at(coff + 6, 2), opt_size = le_at(coff + 20, 2);
    const std::uint64_t symbols_at = le_at(coff + 12, 4), symbols = le_at(coff + 16, 4);
    std::string opt(static_cast<std::size_t>(opt_size), '\0');
    std::string table(static_cast<std::size_t>(sections * 40), '\0');
    const std::uint64_t opt_at = pe + sizeof coff, table_at = opt_at + opt_size;
    if (sections == 0 || table_at + table.size() > len || !read_at(opt_at, opt.size(), opt.data()) ||
        !read_at(table_at, table.size(), table.data()))
        return 0;
    std::uint64_t end = table_at + table.size();
    for (std::uint64_t i = 0; i < sections; i++) {
        const char* s = table.data() + i * 40;
        const std::uint64_t size = le_at(s + 16, 4), at = le_at(s + 20, 4);
        if (size != 0) end = std::max(end, at + size);
    }
    if (symbols_at != 0) {
        char strings[4];  // the string table's length leads it
        const std::uint64_t strings_at = symbols_at + 18 * symbols;
        if (symbols_at != end || strings_at + 4 > len || !read_at(strings_at, 4, strings)) return 0;
        end = strings_at + le_at(strings, 4);
    }
    // The certificate table's place is a file offset (data directory 4).
    const std::uint64_t magic = opt.size() >= 2 ? le_at(opt.data(), 2) : 0;
    const std::uint64_t dirs_at = magic == 0x20b ? 112 : magic == 0x10b ? 96 : 0;
    if (dirs_at == 0 || opt.size() < dirs_at) return 0;
    if (le_at(opt.data() + dirs_at - 4, 4) > 4 && opt.size() >= dirs_at + 40) {
        const std::uint64_t at = le_at(opt.data() + dirs_at + 32, 4), size = le_at(opt.data() + dirs_at + 36, 4);
        if (size != 0) {
            if (at != (end + 7) / 8 * 8) return 0;
            end = at + size;
        }
    }
    return end;
}

// Where an executable's own bytes end by its headers (64-bit ELF, or PE), or
// 0 when the file is neither or its layout is not the plain one. A runtime
// that ends just there has nothing appended, so no pack: the tool's every
// start-up is spared searching its last 4 MiB.
std::uint64_t image_end(std::uint64_t len, const PackReadAt& read_at) {
    char h[64];
    if (len < sizeof h || !read_at(0, sizeof h, h)) return 0;
    if (std::memcmp(h, "\x7f" "ELF\x02\x01", 6) == 0) {
        // The section header table comes last.
        const std::uint64_t at = le_at(h + 40, 8), size = le_at(h + 58, 2) * le_at(h + 60, 2);
        return at != 0 && size != 0 && at <= len ? at + size : 0;
    }
    if (h[0] == 'M' && h[1] == 'Z') return pe_end(len, read_at, le_at(h + 0x3c, 4));
    return 0;
}

// A body read whole into memory of its own (not cleared first: the read
// fills it), or null when it cannot be read.
std::shared_ptr<const ovex::hal::FileBytes> read_body(const PackReadAt& read_at, std::uint64_t offset, std::size_t count) {
    auto held = std::make_shared<ovex::hal::HeldBytes>(count);
    if (!read_at(offset, count, held->data())) return nullptr;
    return held;
}

}  // namespace

bool find_pack_at(std::uint64_t len, const PackReadAt& read_at, Pack& pack, std::string& error) {
    auto body_at = [&read_at](std::uint64_t offset, std::size_t count) { return read_body(read_at, offset, count); };
    return find_pack_at(len, read_at, body_at, pack, error);
}

bool find_pack_at(std::uint64_t len, const PackReadAt& read_at, const PackBodyAt& body_at, Pack& pack,
                  std::string& error) {
    error.clear();
    if (len < kTrailerSize) return false;
    const std::string_view magic = pack_magic();
    bool found = false;
    // A program packed by `build` ends in its trailer: that and the body it
    // describes are all that is read of the (large) runtime before it.
    std::uint64_t limit = len - kTrailerSize + 1;  // candidates begin before this
    char head[8];
    if (!read_at(len - kTrailerSize, sizeof head, head)) return false;
    if (std::string_view(head, sizeof head) == magic) {
        if (try_trailer(len, len - kTrailerSize, read_at, body_at, pack, error, found) == Candidate::Decided) return found;
        limit = len - kTrailerSize;
    }
    if (image_end(len, read_at) == len) return false;
    // Anything else (no pack, bytes after the trailer): the last candidate
    // first, read in pieces backwards from the end of the window; pieces
    // overlap by one byte less than the magic so none is missed or seen twice.
    const std::uint64_t window = len <= kSearchWindow ? 0 : len - kSearchWindow;
    std::uint64_t end = std::min<std::uint64_t>(len, limit + magic.size() - 1);
    std::string piece;
    while (end - window >= magic.size()) {
        const std::uint64_t start = end - window > kScanPiece ? end - kScanPiece : window;
        piece.resize(static_cast<std::size_t>(end - start));
        if (!read_at(start, piece.size(), piece.data())) return false;
        const std::vector<std::size_t> starts = magic_starts(piece, magic, 0);
        for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
            const std::uint64_t b = start + *it;
            if (b >= limit) continue;
            if (try_trailer(len, b, read_at, body_at, pack, error, found) == Candidate::Decided) return found;
        }
        if (start == window) break;
        end = start + magic.size() - 1;
    }
    return false;
}

bool find_pack(std::string_view file, Pack& pack, std::string& error) {
    return find_pack_at(
        file.size(),
        [file](std::uint64_t offset, std::size_t count, char* out) {
            std::memcpy(out, file.data() + offset, count);
            return true;
        },
        pack, error);
}

bool find_pack_in_file(const std::string& path, Pack& pack, std::string& error) {
    error.clear();
    // Unbuffered: every start-up reads a few dozen bytes here, which a
    // stream's buffer would turn into a read of 8 KiB into fresh pages.
    std::ifstream in;
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(ovex::userland::velth::native_fs::to_path(path), std::ios::binary);
    if (!in.is_open()) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    auto read_at = [&in](std::uint64_t offset, std::size_t count, char* out) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(out, static_cast<std::streamsize>(count));
        return in.gcount() == static_cast<std::streamsize>(count);
    };
    // The body is mapped where it can be: the executable is never written in
    // place while it runs, and its cached pages cost less than fresh ones.
    auto body_at = [&](std::uint64_t offset, std::size_t count) -> std::shared_ptr<const ovex::hal::FileBytes> {
        if (std::shared_ptr<const ovex::hal::FileBytes> mapped = ovex::hal::map_file_range(path, offset, count))
            return mapped;
        return read_body(read_at, offset, count);
    };
    return find_pack_at(static_cast<std::uint64_t>(size), read_at, body_at, pack, error);
}

bool decode_pack(std::string_view body, Pack& pack, std::string& error, std::shared_ptr<const void> keep) {
    if (!keep) {
        auto copy = std::make_shared<const std::string>(body);
        body = *copy;
        keep = std::move(copy);
    }
    const std::size_t len = body.size();
    if (len < 8) {
        error = "the program packed onto this executable is cut short";
        return false;
    }
    std::uint64_t version = read_le(body, 0, 4);
    std::uint64_t count = read_le(body, 4, 4);
    if (version != 1) {
        error = "the program packed onto this executable is format " + std::to_string(version) +
                "; this velth reads format 1";
        return false;
    }
    std::size_t p = 8;
    for (std::uint64_t i = 0; i < count; i++) {
        if (len - p < 4) {
            error = "the packed program is cut short";
            return false;
        }
        std::uint64_t n = read_le(body, p, 4);
        // Compare by subtraction so huge lengths cannot wrap the sums.
        if (n + 8 > len - p - 4) {
            error = "the packed program is cut short";
            return false;
        }
        std::string name(body.substr(p + 4, n));
        std::uint64_t d = read_le(body, p + 4 + n, 8);
        std::size_t after_len = p + 12 + n;
        if (d > len - after_len) {
            error = "the packed program is cut short";
            return false;
        }
        if (i == 0) pack.main = name;
        pack.files[name] = PackBytes(body.substr(after_len, d), keep);
        p = after_len + d;
    }
    if (p != len || pack.main.empty()) {
        error = "the packed program has bytes it does not account for";
        return false;
    }
    return true;
}

}  // namespace velth_cli
