// The command exchange, sign-in choices and mailbox reading against canned
// server answers; the sessions against a live server are in imap_peer_test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "hal/platform_host.h"
#include "net/mail/imap_client.h"
#include "script_connection.h"

using namespace ovex;
using namespace ovex::net;

namespace {

// Joins a client to a scripted connection. The answers are handed over up front, and what the
// client writes gathers in server->written, so a test can compare the exact bytes sent.
struct Client {
    ImapClient imap{hal::platform_host(), "", 1000, ""};
    std::shared_ptr<mail_test::ScriptState> server;
    explicit Client(std::vector<std::string> answers, std::vector<std::string> caps = {}) {
        server = mail_test::attach_script(imap.connection, std::move(answers));
        // Set by hand, so a test starts with known capabilities without a CAPABILITY command that
        // would use up tag A0001 and appear in sent().
        imap.capabilities = std::move(caps);
    }
    const std::string& sent() const { return server->written; }
};

// A server that sends `text` over and over, `piece` bytes a read, each read
// after `pause`: a flood when the pause is zero, a trickle otherwise. It
// stops after `total` bytes, so a client that never gives up still ends.
class RepeatingServer final : public hal::Connection {
public:
    RepeatingServer(std::string text, std::size_t piece, std::chrono::milliseconds pause, std::uint64_t total)
        : text_(std::move(text)), piece_(piece), pause_(pause), left_(total) {}
    bool write_all(hal::ByteSpan) override { return true; }
    // Only read_some supplies data here; a client reading by exact count would fail at once.
    bool read_exact(hal::MutableByteSpan, int) override { return false; }
    std::string description() const override { return "repeating"; }
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(hal::MutableByteSpan out, int) override {
        if (!open_ || left_ == 0) return -1;
        if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
        // The type is spelled out because the list mixes std::size_t and std::uint64_t, which are
        // distinct types on some platforms, and std::min needs one type for all three.
        std::size_t n = std::min<std::uint64_t>({out.size, piece_, left_});
        // at_ carries the position over between reads, so a line cut by the piece size goes on
        // where it stopped. With pieces of one byte, "* OK slow\r\n" takes 11 reads.
        for (std::size_t i = 0; i < n; ++i) out.data[i] = static_cast<std::uint8_t>(text_[(at_ + i) % text_.size()]);
        at_ = (at_ + n) % text_.size();
        left_ -= n;
        return static_cast<int>(n);
    }

private:
    std::string text_;
    std::size_t piece_;
    std::chrono::milliseconds pause_;
    std::uint64_t left_;
    std::size_t at_ = 0;
    bool open_ = true;
};

}  // namespace

TEST(ImapClient, TagsWrapAfterNineThousandNineHundredNinetyNine) {
    Client c({"A0001 OK a\r\n", "A9999 OK b\r\n", "A0000 OK c\r\n", "A0001 OK d\r\n"});
    EXPECT_EQ(c.imap.command("NOOP")->text, "a");
    // The counter holds the last number used, so 9998 makes the next tag A9999. After that it
    // wraps to A0000, not to a fifth digit, and the following command is A0001 again.
    c.imap.tag_counter = 9998;
    EXPECT_EQ(c.imap.command("NOOP")->text, "b");
    EXPECT_EQ(c.imap.command("NOOP")->text, "c");
    EXPECT_EQ(c.imap.command("NOOP")->text, "d");
    EXPECT_EQ(c.sent(), "A0001 NOOP\r\nA9999 NOOP\r\nA0000 NOOP\r\nA0001 NOOP\r\n");
}

TEST(ImapClient, CompletionAndStrayLines) {
    // Before the real completion come a completion with another tag and a line that is no response
    // at all; both are skipped. The lower-case "no" must come back as "NO". Inside the brackets
    // the first word is the code, the next value goes to code_value and the rest to code_more.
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
    // Only "* 3 EXISTS" is collected; neither the stale completion nor the noise may count as
    // untagged.
    ASSERT_EQ(r->untagged.size(), 1u);
    EXPECT_EQ(r->untagged[0].number, 3u);

    // A code whose value does not parse ends the code, not the command.
    Client bad({"A0001 OK [X \"open] words\r\n"});
    // The quoted string never closes, yet the code name read before it is kept and the status
    // still comes from the tagged line.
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
    // A server may answer a rejected token with a second "+" and hold back its NO until the client
    // replies. The empty line is that reply; sending the token again, or nothing, would break or
    // stall the exchange.
    Client c({"+ \r\n", "+ eyJzdGF0dXMiOiI0MDAifQ==\r\n", "A0001 NO denied\r\n"});
    auto r = c.imap.command("AUTHENTICATE XOAUTH2", std::string("TOKEN"));
    // ok says only that a completion arrived. A refusal such as this NO is found in the status, so
    // callers have to look at both.
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(c.sent(), "A0001 AUTHENTICATE XOAUTH2\r\nTOKEN\r\n\r\n");
}

TEST(ImapClient, CapabilitiesFromResponsesAndCompletions) {
    // Capabilities are picked up from three places: an untagged CAPABILITY response, the code of a
    // completion and the code of an untagged OK. Each new list replaces the old one, so in the
    // second answer the completion's three names win over ONE. Names are stored in upper case.
    Client c({"* capability imap4rev1 auth=plain\r\nA0001 OK\r\n",
              "* CAPABILITY ONE\r\nA0002 OK [CAPABILITY IMAP4rev1 IDLE X-GM-EXT-1] done\r\n",
              "* OK [CAPABILITY A B] hi\r\nA0003 OK\r\n"});
    ASSERT_TRUE(c.imap.command("CAPABILITY").ok);
    EXPECT_EQ(c.imap.capabilities, (std::vector<std::string>{"IMAP4REV1", "AUTH=PLAIN"}));
    // The lookup folds case too, so a lower-case question finds AUTH=PLAIN.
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
    // As base64 the leading bytes 00 75 73 become AHVz. The 11 bytes in all give 16 characters
    // with one "=" of padding.
    const std::string plain_8bit = "AHVzZXIAcMOkc3M=";  // NUL user NUL "päss"
    // An empty sent field means that nothing may reach the wire: LOGINDISABLED and credentials
    // that cannot be carried are caught before a command is written. Most accepted sign-ins here
    // bring a CAPABILITY code, which spares the follow-up question; after a bare OK the client
    // sends CAPABILITY itself. A NO maps to denied and a BAD to invalid, each with the server's
    // words in the message.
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
        // A new client for each row restarts the tags at A0001 and keeps one row's capabilities
        // and sent bytes out of the next.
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
    // Only OAUTHBEARER is announced, yet the attempt is made, and as XOAUTH2. SASL-IR allows the
    // initial response on the command line itself, which saves a round trip.
    Client ir({"A0001 OK [CAPABILITY IMAP4rev1] in\r\n"}, {"AUTH=OAUTHBEARER", "SASL-IR"});
    EXPECT_EQ(ir.imap.authenticate_oauth("me", "tok").kind, error_kind::ok);
    EXPECT_EQ(ir.sent(), "A0001 AUTHENTICATE XOAUTH2 " + initial + "\r\n");

    // With no capabilities known the attempt is made.
    Client unknown({"+\r\n", "A0001 OK [CAPABILITY X] in\r\n"});
    EXPECT_EQ(unknown.imap.authenticate_oauth("me", "tok").kind, error_kind::ok);
    // SASL-IR is not known here, so the initial response waits for the server's "+" and goes out
    // on a line of its own.
    EXPECT_EQ(unknown.sent(), "A0001 AUTHENTICATE XOAUTH2\r\n" + initial + "\r\n");

    // Once capabilities are known and none of them offers OAuth, the call fails before writing
    // anything, so the token is not sent.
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
    // Names go out in IMAP's modified UTF-7: text outside printable ASCII becomes UTF-16 in base64
    // between "&" and "-", with "," in place of "/" and no padding. For U+00FC the bytes 00 FC
    // give APw. The emoji is encoded as its surrogate pair D83D DE00. Invalid UTF-8 turns into
    // U+FFFD, once for the whole cut sequence in the last row.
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
    // Quoting puts a backslash before quotes and backslashes, since a bare one would end or
    // distort the quoted string.
    EXPECT_EQ(imap_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

TEST(ImapClient, Select) {
    Client c({"* FLAGS (\\Answered \\Seen $Junk)\r\n* 1000 EXISTS\r\n* 5 RECENT\r\n"
              "* OK [UIDVALIDITY 1700000000] ok\r\n* OK [UIDNEXT 1001] ok\r\n* OK [HIGHESTMODSEQ 12345678901] ok\r\n"
              "A0001 OK [READ-ONLY] done\r\n",
              "A0002 OK [READ-WRITE] done\r\n", "A0003 OK [READ-ONLY] done\r\n",
              "A0004 NO Mailbox doesn't exist: Entw&APw-rfe\r\n", "A0005 BAD nonsense\r\n"});
    // Passing true asks for read-only access and sends EXAMINE instead of SELECT.
    auto info = c.imap.select("INBOX", true);
    ASSERT_TRUE(info.ok) << info.error.message;
    EXPECT_EQ(info->exists, 1000u);
    EXPECT_EQ(info->recent, 5u);
    EXPECT_EQ(info->uid_validity, 1700000000u);
    EXPECT_EQ(info->uid_next, 1001u);
    // This value is above 4294967295, so the field has to be wider than 32 bits.
    EXPECT_EQ(info->highest_modseq, 12345678901u);
    EXPECT_TRUE(info->read_only);
    EXPECT_EQ(info->flags, (std::vector<std::string>{"\\Answered", "\\Seen", "$Junk"}));
    EXPECT_FALSE(c.imap.select("INBOX", false)->read_only);
    // The same SELECT is now answered with READ-ONLY: read_only follows what the server granted,
    // not what the caller asked for.
    EXPECT_TRUE(c.imap.select("INBOX", false)->read_only);
    auto missing = c.imap.select("Entw\xc3\xbcrfe", true);
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.kind, error_kind::not_found);
    // The message names the mailbox as the caller wrote it, while the server's own text stays in
    // its encoded form.
    EXPECT_EQ(missing.error.message, "cannot open Entw\xc3\xbcrfe: Mailbox doesn't exist: Entw&APw-rfe");
    auto bad = c.imap.select("x", true);
    // A NO to opening a mailbox is reported as not_found, a BAD as invalid, so a rejected command
    // is not mistaken for a missing mailbox.
    EXPECT_EQ(bad.error.kind, error_kind::invalid);
    EXPECT_EQ(c.sent(),
              "A0001 EXAMINE \"INBOX\"\r\nA0002 SELECT \"INBOX\"\r\nA0003 SELECT \"INBOX\"\r\n"
              "A0004 EXAMINE \"Entw&APw-rfe\"\r\nA0005 EXAMINE \"x\"\r\n");
}

TEST(ImapClient, Search) {
    // Only values that are numbers count, quoted or not: the list (MODSEQ 5) and the atom x7 are
    // passed over, "15" is taken. The empty second SEARCH line neither adds to nor clears what the
    // first one gave.
    Client c({"* SEARCH 4 9 12 (MODSEQ 5) x7 \"15\"\r\n* SEARCH\r\nA0001 OK\r\n", "* SEARCH\r\nA0002 OK\r\n",
              "A0003 NO busy\r\n", "A0004 BAD what\r\n"});
    EXPECT_EQ(*c.imap.uid_search("ALL"), (std::vector<std::uint32_t>{4, 9, 12, 15}));
    // No matches is a success with an empty list, not an error.
    EXPECT_TRUE(c.imap.uid_search("UID 5:*")->empty());
    auto no = c.imap.uid_search("ALL");
    EXPECT_EQ(no.error.kind, error_kind::io_error);
    EXPECT_EQ(no.error.message, "search failed: busy");
    EXPECT_EQ(c.imap.uid_search("ALL").error.kind, error_kind::invalid);
    // The first command takes 22 characters with its line end, so 40 reaches 18 into the second
    // and stops just after the "U" of its criteria.
    EXPECT_EQ(c.sent().substr(0, 40), "A0001 UID SEARCH ALL\r\nA0002 UID SEARCH U");
}

TEST(ImapClient, Fetch) {
    // The five bytes announced by {5} arrive in the next answer, followed by the bracket that
    // closes the list. The second message mixes a lower-case key, a NIL body, an unknown key and a
    // number where a key belongs; the values after these must still be matched to the right keys.
    Client c({"* 3 FETCH (UID 10 FLAGS (\\Seen) BODY[] {5}\r\n", "hello)\r\n",
              "* 4 FETCH (uid 11 BODY[] NIL RFC822.SIZE 2048 INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" "
              "X-GM-MSGID 1278455344230334865 X-GM-LABELS (\\Inbox \"a b\") BODY[]<0> \"part\" "
              "BODY[]<0> \"again\" BODYSTRUCTURE (\"text\") 7 ODD)\r\n",
              "* 5 EXPUNGE\r\n* 6 FETCH X\r\nA0001 OK done\r\n", "A0002 NO gone\r\n"});
    auto r = c.imap.uid_fetch("10,11", "(UID BODY.PEEK[])");
    ASSERT_TRUE(r.ok) << r.error.message;
    // Neither the EXPUNGE nor the FETCH without a list yields a message.
    ASSERT_EQ(r->size(), 2u);
    const FetchedMessage& a = (*r)[0];
    EXPECT_EQ(a.seq, 3u);
    EXPECT_EQ(a.uid, 10u);
    EXPECT_TRUE(a.has_flags);
    EXPECT_EQ(a.flags, (std::vector<std::string>{"\\Seen"}));
    EXPECT_EQ(a.sections, (std::map<std::string, std::string>{{"BODY[]", "hello"}}));
    const FetchedMessage& b = (*r)[1];
    EXPECT_EQ(b.uid, 11u);
    // has_flags tells a response without FLAGS from one whose flag list is empty.
    EXPECT_FALSE(b.has_flags);
    EXPECT_EQ(b.size, 2048u);
    EXPECT_EQ(b.internal_date, "17-Jul-1996 02:44:25 -0700");
    EXPECT_EQ(b.gm_msgid, "1278455344230334865");
    EXPECT_EQ(b.gm_labels, (std::vector<std::string>{"\\Inbox", "a b"}));
    // The "<0>" origin is dropped from the key, so both partial bodies land under BODY[] and the
    // later one replaces the earlier.
    EXPECT_EQ(b.sections, (std::map<std::string, std::string>{{"BODY[]", "again"}}));
    EXPECT_EQ(c.sent(), "A0001 UID FETCH 10,11 (UID BODY.PEEK[])\r\n");
    auto gone = c.imap.uid_fetch("1", "(UID)");
    EXPECT_EQ(gone.error.kind, error_kind::io_error);
    EXPECT_EQ(gone.error.message, "fetch failed: gone");
}

TEST(ImapClient, WhatOneCommandCollectsIsBounded) {
    struct Case {
        const char* name;
        std::size_t max_responses;
        std::uint64_t max_bytes;
        std::string answer;
        std::string error;  // empty: the command completes
    };
    // Each " {0}\r\n" is 6 bytes, so 2000 of them send about 12000 bytes. That is far below the
    // 65536 of the failing row, so counting wire bytes alone would let it pass.
    std::string empty_literals = "* SEARCH";
    for (int i = 0; i < 2000; ++i) empty_literals += " {0}\r\n";
    empty_literals += "\r\nA0001 OK\r\n";
    // The bound on responses is inclusive and leaves out the tagged completion: with a limit of 3,
    // three untagged lines pass and the fourth fails. In the literal row the announced size equals
    // the whole byte bound, so it no longer fits once the start of the response has been counted.
    const Case cases[] = {
        {"as many responses as allowed", 3, kImapMaxCommandBytes, "* OK a\r\n* OK b\r\n* OK c\r\nA0001 OK\r\n", ""},
        {"one response more", 3, kImapMaxCommandBytes, "* OK a\r\n* OK b\r\n* OK c\r\n* OK d\r\nA0001 OK\r\n",
         "the server sent more than 3 responses to one command"},
        // Refused from its marker: the bytes it announces never arrive, and are not waited for.
        {"a literal past what is left", kImapMaxCommandResponses, 100000, "* 1 FETCH (UID 1 BODY[] {100000}\r\n",
         "the server sent more than 100000 bytes of responses to one command"},
        // Ten kilobytes on the wire, but 2000 values held: they count for what they take.
        {"many empty literals", kImapMaxCommandResponses, 65536, empty_literals,
         "the server sent more than 65536 bytes of responses to one command"},
        {"the same within the default bound", kImapMaxCommandResponses, kImapMaxCommandBytes, empty_literals, ""},
    };
    for (const Case& k : cases) {
        Client c({k.answer});
        // The limits are plain fields of the client, so they have to be set before the command
        // they are meant to bound.
        c.imap.max_responses = k.max_responses;
        c.imap.max_response_bytes = k.max_bytes;
        auto r = c.imap.command("NOOP");
        EXPECT_EQ(r.ok ? "" : r.error.message, k.error) << k.name;
        if (!k.error.empty()) {
            EXPECT_EQ(r.error.kind, error_kind::exhausted) << k.name;
        }
    }

    // A server that floods untagged responses is stopped at the default bound
    // (with time enough on a loaded machine that the count, not the clock, stops it).
    ImapClient flooded(hal::platform_host(), "", 120000, "");
    // At 12 bytes a response, a million of them need roughly 733 reads of 16384 bytes. The total
    // of 2^40 bytes lies far beyond that, so the server cannot run dry before the bound is hit.
    flooded.connection.attach(std::make_unique<RepeatingServer>("* OK flood\r\n", 16384, std::chrono::milliseconds(0),
                                                                std::uint64_t{1} << 40));
    auto f = flooded.command("NOOP");
    ASSERT_FALSE(f.ok);
    EXPECT_EQ(f.error.message, "the server sent more than 1000000 responses to one command");
}

TEST(ImapClient, TheTimeOutBoundsTheWholeAnswer) {
    // One byte every 10 ms: every read is in time, but the answer would take
    // some seconds more than the time-out of 200 ms before it ends.
    ImapClient c(hal::platform_host(), "", 200, "");
    // The 400 bytes need at least 4 seconds and hold no tagged completion. A line of 11 bytes
    // takes about 110 ms, so a limit that started afresh with each read or each line would not
    // stop this server; it has to cover the whole answer.
    c.connection.attach(std::make_unique<RepeatingServer>("* OK slow\r\n", 1, std::chrono::milliseconds(10), 400));
    auto r = c.command("NOOP");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.kind, error_kind::busy);
    EXPECT_EQ(r.error.message, "the server did not finish answering within 200 ms");

    // Each command has a time-out of its own: time spent between commands does not count.
    Client quick({"A0001 OK one\r\n", "A0002 OK two\r\n"});
    quick.imap.connection.timeout_ms = 50;
    ASSERT_TRUE(quick.imap.command("NOOP").ok);
    // The pause is twice the 50 ms time-out, so a deadline left over from the first command would
    // already have passed when the second one starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto second = quick.imap.command("NOOP");
    ASSERT_TRUE(second.ok) << second.error.message;
    EXPECT_EQ(second->text, "two");
}

TEST(ImapClient, FetchGivesEachAskedForMessageOnce) {
    // UID 99 was not asked for and the FETCH for sequence 5 has no UID, so both are dropped. The
    // two responses for UID 11 are merged into one message with flags, body and size; for UID 10
    // the second body replaces the first.
    Client c({"* 9 FETCH (UID 99 BODY[] \"unasked\")\r\n"
              "* 5 FETCH (FLAGS (\\Seen))\r\n"
              "* 4 FETCH (UID 11 FLAGS (\\Flagged))\r\n"
              "* 3 FETCH (UID 10 BODY[] \"first\")\r\n"
              "* 4 FETCH (UID 11 BODY[] \"eleven\" RFC822.SIZE 6)\r\n"
              "* 3 FETCH (UID 10 BODY[] \"again\")\r\n"
              "* 6 FETCH (UID 13 BODY[] \"thirteen\")\r\n"
              "A0001 OK done\r\n",
              "* 9 FETCH (UID 99 BODY[] \"x\")\r\n* 9 FETCH (UID 99 FLAGS ())\r\n* 2 FETCH (FLAGS ())\r\nA0002 OK\r\n"});
    // The range is written backwards on purpose: 11:10 names the same UIDs as 10:11.
    auto r = c.imap.uid_fetch("11:10,13", "(UID BODY.PEEK[])");
    ASSERT_TRUE(r.ok) << r.error.message;
    ASSERT_EQ(r->size(), 3u);
    // Messages are ordered by their first appearance in the answer, not by UID. The flags-only
    // response for UID 11 came before the one for UID 10, so 11 is first.
    const FetchedMessage& eleven = (*r)[0];
    EXPECT_EQ(eleven.uid, 11u);
    EXPECT_EQ(eleven.seq, 4u);
    EXPECT_TRUE(eleven.has_flags);
    EXPECT_EQ(eleven.flags, (std::vector<std::string>{"\\Flagged"}));
    EXPECT_EQ(eleven.size, 6u);
    EXPECT_EQ(eleven.sections, (std::map<std::string, std::string>{{"BODY[]", "eleven"}}));
    EXPECT_EQ((*r)[1].uid, 10u);
    EXPECT_EQ((*r)[1].sections.at("BODY[]"), "again");
    EXPECT_EQ((*r)[2].uid, 13u);

    // A set that reaches "*" may name any UID; a UID still comes back once.
    auto any = c.imap.uid_fetch("50:*", "(UID BODY.PEEK[])");
    ASSERT_TRUE(any.ok) << any.error.message;
    ASSERT_EQ(any->size(), 1u);
    EXPECT_EQ((*any)[0].uid, 99u);
    // The empty list in "FLAGS ()" still sets has_flags, and merging it leaves the body received
    // earlier in place.
    EXPECT_TRUE((*any)[0].has_flags);
    EXPECT_EQ((*any)[0].sections.at("BODY[]"), "x");
}
