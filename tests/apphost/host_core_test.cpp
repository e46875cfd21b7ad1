// The app host's pure parts: log times, status text, the inliner, the
// process permission, the front door's rules; and sealed secrets on disk.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "host_fixture.h"
#include "crypto/gcm.h"
#include "hal/staged_files.h"
#include "hal/env.h"
#include "support/oracle.h"
#include "support/run_process.h"

using namespace ovex::apps;
using apphost_test::HostTest;

// The rows sit on the edges of the calendar: 2000 is divisible by 400 and has a 29 February, while
// 2100 has none and goes from 28 February to 1 March. The 999999999 ns added in the second row
// must be dropped, not rounded up to 00:00:01.
TEST(HostCore, LogTimesAreUtcCivilDates) {
    const struct {
        std::uint64_t ns;
        const char* text;
    } rows[] = {
        {0, "1970-01-01 00:00:00"},
        {951782400ull * 1000000000ull + 999999999ull, "2000-02-29 00:00:00"},
        {951868799ull * 1000000000ull, "2000-02-29 23:59:59"},
        {4107542400ull * 1000000000ull, "2100-03-01 00:00:00"},
        {1766900000ull * 1000000000ull, "2025-12-28 05:33:20"},
    };
    for (const auto& r : rows) EXPECT_EQ(format_log_time(r.ns), r.text) << r.ns;
    EXPECT_STREQ(instance_state_name(kFailed), "failed");
    // A number that is no state still gives a printable text rather than a null pointer.
    EXPECT_STREQ(instance_state_name(6), "?");
}

TEST(HostCore, InlinedImports) {
    std::map<std::string, std::string> files = {
        {"main.vl", "import \"lib/a.vl\"\n"},
        {"lib/a.vl", "let a = 1"},
        {"nl.vl", "import \"lib/b.vl\"\n"},
        {"lib/b.vl", "let b = 2\n"},
        {"twice.vl", "import \"x.vl\"  # first\nimport(\"x.vl\") // again\nimport \"x.vl\" as x\nprint(1)"},
        {"x.vl", "let x = 1"},
        {"a.vl", "import \"b.vl\"\nlet a = 1\n"},
        {"b.vl", "import \"a.vl\"\nlet b = 1\n"},
        {"lib/paths.vl", "import \"../x.vl\"\nimport \"/y.vl\"\nimport \"./y.vl\"\n"},
        {"y.vl", "let y = 1"},
        {"lib/y.vl", "let ly = 1"},
        {"crlf.vl", "import \"x.vl\"\r\nlet c = 1\r\n"},
        {"missing.vl", "import \"lib/none.vl\"\n"},
    };
    // The inliner reaches files only through this callback, where false means there is no such
    // file, so the test needs no disk.
    auto read = [&](const std::string& p, std::string& out) {
        auto it = files.find(p);
        if (it == files.end()) return false;
        out = it->second;
        return true;
    };
    // An import line becomes a marker, the file's text, a line end and a closing marker, which is
    // why lib/b.vl, ending in a line end already, leaves a blank line. In twice.vl the second
    // plain import vanishes, but the one with "as x" stays as written. In a.vl the import back
    // from b.vl vanishes too, which ends the cycle.
    const struct {
        const char* path;
        const char* text;
    } rows[] = {
        {"main.vl", "# ---- lib/a.vl (imported)\nlet a = 1\n# ---- end of lib/a.vl\n"},
        {"nl.vl", "# ---- lib/b.vl (imported)\nlet b = 2\n\n# ---- end of lib/b.vl\n"},
        {"twice.vl", "# ---- x.vl (imported)\nlet x = 1\n# ---- end of x.vl\nimport \"x.vl\" as x\nprint(1)"},
        {"a.vl", "# ---- b.vl (imported)\nlet b = 1\n\n# ---- end of b.vl\nlet a = 1\n"},
        {"lib/paths.vl", "# ---- x.vl (imported)\nlet x = 1\n# ---- end of x.vl\n# ---- y.vl (imported)\nlet y = 1\n"
                         "# ---- end of y.vl\n# ---- lib/y.vl (imported)\nlet ly = 1\n# ---- end of lib/y.vl\n"},
        {"crlf.vl", "import \"x.vl\"\r\nlet c = 1\r\n"},
    };
    // In lib/paths.vl a relative path starts at the importing file's folder and a leading slash at
    // the app's root, so "/y.vl" and "./y.vl" are two files and both go in. An import line that
    // ends in CRLF is not expanded, so crlf.vl comes back unchanged.
    for (const auto& r : rows) {
        auto got = inline_imports(r.path, read);
        ASSERT_TRUE(got.ok) << r.path << ": " << got.error.message;
        EXPECT_EQ(*got, r.text) << r.path;
    }
    auto missing = inline_imports("missing.vl", read);
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.message, "no file lib/none.vl in the app");
    // Only paths inside imports are resolved. The starting path is looked up as given, so
    // "./main.vl" is not found although main.vl is there.
    EXPECT_EQ(inline_imports("./main.vl", read).error.message, "no file ./main.vl in the app");
}

// The value is a comma list with blanks around names ignored and empty entries matching nothing. A
// star as an entry of its own allows every app, wherever it stands; otherwise the whole name must
// match, case included, so "shop" allows neither "Shop" nor "shop2".
TEST(HostCore, ProcessPermissionIsTheOperators) {
    const struct {
        const char* value;
        const char* app;
        bool allowed;
    } rows[] = {
        {"", "shop", false},      {"*", "shop", true},        {" a ,\t* , ,b", "anything", true},
        {"shop", "shop", true},   {"shop", "Shop", false},    {"shop", "shop2", false},
        {"a, shop ,b", "shop", true}, {",,", "shop", false},
    };
    ovex::hal::PlatformHost& host = ovex::hal::platform_host();
    for (const auto& r : rows) {
        ovex::hal::set_env("OVEX_APP_PROCESS_RUN", r.value);
        EXPECT_EQ(may_run_processes(host, r.app), r.allowed) << "'" << r.value << "' " << r.app;
    }
    // The environment belongs to the whole test process, so the last row's value must not stay
    // behind for later tests. An unset variable refuses just as an empty one does.
    ovex::hal::unset_env("OVEX_APP_PROCESS_RUN");
    EXPECT_FALSE(may_run_processes(host, "shop"));
}

// A gzip entry outweighs the star: "gzip;q=0, *" is a refusal, though "*;q=0.5" alone accepts. A q
// of 0 refuses and any other q in the rows accepts. Case does not count, and blanks are dropped
// even inside a word, so " g zip " is gzip.
TEST(FrontDoorRules, GzipNegotiation) {
    const struct {
        const char* value;
        bool gzip;
    } rows[] = {
        {"", false},           {"gzip", true},          {"GZIP", true},       {"x-gzip", true},
        {"identity", false},   {"gzip;q=0, *", false},  {"*;q=0.5", true},    {"*;q=0", false},
        {"br, gzip;q=0.1", true}, {"gzip;q=0.5, gzip;q=0", false}, {" g zip ", true}, {"deflate", false},
    };
    for (const auto& r : rows) EXPECT_EQ(accepts_gzip(r.value), r.gzip) << r.value;
}

TEST(FrontDoorRules, WhatIsCompressed) {
    auto response = [](int status, std::size_t size, std::vector<std::pair<std::string, std::string>> headers) {
        WebUi::Response r;
        r.status = status;
        r.body.assign(size, 'a');
        r.headers = std::move(headers);
        return r;
    };
    // The limit is 1024 bytes of body: 1023 go out as they are, 1024 are compressed.
    EXPECT_FALSE(should_compress(response(200, 1023, {{"Content-Type", "text/html"}})));
    EXPECT_TRUE(should_compress(response(200, 1024, {{"Content-Type", "text/html"}})));
    // Neither the header's name nor the media type is compared by case.
    EXPECT_TRUE(should_compress(response(200, 1024, {{"content-type", "Application/JSON"}})));
    EXPECT_TRUE(should_compress(response(200, 4096, {{"Content-Type", "image/svg+xml"}})));
    // The media type decides: SVG is text and shrinks, PNG is compressed already. Without a
    // Content-Type the body is left alone.
    EXPECT_FALSE(should_compress(response(200, 4096, {{"Content-Type", "image/png"}})));
    EXPECT_FALSE(should_compress(response(200, 4096, {})));
    // HTTP gives 204 and 304 answers no body, so there is nothing to compress whatever the size
    // field of the test says.
    EXPECT_FALSE(should_compress(response(204, 4096, {{"Content-Type", "text/html"}})));
    EXPECT_FALSE(should_compress(response(304, 4096, {{"Content-Type", "text/html"}})));
    // A body that already has an encoding must not get a second one under the same header.
    EXPECT_FALSE(should_compress(response(200, 4096, {{"Content-Type", "text/html"}, {"Content-Encoding", "br"}})));
    // The last Content-Type counts.
    EXPECT_FALSE(should_compress(response(200, 4096, {{"Content-Type", "text/html"}, {"Content-Type", "image/png"}})));
}

TEST(FrontDoorRules, ReasonsAndPeers) {
    EXPECT_STREQ(answer_status_reason(413), "Payload Too Large");
    // Codes without a text of their own fall back to a general one: 299 is a success and reads
    // "OK", 418 is a client error and reads "Error".
    EXPECT_STREQ(answer_status_reason(299), "OK");
    EXPECT_STREQ(answer_status_reason(418), "Error");
    EXPECT_STREQ(answer_status_reason(503), "Service Unavailable");
    const struct {
        const char* in;
        const char* out;
    } rows[] = {{"[::1]:5000", "::1"}, {"10.0.0.7:5000", "10.0.0.7"}, {"::1", "::1"}, {"[::1", "[::1"}, {"", ""},
                {"host", "host"}};
    // The port goes, and so do the brackets around an IPv6 address. A bare "::1" has several
    // colons and no port, so it must not be cut at the last colon; an unclosed bracket leaves the
    // text as it came.
    for (const auto& r : rows) EXPECT_EQ(peer_host(r.in), r.out) << r.in;
}

namespace {

mode_t mode_of(const std::string& path) {
    // Zeroed first, so that a path stat cannot find gives mode 0 and fails a comparison with 0600
    // instead of comparing stray bytes. The mask then drops the file type bits that st_mode also
    // holds.
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST_F(HostTest, SecretsAreSealedUnderTheMachineKeyOwnerOnly) {
    // The third argument picks secrets (true) or settings (false), and the last lists names to
    // remove. An error of kind 0 means success.
    ASSERT_EQ(apps->set_values("shop", {{"TOKEN", "s3cret"}, {"B", "2"}}, true, {}).kind, 0);
    const std::string key = dir + "/store/machine.key", sealed = dir + "/store/apps/shop/secrets.sealed";
    EXPECT_EQ(std::filesystem::file_size(key), 32u);
    if (!velth_test::windows_programs()) {
        EXPECT_EQ(mode_of(key), 0600u);
        EXPECT_EQ(mode_of(sealed), 0600u);
    }
    EXPECT_FALSE(std::filesystem::exists(key + ".tmp"));
    // For secrets only the names are given, in name order; settings are listed with their values.
    EXPECT_EQ(apps->value_names("shop", true), (std::vector<std::string>{"B", "TOKEN"}));
    EXPECT_TRUE(logged("shop", "[host] secrets changed: restart to use them"));

    // Another account's reader: python's AES-GCM with the key and the app's
    // name as associated data gives the JSON back.
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c 'import cryptography'");
    // Key and sealed file go in together on standard input: the first 32 bytes are the key, the
    // next 12 the nonce, and the rest is the ciphertext with its tag at the end. This pins the
    // layout on disk, so a change to it fails here.
    auto got = velth_test::run_oracle(
        "python3 -c 'import sys; from cryptography.hazmat.primitives.ciphers.aead import AESGCM; "
        "b=sys.stdin.buffer.read(); k, d = b[:32], b[32:]; "
        "print(AESGCM(k).decrypt(d[:12], d[12:], b\"shop\").decode())'",
        slurp("store/machine.key") + slurp("store/apps/shop/secrets.sealed"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "{\"B\":\"2\",\"TOKEN\":\"s3cret\"}\n");
}

TEST_F(HostTest, SecretsThatDoNotOpenAreNeverReplaced) {
    ASSERT_EQ(apps->set_values("shop", {{"A", "1"}, {"B", "2"}}, true, {}).kind, 0);
    const std::string sealed = path("store/apps/shop/secrets.sealed");
    const std::string before = slurp("store/apps/shop/secrets.sealed");
    // Sealed for shop, copied to another app: reads as empty there, and a
    // change there is refused rather than written over it.
    put("store/apps/other/secrets.sealed", before);
    // read_values gives an empty map for secrets it cannot open, just as for none at all. Code
    // that writes must therefore not rely on it, or the next change would wipe what is there.
    EXPECT_TRUE(store->read_values("other", true).empty());
    ovex::Error e = apps->set_values("other", {{"C", "3"}}, true, {});
    EXPECT_EQ(e.message, "the secrets of other do not open under this machine's key");
    EXPECT_EQ(slurp("store/apps/other/secrets.sealed"), before);
    // Damaged and short files alike.
    for (std::size_t size : {11u, 20u, 27u}) {
        // A sealed file holds at least a 12-byte nonce and a 16-byte tag, 28 bytes. So 11 is
        // shorter than the nonce, 20 ends inside the tag and 27 lacks one byte of the minimum.
        put("store/apps/cut/secrets.sealed", before.substr(0, size));
        EXPECT_TRUE(store->read_values("cut", true).empty()) << size;
        EXPECT_NE(apps->set_values("cut", {{"C", "3"}}, true, {}).kind, 0) << size;
    }
    // Two writes of the same map differ (a new nonce) and read the same.
    ASSERT_EQ(apps->set_values("shop", {}, true, {}).kind, 0);
    // A call that changes nothing still seals and writes the file again. GCM needs a new nonce for
    // each sealing under one key, so equal bytes here would mean that a nonce was used twice.
    EXPECT_NE(slurp("store/apps/shop/secrets.sealed"), before);
    EXPECT_EQ(store->read_values("shop", true), (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
    // Set and unset of one name in one call leaves it out.
    ASSERT_EQ(apps->set_values("shop", {{"X", "1"}}, true, {"X", "A", "nothere"}).kind, 0);
    // Removal comes after setting, so X is gone although the same call set it. A name that was
    // never there, like "nothere", is no error.
    EXPECT_EQ(apps->value_names("shop", true), (std::vector<std::string>{"B"}));
    EXPECT_EQ(apps->set_values(std::string(65, 'a'), {{"A", "1"}}, true, {}).message, "not an app name: " + std::string(65, 'a'));
}

// The store's reader takes at most 64 MiB of JSON: a secret that would make
// the map larger is refused with words and nothing changes, where it used to
// be written and then read back as no secrets at all, every answer saying done.
TEST_F(HostTest, SecretsPastWhatCanBeReadBackAreRefused) {
    // Each value is 25 MiB, or 26214400 bytes. Two make 52428800 and fit under 67108864; three
    // make 78643200 and do not.
    const std::string big(25u << 20, 'x');
    ASSERT_EQ(apps->set_values("shop", {{"ONE", big}}, true, {}).kind, 0);
    ASSERT_EQ(apps->set_values("shop", {{"TWO", big}}, true, {}).kind, 0);
    const std::string before = slurp("store/apps/shop/secrets.sealed");
    // The limit is on the whole map: THREE alone would fit, but not beside ONE and TWO.
    ovex::Error e = apps->set_values("shop", {{"THREE", big}}, true, {});
    EXPECT_EQ(e.kind, ovex::error_kind::exhausted);
    // Only the leading digits are matched, because names, quotes and commas add a few bytes to the
    // 78643200 of the values.
    EXPECT_NE(e.message.find("the secrets of shop would take 786432"), std::string::npos) << e.message;
    EXPECT_NE(e.message.find("more than the 67108864 that can be read back; nothing was changed"), std::string::npos)
        << e.message;
    EXPECT_EQ(slurp("store/apps/shop/secrets.sealed"), before);
    EXPECT_EQ(apps->value_names("shop", true), (std::vector<std::string>{"ONE", "TWO"}));
    // Settings are read by the same reader and bounded alike.
    EXPECT_EQ(apps->set_values("shop", {{"A", big}, {"B", big}, {"C", big}}, false, {}).kind,
              ovex::error_kind::exhausted);
    // The app had no settings before, so a refused write must not leave even an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(path("store/apps/shop/settings.json")));
}

// Secrets that open under the key but are not a JSON object (cut before
// sealing, or sealed by a writer of another format) are named and kept, not
// read as none and then written over by the next secret.
TEST_F(HostTest, SecretsThatOpenButAreDamagedAreNamedAndKept) {
    ASSERT_EQ(apps->set_values("shop", {{"A", "1"}}, true, {}).kind, 0);
    const std::string key = slurp("store/machine.key");
    // The spans below are built from a bare pointer and a fixed length of 32, so a shorter key
    // would be read past its end. The assertion has to stop the test first.
    ASSERT_EQ(key.size(), 32u);
    // JSON cut off midway, valid JSON that is an array, and no text at all: each passes the tag
    // check and fails only when it is parsed.
    for (const std::string& plain : {std::string("{\"A\":\"1\",\"B\":"), std::string("[1]"), std::string()}) {
        SCOPED_TRACE(plain);
        std::array<std::uint8_t, 12> nonce{};
        nonce[0] = 7;
        std::vector<std::uint8_t> sealed = ovex::crypto::aes256_gcm_seal(
            std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(key.data()), 32),
            std::span<const std::uint8_t, 12>(nonce), std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("shop"), 4),
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
        // The sealing call is given the nonce but the file must also carry it, in its first 12
        // bytes, or the store could not open it.
        sealed.insert(sealed.begin(), nonce.begin(), nonce.end());
        const std::string file(sealed.begin(), sealed.end());
        put("store/apps/shop/secrets.sealed", file);
        // Unlike read_values, open_values tells why it failed. The kind corrupt and the file's
        // path in the message let an operator find the file.
        auto opened = store->open_values("shop", true);
        ASSERT_FALSE(opened.ok);
        EXPECT_EQ(opened.error.kind, ovex::error_kind::corrupt);
        EXPECT_NE(opened.error.message.find("the secrets of shop (" + path("store/apps/shop/secrets.sealed") +
                                            ") open but are damaged"),
                  std::string::npos)
            << opened.error.message;
        ovex::Error e = apps->set_values("shop", {{"C", "3"}}, true, {});
        EXPECT_EQ(e.kind, ovex::error_kind::corrupt);
        // A change has to open the old secrets before it can merge the new one in, so it fails
        // ahead of any write and the file keeps its bytes.
        EXPECT_EQ(slurp("store/apps/shop/secrets.sealed"), file);
    }
}

// A host killed while it replaced a store file leaves the staged copy (a
// secrets.sealed one holds every secret of the app); a start removes those
// whose writer is gone, and keeps the rest.
TEST_F(HostTest, AStartRemovesStagedCopiesOfWritersThatAreGone) {
    ASSERT_EQ(apps->set_values("shop", {{"A", "1"}}, true, {}).kind, 0);
    ASSERT_EQ(apps->set_values("shop", {{"B", "2"}}, false, {}).kind, 0);
    // No process has a pid this large.
    const char* dead[] = {"apps/shop/secrets.sealed.tmp.2147480001.9f3a00c0ffee1234",
                          "apps/shop/settings.json.tmp.2147480001.0000000000000004",
                          "apps/shop/record.json.tmp.2147480001.0000000000000000",
                          "machine.key.tmp.2147480001.ab000000000000ff"};
    for (const char* name : dead) put(std::string("store/") + name, "a staged copy");
    // A staged copy is named after its target, then ".tmp.", the writer's PID and 16 lowercase hex
    // digits. This one carries the PID of the running test, so its writer counts as alive.
    const std::string mine = ovex::hal::staged_name(path("store/apps/shop/secrets.sealed"), ovex::hal::staged_tag(1));
    std::ofstream(mine, std::ios::binary) << "this process is still writing it";
    // A user's files whose names only look like staged copies: another
    // file's, a tag of another length or case, a PID with a leading zero.
    const char* others[] = {"apps/shop/secrets.sealed.tmp", "apps/shop/secrets.sealed.tmp-0a1b2c",
                            "apps/shop/notes.txt.tmp.2147480001.0000000000000001",
                            "apps/shop/record.json.tmp.2026.12", "apps/shop/secrets.sealed.tmp.1.0",
                            "apps/shop/settings.json.tmp.2147480001.000000000000000",
                            "apps/shop/settings.json.tmp.2147480001.00000000000000001",
                            "apps/shop/settings.json.tmp.2147480001.000000000000000A",
                            "apps/shop/settings.json.tmp.02147480001.0000000000000004"};
    for (const char* name : others) put(std::string("store/") + name, "not a staged copy of the store's");
    // Two things must hold before a file goes: its name fits the pattern exactly for one of the
    // store's own files, and no process has its PID. A looser match would delete files that users
    // put there.
    store->remove_abandoned_staging();
    for (const char* name : dead) EXPECT_FALSE(std::filesystem::exists(path(std::string("store/") + name))) << name;
    EXPECT_TRUE(std::filesystem::exists(mine));
    for (const char* name : others) EXPECT_TRUE(std::filesystem::exists(path(std::string("store/") + name))) << name;
    // Reading the secret also proves that machine.key itself outlived the removal of its staged
    // copy, since nothing sealed would open without it.
    EXPECT_EQ(apps->value_names("shop", true), (std::vector<std::string>{"A"}));
    EXPECT_EQ(apps->value_names("shop", false), (std::vector<std::string>{"B=2"}));
}

TEST_F(HostTest, MachineKeys) {
    // A key is made only where none exists.
    {
        // The block ends this store before the key file is changed, so the stores made later have
        // to take the key from disk.
        DirStore fresh(host, dir + "/store");
        ASSERT_EQ(fresh.write_values("shop", {{"A", "1"}}, true).kind, 0);
        EXPECT_EQ(slurp("store/machine.key").size(), 32u);
    }
    const std::string key = slurp("store/machine.key");
    // A key file of any other length seals nothing and opens nothing, and
    // stays as it is: a new key would open none of the secrets sealed under
    // the old one.
    const struct {
        const char* what;
        std::string content;
        const char* words;
    } rows[] = {
        {"a line end added", key + "\n", "holds 33 bytes, not 32: a line end was added after the key"},
        {"a CRLF added", key + "\r\n", "holds 34 bytes, not 32: a line end was added after the key"},
        {"cut", key.substr(0, 31), "holds 31 bytes, not 32: it is damaged and kept as it is"},
        {"empty", "", "holds 0 bytes, not 32: it is damaged and kept as it is"},
        {"random", std::string(100, '\x9c'), "holds 100 bytes, not 32: it is damaged and kept as it is"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        put("store/machine.key", row.content);
        // Made after the bad key is in place, so no good key can be left in its memory from an
        // earlier row.
        DirStore damaged(host, dir + "/store");
        EXPECT_TRUE(damaged.read_values("shop", true).empty());
        auto opened = damaged.open_values("shop", true);
        ASSERT_FALSE(opened.ok);
        EXPECT_EQ(opened.error.kind, ovex::error_kind::corrupt);
        // Only the start of the message is compared. An added LF makes 33 bytes and a CRLF 34, and
        // both are named as a line end, since that can be mended by hand; other lengths are called
        // damaged.
        EXPECT_EQ(opened.error.message.rfind("the machine key " + dir + "/store/machine.key " + row.words, 0), 0u)
            << opened.error.message;
        ovex::Error e = damaged.write_values("shop", {{"B", "2"}}, true);
        // Writing fails with the same words as opening, and the key file keeps its bytes.
        EXPECT_EQ(e.message, opened.error.message);
        EXPECT_EQ(slurp("store/machine.key"), row.content);
        // Mended while the store lives, the key opens what it sealed.
        put("store/machine.key", key);
        // The same store object is asked again, so a failed read of the key must not be
        // remembered: mending the file is enough, without a restart.
        auto mended = damaged.open_values("shop", true);
        ASSERT_TRUE(mended.ok) << mended.error.message;
        EXPECT_EQ(*mended, (std::map<std::string, std::string>{{"A", "1"}}));
    }
    // This key has the right length and is taken as one, so the failure comes later, when the tag
    // of the sealed secrets does not match.
    put("store/machine.key", std::string(32, 'z'));
    DirStore other_key(host, dir + "/store");
    EXPECT_TRUE(other_key.read_values("shop", true).empty());
    // A key that is there but cannot be read stays, and secrets fail naming it.
    std::filesystem::remove(path("store/machine.key"));
    // A directory under the key's name makes reading fail for every account, root included, which
    // permission bits would not do. Taking this for a missing key would lead to a new one being
    // made.
    std::filesystem::create_directories(path("store/machine.key"));
    DirStore unreadable(host, dir + "/store");
    ovex::Error e = unreadable.write_values("shop", {{"A", "1"}}, true);
    EXPECT_NE(e.kind, 0);
    EXPECT_NE(e.message.find("machine.key cannot be read"), std::string::npos) << e.message;
    EXPECT_TRUE(std::filesystem::is_directory(path("store/machine.key")));
    // Settings stay plain JSON in name order.
    ASSERT_EQ(apps->set_values("shop", {{"b", "2"}, {"A", "1"}}, false, {}).kind, 0);
    // Names are ordered by byte value, so "A" comes before "b" although it was given second.
    EXPECT_EQ(slurp("store/apps/shop/settings.json"), "{\"A\":\"1\",\"b\":\"2\"}");
    EXPECT_EQ(apps->value_names("shop", false), (std::vector<std::string>{"A=1", "b=2"}));
}

// The records go straight into the store and no app is started, so the status has to come from the
// records alone.
TEST_F(HostTest, StatusOfRecordsWithoutInstances) {
    AppRecord rec;
    rec.current = "00000000000000aa";
    rec.running = true;
    // A record marked as running that has no instance yet shows as "starting", with port and
    // counters at 0; one not marked shows as "stopped".
    ASSERT_EQ(store->write_record("a1", rec).kind, 0);
    rec.running = false;
    // Not an app name, though a file name everywhere: not listed.
    ASSERT_EQ(store->write_record("b 2", rec).kind, 0);
    ASSERT_EQ(store->write_record("b2", rec).kind, 0);
    auto s = apps->status();
    // Three records were written and two are listed, because the blank in "b 2" rules it out as an
    // app name.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].state, "starting");
    EXPECT_EQ(s[0].port, 0);
    EXPECT_EQ(s[0].requests, 0u);
    EXPECT_EQ(s[1].state, "stopped");
    // The order of the fields is fixed, and unknown texts appear as empty strings rather than
    // being left out.
    EXPECT_EQ(apps_status_json(*apps),
              "[{\"name\":\"a1\",\"state\":\"starting\",\"version\":\"00000000000000aa\",\"kind\":\"\",\"port\":0,"
              "\"requests\":0,\"failures\":0,\"restarts\":0,\"error\":\"\"},{\"name\":\"b2\",\"state\":\"stopped\","
              "\"version\":\"00000000000000aa\",\"kind\":\"\",\"port\":0,\"requests\":0,\"failures\":0,\"restarts\":0,"
              "\"error\":\"\"}]");
    // One "velth" among the capabilities, appended when missing.
    EXPECT_EQ(apps->options().capabilities, (std::vector<std::string>{"velth", "http"}));
    AppHost::Options o;
    o.capabilities = {"db"};
    // These options name only "db", so "velth" is added at the end; the host above already had it
    // and did not get a second.
    AppHost bare(host, *store, std::move(o));
    EXPECT_EQ(bare.options().capabilities, (std::vector<std::string>{"db", "velth"}));
    bare.shutdown();
    // A second shutdown must do no harm, as a caller may already have shut the host down before it
    // is destroyed.
    bare.shutdown();
}
