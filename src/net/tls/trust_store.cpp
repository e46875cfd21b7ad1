/*
 * Decides which root certificate bundle is used, keeps the program's own copy fresh from the
 * system store, and turns bundle and identity files into parsed objects. A caller first gets a
 * path from trust_store_path, then hands it to load_trust_roots, which reads the file on each call
 * but parses only when its bytes differ from the cached ones. The cache is shared by all threads
 * under one mutex. The identity loaders instead write into the TlsState of a single connection.
 */
#include "net/tls/trust_store.h"

#include <map>
#include <mutex>

#include "crypto/hex.h"
#include "crypto/sha256.h"
#include "hal/system_data.h"
#include "net/tls/pem.h"

namespace ovex::net {

namespace {

constexpr std::int64_t kDayNs = 86400000000000LL;

// One bundle as last parsed. The raw bytes are kept so that a hit is proven by comparing content,
// not by a file time.
struct CacheEntry {
    std::vector<std::uint8_t> bytes;
    TrustRoots roots;
    std::string digest;  // of bytes, made once per parse
};

// A static inside the function is built on first use, so code running during start-up may call it.
// Hold this mutex around every use of cache().
std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, CacheEntry>& cache() {
    static std::map<std::string, CacheEntry> c;
    return c;
}

}  // namespace

std::string trust_store_path(hal::PlatformHost& host, const std::string& home, SystemPemSource source) {
    // Without a home there is no bundle of ours: "/ssl/..." would be the
    // working folder's drive on Windows, whose root anyone may fill.
    if (home.empty()) {
        for (const std::string& system : hal::system_trust_bundles()) {
            if (host.exists(system)) return system;
        }
        return {};
    }
    const std::string bundle = home + "/ssl/ca-certificates.crt";
    const std::string marker = home + "/ssl/.from-windows";
    const bool had_bundle = host.exists(bundle);
    // A missing bundle is created and a marked one refreshed; one that exists without the marker
    // skips the export.
    if (!had_bundle || host.exists(marker)) {
        // The marker claims the bundle as ours, so it is written only for a
        // bundle this export wrote: otherwise a bundle the user puts there
        // later would count as ours and be overwritten.
        if (export_windows_roots(host, bundle, source)) {
            (void)host.write_file_atomic(marker, hal::ByteSpan(std::string_view(kTrustMarkerText)));
        }
    }
    // Asked again because the export may have just created the file.
    if (host.exists(bundle)) return bundle;
    for (const std::string& system : hal::system_trust_bundles()) {
        if (host.exists(system)) return system;
    }
    // Nothing exists here, yet the path is still returned: load_trust_roots then fails with a
    // message that names it.
    return bundle;
}

bool export_windows_roots(hal::PlatformHost& host, const std::string& bundle_path, SystemPemSource source) {
    if (auto info = host.stat(bundle_path); info.ok) {
        // A bundle changed 23 hours ago stops here, one changed 25 hours ago is rewritten. False
        // means only that nothing was written.
        if (info.value().modified_ns + kDayNs > host.wall_clock_ns()) return false;
    }
    const std::string text = source();
    // An empty export must not replace a bundle that still holds roots.
    if (text.empty()) return false;
    const std::size_t slash = bundle_path.rfind('/');
    if (slash != std::string::npos && slash > 0) (void)host.create_dirs(bundle_path.substr(0, slash));
    return host.write_file_atomic(bundle_path, hal::ByteSpan(text)).kind == error_kind::ok;
}

Result<TrustRoots> load_trust_roots(hal::PlatformHost& host, const std::string& bundle_path, std::string* digest) {
    if (bundle_path.empty()) {
        return Error(error_kind::not_found,
                     "no trusted root certificates: this account has no data folder to keep them in and the "
                     "system no bundle, so an https site's certificate cannot be checked");
    }
    auto bytes = host.read_file(bundle_path);
    if (!bytes.ok) {
        return Error(error_kind::not_found, "no trusted root certificates in " + bundle_path +
                                                ", so an https site's certificate cannot be checked");
    }
    {
        // The lock is released before parsing, so two threads may parse the same new bytes; the
        // later one simply replaces the entry.
        std::lock_guard<std::mutex> lock(cache_mutex());
        auto it = cache().find(bundle_path);
        if (it != cache().end() && it->second.bytes == bytes.value()) {
            if (digest) *digest = it->second.digest;
            return it->second.roots;
        }
    }
    auto parsed = crypto::parse_pem_bundle(bytes.value());
    if (!parsed.ok) return std::move(parsed.error);
    // Shared and const: a connection still holding these roots keeps them alive when the entry is
    // replaced.
    TrustRoots roots = std::make_shared<const std::vector<crypto::Certificate>>(std::move(parsed.value()));
    // Must come before the bytes are moved into the cache entry below.
    std::string made = crypto::hex_encode(crypto::sha256(bytes.value()));
    if (digest) *digest = made;
    std::lock_guard<std::mutex> lock(cache_mutex());
    cache()[bundle_path] = CacheEntry{std::move(bytes.value()), roots, std::move(made)};
    return roots;
}

Result<void> load_client_certificate(TlsState& state, const std::string& cert_path, const std::string& key_path) {
    auto cert_bytes = state.host.read_file(cert_path);
    if (!cert_bytes.ok) return Error(error_kind::not_found, cert_path + ": " + cert_bytes.error.to_text());
    // Each failure names its file: the two sit side by side.
    auto chain = crypto::parse_pem_bundle(cert_bytes.value());
    if (!chain.ok) return Error(chain.error.kind, cert_path + ": " + chain.error.message);
    auto key_bytes = state.host.read_file(key_path);
    if (!key_bytes.ok) return Error(error_kind::not_found, key_path + ": " + key_bytes.error.to_text());
    auto key = crypto::parse_pem_private_key(key_bytes.value());
    if (!key.ok) return Error(key.error.kind, key_path + ": " + key.error.message);
    // Assigned only once both files have parsed, so a certificate never ends up paired with an
    // older key.
    state.client_chain = std::move(chain.value());
    state.client_key = std::move(key.value());
    return {};
}

Result<void> load_client_identity_beside_bundle(TlsState& state) {
    // No bundle, no folder beside it: never the working folder.
    if (!state.client_chain.empty() || state.trust_path.empty()) return {};
    const std::size_t slash = state.trust_path.rfind('/');
    // "/h/ssl/ca.crt" gives "/h/ssl"; a path without a slash gives the current folder.
    const std::string folder = slash == std::string::npos ? "." : state.trust_path.substr(0, slash);
    const std::string cert = folder + "/client.crt";
    const std::string key = folder + "/client.key";
    if (!state.host.exists(cert) || !state.host.exists(key)) return {};
    return load_client_certificate(state, cert, key);
}

}  // namespace ovex::net
