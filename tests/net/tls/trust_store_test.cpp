// The trust bundle's choice, its refresh from the system stores with the
// marker, the root cache, and the client identity beside the bundle.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "hal/platform_host.h"
#include "hal/system_data.h"
#include "net/tls/trust_store.h"
#include "oracle.h"
#include "tls_test_util.h"

using namespace ovex;
using namespace ovex::net;
using namespace tls_test;
namespace fs = std::filesystem;

namespace {

std::string g_store_text;  // what the fake system stores hold
std::string fake_stores() { return g_store_text; }

std::string sample_pem(int count) {
    const Bytes all = read_file("/etc/ssl/certs/ca-certificates.crt");
    const std::string text(all.begin(), all.end());
    std::size_t at = 0;
    std::string out;
    for (int i = 0; i < count; ++i) {
        const std::size_t b = text.find("-----BEGIN CERTIFICATE-----", at);
        if (b == std::string::npos) return {};
        const std::size_t e = text.find("-----END CERTIFICATE-----", b) + 25;
        out += text.substr(b, e - b) + "\r\n";
        at = e;
    }
    return out;
}

struct Home {
    std::string dir = velth_test::temp_path("tls-home");
    std::string bundle = dir + "/ssl/ca-certificates.crt";
    std::string marker = dir + "/ssl/.from-windows";
    Home() { fs::create_directories(dir); }
    ~Home() { fs::remove_all(dir); }
    void age(const std::string& path, std::chrono::hours hours) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - hours);
    }
};

std::string contents(const std::string& path) {
    const Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(TrustStore, OurBundleIsWrittenWithTheMarkerAndRefreshedDaily) {
    Home home;
    hal::PlatformHost& host = hal::platform_host();
    g_store_text = sample_pem(2);
    ASSERT_FALSE(g_store_text.empty());
    EXPECT_EQ(trust_store_path(host, home.dir, fake_stores), home.bundle);
    EXPECT_EQ(contents(home.bundle), g_store_text);
    EXPECT_EQ(contents(home.marker), kTrustMarkerText);

    // Under a day old: left alone even when the stores changed.
    g_store_text = sample_pem(3);
    trust_store_path(host, home.dir, fake_stores);
    EXPECT_EQ(contents(home.bundle), sample_pem(2));
    // Older: rewritten.
    home.age(home.bundle, std::chrono::hours(25));
    trust_store_path(host, home.dir, fake_stores);
    EXPECT_EQ(contents(home.bundle), sample_pem(3));
}

TEST(TrustStore, AUsersBundleIsNeverTouched) {
    Home home;
    hal::PlatformHost& host = hal::platform_host();
    g_store_text = sample_pem(2);
    fs::create_directories(home.dir + "/ssl");
    write_file(home.bundle, text("mine"));
    home.age(home.bundle, std::chrono::hours(24 * 400));
    EXPECT_EQ(trust_store_path(host, home.dir, fake_stores), home.bundle);
    EXPECT_EQ(contents(home.bundle), "mine");
    EXPECT_FALSE(fs::exists(home.marker));
}

TEST(TrustStore, AnExportThatWritesNothingLeavesNoMarker) {
    // Stores that give nothing (always so on POSIX systems): the system
    // bundle serves, and a bundle the user puts in place later stays theirs.
    Home home;
    hal::PlatformHost& host = hal::platform_host();
    g_store_text.clear();
    const std::string chosen = trust_store_path(host, home.dir, fake_stores);
    EXPECT_FALSE(fs::exists(home.marker));
    EXPECT_FALSE(fs::exists(home.bundle));
    // The system's first bundle (none on Windows), else our own path.
    std::string system = home.bundle;
    for (const std::string& b : hal::system_trust_bundles())
        if (fs::exists(b)) {
            system = b;
            break;
        }
    EXPECT_EQ(chosen, system);

    fs::create_directories(home.dir + "/ssl");
    write_file(home.bundle, text("mine"));
    home.age(home.bundle, std::chrono::hours(48));
    g_store_text = sample_pem(1);
    EXPECT_EQ(trust_store_path(host, home.dir, fake_stores), home.bundle);
    EXPECT_EQ(contents(home.bundle), "mine");

}

TEST(TrustStore, TheSystemStoresOfThisBuild) {
    // Windows exports its "ROOT" and "CA" stores with the marker; POSIX
    // systems have no stores, so nothing is written and no marker appears.
    Home home;
    hal::PlatformHost& host = hal::platform_host();
    const bool stores = !hal::system_certificates_pem().empty();
    const std::string chosen = trust_store_path(host, home.dir);
    EXPECT_EQ(fs::exists(home.bundle), stores);
    EXPECT_EQ(fs::exists(home.marker), stores);
    if (stores) {
        EXPECT_EQ(chosen, home.bundle);
        auto roots = load_trust_roots(host, chosen);
        ASSERT_TRUE(roots.ok) << roots.error.message;
        EXPECT_GT(roots.value()->size(), 0u);
        std::cout << "the system stores gave " << roots.value()->size() << " certificates\n";
    }
}

// Without a home there is no bundle of ours: on Windows "/ssl/..." would be
// the working folder's drive, so nothing is written or read there, and the
// folder beside no bundle is not the working folder.
TEST(TrustStore, EmptyHomeHasNoBundleOfOurs) {
    hal::PlatformHost& host = hal::platform_host();
    const bool root_ssl_was_there = fs::exists("/ssl");
    g_store_text = sample_pem(2);
    ASSERT_FALSE(g_store_text.empty());
    const std::string chosen = trust_store_path(host, "", fake_stores);
    g_store_text.clear();
    EXPECT_EQ(fs::exists("/ssl"), root_ssl_was_there);
    std::string system;
    for (const std::string& b : hal::system_trust_bundles())
        if (fs::exists(b)) {
            system = b;
            break;
        }
    EXPECT_EQ(chosen, system);

    auto none = load_trust_roots(host, "");
    ASSERT_FALSE(none.ok);
    EXPECT_EQ(none.error.kind, error_kind::not_found);
    EXPECT_EQ(none.error.message,
              "no trusted root certificates: this account has no data folder to keep them in and the system no "
              "bundle, so an https site's certificate cannot be checked");

    Home here;
    write_file(here.dir + "/client.crt", text("not a certificate"));
    write_file(here.dir + "/client.key", text("not a key"));
    const fs::path was = fs::current_path();
    fs::current_path(here.dir);
    TlsState state(host, "");
    const auto loaded = load_client_identity_beside_bundle(state);
    fs::current_path(was);
    EXPECT_EQ(loaded.kind, error_kind::ok) << loaded.message;
    EXPECT_TRUE(state.client_chain.empty());
}

TEST(TrustRoots, ParsedOncePerChangeOfTheFile) {
    Home home;
    hal::PlatformHost& host = hal::platform_host();
    const std::string path = home.dir + "/roots.pem";
    auto missing = load_trust_roots(host, path);
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.kind, error_kind::not_found);
    EXPECT_EQ(missing.error.message,
              "no trusted root certificates in " + path + ", so an https site's certificate cannot be checked");

    write_file(path, text(sample_pem(2)));
    auto first = load_trust_roots(host, path);
    auto again = load_trust_roots(host, path);
    ASSERT_TRUE(first.ok && again.ok);
    EXPECT_EQ(first.value()->size(), 2u);
    EXPECT_EQ(first.value().get(), again.value().get());  // shared, not parsed again

    write_file(path, text("no certificates"));
    auto bad = load_trust_roots(host, path);
    ASSERT_FALSE(bad.ok);
    EXPECT_EQ(bad.error.message, "no certificates in this bundle");

    write_file(path, text(sample_pem(3)));
    auto changed = load_trust_roots(host, path);
    ASSERT_TRUE(changed.ok);
    EXPECT_EQ(changed.value()->size(), 3u);
    EXPECT_EQ(first.value()->size(), 2u);  // lists handed out stay valid
}

TEST(ClientIdentityOracle, LoadedFromBesideTheBundle) {
    VELTH_REQUIRE_ORACLE("openssl version");
    Home home;
    hal::PlatformHost& host = hal::platform_host();
    fs::create_directories(home.dir + "/ssl");
    TlsState state(host, home.bundle);

    // Only client.crt: nothing loaded and nothing reported.
    if (!velth_test::run_oracle("cd '" + home.dir + "/ssl' && { openssl req -x509 -newkey ec -pkeyopt "
                                "ec_paramgen_curve:P-256 -nodes -keyout key.pem -out client.crt -subj /CN=me "
                                "-days 2; }")) {
        VELTH_PEER_MISSING("openssl") << "openssl could not make a key through this system's shell";
    }
    EXPECT_EQ(load_client_identity_beside_bundle(state).kind, error_kind::ok);
    EXPECT_TRUE(state.client_chain.empty());

    // A key file that is no key: the load fails and the state stays empty.
    write_file(home.dir + "/ssl/client.key", text("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
    auto bad = load_client_identity_beside_bundle(state);
    EXPECT_EQ(bad.message, home.dir + "/ssl/client.key: unrecognised private key format (neither EC nor RSA)");
    EXPECT_TRUE(state.client_chain.empty());
    EXPECT_FALSE(state.client_key.is_ec);

    fs::rename(home.dir + "/ssl/key.pem", home.dir + "/ssl/client.key");
    ASSERT_EQ(load_client_identity_beside_bundle(state).kind, error_kind::ok);
    ASSERT_EQ(state.client_chain.size(), 1u);
    EXPECT_EQ(state.client_chain[0].subject, "me");
    EXPECT_EQ(state.client_key.is_ec, 1u);

    TlsState other(host, home.bundle);
    auto missing = load_client_certificate(other, home.dir + "/none.crt", home.dir + "/ssl/client.key");
    EXPECT_EQ(missing.kind, error_kind::not_found);
    EXPECT_EQ(missing.message.rfind(home.dir + "/none.crt: not-found", 0), 0u) << missing.message;
}
