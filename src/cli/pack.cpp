#include "cli/pack.h"

#include <cstring>
#include <fstream>
#include <vector>

#include "core/native_fs.h"
#include "crypto/sha256.h"

namespace velth_cli {

namespace {

constexpr std::size_t kTrailerSize = 48;
constexpr std::size_t kSearchWindow = 4u << 20;  // the trailer lies in the last 4 MiB

void put_le(std::string& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_entry(std::string& out, const std::string& name, const std::string& data) {
    put_le(out, name.size(), 4);
    out += name;
    put_le(out, data.size(), 8);
    out += data;
}

// Starts of every occurrence of `magic` that begins at or after `from`, in
// order. Every executable holds the magic in its own constants, so a start-up
// without a pack searches the whole window: memchr finds the first byte's
// candidates far faster than a comparison at every byte.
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

bool find_pack(std::string_view file, Pack& pack, std::string& error) {
    error.clear();
    const std::string_view magic = pack_magic();
    const std::size_t len = file.size();
    const std::size_t window = len <= kSearchWindow ? 0 : len - kSearchWindow;
    // The last candidate first; one that cannot be a trailer gives way to
    // the one before it.
    const std::vector<std::size_t> starts = magic_starts(file, magic, window);
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        const std::size_t b = *it;
        if (len - b < kTrailerSize) continue;
        std::uint64_t body_len = read_le(file, b + 8, 8);
        if (body_len > b) continue;
        std::string_view body = file.substr(b - body_len, body_len);
        auto digest = ovex::crypto::sha256(body);
        if (std::memcmp(digest.data(), file.data() + b + 16, digest.size()) != 0) {
            error = "the program packed onto this executable is damaged (its checksum does not match)";
            return false;
        }
        return decode_pack(body, pack, error);
    }
    return false;
}

bool find_pack_in_file(const std::string& path, Pack& pack, std::string& error) {
    error.clear();
    std::ifstream in(ovex::userland::velth::native_fs::to_path(path), std::ios::binary);
    if (!in.is_open()) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    auto read_at = [&](std::uint64_t offset, std::uint64_t count, std::string& out) {
        out.resize(static_cast<std::size_t>(count));
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(out.data(), static_cast<std::streamsize>(count));
        return in.gcount() == static_cast<std::streamsize>(count);
    };
    const auto len = static_cast<std::uint64_t>(size);
    // A program packed by `build` ends in its trailer: read that and the body
    // it describes, nothing else of the (large) runtime before it.
    std::string tail;
    if (len >= kTrailerSize && read_at(len - kTrailerSize, kTrailerSize, tail) &&
        std::string_view(tail).substr(0, 8) == pack_magic()) {
        const std::uint64_t body_len = read_le(tail, 8, 8);
        std::string bytes;
        if (body_len <= len - kTrailerSize && read_at(len - kTrailerSize - body_len, body_len, bytes)) {
            bytes += tail;
            return find_pack(bytes, pack, error);
        }
    }
    // Anything else (no pack, bytes after the trailer) takes the full search.
    std::string bytes;
    if (!read_at(0, len, bytes)) return false;
    return find_pack(bytes, pack, error);
}

bool decode_pack(std::string_view body, Pack& pack, std::string& error) {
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
        pack.files[name] = std::string(body.substr(after_len, d));
        p = after_len + d;
    }
    if (p != len || pack.main.empty()) {
        error = "the packed program has bytes it does not account for";
        return false;
    }
    return true;
}

}  // namespace velth_cli
