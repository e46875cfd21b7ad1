// The command exchange, sign-in choices and mailbox reading against canned
// server answers; the sessions against a live server are in imap_peer_test.
#include <gtest/gtest.h>

#include "hal/host.h"
#include "net/mail/imap_client.h"
#include "script_connection.h"

using namespace ovex;
using namespace ovex::net;

namespace {

struct Client {
    ImapClient imap{hal::platform_host(), "", 1000, ""};
    std::shared_ptr<mail_test::ScriptState> server;
    explicit Client(std::vector<std::string> answers, std::vector<std::string> caps = {}) {
        server = mail_test::attach_script(imap.connection, std::move(answers));
        imap.capabilities = std::move(caps);
    }
    const std::string& sent() const { return server->written; }
};

}  // namespace

TEST(ImapClient, TagsWrapAfterNineThousandNineHundredNinetyNine) {
    Client c({"A0001 OK a\r\n", "A9999 OK b\r\n", "A0000 OK c\r\n", "A0001 OK d\r\n"});
    EXPECT_EQ(c.imap.command("NOOP")->text, "a");
    c.imap.tag_counter = 9998;
    EXPECT_EQ(c.imap.command("NOOP")->text, "b");
    EXPECT_EQ(c.imap.command("NOOP")->text, "c");
    EXPECT_EQ(c.imap.command("NOOP")->text, "d");
    EXPECT_EQ(c.sent(), "A0001 NOOP\r\nA9999 NOOP\r\nA0000 NOOP\r\nA0001 NOOP\r\n");
}

TEST(ImapClient, CompletionAndStrayLines) {
    Client c({"A0000 OK stale completion\r\nnoise\r\n* 3 EXISTS\r\n"
              "A0001 no [ALERT \"x\" y] quota exceeded\r\n"});
    auto r = c.imap.command("NOOP");
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(r->status, "NO");
    EXPECT_EQ(r->code, "ALERT");
    EXPECT_EQ(r->code_value.text, "x");
    ASSERT_EQ(r->code_more.size(), 1u);
    EXPECT_EQ(r->code_more[0].text, "y");
    EXPECT_EQ(r->text, "quota exceeded");
    ASSERT_EQ(r->untagged.size(), 1u);
    EXPECT_EQ(r->untagged[0].number, 3u);

    // A code whose value does not parse ends the code, not the command.
    Client bad({"A0001 OK [X \"open] words\r\n"});
    auto b = bad.imap.command("NOOP");
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b->code, "X");
    EXPECT_EQ(b->status, "OK");

    // A broken untagged response ends the exchange with the reader's error.
    Client broken({"* X (a\r\nA0001 OK\r\n"});
    auto e = broken.imap.command("NOOP");
    ASSERT_FALSE(e.ok);
    EXPECT_EQ(e.error.message, "an unterminated list in a server response");
}

TEST(ImapClient, ContinuationsGetThePayloadOnceThenEmptyLines) {
    Client c({"+ \r\n", "+ eyJzdGF0dXMiOiI0MDAifQ==\r\n", "A0001 NO denied\r\n"});
    auto r = c.imap.command("AUTHENTICATE XOAUTH2", std::string("TOKEN"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(c.sent(), "A0001 AUTHENTICATE XOAUTH2\r\nTOKEN\r\n\r\n");
}

TEST(ImapClient, CapabilitiesFromResponsesAndCompletions) {
    Client c({"* capability imap4rev1 auth=plain\r\nA0001 OK\r\n",
              "* CAPABILITY ONE\r\nA0002 OK [CAPABILITY IMAP4rev1 IDLE X-GM-EXT-1] done\r\n",
              "* OK [CAPABILITY A B] hi\r\nA0003 OK\r\n"});
    ASSERT_TRUE(c.imap.command("CAPABILITY").ok);
    EXPECT_EQ(c.imap.capabilities, (std::vector<std::string>{"IMAP4REV1", "AUTH=PLAIN"}));
    EXPECT_TRUE(c.imap.has_capability("auth=plain"));
    ASSERT_TRUE(c.imap.command("NOOP").ok);
    EXPECT_EQ(c.imap.capabilities, (std::vector<std::string>{"IMAP4REV1", "IDLE", "X-GM-EXT-1"}));
    ASSERT_TRUE(c.imap.command("NOOP").ok);
    EXPECT_EQ(c.imap.capabilities, (std::vector<std::string>{"A", "B"}));
}

TEST(ImapClient, SignInChoices) {
    struct Case {
        const char* name;
        std::vector<std::string> caps;
        std::string user, password;
        std::vector<std::string> answers;
        std::string sent;
        ErrorKind kind;
        const char* message;
    };
    const std::string plain_8bit = "AHVzZXIAcMOkc3M=";  // NUL user NUL "päss"
    const Case cases[] = {
        {"quoted LOGIN", {"IMAP4REV1"}, "me", "a \"b\\", {"A0001 OK [CAPABILITY IMAP4rev1] in\r\n"},
         "A0001 LOGIN \"me\" \"a \\\"b\\\\\"\r\n", error_kind::ok, ""},
        {"capabilities asked after a bare OK", {"IMAP4REV1"}, "me", "pw",
         {"A0001 OK in\r\n", "* CAPABILITY IMAP4rev1 IDLE\r\nA0002 OK\r\n"},
         "A0001 LOGIN \"me\" \"pw\"\r\nA0002 CAPABILITY\r\n", error_kind::ok, ""},
        {"refused", {"IMAP4REV1"}, "me", "pw", {"A0001 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"},
         "A0001 LOGIN \"me\" \"pw\"\r\n", error_kind::denied,
         "the server refused the login: NO Authentication failed."},
        {"BAD", {"IMAP4REV1"}, "me", "pw", {"A0001 BAD syntax\r\n"}, "A0001 LOGIN \"me\" \"pw\"\r\n",
         error_kind::invalid, "the server refused the login: BAD syntax"},
        {"LOGINDISABLED in the clear", {"IMAP4REV1", "LOGINDISABLED"}, "me", "pw", {}, "", error_kind::denied,
         "the server refuses LOGIN on an unencrypted connection"},
        {"8-bit password after +", {"AUTH=PLAIN"}, "user", "p\xc3\xa4ss", {"+ \r\n", "A0001 OK [CAPABILITY X] in\r\n"},
         "A0001 AUTHENTICATE PLAIN\r\n" + plain_8bit + "\r\n", error_kind::ok, ""},
        {"8-bit password with SASL-IR", {"AUTH=PLAIN", "SASL-IR"}, "user", "p\xc3\xa4ss",
         {"A0001 OK [CAPABILITY X] in\r\n"}, "A0001 AUTHENTICATE PLAIN " + plain_8bit + "\r\n", error_kind::ok, ""},
        {"8-bit password, no AUTH=PLAIN", {"IMAP4REV1"}, "user", "p\xc3\xa4ss", {}, "", error_kind::unsupported,
         "these credentials hold characters that LOGIN cannot carry and the server has no AUTH=PLAIN"},
        {"line break in a user name", {"IMAP4REV1"}, "a\r\nb", "pw", {}, "", error_kind::unsupported,
         "these credentials hold characters that LOGIN cannot carry and the server has no AUTH=PLAIN"},
    };
    for (const Case& k : cases) {
        Client c(k.answers, k.caps);
        Error e = c.imap.login(k.user, k.password);
        EXPECT_EQ(e.kind, k.kind) << k.name << ": " << e.message;
        EXPECT_EQ(e.message, k.message) << k.name;
        EXPECT_EQ(c.sent(), k.sent) << k.name;
    }
}

TEST(ImapClient, OAuthSignIn) {
    // user=me\x01auth=Bearer tok\x01\x01
    const std::string initial = "dXNlcj1tZQFhdXRoPUJlYXJlciB0b2sBAQ==";
    Client ir({"A0001 OK [CAPABILITY IMAP4rev1] in\r\n"}, {"AUTH=OAUTHBEARER", "SASL-IR"});
    EXPECT_EQ(ir.imap.authenticate_oauth("me", "tok").kind, error_kind::ok);
    EXPECT_EQ(ir.sent(), "A0001 AUTHENTICATE XOAUTH2 " + initial + "\r\n");

    // With no capabilities known the attempt is made.
    Client unknown({"+\r\n", "A0001 OK [CAPABILITY X] in\r\n"});
    EXPECT_EQ(unknown.imap.authenticate_oauth("me", "tok").kind, error_kind::ok);
    EXPECT_EQ(unknown.sent(), "A0001 AUTHENTICATE XOAUTH2\r\n" + initial + "\r\n");

    Client none({}, {"IMAP4REV1", "AUTH=PLAIN"});
    Error e = none.imap.authenticate_oauth("me", "tok");
    EXPECT_EQ(e.kind, error_kind::unsupported);
    EXPECT_EQ(e.message, "the server does not offer XOAUTH2");
    EXPECT_EQ(none.sent(), "");
}

TEST(ImapClient, MailboxNames) {
    struct Case {
        const char* name;
        const char* encoded;
    };
    const Case cases[] = {
        {"INBOX", "INBOX"},
        {"A&B", "A&-B"},
        {"Entw\xc3\xbcrfe", "Entw&APw-rfe"},
        {"mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "mail/&U,BTFw-/&ZeVnLIqe-"},
        {"\xf0\x9f\x98\x80", "&2D3eAA-"},
        {"tab\there", "tab&AAk-here"},
        {"\xff", "&,,0-"},
        {"cut\xe6\x97", "cut&,,0-"},
    };
    for (const Case& c : cases) EXPECT_EQ(encode_mailbox_name(c.name), c.encoded) << c.name;
    EXPECT_EQ(imap_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

TEST(ImapClient, Select) {
    Client c({"* FLAGS (\\Answered \\Seen $Junk)\r\n* 1000 EXISTS\r\n* 5 RECENT\r\n"
              "* OK [UIDVALIDITY 1700000000] ok\r\n* OK [UIDNEXT 1001] ok\r\n* OK [HIGHESTMODSEQ 12345678901] ok\r\n"
              "A0001 OK [READ-ONLY] done\r\n",
              "A0002 OK [READ-WRITE] done\r\n", "A0003 OK [READ-ONLY] done\r\n",
              "A0004 NO Mailbox doesn't exist: Entw&APw-rfe\r\n", "A0005 BAD nonsense\r\n"});
    auto info = c.imap.select("INBOX", true);
    ASSERT_TRUE(info.ok) << info.error.message;
    EXPECT_EQ(info->exists, 1000u);
    EXPECT_EQ(info->recent, 5u);
    EXPECT_EQ(info->uid_validity, 1700000000u);
    EXPECT_EQ(info->uid_next, 1001u);
    EXPECT_EQ(info->highest_modseq, 12345678901u);
    EXPECT_TRUE(info->read_only);
    EXPECT_EQ(info->flags, (std::vector<std::string>{"\\Answered", "\\Seen", "$Junk"}));
    EXPECT_FALSE(c.imap.select("INBOX", false)->read_only);
    EXPECT_TRUE(c.imap.select("INBOX", false)->read_only);
    auto missing = c.imap.select("Entw\xc3\xbcrfe", true);
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.kind, error_kind::not_found);
    EXPECT_EQ(missing.error.message, "cannot open Entw\xc3\xbcrfe: Mailbox doesn't exist: Entw&APw-rfe");
    auto bad = c.imap.select("x", true);
    EXPECT_EQ(bad.error.kind, error_kind::invalid);
    EXPECT_EQ(c.sent(),
              "A0001 EXAMINE \"INBOX\"\r\nA0002 SELECT \"INBOX\"\r\nA0003 SELECT \"INBOX\"\r\n"
              "A0004 EXAMINE \"Entw&APw-rfe\"\r\nA0005 EXAMINE \"x\"\r\n");
}

TEST(ImapClient, Search) {
    Client c({"* SEARCH 4 9 12 (MODSEQ 5) x7 \"15\"\r\n* SEARCH\r\nA0001 OK\r\n", "* SEARCH\r\nA0002 OK\r\n",
              "A0003 NO busy\r\n", "A0004 BAD what\r\n"});
    EXPECT_EQ(*c.imap.uid_search("ALL"), (std::vector<std::uint32_t>{4, 9, 12, 15}));
    EXPECT_TRUE(c.imap.uid_search("UID 5:*")->empty());
    auto no = c.imap.uid_search("ALL");
    EXPECT_EQ(no.error.kind, error_kind::io_error);
    EXPECT_EQ(no.error.message, "search failed: busy");
    EXPECT_EQ(c.imap.uid_search("ALL").error.kind, error_kind::invalid);
    EXPECT_EQ(c.sent().substr(0, 40), "A0001 UID SEARCH ALL\r\nA0002 UID SEARCH U");
}

TEST(ImapClient, Fetch) {
    Client c({"* 3 FETCH (UID 10 FLAGS (\\Seen) BODY[] {5}\r\n", "hello)\r\n",
              "* 4 FETCH (uid 11 BODY[] NIL RFC822.SIZE 2048 INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" "
              "X-GM-MSGID 1278455344230334865 X-GM-LABELS (\\Inbox \"a b\") BODY[]<0> \"part\" "
              "BODY[]<0> \"again\" BODYSTRUCTURE (\"text\") 7 ODD)\r\n",
              "* 5 EXPUNGE\r\n* 6 FETCH X\r\nA0001 OK done\r\n", "A0002 NO gone\r\n"});
    auto r = c.imap.uid_fetch("10,11", "(UID BODY.PEEK[])");
    ASSERT_TRUE(r.ok) << r.error.message;
    ASSERT_EQ(r->size(), 2u);
    const FetchedMessage& a = (*r)[0];
    EXPECT_EQ(a.seq, 3u);
    EXPECT_EQ(a.uid, 10u);
    EXPECT_TRUE(a.has_flags);
    EXPECT_EQ(a.flags, (std::vector<std::string>{"\\Seen"}));
    EXPECT_EQ(a.sections, (std::map<std::string, std::string>{{"BODY[]", "hello"}}));
    const FetchedMessage& b = (*r)[1];
    EXPECT_EQ(b.uid, 11u);
    EXPECT_FALSE(b.has_flags);
    EXPECT_EQ(b.size, 2048u);
    EXPECT_EQ(b.internal_date, "17-Jul-1996 02:44:25 -0700");
    EXPECT_EQ(b.gm_msgid, "1278455344230334865");
    EXPECT_EQ(b.gm_labels, (std::vector<std::string>{"\\Inbox", "a b"}));
    EXPECT_EQ(b.sections, (std::map<std::string, std::string>{{"BODY[]", "again"}}));
    EXPECT_EQ(c.sent(), "A0001 UID FETCH 10,11 (UID BODY.PEEK[])\r\n");
    auto gone = c.imap.uid_fetch("1", "(UID)");
    EXPECT_EQ(gone.error.kind, error_kind::io_error);
    EXPECT_EQ(gone.error.message, "fetch failed: gone");
}
