// The readers against Debian's own readers: dnspython for DNS messages and
// python's csv module over the IEEE registry file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "oracle.h"
#include "hal/platform_host.h"
#include "net/home/discovery.h"
#include "net/home/vendors.h"

using namespace ovex::net::home;

namespace {

const std::string kHere = std::string(VELTH_SOURCE_DIR) + "/tests/net/home";

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string to_hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

TEST(DnsOracle, AgreesWithDnspython) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import dns.message'");
    int compared = 0;
    for (int seed : {1, 2, 3}) {
        auto out = velth_test::run_oracle("/usr/bin/python3 " + kHere + "/dns_oracle.py " + std::to_string(seed) + " 2000");
        ASSERT_TRUE(out.has_value());
        std::istringstream lines(*out);
        std::string line;
        while (std::getline(lines, line)) {
            const auto tab = line.find('\t');
            const std::string wire = from_hex(line.substr(0, tab));
            const std::string expected = line.substr(tab + 1);
            auto ours = parse_dns_message(wire);  // read every message, also those the oracle refuses
            if (expected == "ERR" || expected == "SKIP") continue;
            ASSERT_TRUE(ours.ok) << line << "\n" << ours.error.message;
            std::string got;
            for (const auto& r : ours.value()) {
                if (!got.empty()) got += "|";
                got += std::to_string(r.type) + "," + to_hex(r.name) + "," + to_hex(r.target) + "," + r.address;
            }
            ASSERT_EQ(got, expected) << line;
            ++compared;
        }
    }
    EXPECT_GT(compared, 1000);
}

TEST(VendorOracle, EveryRegistryRowAgreesWithPythonCsv) {
    const std::string csv = "/usr/share/ieee-data/oui.csv";
    if (!std::filesystem::exists(csv)) VELTH_PEER_MISSING("ieee-data") << "ieee-data's oui.csv is not installed";
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    auto out = velth_test::run_oracle(
        "/usr/bin/python3 -c \"import csv,sys\n"
        "for row in csv.reader(open('" + csv + "', newline='', encoding='utf-8')):\n"
        "  if row and row[0] == 'MA-L': sys.stdout.write(row[1] + '\\t' + row[2].strip() + '\\n')\"");
    ASSERT_TRUE(out.has_value());
    VendorTable table;
    auto count = read_oui_csv(table, ovex::hal::platform_host(), csv);
    ASSERT_TRUE(count.ok) << count.error.message;
    // The last row of a repeated key wins in both readers.
    std::map<std::string, std::string> expected;
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        expected[line.substr(0, tab)] = line.substr(tab + 1);
    }
    ASSERT_GT(expected.size(), 10000u);
    EXPECT_EQ(table.size(), expected.size());
    for (const auto& [key, name] : expected) {
        const std::string mac = key.substr(0, 2) + ":" + key.substr(2, 2) + ":" + key.substr(4, 2) + ":00:00:01";
        ASSERT_EQ(vendor_of(table, mac), name) << key;
    }
}
