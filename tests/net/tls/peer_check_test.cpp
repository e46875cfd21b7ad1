// Chain checks over chains made by openssl, each row beside what
// `openssl verify -purpose sslserver` says of the same chain and host; the
// rows where this machine's rules differ from openssl's are marked.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <iostream>

#include "net/tls/peer_check.h"
#include "net/tls/pem.h"
#include "oracle.h"
#include "tls_test_util.h"

using namespace ovex;
using namespace ovex::net;
using namespace tls_test;

namespace {

class ChainsOracle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!velth_test::have_oracle("openssl version")) return;
        dir_ = velth_test::temp_path("chains");
        std::filesystem::create_directories(dir_);
        made_ = velth_test::run_oracle("sh '" + source_path("tests/net/tls/make_chains.sh") + "' '" + dir_ + "'").has_value() &&
                std::filesystem::exists(dir_ + "/roots.pem");
    }
    static void TearDownTestSuite() {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    void SetUp() override {
        if (!made_) VELTH_PEER_MISSING("openssl") << "needs openssl to make the chains";
    }
    static std::vector<crypto::Certificate> load(const std::vector<std::string>& names) {
        std::vector<crypto::Certificate> out;
        for (const auto& n : names) {
            auto certs = crypto::parse_pem_bundle(read_file(dir_ + "/" + n + ".pem"));
            EXPECT_TRUE(certs.ok) << n;
            if (certs.ok) out.insert(out.end(), certs.value().begin(), certs.value().end());
        }
        return out;
    }
    static inline std::string dir_;
    static inline bool made_ = false;
};

struct Row {
    const char* label;
    std::vector<std::string> chain;  // leaf first
    std::vector<std::string> roots;
    std::string host;
    std::string want;  // "trusted by <root>" or the refusal
    bool differs_from_openssl = false;
};

// Now (read after the chains were made, whose validity starts when they
// were): inside every validity but those of the dated ones.
std::int64_t now_ns() { return std::int64_t(std::time(nullptr)) * 1000000000; }

}  // namespace

TEST_F(ChainsOracle, TableBesideOpensslVerify) {
    const std::vector<std::string> roots = {"roots"};
    const std::string names = "host.test, *.wild.test, 192.0.2.7, 2001:db8::1";
    const Row rows[] = {
        {"accepted", {"leaf", "inter"}, roots, "host.test", "trusted by Test Root"},
        {"host in other case", {"leaf", "inter"}, roots, "HOST.Test", "trusted by Test Root"},
        {"wildcard one label", {"leaf", "inter"}, roots, "x.wild.test", "trusted by Test Root"},
        {"wildcard needs a label", {"leaf", "inter"}, roots, "wild.test", "the certificate is for " + names + ", not wild.test"},
        {"wildcard covers one label only", {"leaf", "inter"}, roots, "y.x.wild.test",
         "the certificate is for " + names + ", not y.x.wild.test"},
        {"IPv4 literal", {"leaf", "inter"}, roots, "192.0.2.7", "trusted by Test Root"},
        {"IPv6 literal in brackets", {"leaf", "inter"}, roots, "[2001:db8::1]", "trusted by Test Root"},
        {"IPv4 literal not listed", {"leaf", "inter"}, roots, "192.0.2.8", "the certificate is for " + names + ", not 192.0.2.8"},
        {"common name without dNSName", {"cn_only", "inter"}, roots, "host.test", "trusted by Test Root"},
        {"expired leaf", {"expired", "inter"}, roots, "host.test", "the certificate for expired.host.test expired"},
        {"leaf not valid yet", {"future", "inter"}, roots, "host.test", "the certificate for future.host.test is not valid yet"},
        {"expired intermediate", {"under_old", "inter_old"}, roots, "host.test", "the certificate for Old Intermediate expired"},
        {"intermediate without authority", {"under_noca", "noca"}, roots, "host.test",
         "Not An Authority signed a certificate without being an authority"},
        {"broken link", {"leaf", "inter_ec"}, roots, "host.test",
         "the chain is broken: host.test names Test Intermediate as its issuer, and the next certificate is Test EC Intermediate"},
        {"unknown root", {"leaf", "inter"}, {"other"}, "host.test",
         "the chain ends at Test Intermediate, issued by Test Root, which is not in this machine's trust store"},
        {"leaf itself trusted", {"leaf"}, {"leaf"}, "host.test",
         "the chain ends at host.test, issued by Test Intermediate, which is not in this machine's trust store"},
        {"sha256WithRSA forged", {"forged", "inter"}, roots, "host.test",
         "the signature on forged.host.test (sha256WithRSAEncryption) does not verify against Test Intermediate"},
        {"sha384WithRSA forged", {"forged384", "inter"}, roots, "host.test",
         "the signature on forged384.host.test (sha384WithRSAEncryption) does not verify against Test Intermediate"},
        {"ecdsa-with-SHA256 forged", {"forged_ec", "inter_ec"}, roots, "host.test",
         "the signature on forged.ec.host.test (ecdsa-with-SHA256) does not verify against Test EC Intermediate"},
        {"ecdsa-with-SHA384 forged", {"forged_ec384", "inter_ec"}, roots, "host.test",
         "the signature on forged384.ec.host.test (ecdsa-with-SHA384) does not verify against Test EC Intermediate"},
        {"sha512WithRSA forged", {"forged512", "inter"}, roots, "host.test",
         "the signature on forged512.host.test (an algorithm this machine does not implement) does not verify against "
         "Test Intermediate"},
        {"sha512WithRSA", {"leaf_512", "inter"}, roots, "host.test", "trusted by Test Root"},
        {"RSASSA-PSS", {"leaf_pss", "inter"}, roots, "host.test", "trusted by Test Root"},
        {"sha1WithRSA is not implemented", {"leaf_sha1", "inter"}, roots, "host.test",
         "the signature on sha1.host.test (an algorithm this machine does not implement) does not verify against "
         "Test Intermediate",
         true},
        {"EC chain, P-384 intermediate", {"leaf_ec", "inter_ec"}, roots, "host.test", "trusted by Test EC Root"},
        {"EC leaf under the root", {"leaf_ec256"}, roots, "host.test", "trusted by Test EC Root"},
        {"server usage", {"server_usage", "inter"}, roots, "host.test", "trusted by Test Root"},
        // Mended: a certificate for clients and mail vouches for no server.
        {"client and mail usage", {"client", "inter"}, roots, "host.test",
         "the certificate for client.host.test is not issued for servers"},
        // Mended: an intermediate's name constraints bind the host. openssl
        // checks every name of the leaf; this check looks at the host asked for.
        {"outside permitted dNSName", {"under_limited", "limited"}, roots, "host.test",
         "the authority Limited Intermediate may not vouch for host.test"},
        {"inside permitted dNSName", {"under_limited", "limited"}, roots, "www.allowed.test", "trusted by Test Root", true},
        {"excluded iPAddress", {"under_fenced", "fenced"}, roots, "192.0.2.7",
         "the authority Fenced Intermediate may not vouch for 192.0.2.7"},
        {"excluded dNSName", {"under_fenced", "fenced"}, roots, "host.test",
         "the authority Fenced Intermediate may not vouch for host.test"},
        {"name outside the exclusions", {"under_fenced", "fenced"}, roots, "www.allowed.test", "trusted by Test Root", true},
    };
    const std::int64_t kNow = now_ns();
    std::string differing;
    for (const Row& row : rows) {
        const auto chain = load(row.chain);
        const auto trusted = load(row.roots);
        const PeerCheck check = check_peer_chain(chain, trusted, row.host, kNow);
        const std::string got = check.ok ? "trusted by " + check.trust : check.message;
        EXPECT_EQ(got, row.want) << row.label;

        std::string untrusted;
        for (std::size_t i = 1; i < row.chain.size(); ++i) untrusted += " -untrusted " + dir_ + "/" + row.chain[i] + ".pem";
        std::string host = row.host;
        if (host.front() == '[') host = host.substr(1, host.size() - 2);
        const bool ip = host.find_first_not_of("0123456789.:abcdef") == std::string::npos;
        const std::string cmd = "openssl verify -purpose sslserver -CAfile " + dir_ + "/" + row.roots[0] +
                                ".pem" + untrusted + (ip ? " -verify_ip " : " -verify_hostname ") + host + " " + dir_ +
                                "/" + row.chain[0] + ".pem";
        const bool openssl_ok = velth_test::run_oracle(cmd).has_value();
        EXPECT_EQ(check.ok != openssl_ok, row.differs_from_openssl) << row.label << ": openssl says " << openssl_ok;
        if (row.differs_from_openssl) differing += std::string("\n  ") + row.label;
    }
    std::cout << "rows where this check and openssl verify differ:" << differing << "\n";
}

TEST_F(ChainsOracle, EmptyChainAndAClockAtZero) {
    const auto roots = load({"roots"});
    const std::int64_t kNow = now_ns();
    EXPECT_EQ(check_peer_chain({}, roots, "host.test", kNow).message, "the peer sent no certificate");
    const auto expired = load({"expired", "inter"});
    EXPECT_TRUE(check_peer_chain(expired, roots, "host.test", 0).ok);
    // An empty host name skips the name check; an empty root list refuses.
    EXPECT_TRUE(check_peer_chain(load({"leaf", "inter"}), roots, "", kNow).ok);
    EXPECT_EQ(check_peer_chain(load({"leaf", "inter"}), {}, "host.test", kNow).message,
              "the chain ends at Test Intermediate, issued by Test Root, which is not in this machine's trust store");
}

TEST(HostMatch, NamesAndAddresses) {
    crypto::Certificate leaf;
    leaf.dns_names = {"*.s.test", "192.0.2.9"};
    leaf.ip_addresses = {{192, 0, 2, 7}, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    struct Row {
        const char* host;
        bool want;
    } rows[] = {
        {"x.s.test", true}, {"X.S.Test", true}, {"s.test", false}, {"y.x.s.test", false},
        {"192.0.2.7", true}, {"192.0.2.9", false},  // an IP literal never matches a dNSName
        {"[2001:db8::1]", true}, {"2001:db8:0:0:0:0:0:1", true}, {"192.0.2.07", false},
    };
    for (const auto& row : rows) EXPECT_EQ(host_matches_certificate(leaf, row.host), row.want) << row.host;
    crypto::Certificate cn;
    cn.subject = "*.s.test";
    EXPECT_FALSE(host_matches_certificate(cn, "x.s.test"));
    EXPECT_TRUE(host_matches_certificate(cn, "*.S.test"));
}

TEST(HostMatch, Ipv6TextBothWays) {
    struct Row {
        const char* text;
        const char* formatted;  // nullptr: refused
    } rows[] = {
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"0:0:1:0:0:0:1:0", "0:0:1::1:0"},
        {"::ffff:192.0.2.1", "::ffff:c000:201"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:7", nullptr},
        {"1::2::3", nullptr},
        {":1::2", nullptr},
        {"1::2:", nullptr},
        {"1:2:3:4:5:6:7:8::", nullptr},
        {"12345::", nullptr},
        {"::g", nullptr},
    };
    for (const auto& row : rows) {
        auto v = parse_ipv6(row.text);
        if (!row.formatted) {
            EXPECT_FALSE(v.has_value()) << row.text;
            continue;
        }
        ASSERT_TRUE(v.has_value()) << row.text;
        EXPECT_EQ(format_ip_address(*v), row.formatted) << row.text;
    }
    EXPECT_EQ(format_ip_address(Bytes{10, 0, 0, 1}), "10.0.0.1");
    EXPECT_EQ(format_ip_address(Bytes{1, 2, 3}), "?");
}
