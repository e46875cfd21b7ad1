// Chain checks over chains made by openssl, each row beside what
// `openssl verify -purpose sslserver -auth_level 2` says of the same chain
// and host; the rows where this machine's rules differ from openssl's are
// marked. The chains for localhost are also served by openssl s_server and
// fetched with http_get, which must give the same decision in the same
// words.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <iostream>

#include "net/channel/url.h"
#include "net/http_builtins.h"
#include "net/tls/name_constraints.h"
#include "net/tls/peer_check.h"
#include "net/tls/pem.h"
#include "net/tls/tls_client.h"
#include "oracle.h"
#include "script.h"
#include "tls_oracle.h"
#include "tls_test_util.h"

using namespace ovex;
using namespace ovex::net;
using namespace tls_test;

namespace {

// Makes the chains once for the whole suite and hands them to the tests as files in dir_. Tests
// name a certificate by its file stem: "leaf" stands for leaf.pem, and for leaf.key where a server
// needs the private key.
class ChainsOracle : public ::testing::Test {
protected:
    // Without openssl this returns with made_ still false and dir_ empty, which SetUp() and
    // TearDownTestSuite() both rely on.
    static void SetUpTestSuite() {
        if (!velth_test::have_oracle("openssl version")) return;
        // Set before the script runs, so that what a failed run leaves behind is still removed at
        // the end of the suite.
        dir_ = velth_test::temp_path("chains");
        std::filesystem::create_directories(dir_);
        // Two conditions, since the rows need the files and not just a script that ran:
        // run_oracle() must give a value, and roots.pem, the store nearly all rows trust, must be
        // there.
        made_ = velth_test::run_oracle("sh '" + source_path("tests/net/tls/make_chains.sh") + "' '" + dir_ + "'").has_value() &&
                std::filesystem::exists(dir_ + "/roots.pem");
    }
    static void TearDownTestSuite() {
        // An empty dir_ means that no directory was made, so there is nothing to remove.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    // Runs before each test of the fixture, so chains that could not be made are reported as a
    // missing peer for every test rather than as a row of unreadable files.
    void SetUp() override {
        if (!made_) VELTH_PEER_MISSING("openssl") << "needs openssl to make the chains";
    }
    // Reads the named files and joins their certificates in the order given. A file may hold
    // several: the row with pool_copies names two files, yet its refusal counts 41 certificates,
    // the leaf and forty copies.
    static std::vector<crypto::Certificate> load(const std::vector<std::string>& names) {
        std::vector<crypto::Certificate> out;
        for (const auto& n : names) {
            auto certs = crypto::parse_pem_bundle(read_file(dir_ + "/" + n + ".pem"));
            // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function that
            // returns void. A file that does not parse marks the test as failed and is left out of
            // the result.
            EXPECT_TRUE(certs.ok) << n;
            if (certs.ok) out.insert(out.end(), certs.value().begin(), certs.value().end());
        }
        return out;
    }
    // Static, as GoogleTest builds a new fixture object for each test while the suite's set-up and
    // tear-down are static functions; members of the object could not carry the state between
    // them.
    static inline std::string dir_;
    static inline bool made_ = false;
};

// One chain with its trust store, the host asked for and the decision expected. The rows are
// filled by position, so a new field belongs at the end, with a default, or every row shifts.
struct Row {
    const char* label;
    // The order after the leaf is the order in which the certificates are handed to the check and
    // sent by the server, so rows about misordered chains depend on it.
    std::vector<std::string> chain;  // leaf first
    std::vector<std::string> roots;
    std::string host;
    std::string want;  // "trusted by <root>" or the refusal
    // Concerns the verdict only: true where one side accepts and the other refuses. Two refusals
    // for different reasons count as agreement.
    bool differs_from_openssl = false;
    bool served = false;  // also served by s_server and fetched with http_get
};

// http_get of https://HOST:PORT/ from s_server holding the row's chain, with
// the row's roots as the only trusted ones: "200", or the error.
std::string fetch_served(const std::string& dir, const Row& row, int n) {
    // A home for each row, numbered by n, so that no row finds the trust store or chain file
    // written for another.
    const std::string home = dir + "/home-" + std::to_string(n);
    std::filesystem::create_directories(home + "/ssl");
    // PEM files can be joined end to end, so the store is simply the bytes of the row's root files
    // one after another.
    Bytes roots;
    for (const auto& r : row.roots) {
        const Bytes b = read_file(dir + "/" + r + ".pem");
        roots.insert(roots.end(), b.begin(), b.end());
    }
    write_file(home + "/ssl/ca-certificates.crt", roots);
    // Starts at 1 because the leaf goes to the server by -cert. The rest keeps the row's order:
    // for under_inter3, inter, inter3 the file holds inter and then inter3, which is the
    // misordering that row is about.
    Bytes rest;
    for (std::size_t i = 1; i < row.chain.size(); ++i) {
        const Bytes b = read_file(dir + "/" + row.chain[i] + ".pem");
        rest.insert(rest.end(), b.begin(), b.end());
    }
    const std::string chain_file = home + "/chain.pem";
    write_file(chain_file, rest);
    const std::string leaf = dir + "/" + row.chain[0];
    // Security level 0: the server must be willing to send the weak keys.
    std::string args = "-www -cipher DEFAULT:@SECLEVEL=0 -cert " + velth_test::sh_quote(leaf + ".pem") + " -key " +
                       velth_test::sh_quote(leaf + ".key");
    // A row with the leaf alone, such as served_ec512, leaves rest empty. The option is then
    // dropped, as a chain file without a certificate would give the server nothing to load.
    if (!rest.empty()) args += " -cert_chain " + velth_test::sh_quote(chain_file);
    // A local object that lives to the end of the function, so the server is there for the whole
    // fetch.
    tls_oracle::TlsPeer server("server", args);
    // Returned as if it were the outcome of the fetch: it equals no row's expectation, so the row
    // fails and the reason is in its output.
    if (!server.ready()) return "s_server did not start";
    // A resumed session sends no certificates, so a ticket left by an earlier fetch could let the
    // handshake pass without this row's chain being looked at.
    ovex::net::TicketCache::clear();
    // Must come after the store is written and before the script runs, since the fetch is to trust
    // the row's roots and nothing else.
    ovex::channel::set_tls_home_dir(home);
    velth_test::ScriptVm vm;
    ovex::net::register_http_builtins(*vm.vm);
    const std::string url = "https://" + row.host + ":" + std::to_string(server.port()) + "/";
    // There are two results here. try_call turns a failed fetch into a value, so the script's r.ok
    // tells how the fetch went, while the r.ok tested in C++ tells whether the script itself ran.
    auto r = vm.run("let r = try_call(http_get, \"" + url +
                    "\", {timeout_ms: 15000})\n"
                    "if r.ok { print(r.value.status) } else { print(r.error) }\n");
    // The setting is not tied to this function's scope, so it is put back ahead of both returns
    // below; a return placed before it would leave later tests with this row's home.
    ovex::channel::set_tls_home_dir("");
    if (!r.ok) return r.error;
    // The builtin puts its name and the URL before an error, and the URL holds a port that differs
    // from run to run. Without the prefix the error can be compared with the row's words.
    const std::string prefix = "http_get(\"" + url + "\"): ";
    // The script prints one line, the status or the error. If nothing was printed the result is
    // empty, which matches no expectation.
    std::string got = r.lines.empty() ? std::string() : r.lines.back();
    // Cut only where the text really starts with the prefix, so a status such as "200" comes
    // through unchanged.
    if (got.compare(0, prefix.size(), prefix) == 0) got = got.substr(prefix.size());
    return got;
}

// Now (read after the chains were made, whose validity starts when they
// were): inside every validity but those of the dated ones.
std::int64_t now_ns() { return std::int64_t(std::time(nullptr)) * 1000000000; }

}  // namespace

// Judges each row up to three times: by check_peer_chain() against the expected words, by openssl
// against the marked difference, and for served rows by a real fetch. The checks are EXPECTs, so
// one bad row does not hide those after it.
TEST_F(ChainsOracle, TableBesideOpensslVerify) {
    const std::vector<std::string> roots = {"roots"};
    // The leaf's names as a refusal lists them: the DNS names first, then the addresses, with the
    // IPv6 one in its short form.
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
         "the signature on forged512.host.test (sha512WithRSAEncryption) does not verify against Test Intermediate"},
        {"sha512WithRSA", {"leaf_512", "inter"}, roots, "host.test", "trusted by Test Root"},
        {"RSASSA-PSS", {"leaf_pss", "inter"}, roots, "host.test", "trusted by Test Root"},
        {"sha1WithRSA is not implemented", {"leaf_sha1", "inter"}, roots, "host.test",
         "the signature on sha1.host.test by Test Intermediate uses sha1WithRSAEncryption, which this machine does "
         "not implement"},
        {"EC chain, P-384 intermediate", {"leaf_ec", "inter_ec"}, roots, "host.test", "trusted by Test EC Root"},
        {"EC leaf under the root", {"leaf_ec256"}, roots, "host.test", "trusted by Test EC Root"},
        {"server usage", {"server_usage", "inter"}, roots, "host.test", "trusted by Test Root"},
        // Mended: a certificate for clients and mail vouches for no server.
        {"client and mail usage", {"client", "inter"}, roots, "host.test",
         "the certificate for client.host.test is not issued for servers"},
        // An intermediate's name constraints bind every name of the leaf,
        // the host asked for first.
        {"outside permitted dNSName", {"under_limited", "limited"}, roots, "host.test",
         "the authority Limited Intermediate may not vouch for host.test"},
        {"host inside permitted dNSName, another name outside", {"under_limited", "limited"}, roots, "www.allowed.test",
         "the authority Limited Intermediate may not vouch for host.test"},
        {"excluded iPAddress", {"under_fenced", "fenced"}, roots, "192.0.2.7",
         "the authority Fenced Intermediate may not vouch for 192.0.2.7"},
        {"excluded dNSName", {"under_fenced", "fenced"}, roots, "host.test",
         "the authority Fenced Intermediate may not vouch for host.test"},
        {"host outside the exclusions, another name inside", {"under_fenced", "fenced"}, roots, "www.allowed.test",
         "the authority Fenced Intermediate may not vouch for host.test"},

        // Chains for localhost, served too.
        {"served in order", {"served", "inter"}, roots, "localhost", "trusted by Test Root", false, true},
        {"issuer whose key usage leaves out keyCertSign", {"under_nosign", "nosign"}, roots, "localhost",
         "No Signing Intermediate may not sign certificates: its key usage leaves out keyCertSign", false, true},
        {"issuer without key usage", {"under_no_usage", "no_usage"}, roots, "localhost", "trusted by Test Root"},
        {"second intermediate beneath pathlen:0", {"under_pathlen_sub", "pathlen_sub", "pathlen0"}, roots, "localhost",
         "the path is too long for Pathlen Zero CA: its path length constraint allows 0 authorities below it, and the "
         "chain has 1",
         false, true},
        {"leaf right beneath pathlen:0", {"under_pathlen0", "pathlen0"}, roots, "localhost", "trusted by Test Root"},
        {"unknown critical extension", {"odd", "inter"}, roots, "localhost",
         "the certificate for localhost carries a critical extension this machine does not process "
         "(1.3.6.1.4.1.55555.7)",
         false, true},
        {"unknown extension not critical", {"odd_quiet", "inter"}, roots, "localhost", "trusted by Test Root"},
        {"RSA-1024 leaf", {"weak", "inter"}, roots, "localhost",
         "the key of localhost is too weak: RSA of 1024 bits, where this machine needs at least 2048", false, true},
        {"RSA-1024 intermediate", {"under_weak_inter", "weak_inter"}, roots, "localhost",
         "the key of Weak Intermediate is too weak: RSA of 1024 bits, where this machine needs at least 2048"},
        {"intermediates sent out of order", {"under_inter3", "inter", "inter3"}, roots, "localhost",
         "trusted by Test Root", false, true},
        {"root sent along", {"served", "inter", "root"}, roots, "localhost", "trusted by Test Root"},
        {"unrelated certificate sent first", {"served", "other", "inter"}, roots, "localhost", "trusted by Test Root"},
        {"permitted .example.test, leaf for localhost", {"under_dns_example", "dns_example"}, roots, "localhost",
         "the authority Example Only Intermediate may not vouch for localhost", false, true},
        {"permitted loopback addresses", {"under_ip_loopback", "ip_loopback"}, roots, "127.0.0.1",
         "trusted by Test Root", false, true},
        {"excluded loopback addresses", {"under_ip_excluded", "ip_excluded"}, roots, "127.0.0.1",
         "the authority No Loopback Intermediate may not vouch for 127.0.0.1", false, true},
        {"excluded loopback addresses, asked by name", {"under_ip_excluded", "ip_excluded"}, roots, "localhost",
         "the authority No Loopback Intermediate may not vouch for 127.0.0.1"},
        {"mail constraint, leaf without mail names", {"under_email_limited", "email_limited"}, roots, "localhost",
         "trusted by Test Root"},
        {"subject inside a directory name constraint", {"in_org", "dir_limited"}, roots, "localhost",
         "trusted by Test Root"},
        {"subject outside a directory name constraint", {"out_of_org", "dir_limited"}, roots, "localhost",
         "the authority Org Limited Intermediate may not vouch for the subject name of localhost"},
        // A leaf's key usage must allow the signature every suite offered
        // makes with it; keyEncipherment alone does not, though openssl's
        // verify takes it for an RSA key exchange this client never offers.
        {"leaf key usage: contentCommitment only", {"ku_commit", "inter"}, roots, "localhost",
         "the certificate for localhost may not sign the handshake: its key usage leaves out digitalSignature", false,
         true},
        {"leaf key usage: keyCertSign only", {"ku_certsign", "inter"}, roots, "localhost",
         "the certificate for localhost may not sign the handshake: its key usage leaves out digitalSignature", false,
         true},
        {"leaf key usage: digitalSignature", {"ku_sign", "inter"}, roots, "localhost", "trusted by Test Root", false,
         true},
        {"leaf key usage: digitalSignature and keyEncipherment", {"ku_sign_encipher", "inter"}, roots, "localhost",
         "trusted by Test Root", false, true},
        {"leaf key usage: keyEncipherment only", {"ku_encipher", "inter"}, roots, "localhost",
         "the certificate for localhost may not sign the handshake: its key usage leaves out digitalSignature", true,
         true},
        // One instance of an extension at most, and a subjectAltName that
        // cannot be read is not passed over for the common name.
        {"intermediate with basicConstraints twice", {"under_two_basic", "two_basic"}, roots, "localhost",
         "the certificate for Twice Basic Intermediate carries the extension basicConstraints more than once", false,
         true},
        {"leaf with subjectAltName twice", {"two_san", "inter"}, roots, "localhost",
         "the certificate for localhost carries the extension subjectAltName more than once", false, true},
        {"leaf with an unreadable subjectAltName", {"bad_san", "inter"}, roots, "localhost",
         "the certificate for localhost has a subjectAltName that cannot be read", false, true},
        {"wildcard over one label", {"tld_wildcard", "inter"}, roots, "host.test",
         "the certificate is for *.test, not host.test"},
        // A constraint on a name form the walk does not judge binds only
        // the certificates that carry such a name; unreadable ones bind all.
        {"otherName excluded, leaf without one", {"under_no_upn", "no_upn"}, roots, "localhost", "trusted by Test Root",
         false, true},
        {"otherName excluded, leaf with one", {"upn_under_no_upn", "no_upn"}, roots, "localhost",
         "the authority No UPN Intermediate limits names of a kind this machine does not check, and localhost carries "
         "one",
         false, true},
        {"unreadable name constraints", {"under_unreadable_limits", "unreadable_limits"}, roots, "localhost",
         "the authority Unreadable Limits Intermediate has name constraints this machine cannot read", false, true},
        // What the words name: the signature algorithm this machine does
        // not implement and the certificate that carries it, rather than
        // the store or a signature never checked; a leaf without a subject
        // by its subjectAltName; the kind of name an address is given in.
        {"ecdsa-with-SHA512 by a root", {"served_ec512"}, roots, "localhost",
         "the signature on localhost by Test EC Root uses ecdsa-with-SHA512, which this machine does not implement",
         true, true},
        {"RSASSA-PSS with SHA-384 by an intermediate", {"served_pss384", "inter"}, roots, "localhost",
         "the signature on localhost by Test Intermediate uses RSASSA-PSS with SHA-384, which this machine does not "
         "implement",
         true, true},
        {"leaf without a subject, its issuer not sent", {"no_subject"}, roots, "localhost",
         "the chain ends at localhost, issued by Test Intermediate, which is not in this machine's trust store", false,
         true},
        {"leaf without a subject", {"no_subject", "inter"}, roots, "localhost", "trusted by Test Root", false, true},
        {"address as a DNS name", {"ip_as_dns", "inter"}, roots, "127.0.0.1",
         "the certificate gives 127.0.0.1 as a DNS name (dNSName), where an address matches only an IP address entry "
         "(iPAddress) of its subjectAltName",
         false, true},
        {"address as the common name", {"ip_as_cn", "inter"}, roots, "127.0.0.1",
         "the certificate gives 127.0.0.1 only as its common name, where an address matches only an IP address entry "
         "(iPAddress) of its subjectAltName",
         false, true},
        {"authorities that issued each other", {"under_loop", "loop_a_cross", "loop_b_cross"}, roots, "localhost",
         "the chain ends at Loop B, issued by Loop A, which is not in this machine's trust store", false, true},
        {"forty copies of one self-signed authority", {"under_pool", "pool_copies"}, roots, "localhost",
         "the chain offers more paths than this machine tries: it gave up after 256 issuer candidates among the 41 "
         "certificates sent",
         false, true},
    };
    // Read once, so that all rows are judged at the same moment. The unit is nanoseconds since
    // 1970: one second is 1000000000.
    const std::int64_t kNow = now_ns();
    std::string differing;
    // A reference and not a copy, because the row's index is worked out below from its address
    // within the array.
    for (const Row& row : rows) {
        const auto chain = load(row.chain);
        const auto trusted = load(row.roots);
        const PeerCheck check = check_peer_chain(chain, trusted, row.host, kNow);
        // Folds verdict and words into one string, so a row that is refused for the wrong reason,
        // or accepted through the wrong root, fails as well.
        const std::string got = check.ok ? "trusted by " + check.trust : check.message;
        EXPECT_EQ(got, row.want) << row.label;

        std::string untrusted;
        // openssl takes the leaf as the certificate to verify and the others as -untrusted,
        // helpers for building the path that are not trusted themselves. Hence the loop skips
        // entry 0, which is put last in the command.
        for (std::size_t i = 1; i < row.chain.size(); ++i) untrusted += " -untrusted " + dir_ + "/" + row.chain[i] + ".pem";
        std::string host = row.host;
        // Brackets belong to an IPv6 address in a URL, and openssl wants the bare address:
        // "[2001:db8::1]" has 13 characters, and the 11 from index 1 on are "2001:db8::1". front()
        // needs a host that is not empty, as all rows have.
        if (host.front() == '[') host = host.substr(1, host.size() - 2);
        const bool ip = host.find_first_not_of("0123456789.:abcdef") == std::string::npos;
        // Only the first entry of roots is passed on, so a row lists one file there; several roots
        // go into one bundle, as in roots.pem.
        const std::string cmd = "openssl verify -purpose sslserver -auth_level 2 -CAfile " + dir_ + "/" + row.roots[0] +
                                ".pem" + untrusted + (ip ? " -verify_ip " : " -verify_hostname ") + host + " " + dir_ +
                                "/" + row.chain[0] + ".pem";
        const bool openssl_ok = velth_test::run_oracle(cmd).has_value();
        // Compares in both directions: an unmarked row fails when the verdicts differ, and a
        // marked row fails once they agree, so the marks cannot go stale unnoticed.
        EXPECT_EQ(check.ok != openssl_ok, row.differs_from_openssl) << row.label << ": openssl says " << openssl_ok;
        if (row.differs_from_openssl) differing += std::string("\n  ") + row.label;
        if (row.served) {
            // The pointer difference is the row's index, which gives each served row a home
            // directory of its own.
            const std::string over_http = fetch_served(dir_, row, int(&row - rows));
            // A chain that passes must yield status 200, and one that fails must give the row's
            // own words, so the error has to reach the script unaltered.
            EXPECT_EQ(over_http, check.ok ? "200" : row.want) << row.label << " over http_get";
        }
    }
    // For the reader of the log only; nothing is asserted here, as the loop has already checked
    // each mark.
    std::cout << "rows where this check and openssl verify differ:" << differing << "\n";
}

// Wildcard leaves served by s_server and fetched by name: the names are
// made to reach 127.0.0.1 by a hosts file of a mount namespace of its own,
// where the built tool runs the fetches.
TEST_F(ChainsOracle, WildcardsServedAndFetchedByName) {
    // A missing program is a missing peer; a kernel that gives this process
    // no user namespace (a chroot, a container's seccomp rules) is a machine
    // that cannot run the test, which skips saying so.
    if (!velth_test::have_oracle("command -v unshare")) VELTH_PEER_MISSING("util-linux") << "unshare";
    // Tries the same flags as the fetch below: -m gives a mount namespace of its own, and -r makes
    // the caller root within a user namespace, which is what permits the bind mount without real
    // privileges. An empty answer means that it worked.
    if (const std::string why = velth_test::failure_of("unshare -rm true"); !why.empty())
        GTEST_SKIP() << "this machine gives no user namespace to a test (unshare -rm true: " << why << ")";
    // The rows take a wildcard over a single label, which is refused, one that fits, and the same
    // one asked for a host a label too deep.
    struct Row {
        const char* leaf;
        const char* host;
        std::string want;  // the status, or the error after the builtin's prefix
    } rows[] = {
        {"tld_wildcard", "host.test", "the certificate is for *.test, not host.test"},
        {"site_wildcard", "a.example.test", "200"},
        {"site_wildcard", "a.b.example.test", "the certificate is for *.example.test, not a.b.example.test"},
    };
    const std::string home = dir_ + "/wildcard-home";
    // The store lies under velth/ssl here, since the tool is given the directory above through
    // XDG_DATA_HOME. fetch_served() sets the tool's own home instead and so writes to ssl directly
    // below it.
    std::filesystem::create_directories(home + "/velth/ssl");
    write_file(home + "/velth/ssl/ca-certificates.crt", read_file(dir_ + "/roots.pem"));
    const std::string hosts = dir_ + "/wildcard-hosts";
    // This file covers the whole of /etc/hosts inside the namespace, so it must list localhost as
    // well as every host of the rows; a new row needs its host added here.
    write_file(hosts, tls_test::text("127.0.0.1 localhost host.test a.example.test a.b.example.test\n"));
    for (const Row& row : rows) {
        const std::string leaf = dir_ + "/" + row.leaf;
        tls_oracle::TlsPeer server("server", "-www -cert " + velth_test::sh_quote(leaf + ".pem") + " -key " +
                                                 velth_test::sh_quote(leaf + ".key") + " -cert_chain " +
                                                 velth_test::sh_quote(dir_ + "/inter.pem"));
        // Fatal, unlike the checks in the table test: without a server the fetch would report a
        // connection error that says nothing about the certificate.
        ASSERT_TRUE(server.ready()) << row.leaf;
        const std::string url = "https://" + std::string(row.host) + ":" + std::to_string(server.port()) + "/";
        const std::string script = dir_ + "/wildcard.vl";
        // Written anew for each row, because the URL carries the port of that row's server.
        write_file(script, tls_test::text("let r = try_call(http_get, \"" + url +
                                "\", {timeout_ms: 15000})\n"
                                "if r.ok { print(r.value.status) } else { print(r.error) }\n"));
        // Quoted in two layers: each path for the inner shell, then the whole inner command for
        // the outer one. The && lets the tool run only if the mount succeeded, so the names are
        // not looked up through the machine's own hosts file.
        const std::string cmd = "unshare -rm sh -c " +
                                velth_test::sh_quote("mount --bind " + velth_test::sh_quote(hosts) +
                                                     " /etc/hosts && exec env XDG_DATA_HOME=" +
                                                     velth_test::sh_quote(home) + " " + VELTH_EXE + " run " +
                                                     velth_test::sh_quote(script));
        const auto out = velth_test::run_oracle(cmd);
        ASSERT_TRUE(out.has_value()) << cmd;
        // Here the output is compared whole, so the builtin's prefix is added to the expected
        // error instead of being cut from the answer. The newline comes from print.
        const std::string want = row.want == "200" ? row.want : "http_get(\"" + url + "\"): " + row.want;
        EXPECT_EQ(*out, want + "\n") << row.host;
    }
}

TEST_F(ChainsOracle, EmptyChainAndAClockAtZero) {
    const auto roots = load({"roots"});
    const std::int64_t kNow = now_ns();
    // Even with a good store and a host, a chain without certificates is refused with words of its
    // own, so there is no leaf to look at in the later steps.
    EXPECT_EQ(check_peer_chain({}, roots, "host.test", kNow).message, "the peer sent no certificate");
    const auto expired = load({"expired", "inter"});
    // The table refuses this very chain as expired. A time of 0 switches the date check off
    // altogether: taken as a real date in 1970, it would fall before the validity of certificates
    // made during this run.
    EXPECT_TRUE(check_peer_chain(expired, roots, "host.test", 0).ok);
    // An empty host name skips the name check; an empty root list refuses.
    EXPECT_TRUE(check_peer_chain(load({"leaf", "inter"}), roots, "", kNow).ok);
    // With no roots the chain is still followed as far as it goes, and the refusal names its last
    // certificate and the issuer that was looked for.
    EXPECT_EQ(check_peer_chain(load({"leaf", "inter"}), {}, "host.test", kNow).message,
              "the chain ends at Test Intermediate, issued by Test Root, which is not in this machine's trust store");
}

// The certificates here are filled in by hand and not parsed, which tests the matching alone and
// allows combinations no file has to provide.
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
    // A star in a common name is no wildcard. Only the literal text matches, without regard to
    // case, as the next expectation shows with "*.S.test".
    EXPECT_FALSE(host_matches_certificate(cn, "x.s.test"));
    EXPECT_TRUE(host_matches_certificate(cn, "*.S.test"));
}

// The words of a host the leaf does not name: where it gives an address
// in a kind of name that cannot match one, or differs only by the host's
// final dot, they say so; a leaf without a subject goes by its first
// subjectAltName.
TEST(HostMatch, TheWordsOfAMismatch) {
    crypto::Certificate leaf;
    // The last two entries are addresses written as DNS names, so they can match no address, yet
    // the refusal still lists them among the names the certificate is for.
    leaf.dns_names = {"site.example.test", "127.0.0.1", "::1"};
    const crypto::Certificate chain[] = {leaf};
    const std::string kind = " where an address matches only an IP address entry (iPAddress) of its subjectAltName";
    const struct {
        const char* host;
        std::string want;
    } rows[] = {
        {"127.0.0.1", "the certificate gives 127.0.0.1 as a DNS name (dNSName)," + kind},
        {"[::1]", "the certificate gives [::1] as a DNS name (dNSName)," + kind},
        {"site.example.test.",
         "the certificate is for site.example.test, 127.0.0.1, ::1, not site.example.test. (a host's final dot is "
         "kept when it is compared with the certificate's names)"},
        {"other.test", "the certificate is for site.example.test, 127.0.0.1, ::1, not other.test"},
    };
    // The root list is empty and the time is 0, yet the words are about the name: the host is
    // judged before the search for a trusted root, so no store is needed here.
    for (const auto& row : rows) EXPECT_EQ(check_peer_chain(chain, {}, row.host, 0).message, row.want) << row.host;
    crypto::Certificate cn;
    // With no subjectAltName entries the common name is what is left, and an address there gets a
    // sentence of its own, different from that for a DNS name.
    cn.subject = "127.0.0.1";
    const crypto::Certificate cn_chain[] = {cn};
    EXPECT_EQ(check_peer_chain(cn_chain, {}, "127.0.0.1", 0).message,
              "the certificate gives 127.0.0.1 only as its common name," + kind);
    // Neither a subject nor any other name: the message must not end in an empty list of names.
    crypto::Certificate bare;
    const crypto::Certificate bare_chain[] = {bare};
    EXPECT_EQ(check_peer_chain(bare_chain, {}, "x.test", 0).message, "the certificate names no host, so it is not for x.test");
    crypto::Certificate unnamed;
    unnamed.dns_names = {"site.example.test"};
    // In nanoseconds, so the certificate ends one second after 1970 and the check asks at two
    // seconds. The time has to be other than 0, which would skip the dates.
    unnamed.not_after = 1000000000;
    const crypto::Certificate unnamed_chain[] = {unnamed};
    EXPECT_EQ(check_peer_chain(unnamed_chain, {}, "site.example.test", 2000000000).message,
              "the certificate for site.example.test expired");
}

TEST(HostMatch, Ipv6TextBothWays) {
    struct Row {
        const char* text;
        // Formatting shortens the longest run of zero groups, and the first of equal ones:
        // 2001:DB8:0:0:1:0:0:1 has two runs of two and loses the first, while in 0:0:1:0:0:0:1:0
        // the later run of three wins. A dotted tail comes back as hex, 192.0 as c000 and 2.1 as
        // 201.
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
            // A refused text has no value to format, so the row ends here; reading the empty
            // optional below would be undefined behaviour.
            continue;
        }
        // Fatal, since the next line reads the value.
        ASSERT_TRUE(v.has_value()) << row.text;
        EXPECT_EQ(format_ip_address(*v), row.formatted) << row.text;
    }
    EXPECT_EQ(format_ip_address(Bytes{10, 0, 0, 1}), "10.0.0.1");
    // The length alone decides the form. Three bytes are neither an IPv4 nor an IPv6 address, and
    // the result is a placeholder, not an error.
    EXPECT_EQ(format_ip_address(Bytes{1, 2, 3}), "?");
}

// Subtrees against the names of a certificate below the authority.
TEST(NameConstraints, EveryNameOfTheLeafIsJudged) {
    crypto::Certificate ca;
    // The flag says that the authority has constraints at all; the subtrees are held apart from
    // it. Later blocks copy this certificate as their base, so a change here reaches them too.
    ca.has_name_constraints = 1;
    ca.permitted.dns = {"allowed.test", ".dot.test"};
    // Lies inside the permitted allowed.test on purpose: x.bad.allowed.test fits both lists and
    // must be refused, so an exclusion outweighs a permission.
    ca.excluded.dns = {"bad.allowed.test"};
    ca.permitted.ip = {{10, 0, 0, 0, 255, 0, 0, 0},
                       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 2001:db8::/32
                        0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    auto leaf = [](std::vector<std::string> dns, std::vector<Bytes> ip, std::string subject = "") {
        crypto::Certificate c;
        c.dns_names = std::move(dns);
        c.ip_addresses = std::move(ip);
        c.subject = std::move(subject);
        return c;
    };
    const Bytes v6_in = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Differs from v6_in in the fourth byte alone, b9 for b8. That is the last byte the mask
    // covers, so this address falls just outside the subtree.
    const Bytes v6_out = {0x20, 0x01, 0x0d, 0xb9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    struct Row {
        const char* label;
        crypto::Certificate cert;
        // Matters for the common name: without DNS names, a leaf's may serve as its host name and
        // is judged as one, so "localhost" is refused. For an authority it is just a title, and
        // "Some Intermediate" passes.
        bool is_leaf;
        // Judged ahead of the certificate's own names and reported as it was asked for, brackets
        // included. In the row "the host first", other.test is outside too, but the host is the
        // name returned.
        std::string host;
        std::string want;  // the name refused; empty: all allowed
    } rows[] = {
        {"the name and below it", leaf({"allowed.test", "A.Allowed.Test", "*.allowed.test"}, {}), true, "", ""},
        {"a longer label is not below", leaf({"notallowed.test"}, {}), true, "", "notallowed.test"},
        {"a leading dot: only below", leaf({"x.dot.test"}, {}), true, "", ""},
        {"a leading dot: not the name itself", leaf({"dot.test"}, {}), true, "", "dot.test"},
        {"excluded inside permitted", leaf({"x.bad.allowed.test"}, {}), true, "", "x.bad.allowed.test"},
        {"the host first", leaf({"other.test", "allowed.test"}, {}), true, "[2001:db9::1]", "[2001:db9::1]"},
        {"addresses of both families", leaf({}, {{10, 1, 2, 3}, v6_in}, "allowed.test"), true, "", ""},
        {"an address outside", leaf({"allowed.test"}, {v6_out}), true, "", "2001:db9::1"},
        {"common name of a leaf without dNSName", leaf({}, {}, "localhost"), true, "", "localhost"},
        {"common name beside a dNSName", leaf({"allowed.test"}, {}, "localhost"), true, "", ""},
        {"common name of an intermediate", leaf({}, {}, "Some Intermediate"), false, "", ""},
    };
    for (const Row& row : rows) {
        const auto got = name_outside_constraints(ca, row.cert, row.is_leaf, row.host);
        // No value means that all names are allowed, which value_or() turns into the empty string
        // the rows use for it.
        EXPECT_EQ(got.value_or(""), row.want) << row.label;
    }
    crypto::Certificate loose;
    EXPECT_FALSE(name_outside_constraints(loose, leaf({"any.test"}, {}), true, "any.test").has_value());

    // A directory name constraint holds the subject to the subtree's
    // leading relative distinguished names; an empty subject is no name.
    const Bytes org = tlv(0x31, seq({Bytes{0x06, 0x03, 0x55, 0x04, 0x0A}, tlv(0x0C, tls_test::text("Org"))}));
    // As long as org and different in one letter, so that neither the length nor the type can tell
    // the two apart; the value itself has to be compared.
    const Bytes other_org = tlv(0x31, seq({Bytes{0x06, 0x03, 0x55, 0x04, 0x0A}, tlv(0x0C, tls_test::text("Orb"))}));
    const Bytes common = tlv(0x31, seq({Bytes{0x06, 0x03, 0x55, 0x04, 0x03}, tlv(0x0C, tls_test::text("x"))}));
    crypto::Certificate dir;
    dir.has_name_constraints = 1;
    // The subtree is held as bare relative distinguished names, without the SEQUENCE around them,
    // while subject_der below includes it. An entry wrapped in seq() would not be in the same
    // form.
    dir.permitted.dir = {org};
    crypto::Certificate named = leaf({}, {}, "x");
    // Org followed by x, or Org alone, begins with the subtree and passes. The same two parts in
    // the order x, Org are refused, because the subtree must match from the front and not just
    // somewhere.
    for (const auto& [subject, want] : std::vector<std::pair<Bytes, std::string>>{
             {seq({org, common}), ""}, {seq({org}), ""}, {seq({}), ""},
             {seq({other_org, common}), "the subject name of x"}, {seq({common, org}), "the subject name of x"}}) {
        named.subject_der = subject;
        EXPECT_EQ(name_outside_constraints(dir, named, false, "").value_or(""), want) << hex(subject);
    }
    // Org is still permitted, so the subject now fits both lists, and the refusal comes from the
    // exclusion.
    dir.excluded.dir = {cat({org, common})};
    named.subject_der = seq({org, common});
    EXPECT_EQ(name_outside_constraints(dir, named, false, "").value_or(""), "the subject name of x");

    // Kinds that are not judged here refuse only a certificate that has a
    // name of that kind.
    crypto::Certificate mail = ca;
    // Bit n stands for form n of the X.509 GeneralName choice: bit 1 is a mail address and bit 4 a
    // directory name. The certificate's alt_name_other_forms counts the same way, so the two can
    // be compared bit by bit.
    mail.constraint_other_forms = 1u << 1;
    crypto::Certificate plain = leaf({"allowed.test"}, {});
    crypto::Certificate with_mail = plain;
    with_mail.alt_name_other_forms = 1u << 1;
    crypto::Certificate mail_subject = plain;
    // A mail address in the subject counts as a name of the mail form even though no bit is set
    // for the subjectAltName; looking at the bits alone would miss it.
    mail_subject.subject_has_email = 1;
    EXPECT_FALSE(constraints_cannot_judge(mail, plain));
    EXPECT_TRUE(constraints_cannot_judge(mail, with_mail));
    EXPECT_TRUE(constraints_cannot_judge(mail, mail_subject));
    crypto::Certificate dir_alt = plain;
    // The directory constraint is judged against the subject only, so a directory name in the
    // subjectAltName cannot be judged under dir. Under ca, which has no directory subtrees, the
    // same certificate is no obstacle.
    dir_alt.alt_name_other_forms = 1u << 4;
    EXPECT_TRUE(constraints_cannot_judge(dir, dir_alt));
    EXPECT_FALSE(constraints_cannot_judge(ca, dir_alt));
    // otherName (bit 0) is a form like the others; constraints that cannot
    // be read bind every certificate.
    crypto::Certificate upn = ca;
    upn.constraint_other_forms = 1u << 0;
    crypto::Certificate with_upn = plain;
    with_upn.alt_name_other_forms = 1u << 0;
    EXPECT_FALSE(constraints_cannot_judge(upn, plain));
    EXPECT_TRUE(constraints_cannot_judge(upn, with_upn));
    crypto::Certificate unreadable = ca;
    // The plain certificate has no name of an unusual form and passes under the other authorities;
    // here it is refused all the same, since nobody can tell what the constraints would have said.
    unreadable.constraints_unreadable = 1;
    EXPECT_TRUE(constraints_cannot_judge(unreadable, plain));
}

// A wildcard stands for one label and needs two labels after it.
TEST(HostMatch, WildcardOverTwoLabelsOrMore) {
    // Only the labels are counted, so *.co.uk is accepted for shop.co.uk: no list of public
    // suffixes is consulted. The final dot in "*.com." does not count as a second label, or that
    // row would match.
    struct Row {
        const char* entry;
        const char* host;
        bool want;
    } rows[] = {
        {"*.example.com", "a.example.com", true}, {"*.example.com", "a.b.example.com", false},
        {"*.example.com", "example.com", false},  {"*.com", "example.com", false},
        {"*.com.", "example.com.", false},        {"*.co.uk", "shop.co.uk", true},
    };
    for (const auto& row : rows) {
        crypto::Certificate leaf;
        // One entry per certificate, so that a match can come from no other name.
        leaf.dns_names = {row.entry};
        EXPECT_EQ(host_matches_certificate(leaf, row.host), row.want) << row.entry << " " << row.host;
    }
}
