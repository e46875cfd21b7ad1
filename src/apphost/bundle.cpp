#include "apphost/bundle.h"

#include <cstdint>
#include <string_view>

#include "crypto/sha256.h"

namespace ovex::apps {

namespace {

constexpr std::string_view kMagic = "VELTHAPP1";

void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_span(std::string& out, std::string_view s) {
    put_le(out, s.size(), 8);
    out.append(s);
}

// Reads front to back; the first read that cannot be met clears ok and
// every later read yields nothing, so callers test ok once per record.
struct LeReader {
    std::string_view in;
    std::size_t pos = 0;
    bool ok = true;

    std::uint64_t get_le(int bytes) {
        if (!ok || in.size() - pos < static_cast<std::size_t>(bytes)) {
            ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t(static_cast<unsigned char>(in[pos + i])) << (8 * i);
        pos += bytes;
        return v;
    }
    std::string get_span() {
        const std::uint64_t n = get_le(8);
        // Compared against what is left, never added to pos, so a huge
        // length cannot wrap around.
        if (!ok || n > in.size() - pos) {
            ok = false;
            return {};
        }
        std::string s(in.substr(pos, n));
        pos += n;
        return s;
    }
};

}  // namespace

std::string write_bundle(const Bundle& bundle) {
    std::size_t total = kMagic.size() + 8 + bundle.name.size() + 4;
    for (const auto& [path, content] : bundle.files) total += 16 + path.size() + content.size();
    std::string out;
    out.reserve(total);
    out.append(kMagic);
    put_span(out, bundle.name);
    put_le(out, static_cast<std::uint32_t>(bundle.files.size()), 4);
    for (const auto& [path, content] : bundle.files) {
        put_span(out, path);
        put_span(out, content);
    }
    return out;
}

Result<Bundle> read_bundle(std::string_view bytes) {
    if (bytes.size() < kMagic.size() || bytes.substr(0, kMagic.size()) != kMagic)
        return Error(error_kind::invalid, "not a velth app bundle");
    LeReader r{bytes.substr(kMagic.size())};
    Bundle b;
    b.name = r.get_span();
    const std::uint64_t count = r.get_le(4);
    for (std::uint64_t i = 0; i < count && r.ok; ++i) {
        std::string path = r.get_span();
        std::string content = r.get_span();
        if (!r.ok) break;
        b.files[std::move(path)] = std::move(content);
    }
    if (!r.ok || r.pos != r.in.size()) return Error(error_kind::corrupt, "a damaged app bundle");
    bundle_version(b);
    return b;
}

void bundle_version(Bundle& bundle) {
    crypto::Sha256 h;
    h.init();
    const char zero = 0;
    for (const auto& [path, content] : bundle.files) {
        const std::string length = std::to_string(content.size());
        h.update(path.data(), path.size());
        h.update(&zero, 1);
        h.update(length.data(), length.size());
        h.update(&zero, 1);
        h.update(content.data(), content.size());
    }
    std::uint8_t digest[32];
    h.final(digest);
    static const char* hex = "0123456789abcdef";
    bundle.version.clear();
    for (int i = 0; i < 8; ++i) {
        bundle.version.push_back(hex[digest[i] >> 4]);
        bundle.version.push_back(hex[digest[i] & 15]);
    }
}

}  // namespace ovex::apps
