// mail_fetch against a real dovecot on 127.0.0.1, started by the suite in the
// foreground with a configuration of its own (its ports, state, log, a
// passwd-file user and a Maildir of python3-made messages), as a new user
// would try it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "imap_peer.h"
#include "mailbox_reading.h"
#include "net/channel/url.h"
#include "net/mail/mail_builtins.h"
#include "support/own_process.h"
#include "support/script.h"

using namespace mail_test;

namespace {

const char* kDovecot = "/usr/sbin/dovecot";
const char* kDoveadm = "/usr/bin/doveadm";
// A fresh mailbox numbers its messages from 1, so this count is also the highest UID. The figures
// 951, 1000 and 1001 in the tests follow from it and must change with it.
constexpr int kMessages = 1000;

// The dovecot of dovecot_peer.sh with its 1,000-message INBOX, for one suite.
class Dovecot {
public:
    // An empty error means the server started; the ports are read only in that case and stay 0
    // otherwise.
    std::string dir, error;
    std::uint16_t plain = 0, tls = 0;
    velth_test::OwnProcess master;

    // Returns when the shell script has ended, by which time the server's pid and ports are
    // expected in files under dir.
    explicit Dovecot(int messages = kMessages) {
        dir = velth_test::temp_path("velth-dovecot");
        const auto& pki = tls_oracle::pki();
        const auto r = velth_test::run_shell(
            "sh " + sh_quote(std::string(VELTH_SOURCE_DIR) + "/tests/net/mail/dovecot_peer.sh") + " " + sh_quote(dir) +
            " " + sh_quote(pki.dir + "/rsa.crt") + " " + sh_quote(pki.dir + "/rsa.key") + " " +
            std::to_string(messages) + " 2>&1");
        // Taken over before the exit status is looked at, so that a start that failed halfway
        // still has its process ended by the destructor.
        master = velth_test::OwnProcess::from_pid_file(dir + "/pid");
        if (r.status != 0) {
            error = "dovecot_peer.sh: " + r.out + slurp(dir + "/stderr") + log();
            return;
        }
        std::istringstream(slurp(dir + "/ports")) >> plain >> tls;
    }
    // Waits at most 400 times 25 ms, 10 seconds, for the process to go.
    ~Dovecot() {
        // Not our child: wait until it is gone before its folder goes.
        if (master.end())
            for (int i = 0; i < 400 && master.alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::filesystem::remove_all(dir);
    }

    std::string conf() const { return dir + "/dovecot.conf"; }
    std::string log() const { return slurp(dir + "/dovecot.log"); }

    // `doveadm mailbox status` of `box` as field=value pairs.
    std::map<std::string, std::string> status(const std::string& box) const {
        const auto r = velth_test::run_shell(std::string(kDoveadm) + " -c " + sh_quote(conf()) +
                                             " mailbox status -u u 'uidvalidity uidnext messages unseen' " +
                                             sh_quote(box) + " 2>&1");
        std::map<std::string, std::string> fields;
        std::size_t at = 0;
        while ((at = r.out.find('=', at)) != std::string::npos) {
            // The name runs back from the '=' to the space before it. In "INBOX messages=1000
            // uidnext=1001" the first round gives messages and 1000. With no space before it,
            // rfind gives npos, and adding 1 wraps that to 0, the start of the text.
            const std::size_t start = r.out.rfind(' ', at) + 1;
            // The last value may have nothing after it; min turns the npos of that search into the
            // end of the text.
            const std::size_t end = std::min(r.out.find_first_of(" \n", at), r.out.size());
            fields[r.out.substr(start, at - start)] = r.out.substr(at + 1, end - at - 1);
            at = end;
        }
        return fields;
    }
};

// One server shared by the whole suite, as filling its mailbox is slow work to repeat. It stays
// null if dovecot, doveadm or the certificates are missing, and tests must leave its mailbox as
// they found it.
Dovecot* server = nullptr;

class DovecotSession : public ::testing::Test {
protected:
    // Reports nothing itself when something is missing: SetUp checks the same conditions again and
    // gives the reason in each test.
    static void SetUpTestSuite() {
        if (access(kDovecot, X_OK) == 0 && access(kDoveadm, X_OK) == 0 && tls_oracle::pki().ok) server = new Dovecot;
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (access(kDovecot, X_OK) != 0 || access(kDoveadm, X_OK) != 0)
            VELTH_PEER_MISSING("dovecot-imapd") << kDovecot << " and " << kDoveadm;
        ASSERT_TRUE(tls_oracle::pki().ok) << "openssl could not make the test certificates";
        // The null check comes first on both sides, so a server that was never made fails the
        // assertion instead of being dereferenced.
        ASSERT_TRUE(server && server->error.empty()) << (server ? server->error : "");
        ovex::channel::set_tls_home_dir(tls_oracle::pki().home("none"));
    }

    // Runs `script` with PLAIN and TLS replaced by the ports of `on`.
    static velth_test::ScriptRun run(std::string script, const Dovecot* on = server) {
        // Replaces every occurrence in the text, so a script must not use these capitals for
        // anything else; "plain" in small letters is left alone. The inner loop ends because the
        // digits put in never contain the name. The default for `on` is read at each call, after
        // the suite has set the server.
        for (auto [name, port] : {std::pair<const char*, std::uint16_t>{"PLAIN", on->plain}, {"TLS", on->tls}})
            for (std::size_t at; (at = script.find(name)) != std::string::npos;)
                script.replace(at, std::string(name).size(), std::to_string(port));
        // A new machine for each call, so no script sees the variables of an earlier one.
        velth_test::ScriptVm machine;
        ovex::net::register_mail_builtins(*machine.vm);
        return machine.run(script);
    }
};

}  // namespace

TEST_F(DovecotSession, NewestFiftyOldestFirstOverEverySecurity) {
    const auto status = server->status("INBOX");
    ASSERT_EQ(status.count("uidvalidity"), 1u) << "doveadm said nothing usable";
    // One check per mode: the 50 newest in rising UID order, the mailbox's numbers, one message read.
    const auto r = run(R"(
for s in [{security: "none", port: PLAIN}, {security: "starttls", port: PLAIN}, {security: "tls", port: TLS}] {
    let r = mail_fetch({host: "127.0.0.1", port: s.port, security: s.security, user: "u", password: "p"})
    let rising = true
    for i in range(1, len(r.messages)) { if r.messages[i].uid != r.messages[i - 1].uid + 1 { rising = false } }
    let m = r.messages[49]
    print(s.security, r.uidvalidity, r.uidnext, len(r.messages), r.messages[0].uid, m.uid, rising)
    print(m.from, m.from_name, m.to[0].name, m.to[1].address, len(m.attachments))
}
let local = mail_fetch({host: "localhost", port: TLS, user: "u", password: "p", limit: 1})
print(local.messages[0].uid)
)");
    ASSERT_TRUE(r.ok) << r.error;
    // After the two mailbox numbers come the count, the first and last UID and the rising flag:
    // the newest 50 of 1000 start at 1000 - 50 + 1 = 951.
    const std::string numbers = status.at("uidvalidity") + " " + status.at("uidnext") + " 50 951 1000 true\n";
    // Ends in the space before the attachment count, which is printed but not compared.
    const std::string last = "sender1000@example.org Sender N\xc3\xa4me 1000 Doe, Jane bob1000@example.org ";
    // Two lines for each of the three modes, then the one from localhost.
    ASSERT_EQ(r.lines.size(), 7u) << r.out();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.lines[2 * i] + "\n", std::string(i == 0 ? "none " : i == 1 ? "starttls " : "tls ") + numbers);
        EXPECT_EQ(r.lines[2 * i + 1].substr(0, last.size()), last);
    }
    // That call left security out and went to the TLS port, so the default must work there; limit
    // 1 keeps only the newest message.
    EXPECT_EQ(r.lines[6], "1000");
    EXPECT_EQ(status.at("uidnext"), "1001");
    // Reading marked nothing \Seen.
    EXPECT_EQ(server->status("INBOX").at("unseen"), std::to_string(kMessages));
}

TEST_F(DovecotSession, EveryMessageReadAsPythonReadsIt) {
    const std::string differences = mailbox_differences(server->plain, server->dir + "/box");
    // Only the first line is compared, and the whole text is shown on failure. With no line break
    // in it, find gives npos and substr keeps everything.
    EXPECT_EQ(differences.substr(0, differences.find('\n')), "1000 1000 0") << differences;
}

// since_uid itself is not included: 990 gives 991 to 1000. At 1000 nothing may come back, although
// an IMAP range such as 1001:* still matches the last message, since * stands for 1000 and the
// ends may be in either order. 4294967295 is the largest 32-bit UID, where adding 1 would wrap to
// 0.
TEST_F(DovecotSession, SinceUidAndTheLastUid) {
    const auto r = run(R"(
let a = mail_fetch({host: "127.0.0.1", port: PLAIN, security: "none", user: "u", password: "p", since_uid: 990})
print(len(a.messages), a.messages[0].uid, a.messages[9].uid)
let b = mail_fetch({host: "127.0.0.1", port: PLAIN, security: "none", user: "u", password: "p", since_uid: 995, limit: 2})
print(len(b.messages), b.messages[0].uid, b.messages[1].uid)
let c = mail_fetch({host: "127.0.0.1", port: PLAIN, security: "none", user: "u", password: "p", since_uid: 1000})
print(len(c.messages), c.uidnext)
let d = mail_fetch({host: "127.0.0.1", port: PLAIN, security: "none", user: "u", password: "p", since_uid: 4294967295})
print(len(d.messages), d.uidnext)
)");
    ASSERT_TRUE(r.ok) << r.error;
    // With since_uid the oldest past it come first, so the next call goes on from there.
    EXPECT_EQ(r.out(), "10 991 1000\n2 996 997\n0 1001\n0 1001\n");
}

// A poller that falls behind by more than its limit: passing the last uid
// it was given reaches every message once, in order.
TEST_F(DovecotSession, PagingWithSinceUidReachesEveryMessage) {
    // A server of its own, with a size that makes exactly three full pages and leaves the shared
    // mailbox out of it.
    const Dovecot small(300);
    ASSERT_TRUE(small.error.empty()) << small.error;
    // The loop gives up after 10 calls, so paging that never moves on fails the count instead of
    // hanging. The last fetch passes nil for since_uid, which must act as if it were left out: the
    // newest 100 of 300 are 201 to 300, not 1 to 100.
    const auto r = run(R"(
let seen = []
let calls = 0
let last = 0
while calls < 10 {
    let got = mail_fetch({host: "127.0.0.1", port: PLAIN, security: "none", user: "u", password: "p", since_uid: last, limit: 100})
    calls = calls + 1
    if len(got.messages) == 0 { break }
    for m in got.messages { push(seen, m.uid) }
    last = got.messages[len(got.messages) - 1].uid
}
let rising = true
for i in range(len(seen)) { if seen[i] != i + 1 { rising = false } }
print(calls, len(seen), rising)
let newest = mail_fetch({host: "127.0.0.1", port: PLAIN, security: "none", user: "u", password: "p", limit: 100, since_uid: nil})
print(len(newest.messages), newest.messages[0].uid, newest.messages[99].uid)
)",
                       &small);
    ASSERT_TRUE(r.ok) << r.error;
    // Three pages of 100 and the empty answer that says the poller is level.
    EXPECT_EQ(r.out(), "4 300 true\n100 201 300\n");
}

// The same name goes to doveadm and to the script, and equal uidvalidity values show that both
// opened the same mailbox. Its two messages must still be unseen after a fetch with attachments.
TEST_F(DovecotSession, MailboxOpenedByItsName) {
    const auto status = server->status("Entwürfe");
    ASSERT_EQ(status.count("uidvalidity"), 1u);
    const auto r = run(R"(
let r = mail_fetch({host: "127.0.0.1", port: TLS, security: "tls", user: "u", password: "p", mailbox: "Entwürfe", attachments: true})
print(r.uidvalidity, r.uidnext, len(r.messages), r.messages[0].uid, r.messages[1].uid)
)");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), status.at("uidvalidity") + " " + status.at("uidnext") + " 2 1 2\n");
    EXPECT_EQ(server->status("Entwürfe").at("unseen"), "2");
}

TEST_F(DovecotSession, RefusalsNameTheirStep) {
    struct Case {
        std::string settings;
        std::string message;
    };
    // The messages name the port, which is known only at run time.
    const std::string plain = std::to_string(server->plain);
    // The first four rows fail in talking to the server, each at its own step. The others are
    // refused for their settings; the limit and since_uid rows sit one past the largest value,
    // 1001 and 2^32.
    const Case cases[] = {
        {"host: \"127.0.0.1\", port: PLAIN, security: \"none\", user: \"u\", password: \"wrong\"",
         "mail_fetch(): signing in at 127.0.0.1:" + plain +
             ": the server refused the login: NO Authentication failed."},
        {"host: \"127.0.0.1\", port: PLAIN, security: \"starttls\", user: \"nobody-here\", password: \"p\"",
         "mail_fetch(): signing in at 127.0.0.1:" + plain + ": the server refused the login: NO Authentication failed."},
        {"host: \"127.0.0.1\", port: PLAIN, security: \"none\", user: \"u\", password: \"p\", mailbox: \"Nowhere\"",
         "mail_fetch(): opening the mailbox at 127.0.0.1:" + plain + ": cannot open Nowhere: "},
        // A TLS client on the plain port: dovecot either closes on the handshake or leaves it waiting.
        {"host: \"127.0.0.1\", port: PLAIN, security: \"tls\", user: \"u\", password: \"p\", timeout_ms: 3000",
         "mail_fetch(): connecting to 127.0.0.1:" + plain + ": "},
        {"host: \"127.0.0.2\", port: PLAIN, security: \"none\", user: \"u\", password: \"p\"",
         "mail_fetch(): a password or token is never sent unencrypted (security \"none\") to another machine"},
        {"host: \"127.0.0.1\", port: PLAIN, security: \"plain\", user: \"u\", password: \"p\"",
         "mail_fetch(): security is \"tls\", \"starttls\" or \"none\""},
        {"host: \"127.0.0.1\", port: PLAIN, security: \"none\", user: \"u\"",
         "mail_fetch(): user and a password or access_token sign in"},
        {"host: \"127.0.0.1\", port: PLAIN, security: \"none\", user: \"u\", password: \"p\", limit: 1001",
         "mail_fetch(): limit is a number from 1 to 1000"},
        {"host: \"127.0.0.1\", port: PLAIN, security: \"none\", user: \"u\", password: \"p\", since_uid: 4294967296",
         "mail_fetch(): since_uid is a number from 0 to 4294967295"},
    };
    for (const Case& c : cases) {
        const auto r = run("mail_fetch({" + c.settings + "})");
        EXPECT_FALSE(r.ok) << c.settings;
        // A search and not an equality, as some rows end at a colon where the rest of the text
        // depends on the server or the system.
        EXPECT_NE(r.error.find(c.message), std::string::npos) << c.settings << "\n  gave: " << r.error;
    }
    // dovecot also listens on 127.0.0.2: the refused clear-text sign-in never reached it.
    EXPECT_EQ(server->log().find("lip=127.0.0.2"), std::string::npos) << server->log();
}

TEST_F(DovecotSession, FetchLeavesOutFlagChangesOfAnotherSession) {
    // While one session reads, another flags messages; dovecot reports the
    // changes to the reader in passing, inside the answer to its fetch.
    ovex::net::ImapClient reader = make_client(), writer = make_client();
    for (ovex::net::ImapClient* c : {&reader, &writer}) {
        // A 0 as the last argument asks for an unencrypted connection.
        ASSERT_EQ(c->open("127.0.0.1", server->plain, 0).message, "");
        ASSERT_EQ(c->login("u", "p").message, "");
    }
    // The reader opens the mailbox read-only; the writer needs it writable for its STORE commands.
    ASSERT_TRUE(reader.select("INBOX", true).ok);
    ASSERT_TRUE(writer.select("INBOX", false).ok);
    // Messages 1 to 3 are flagged but not asked for, while 8 is both flagged and fetched. So the
    // reader can be sent news of strangers as well as a second answer for a message it wants.
    auto flag = writer.command("UID STORE 1:3,8 +FLAGS.SILENT (\\Flagged)");
    ASSERT_TRUE(flag.ok && flag->status == "OK") << flag.error.message;
    auto fetched = reader.uid_fetch("7,8", "(UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])");
    // Sent before anything about the fetch is asserted: a failed ASSERT leaves the test at once,
    // and the flags would stay behind in the shared mailbox.
    auto unflag = writer.command("UID STORE 1:3,8 -FLAGS.SILENT (\\Flagged)");
    ASSERT_TRUE(fetched.ok) << fetched.error.message;
    // Counting the flag news of 1 to 3 as messages would make this more than two.
    ASSERT_EQ(fetched->size(), 2u);
    EXPECT_EQ((*fetched)[0].uid, 7u);
    EXPECT_EQ((*fetched)[1].uid, 8u);
    // The server names the section without the PEEK of the request. Finding it in 8 as well shows
    // that the flag news did not take the place of its content.
    for (const auto& m : *fetched) EXPECT_EQ(m.sections.count("BODY[HEADER.FIELDS (SUBJECT)]"), 1u) << m.uid;
    ASSERT_TRUE(unflag.ok && unflag->status == "OK");
}
