// Packing an app folder: hidden entries left out, key files and oversized
// folders refused with their messages, and the key-file tests.
#include <gtest/gtest.h>

#include "apphost/folder_bundle.h"
#include "apphost_fixture.h"

using namespace ovex;
using namespace ovex::apps;

namespace {
const std::string kApp = "let app = {\"name\": \"demo\"}\n";
const std::string kBase64Line = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\n";
class FolderBundle : public apphost_test::TempFolder {};
}  // namespace

TEST_F(FolderBundle, HiddenEntriesNeverTravel) {
    put("app.vl", kApp);
    put("main.vl", "print(1)");
    put(".git/config", "x");
    put("lib/.cache", "x");
    auto b = bundle_app_folder(host, dir);
    ASSERT_TRUE(b.ok) << b.error.message;
    EXPECT_EQ(b->name, "demo");
    EXPECT_EQ(b->files.size(), 2u);
    EXPECT_EQ(b->version, apphost_test::bundle_of(b->files).version);
}

TEST_F(FolderBundle, NeedsATopLevelAppVl) {
    put("src/app.vl", kApp);
    auto b = bundle_app_folder(host, dir);
    EXPECT_EQ(b.error.kind, error_kind::not_found);
    EXPECT_EQ(b.error.message, dir + " has no app.vl: it is what makes a directory an app");
}

TEST_F(FolderBundle, KeyFilesByNameAreRefusedBeforeReading) {
    put("app.vl", kApp);
    put("main.vl", "");
    put("keys/Server.PFX", "");
    put("client_secret_1.apps.json", "{}");
    std::filesystem::permissions(path("keys/Server.PFX"), std::filesystem::perms::none);
    auto b = bundle_app_folder(host, dir);
    ASSERT_FALSE(b.ok);
    EXPECT_EQ(b.error.kind, error_kind::invalid);
    const std::string tail =
        "): an app is sent whole to every machine it runs on. Move keys outside the app's folder; an app reads "
        "its secrets with `velth app secret`";
    const bool either_order =
        b.error.message == dir + " holds a key file (keys/Server.PFX, client_secret_1.apps.json" + tail ||
        b.error.message == dir + " holds a key file (client_secret_1.apps.json, keys/Server.PFX" + tail;
    EXPECT_TRUE(either_order) << b.error.message;
}

TEST_F(FolderBundle, PemKeysInsideFilesAreRefused) {
    put("app.vl", kApp);
    put("main.vl", "");
    put("svc.json", "{\"private_key\": \"-----BEGIN PRIVATE KEY-----\\n" + kBase64Line.substr(0, 52) + "\"}");
    put("docs/keys.md", "-----BEGIN RSA PRIVATE KEY-----\n........................................\n");
    auto b = bundle_app_folder(host, dir);
    EXPECT_EQ(b.error.message, dir + ": the app holds a key file (svc.json): an app is sent whole to every machine "
                                     "it runs on. Keep keys outside the app's folder; an app reads its secrets "
                                     "with `velth app secret`");
}

TEST(KeyFiles, NamesAndContents) {
    for (const char* yes : {"a/b/x.keystore", "k.JKS", "c.p12", "keys/Server.PFX", "id_rsa", "d/id_ed25519",
                            "client_secret_123.apps.json", "CLIENT_SECRET.JSON"})
        EXPECT_TRUE(is_key_file_name(yes)) << yes;
    for (const char* no : {"id_ed25519.pub", "client_secret", "my_id_rsa", "pfx", "id_rsa/readme.txt"})
        EXPECT_FALSE(is_key_file_name(no)) << no;
    const std::string b64 = kBase64Line.substr(0, 40);
    struct Row {
        std::string content;
        bool key;
    } rows[] = {
        {"-----BEGIN RSA PRIVATE KEY-----\n" + b64, true},
        {"-----BEGIN OPENSSH PRIVATE KEY-----\r\n" + b64, true},
        {"-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED", true},
        {"x -----BEGIN PRIVATE KEY-----\\n" + b64, true},
        {"-----BEGIN PRIVATE KEY-----\n" + b64.substr(0, 39), false},
        {"-----BEGIN PRIVATE KEY-----\n" + std::string(40, '.'), false},
        {"-----BEGIN PRIVATE KEY----- " + b64, false},
        {"-----BEGIN PUBLIC KEY-----\n" + b64, false},
        {"-----BEGIN A VERY VERY LONG LABEL THAT GOES ON PRIVATE KEY-----\n" + b64, false},
        {"-----BEGIN", false},
        {"-----BEGIN CERTIFICATE-----\n-----BEGIN PRIVATE KEY-----\n" + b64, true},
    };
    for (const auto& r : rows) EXPECT_EQ(holds_private_key(r.content), r.key) << r.content;
}

TEST(KeyFiles, SizeText) {
    struct Row {
        std::uint64_t bytes;
        const char* text;
    } rows[] = {{0, "0 KB"},          {1, "1 KB"},          {1048575, "1024 KB"},
                {1048576, "1.0 MB"}, {67108864, "64.0 MB"}, {1073741824, "1.0 GB"}};
    for (const auto& r : rows) EXPECT_EQ(size_text(r.bytes), r.text) << r.bytes;
}

TEST_F(FolderBundle, TooManyFilesRanksByCount) {
    put("app.vl", kApp);
    for (int i = 0; i < 5990; ++i) put(apphost_test::numbered("node_modules/m", i), "x");
    for (int i = 0; i < 9; ++i) put(apphost_test::numbered("src/s", i), "x");
    auto b = bundle_app_folder(host, dir);
    ASSERT_FALSE(b.ok);
    const std::string head = dir + " is " + size_text(5999 + kApp.size()) + " in 6000 files";
    EXPECT_EQ(b.error.message, head + "; an app is at most 64.0 MB in 5000 files, since it is held and sent whole. "
                                      "Largest: node_modules 5990 files, src 9 files, app.vl 1 files. Build output "
                                      "and downloads belong outside the app's folder");
}

TEST_F(FolderBundle, TooManyBytesRanksBySize) {
    put("app.vl", kApp);
    put("build/out.bin", "");
    std::filesystem::resize_file(path("build/out.bin"), 70ull << 20);  // sparse: nothing is read
    put("assets/a", std::string(2048, 'a'));
    auto b = bundle_app_folder(host, dir);
    ASSERT_FALSE(b.ok);
    EXPECT_NE(b.error.message.find(" files; an app is at most 64.0 MB in 5000 files, since it is held and sent "
                                   "whole. Largest: build 70.0 MB, assets 2 KB, app.vl 1 KB."),
              std::string::npos)
        << b.error.message;
    EXPECT_EQ(b.error.message.substr(0, dir.size() + 12), dir + " is 70.0 MB ");
}

TEST(BundleContents, LimitsAreInclusive) {
    Bundle at_limit;
    for (std::size_t i = 0; i < kMaxAppFiles; ++i) at_limit.files[apphost_test::numbered("f", i)] = "";
    EXPECT_EQ(check_bundle_contents(at_limit).kind, 0);
    at_limit.files["one-more"] = "";
    EXPECT_EQ(check_bundle_contents(at_limit).message,
              "the app is 0 KB in 5001 files; an app is at most 64.0 MB in 5000 files, since it is held and sent "
              "whole");
    Bundle big;
    big.files["a"] = std::string(kMaxAppBytes, 'x');
    EXPECT_EQ(check_bundle_contents(big).kind, 0);
    big.files["b"] = "y";
    EXPECT_EQ(check_bundle_contents(big).kind, error_kind::invalid);
}
