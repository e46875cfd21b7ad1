#include <gtest/gtest.h>

#include <sstream>

#include "settings_fixture.h"
#include "vistarune/settings/store.h"

using namespace ovex::vistarune;

namespace {

TEST(SecretHashOracle, StoredHashesAreWhatPythonsPbkdf2Gives) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import hashlib'");
    Store s("unused");
    s.set_secret("secret123");
    make_secret_hash(s, std::string(256, 'x'), true);
    // The salt is the hex text itself, not the 16 bytes it spells.
    const std::string script =
        "import hashlib,sys\n"
        "for line in sys.stdin:\n"
        "    secret, salt = line.split()\n"
        "    print(hashlib.pbkdf2_hmac('sha256', secret.encode(), salt.encode(), 60000, "
        "32).hex())\n";
    const std::string path = velth_test::temp_path("velth-pbkdf2") + ".py";
    settings_test::write_all(path, script);
    auto out = velth_test::run_oracle(
        "/usr/bin/python3 " + path,
        "secret123 " + s.password_salt + "\n" + std::string(256, 'x') + " " + s.code_salt + "\n");
    std::remove(path.c_str());
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    std::string password, code;
    lines >> password >> code;
    EXPECT_EQ(s.password_hash, password);
    EXPECT_EQ(s.code_hash, code);
    EXPECT_EQ(s.password_salt.size(), 32u);
    EXPECT_EQ(s.password_salt.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Secrets, AcceptsTable) {
    Store none("unused");
    Store both("unused");
    both.set_secret("password1");
    make_secret_hash(both, "lasting1", false);
    Store passing("unused");
    passing.set_secret("password1");
    make_secret_hash(passing, "passing1", true);
    Store long_password("unused");
    long_password.set_secret(std::string(257, 'p'));

    struct Case {
        const char* what;
        const Store* store;
        std::string typed;
        bool accepted;
        int lasting;  // -1: left unwritten
    };
    const std::vector<Case> cases = {
        {"the password", &both, "password1", true, 1},
        {"a lasting code", &both, "lasting1", true, 1},
        {"a passing code admits but does not last", &passing, "passing1", true, 0},
        {"the password with a passing code set", &passing, "password1", true, 1},
        {"a wrong text", &both, "password2", false, 0},
        {"nothing set", &none, "anything", false, 0},
        {"nothing set, empty text", &none, "", false, -1},
        {"257 bytes, though it is the password", &long_password, std::string(257, 'p'), false, -1},
        {"the empty text", &both, "", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool lasting = true;
        EXPECT_EQ(c.store->accepts(c.typed, &lasting), c.accepted);
        EXPECT_EQ(lasting, c.lasting == -1 ? true : c.lasting == 1);
        EXPECT_EQ(c.store->accepts(c.typed), c.accepted);
    }
}

TEST(Secrets, SettingAndClearing) {
    Store s("unused");
    make_secret_hash(s, "", true);
    EXPECT_FALSE(s.code_passing);  // an empty code is never passing
    EXPECT_TRUE(s.code_hash.empty());
    make_secret_hash(s, "abcdefgh", true);
    EXPECT_TRUE(s.code_passing);
    EXPECT_EQ(s.code_hash.size(), 64u);
    const std::string first_salt = s.code_salt;
    make_secret_hash(s, "abcdefgh", true);
    EXPECT_NE(s.code_salt, first_salt);  // a fresh salt every time
    make_secret_hash(s, "", false);
    EXPECT_FALSE(s.code_passing);
    EXPECT_TRUE(s.code_salt.empty() && s.code_hash.empty());
    s.set_secret("password1");
    s.set_secret("");
    EXPECT_TRUE(s.password_salt.empty() && s.password_hash.empty());
    EXPECT_FALSE(secret_matches("x", "", ""));
}

TEST(Secrets, AccessCodesUseTheirAlphabetOnly) {
    std::string seen;
    for (int i = 0; i < 400; i++) {
        const std::string code = new_access_code();
        ASSERT_EQ(code.size(), 8u);
        ASSERT_EQ(code.find_first_not_of("abcdefghjkmnpqrstuvwxyz23456789"), std::string::npos)
            << code;
        seen += code;
    }
    // 3200 symbols: every one of the 31 turns up.
    for (char c : std::string("abcdefghjkmnpqrstuvwxyz23456789"))
        EXPECT_NE(seen.find(c), std::string::npos) << c;
}

Store inviting() {
    Store s("unused");
    s.identity = Identity::generate();
    s.name = "front\tdesk";
    parse_relay_address("relay.example:9000", s.relay);
    s.relay.key = "0123456789abcdef";
    return s;
}

TEST(Invitations, RoundTrip) {
    const Store s = inviting();
    const std::string id = machine_id(s.identity.public_key);
    const std::string text = make_invitation(s, "k3mn8pqr");
    EXPECT_EQ(text, "vistarune://" + format_machine_id(id) +
                        ":k3mn8pqr@relay.example:9000#0123456789abcdef#front desk");
    Store::Machine m;
    std::string code;
    ASSERT_TRUE(read_invitation(text, m, code));
    EXPECT_EQ(m.id, id);
    EXPECT_EQ(code, "k3mn8pqr");
    EXPECT_EQ(m.relay.to_text(), "relay.example:9000");
    EXPECT_EQ(m.relay.key, "0123456789abcdef");
    EXPECT_EQ(m.name, "front desk");

    // No code: no ':'; inside other text, with a trailing line break.
    const std::string bare = make_invitation(s, "");
    EXPECT_EQ(bare.find(':', 12), bare.find("@relay") + 14);
    ASSERT_TRUE(read_invitation("open " + bare + "\r\n", m, code));
    EXPECT_EQ(code, "");
    EXPECT_EQ(m.name, "front desk");

    // The older scheme, capitals and blanks in the id, no second '#'.
    const std::string older =
        "ovex-remote://" + format_machine_id(id) + "@https://r.example/in#key";
    std::string shouted = older;
    for (size_t i = 14; i < 14 + 23; i++)
        shouted[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(shouted[i])));
    shouted.replace(19, 1, " ");  // a blank in place of the first '-'

    ASSERT_TRUE(read_invitation(shouted, m, code));
    EXPECT_EQ(m.id, id);
    EXPECT_EQ(m.relay.to_text(), "https://r.example/in");
    EXPECT_EQ(m.relay.key, "key");
    EXPECT_EQ(m.name, format_machine_id(id));
    // The name may hold further '#'.
    ASSERT_TRUE(read_invitation("vistarune://" + id + "@r.example#key#a#b", m, code));
    EXPECT_EQ(m.name, "a#b");
}

TEST(Invitations, BadOnesAreRefused) {
    const std::string id = format_machine_id(machine_id(Identity::generate().public_key));
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"no scheme", id + "@r.example#key#name"},
        {"no '@'", "vistarune://" + id + "#key#name"},
        {"'#' before '@'", "vistarune://" + id + "#key@r.example#name"},
        {"no '#'", "vistarune://" + id + "@r.example"},
        {"empty key", "vistarune://" + id + "@r.example##name"},
        {"short id", "vistarune://" + id.substr(0, 22) + "@r.example#key#name"},
        {"bad relay", "vistarune://" + id + "@r.example:0#key#name"},
        {"scheme only", "vistarune://"},
        {"too short for the scheme", "vistarune:/"},
    };
    for (const auto& [what, text] : bad) {
        SCOPED_TRACE(what);
        Store::Machine m;
        std::string code;
        EXPECT_FALSE(read_invitation(text, m, code));
    }
}

}  // namespace
