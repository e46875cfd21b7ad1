// Private key files as ssh-keygen and openssl write them: every type and
// container loads, its public key blob is the one ssh-keygen -y derives, and
// a wrong passphrase is refused as such.
#include <gtest/gtest.h>

#include <filesystem>

#include "crypto/ed25519.h"
#include "net/ssh/key_file.h"
#include "net/ssh/openssh_key.h"
#include "net/ssh/public_key_line.h"
#include "support/oracle.h"
#include "support/run_process.h"
#include "hal/platform_host.h"
#include "net/ssh/ssh_session.h"
#include "sshd_peer.h"
#include <pwd.h>
#include <unistd.h>

using namespace ovex;
using namespace ovex::net;
using velth_test::sh_quote;

namespace {

Bytes file_bytes(const std::string& path) {
    const std::string text = velth_test::slurp(path);
    return Bytes(text.begin(), text.end());
}

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

struct KeyDir {
    std::string dir = velth_test::temp_path("velth-ssh-keys");
    KeyDir() { std::filesystem::create_directories(dir); }
    ~KeyDir() { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

const char* kPass = "correct horse";

}  // namespace

TEST(KeyFiles, EveryTypeAndContainerFromSshKeygen) {
    KeyDir keys;
    // Every key read also logs in to a real sshd.
    ssh_test::Sshd sshd("", {"ed25519"}, "VERBOSE");
    ASSERT_TRUE(sshd.ready()) << sshd.log();
    const SshAddress login{ssh_test::local_user(), "127.0.0.1", sshd.port()};
    struct Type {
        const char* name;
        const char* args;
        bool pem;  // ssh-keygen writes it as PEM and PKCS#8 too
    } types[] = {
        {"ed25519", "-t ed25519", false},      {"ecdsa256", "-t ecdsa -b 256", true},
        {"ecdsa384", "-t ecdsa -b 384", true}, {"ecdsa521", "-t ecdsa -b 521", true},
        {"rsa2048", "-t rsa -b 2048", true},   {"rsa3072", "-t rsa -b 3072", true},
    };
    int checked = 0;
    for (const Type& t : types) {
        const std::string base = keys.path(t.name);
        ASSERT_TRUE(run("ssh-keygen -q -N '' -C 'the comment' " + std::string(t.args) + " -f " + sh_quote(base)))
            << "needs ssh-keygen";
        auto line = velth_test::run_oracle("ssh-keygen -y -f " + sh_quote(base));
        ASSERT_TRUE(line.has_value());
        auto expected = parse_public_key_line(*line);
        ASSERT_TRUE(expected.ok) << expected.error.message;
        std::ofstream(sshd.authorized_keys(), std::ios::app) << *line;

        struct Variant {
            std::string suffix;
            std::string rewrite;  // ssh-keygen -p arguments; empty for the original
            bool encrypted;
        };
        std::vector<Variant> variants = {{"", "", false}};
        for (const char* cipher : {"aes256-ctr", "aes256-gcm@openssh.com", "chacha20-poly1305@openssh.com", "aes128-cbc"})
            variants.push_back({std::string("-") + cipher, std::string("-N '") + kPass + "' -a 2 -Z " + cipher, true});
        if (t.pem) {
            variants.push_back({"-pem", "-N '' -m PEM", false});
            variants.push_back({"-pem-enc", std::string("-N '") + kPass + "' -m PEM", true});
            variants.push_back({"-pkcs8", "-N '' -m PKCS8", false});
            variants.push_back({"-pkcs8-enc", std::string("-N '") + kPass + "' -m PKCS8", true});
        }
        for (const Variant& v : variants) {
            SCOPED_TRACE(std::string(t.name) + v.suffix);
            const std::string path = base + v.suffix;
            if (!v.rewrite.empty()) {
                std::filesystem::copy_file(base, path);
                ASSERT_TRUE(run("ssh-keygen -q -p -P '' " + v.rewrite + " -f " + sh_quote(path)));
            }
            const Bytes bytes = file_bytes(path);
            auto key = parse_private_key(bytes, v.encrypted ? kPass : "");
            ASSERT_TRUE(key.ok) << key.error.message;
            EXPECT_TRUE(key->usable);
            EXPECT_EQ(key->public_key_blob(), expected->blob);
            EXPECT_EQ(key->type, expected->key_type);
            SshSession session(hal::platform_host(), keys.path("known_hosts"));
            auto logged_in = session.connect_with_key(login, *key, 10000);
            EXPECT_EQ(logged_in.kind, 0) << logged_in.message;
            if (!v.suffix.starts_with("-p")) {
                EXPECT_EQ(key->comment, "the comment");
            }
            if (v.encrypted) {
                auto wrong = parse_private_key(bytes, "wrong");
                EXPECT_EQ(wrong.error.kind, error_kind::denied) << wrong.error.message;
                auto none = parse_private_key(bytes, "");
                EXPECT_EQ(none.error.kind, error_kind::denied);
                EXPECT_NE(none.error.message.find("it needs its passphrase"), std::string::npos) << none.error.message;
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 6 * 5 + 5 * 4);
    EXPECT_EQ(ssh_test::count_in(sshd.log(), "Accepted publickey"), std::size_t(checked));
}

TEST(KeyFiles, Pkcs8FromOpensslUnderPbes2) {
    ASSERT_TRUE(velth_test::have_oracle("openssl version")) << "needs openssl";
    KeyDir keys;
    int n = 0;
    for (const char* gen : {"ssh-keygen -q -N '' -m PEM -t rsa -b 2048 -f", "ssh-keygen -q -N '' -m PEM -t ecdsa -b 384 -f",
                            "openssl genpkey -algorithm ed25519 -out"}) {
        SCOPED_TRACE(gen);
        const std::string base = keys.path(n++ == 0 ? "a" : n == 2 ? "b" : "c");
        ASSERT_TRUE(run(std::string(gen) + " " + sh_quote(base)));
        const std::string enc = base + ".p8";
        ASSERT_TRUE(run("openssl pkcs8 -topk8 -v2 aes-256-cbc -v2prf hmacWithSHA256 -passout pass:" + std::string("secret") +
                        " -in " + sh_quote(base) + " -out " + sh_quote(enc)));
        auto plain = parse_private_key(file_bytes(base), "");
        ASSERT_TRUE(plain.ok) << plain.error.message;
        auto key = parse_private_key(file_bytes(enc), "secret");
        ASSERT_TRUE(key.ok) << key.error.message;
        EXPECT_EQ(key->public_key_blob(), plain->public_key_blob());
        EXPECT_EQ(parse_private_key(file_bytes(enc), "Secret").error.kind, error_kind::denied);
        // ssh-keygen agrees on the public key.
        auto line = velth_test::run_oracle("ssh-keygen -y -f " + sh_quote(enc) + " -P secret");
        if (std::string(gen).starts_with("ssh-keygen")) {
            ASSERT_TRUE(line.has_value());
            EXPECT_EQ(parse_public_key_line(*line)->blob, key->public_key_blob());
        }
    }
}

TEST(KeyFiles, LabelsAndArmour) {
    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    struct Case {
        std::string file;
        ErrorKind kind;
        std::string message;
    } cases[] = {
        {"no armour here", error_kind::invalid, "not a private key file (no PEM block)"},
        {"-----BEGIN RSA PRIVATE KEY\nAAAA\n", error_kind::corrupt, "a PEM BEGIN line without its closing dashes"},
        {"-----BEGIN RSA PRIVATE KEY-----\nAAAA\n", error_kind::corrupt, "the RSA PRIVATE KEY block has no END line"},
        {"-----BEGIN DSA PRIVATE KEY-----\nAAAA\n-----END DSA PRIVATE KEY-----\n", error_kind::unsupported,
         "a DSA key: OpenSSH removed DSA, and so does this machine"},
        {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", error_kind::invalid,
         "not a private key this machine reads (CERTIFICATE)"},
        {"-----BEGIN PRIVATE KEY-----\nAAAA\nName: value\n-----END PRIVATE KEY-----\n", error_kind::corrupt,
         "the PRIVATE KEY block is not valid base64"},
        {"-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: DES-EDE3-CBC,0011223344556677\n\nAAAA\n"
         "-----END RSA PRIVATE KEY-----\n",
         error_kind::unsupported,
         "this PEM key is encrypted with DES-EDE3-CBC; rewrite it with `ssh-keygen -p -f <key>`, which uses the "
         "OpenSSH format"},
        {"-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEE\n\n"
         "AAAA\n-----END RSA PRIVATE KEY-----\n",
         error_kind::corrupt, "the DEK-Info IV is not 16 bytes"},
    };
    for (const auto& c : cases) {
        auto key = parse_private_key(text(c.file), "pw");
        ASSERT_FALSE(key.ok) << c.file;
        EXPECT_EQ(key.error.kind, c.kind) << c.file;
        EXPECT_EQ(key.error.message, c.message);
    }
}

TEST(KeyFiles, OpensshContainerRefusals) {
    auto container = [](const std::string& cipher, const std::string& kdf, std::uint32_t count, bool tag) {
        Bytes b{'o', 'p', 'e', 'n', 's', 's', 'h', '-', 'k', 'e', 'y', '-', 'v', '1', 0};
        put_string(b, cipher);
        put_string(b, kdf);
        Bytes options;
        put_bytes(options, Bytes(16, 1));
        put_u32(options, 2);
        put_bytes(b, kdf == "none" ? Bytes{} : options);
        put_u32(b, count);
        put_string(b, "pub");
        put_bytes(b, Bytes(32, 0));
        if (tag) b.resize(b.size() + 16);
        return b;
    };
    EXPECT_EQ(parse_openssh_key_file(Bytes{1, 2, 3}).error.message, "bad openssh-key-v1 magic");
    EXPECT_EQ(parse_openssh_key_file(container("none", "none", 2, false)).error.message,
              "an openssh-key-v1 file holds exactly one key");
    EXPECT_EQ(parse_openssh_key_file(container("aes256-gcm@openssh.com", "bcrypt", 1, false)).error.message,
              "the private section's authentication tag is missing");
    struct Case {
        std::string cipher, kdf, message;
    } cases[] = {
        {"3des-cbc", "bcrypt", "private key is encrypted with 3des-cbc: an unknown cipher"},
        {"aes256-ctr", "scrypt", "private key is encrypted with aes256-ctr/scrypt: an unknown KDF"},
    };
    for (const auto& c : cases) {
        const Bytes b = container(c.cipher, c.kdf, 1, false);
        auto file = parse_openssh_key_file(b);
        ASSERT_TRUE(file.ok);
        auto plain = decrypt_openssh_private(*file, "x");
        EXPECT_EQ(plain.error.kind, error_kind::unsupported);
        EXPECT_EQ(plain.error.message, c.message);
    }
    // Inside the section: check words, and the types this machine does not sign with.
    auto section = [](const std::string& type) {
        Bytes b;
        put_u32(b, 7);
        put_u32(b, 7);
        put_string(b, type);
        return b;
    };
    Bytes differ;
    put_u32(differ, 1);
    put_u32(differ, 2);
    EXPECT_EQ(parse_openssh_private(differ).error.kind, error_kind::denied);
    EXPECT_EQ(parse_openssh_private(section("ssh-dss")).error.message,
              "key type ssh-dss: this machine signs with ssh-ed25519, ssh-rsa and ecdsa-sha2-nistp*");
    EXPECT_TRUE(parse_openssh_private(section("sk-ssh-ed25519@openssh.com"))
                    .error.message.starts_with("sk-ssh-ed25519@openssh.com is a security-key (FIDO) key"));
    EXPECT_EQ(parse_openssh_private(section("ssh-ed25519")).error.message, "malformed ed25519 key body");
}

TEST(KeyFiles, RecordsAndSmallHelpers) {
    SshPrivateKey blank;
    EXPECT_FALSE(blank.usable);
    Bytes expected;
    put_string(expected, "ssh-ed25519");
    put_bytes(expected, Bytes(32, 0));
    EXPECT_EQ(blank.public_key_blob(), expected);
    crypto::RsaPrivateKey small;
    small.n.assign(63, 0xC1);
    small.d = {1};
    EXPECT_EQ(make_rsa_key(small).error.message, "invalid RSA private key");
    small.n.assign(64, 0xC1);
    auto rsa = make_rsa_key(small);
    ASSERT_TRUE(rsa.ok);
    rsa->rsa.e = {1, 0, 1};
    const Bytes rsa_blob = rsa->public_key_blob();
    SshReader r(rsa_blob);
    EXPECT_EQ(read_string_text(r), "ssh-rsa");
    EXPECT_EQ(r.read_string().size(), 3u);
    EXPECT_EQ(r.read_string().size(), 65u) << "a leading zero keeps the modulus positive";
    EXPECT_EQ(make_ecdsa_key(crypto::kP256, Bytes(32, 0)).error.kind, error_kind::corrupt);

    EXPECT_EQ(parse_hex_bytes("0aFf1"), (Bytes{0x0a, 0xff}));
    EXPECT_TRUE(parse_hex_bytes("0g").empty());
    Bytes padded(16, 4);
    EXPECT_TRUE(strip_pkcs7_padding(padded));
    EXPECT_EQ(padded.size(), 12u);
    Bytes bad(16, 17);
    EXPECT_FALSE(strip_pkcs7_padding(bad));
    // RFC 6070's first PBKDF2-HMAC-SHA1 vector.
    const Bytes salt{'s', 'a', 'l', 't'};
    EXPECT_EQ(pbkdf2_hmac(Prf::sha1, "password", salt, 2, 20),
              (Bytes{0xea, 0x6c, 0x01, 0x4d, 0xc7, 0x2d, 0x6f, 0x8c, 0xcd, 0x1e,
                     0xd9, 0x2a, 0xce, 0x1d, 0x41, 0xf0, 0xd8, 0xde, 0x89, 0x57}));
    EXPECT_TRUE(pbkdf2_hmac(Prf::sha256, "p", salt, 1, 0).empty());
}
