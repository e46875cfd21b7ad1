#include "vistarune/session/identity.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/oracle.h"
#include "support/run_process.h"

using namespace ovex::vistarune;

namespace {
const std::string kPeer = std::string("/usr/bin/python3 ") + VELTH_SOURCE_DIR + "/tests/vistarune/session/session_peer.py";

std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += d[p[i] >> 4], s += d[p[i] & 15];
    return s;
}
}  // namespace

TEST(MachineIdOracle, KeysIdsAndNumbersAgreeWithAnIndependentComputation) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import cryptography'");
    std::vector<Identity> ids;
    std::string input;
    for (int i = 0; i < 16; ++i) {
        std::array<uint8_t, 32> seed{};
        // Edge seeds first (all zero, all 0xFF), then random ones.
        if (i == 1) seed.fill(0xFF);
        if (i >= 2) seed = Identity::generate().secret;
        ids.push_back(Identity::from_secret(seed));
        input += hex(seed.data(), 32) + "\n";
    }
    auto out = velth_test::run_oracle(kPeer + " ids", input);
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    for (const Identity& id : ids) {
        std::string seed, pub, mid, number;
        ASSERT_TRUE(lines >> seed >> pub >> mid >> number);
        EXPECT_EQ(pub, hex(id.public_key.data(), 32));
        EXPECT_EQ(mid, machine_id(id.public_key));
        EXPECT_EQ(number, machine_number(mid));
    }
}

TEST(MachineId, FromSecretIsStableAndIdsHaveTheirShape) {
    const Identity a = Identity::generate();
    const Identity b = Identity::from_secret(a.secret);
    EXPECT_EQ(a.public_key, b.public_key);
    const std::string id = machine_id(a.public_key);
    EXPECT_EQ(id, machine_id(b.public_key));
    EXPECT_EQ(machine_number(id), machine_number(machine_id(b.public_key)));
    ASSERT_EQ(id.size(), 20u);
    EXPECT_EQ(parse_machine_id(id), id);

    const std::string shown = format_machine_id(id);
    ASSERT_EQ(shown.size(), 23u);
    EXPECT_EQ(shown[5], '-');
    EXPECT_EQ(shown[11], '-');
    EXPECT_EQ(shown[17], '-');

    for (int i = 0; i < 200; ++i) {
        const std::string n = machine_number(machine_id(Identity::generate().public_key));
        ASSERT_EQ(n.size(), 10u);
        EXPECT_GE(n, "1000000000");
        EXPECT_LE(n, "9999999999");
    }
}

TEST(MachineId, ParsingTypedIds) {
    const std::string id = "abcdefghjkmnpqrstuvw";
    struct Case {
        std::string typed, want;
    } cases[] = {
        {id, id},
        {format_machine_id(id), id},
        {"ABCDE-FGHJK-MNPQR-STUVW", id},
        {"  abcde fghjk\tmnpqr stuvw", ""},  // a tab is not a separator
        {" abcde  fghjk mnpqr-stuvw ", id},
        {"abcdefghjkmnpqrstuv", ""},      // 19 symbols
        {"abcdefghjkmnpqrstuvwx", ""},    // 21 symbols
        {"abcdefghjkmnpqrstuvo", ""},
        {"abcdefghjkmnpqrstuv0", ""},
        {"abcdefghjkmnpqrstuv1", ""},
        {"abcdefghjkmnpqrstuvl", ""},
        {"abcdefghjkmnpqrstuvi", ""},
        {std::string("abcdefghjk\0mnpqrstuvw", 21), ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_machine_id(c.typed), c.want) << c.typed;
}

TEST(MachineNumber, ParsingAndShowingNumbers) {
    struct Case {
        std::string typed, want;
    } cases[] = {
        {"1234567890", "1234567890"}, {"123 456 7890", "1234567890"}, {"123-456-7890", "1234567890"},
        {"123456789", ""},            {"12345678901", ""},            {"0123456789", ""},
        {"12345a7890", ""},           {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(number_digits(c.typed), c.want) << c.typed;
    EXPECT_EQ(format_machine_number("1234567890"), "123 456 7890");
    EXPECT_EQ(format_machine_number("123456789"), "123456789");
    EXPECT_EQ(format_machine_number("12345678901"), "12345678901");
}
