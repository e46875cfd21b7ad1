// mail_fetch from a script against the scripted server on 127.0.0.1.
#include <gtest/gtest.h>

#include "imap_peer.h"
#include "net/channel/url.h"
#include "net/mail/mail_builtins.h"
#include "support/script.h"

using namespace mail_test;

namespace {

// Runs mail_fetch in a script VM against a scripted IMAP server and checks two sides of the
// exchange: what the script printed or failed with, and which commands the server logged. Tests
// that expect success go through fetch(), which starts a server from a JSON config, runs the
// script and returns the output and log together. StepMessages builds its own server and VM for
// each table row, since it compares error texts that contain the port. The server log matters as
// much as the output, because it shows commands that must not be sent, such as a search in an
// empty mailbox.
struct Fetch {
    velth_test::ScriptRun run;
    std::string log;
};

// Runs `script` with PORT replaced by the server's port; the TLS home holds the test root.
Fetch fetch(const std::string& config, std::string script) {
    // The peer must outlive the run and the log() call, and goes away when fetch() returns. The
    // port is known once it is built, which is why the script is filled in after this line.
    ImapPeer peer(config);
    ovex::channel::set_tls_home_dir(tls_oracle::pki().home("none"));
    // Replaces every occurrence, so a script may call mail_fetch several times. A port is all
    // digits and can't form a new PORT, so the loop ends; but any longer word containing PORT
    // would be rewritten too.
    for (std::size_t at; (at = script.find("PORT")) != std::string::npos;) script.replace(at, 4, std::to_string(peer.port()));
    velth_test::ScriptVm machine;
    ovex::net::register_mail_builtins(*machine.vm);
    Fetch f;
    f.run = machine.run(script);
    f.log = peer.log();
    return f;
}

// JSON members without the surrounding braces, so a test can append more, starting with a comma.
// The 60 messages give UIDs 1 to 60 and a uidnext of 61, the numbers that the expected outputs
// below rest on.
const char* kUser = R"("user": "ann", "password": "pw", "token": "tok", "messages": 60)";

// Moves on by one character after a hit, so overlapping matches would be counted too.
std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

// No limit is given, and 50 of the 60 messages come back: UIDs 11 to 60, with index 0 holding 11
// and index 49 holding 60.
TEST(MailFetchSession, NewestMessagesOldestFirst) {
    REQUIRE_PEER();
    const Fetch f = fetch(tls_config(kUser), R"(
let r = mail_fetch({host: "127.0.0.1", port: PORT, security: "none", user: "ann", password: "pw"})
print(r.uidvalidity, r.uidnext, len(r.messages))
let first = r.messages[0]
print(first.uid, r.messages[49].uid, first.subject, first.from, first.from_name)
print(first.to[1].name, first.to[1].address, len(first.cc), first.message_id)
print(first.date, r.messages[1].date, first.text)
print(first.attachments[0].filename, first.attachments[0].type, first.attachments[0].size, first.attachments[0].data)
)");
    ASSERT_TRUE(f.run.ok) << f.run.error;
    // The subject ends in a two-byte UTF-8 letter; the space after \xa4 also ends the hex escape,
    // which would otherwise swallow a following hex digit such as the a. Message 11 has a nil date
    // while message 12 has one. The attachment's size is reported although its data is nil, as
    // attachments were not asked for.
    EXPECT_EQ(f.run.out(),
              "1234 61 50\n"
              "11 60 message 11 \xc3\xa4 a@example.org Ann A\n"
              "C c@example.org 0 <11@example.org>\n"
              "nil 1136239445 body of 11\n"
              "file11.bin application/octet-stream 4 nil\n");
    // The 50 messages take two UID FETCH commands, and the count of BODY.PEEK[] below must match
    // this one so that both are known to leave the messages unread.
    EXPECT_EQ(count(f.log, "UID FETCH"), 2u) << f.log;
    EXPECT_NE(f.log.find("UID SEARCH ALL"), std::string::npos);
    // EXAMINE opens the mailbox read-only, where SELECT would allow changes.
    EXPECT_NE(f.log.find("EXAMINE \"INBOX\""), std::string::npos);
    // Nothing marks a message read.
    EXPECT_EQ(count(f.log, "(UID BODY.PEEK[])"), 2u);
    // A plain BODY[] fetch would set the \Seen flag on the server.
    EXPECT_EQ(f.log.find(" BODY[]"), std::string::npos) << f.log;
}

// With since_uid the limit counts up from the oldest match: past 57 with limit 2 gives 58 and 59,
// so a script can continue from the last UID it got without a gap. With nil it counts back from
// the newest, giving 59 and 60.
TEST(MailFetchSession, SinceUidAndAttachments) {
    REQUIRE_PEER();
    const Fetch f = fetch(tls_config(kUser), R"(
let r = mail_fetch({host: "localhost", port: PORT, security: "none", user: "ann", password: "pw", since_uid: 57, limit: 2, attachments: true})
print(len(r.messages), r.messages[0].uid, r.messages[1].uid, len(r.messages[0].attachments[0].data))
let newest = mail_fetch({host: "localhost", port: PORT, security: "none", user: "ann", password: "pw", since_uid: nil, limit: 2})
print(newest.messages[0].uid, newest.messages[1].uid)
let none = mail_fetch({host: "localhost", port: PORT, security: "none", user: "ann", password: "pw", since_uid: 60})
print(len(none.messages))
let last = mail_fetch({host: "localhost", port: PORT, security: "none", user: "ann", password: "pw", since_uid: 4294967295})
print(len(last.messages), last.uidnext)
)");
    ASSERT_TRUE(f.run.ok) << f.run.error;
    // The two oldest past since_uid; without it (nil counts as absent) the two newest.
    EXPECT_EQ(f.run.out(), "2 58 59 4\n59 60\n0\n0 61\n");
    EXPECT_NE(f.log.find("UID SEARCH UID 58:*"), std::string::npos) << f.log;
    // The server answers UID 61:* with the last message, 60, which is dropped.
    EXPECT_NE(f.log.find("UID SEARCH UID 61:*"), std::string::npos) << f.log;
    // 4294967295 is the largest 32-bit UID, so one more would not be a valid UID in the search.
    EXPECT_EQ(f.log.find("UID SEARCH UID 4294967296"), std::string::npos) << f.log;
    // Four calls but three searches: UID 58:*, ALL and UID 61:*. The call with the largest UID
    // skips its search, yet still opens the mailbox, as its uidnext of 61 shows.
    EXPECT_EQ(count(f.log, "UID SEARCH"), 3u) << f.log;
}

// A mailbox with no messages still reports its uidvalidity and a uidnext of 1, so a script can
// store them as a starting point.
TEST(MailFetchSession, EmptyMailboxSendsNoSearch) {
    REQUIRE_PEER();
    const Fetch f = fetch(tls_config(R"("user": "ann", "password": "pw", "messages": 0)"), R"(
let r = mail_fetch({host: "127.0.0.1", port: PORT, security: "none", user: "ann", password: "pw"})
print(r.uidvalidity, r.uidnext, len(r.messages))
)");
    ASSERT_TRUE(f.run.ok) << f.run.error;
    EXPECT_EQ(f.run.out(), "1234 1 0\n");
    EXPECT_EQ(f.log.find("SEARCH"), std::string::npos) << f.log;
}

TEST(MailFetchSession, SecurityModesAndMailboxNames) {
    REQUIRE_PEER();
    // The script names no security, and the server speaks TLS from the first byte, so this also
    // fixes the default mode.
    const Fetch tls = fetch(tls_config(std::string(kUser) + R"(, "tls": "implicit")"), R"(
let r = mail_fetch({host: "localhost", port: PORT, user: "ann", password: "pw", limit: 1})
print(r.messages[0].uid)
)");
    ASSERT_TRUE(tls.run.ok) << tls.run.error;
    EXPECT_EQ(tls.run.out(), "60\n");

    // LOGINDISABLED must not stop a sign-in that follows STARTTLS, though it does on the
    // unencrypted connection in StepMessages.
    const Fetch starttls = fetch(tls_config(std::string(kUser) + R"(, "caps": "IMAP4rev1 STARTTLS LOGINDISABLED")"), R"(
let r = mail_fetch({host: "127.0.0.1", port: PORT, security: "starttls", user: "ann", password: "pw", limit: 1, mailbox: "Entwürfe"})
print(len(r.messages), r.uidnext)
)");
    ASSERT_TRUE(starttls.run.ok) << starttls.run.error;
    // A uidnext of 3 instead of the inbox's 61 shows that the named mailbox was opened.
    EXPECT_EQ(starttls.run.out(), "1 3\n");
    // Mailbox names travel in IMAP's modified UTF-7: ü is U+00FC, whose two bytes 00 FC become APw
    // in base64, set between & and -.
    EXPECT_NE(starttls.log.find("EXAMINE \"Entw&APw-rfe\""), std::string::npos) << starttls.log;

    // The password is wrong on purpose: the call succeeds because the access token takes
    // precedence over it.
    const Fetch oauth = fetch(tls_config(std::string(kUser) + R"(, "greeting": "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 SASL-IR] hi")"), R"(
let r = mail_fetch({host: "127.0.0.1", port: PORT, security: "none", user: "ann", password: "wrong", access_token: "tok", limit: 1})
print(len(r.messages))
)");
    ASSERT_TRUE(oauth.run.ok) << oauth.run.error;
    EXPECT_NE(oauth.log.find("AUTHENTICATE XOAUTH2 "), std::string::npos) << oauth.log;
}

// Fixes the error wording: the step that failed, the host and port, then the cause. The table goes
// through the steps of connecting, signing in, opening, searching and reading.
TEST(MailFetchSession, StepMessages) {
    REQUIRE_PEER();
    // extra is JSON appended to kUser for the server, settings is script text for the call, and
    // message is the expected error without its mail_fetch() prefix.
    struct Case {
        std::string extra;
        std::string settings;
        std::string message;
    };
    // The limits are crossed by a little: a literal of 600000000 bytes is over 512 MB (536870912),
    // and 65 parentheses inside FETCH's own list make 66 levels. In that row the raw literal ends
    // at its first )", so the parenthesis there is not part of the text sent.
    const Case cases[] = {
        {"", "password: \"nope\"", "signing in at 127.0.0.1:PORT: the server refused the login: NO Authentication failed."},
        {R"(, "greeting": "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] hi")", "access_token: \"stale\"",
         "signing in (XOAUTH2) at 127.0.0.1:PORT: the server refused the login: NO Authentication failed."},
        {"", "password: \"pw\", mailbox: \"Nowhere\"",
         "opening the mailbox at 127.0.0.1:PORT: cannot open Nowhere: Mailbox doesn't exist: Nowhere"},
        {R"(, "greeting": "HTTP/1.1 400 Bad Request")", "password: \"pw\"",
         "connecting to 127.0.0.1:PORT: not an IMAP server: it greeted with 'HTTP/1.1 400 Bad Request'"},
        {R"(, "caps": "IMAP4rev1")", "password: \"pw\", security: \"starttls\"",
         "connecting to 127.0.0.1:PORT: the server does not offer STARTTLS"},
        {R"(, "greeting": "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] hi")", "password: \"pw\"",
         "signing in at 127.0.0.1:PORT: the server refuses LOGIN on an unencrypted connection"},
        {R"(, "refuse": {"UID SEARCH": "NO server busy"})", "password: \"pw\"",
         "searching at 127.0.0.1:PORT: search failed: server busy"},
        {R"(, "refuse": {"UID FETCH": "BAD no such item"})", "password: \"pw\"",
         "reading messages at 127.0.0.1:PORT: fetch failed: no such item"},
        {R"(, "raw": {"UID FETCH": ["* 1 FETCH (UID 1 BODY[] {600000000}"]})", "password: \"pw\"",
         "reading messages at 127.0.0.1:PORT: a literal over 512 MB"},
        {R"(, "raw": {"UID FETCH": ["* 1 FETCH (UID 1 X )" + std::string(65, '(') + "a" + std::string(65, ')') + ")\"]}",
         "password: \"pw\"", "reading messages at 127.0.0.1:PORT: lists nested too deep in a server response"},
        {R"(, "starttls_extra": "* OK injected\r\n")", "password: \"pw\", security: \"starttls\"",
         "connecting to 127.0.0.1:PORT: the server sent data after agreeing to STARTTLS and before the handshake"},
        // Long enough for the sign-in before it on a loaded machine; only the
        // silent step waits it out.
        {R"(, "silent": "EXAMINE")", "password: \"pw\", timeout_ms: 3000",
         "opening the mailbox at 127.0.0.1:PORT: timed out waiting for the server"},
        {R"(, "flood": {"EXAMINE": "* OK [ALERT] again"})", "password: \"pw\"",
         "opening the mailbox at 127.0.0.1:PORT: the server sent more than 1000000 responses to one command"},
        // Bytes keep coming, each well within the time-out, and the answer never ends.
        {R"(, "trickle": {"EXAMINE": "* OK slow\r\n"})", "password: \"pw\", timeout_ms: 3000",
         "opening the mailbox at 127.0.0.1:PORT: the server did not finish answering within 3000 ms"},
        {R"(, "trickle": {"GREETING": "* OK "})", "password: \"pw\", timeout_ms: 3000",
         "connecting to 127.0.0.1:PORT: the server did not finish answering within 3000 ms"},
    };
    for (const Case& c : cases) {
        // A row that tests STARTTLS names its own security; the others get "none", as the default
        // would start with a TLS handshake.
        const std::string security = c.settings.find("security") == std::string::npos ? ", security: \"none\"" : "";
        ImapPeer peer(tls_config(std::string(kUser) + c.extra));
        velth_test::ScriptVm machine;
        ovex::net::register_mail_builtins(*machine.vm);
        const std::string port = std::to_string(peer.port());
        auto r = machine.run("mail_fetch({host: \"127.0.0.1\", port: " + port + security + ", user: \"ann\", " +
                             c.settings + "})");
        std::string want = "mail_fetch(): " + c.message;
        // Replaces one PORT, so a message must contain it exactly once; without it, replace()
        // would throw on npos.
        want.replace(want.find("PORT"), 4, port);
        EXPECT_FALSE(r.ok) << c.settings;
        // Looks for the message within the error, so text around it doesn't matter. These checks
        // don't end the test, and the remaining rows still run.
        EXPECT_NE(r.error.find(want), std::string::npos) << c.settings << c.extra << "\n  gave: " << r.error;
    }
}

// Answers are matched by UID: 90 is dropped, the one without a UID adds nothing, and 59 appears
// once with the subject of its later answer. The config literal uses the delimiter x because its
// text contains )", which would end a plain raw string.
TEST(MailFetchSession, OnlyTheMessagesAskedForEachOnce) {
    REQUIRE_PEER();
    // Before each real answer: a message never asked for, a flag change
    // without a UID, and an early answer for UID 59 that the real one follows.
    const Fetch f = fetch(tls_config(std::string(kUser) + R"x(, "raw": {"UID FETCH": [
        "* 90 FETCH (UID 90 BODY[] \"Subject: unasked\")", "* 1 FETCH (FLAGS (\\Seen))",
        "* 59 FETCH (UID 59 FLAGS (\\Seen) BODY[] \"Subject: early\")"]})x"), R"(
let r = mail_fetch({host: "127.0.0.1", port: PORT, security: "none", user: "ann", password: "pw", since_uid: 57})
for m in r.messages { print(m.uid, m.subject) }
)");
    ASSERT_TRUE(f.run.ok) << f.run.error;
    EXPECT_EQ(f.run.out(), "58 message 58 \xc3\xa4\n59 message 59 \xc3\xa4\n60 message 60 \xc3\xa4\n");
}
