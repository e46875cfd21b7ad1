// Whole sessions against the scripted python3 server of imap_peer.py on
// 127.0.0.1: greetings, STARTTLS and TLS, sign-ins as sent on the wire,
// hostile answers and a silent server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "imap_peer.h"

using namespace ovex;
using namespace ovex::net;
using namespace mail_test;

TEST(ImapSession, PlainSessionReadsTheMailbox) {
    REQUIRE_PEER();
    // The password holds a space and a quote, so it gets through only if LOGIN quotes and escapes
    // it.
    ImapPeer peer(tls_config(R"("user": "anna", "password": "s3 \"cret", "messages": 30,
                               "greeting": "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready")"));
    ImapClient c = make_client();
    ASSERT_EQ(c.open("127.0.0.1", peer.port(), 0).message, "");
    ASSERT_EQ(c.login("anna", "s3 \"cret").message, "");
    // The list is no longer that of the greeting: AUTH=PLAIN has gone and IDLE has come with the
    // sign-in. Names are kept in capitals.
    EXPECT_EQ(c.capabilities, (std::vector<std::string>{"IMAP4REV1", "IDLE"}));
    auto box = c.select("INBOX", true);
    ASSERT_TRUE(box.ok) << box.error.message;
    EXPECT_EQ(box->exists, 30u);
    EXPECT_EQ(box->uid_next, 31u);
    EXPECT_EQ(box->uid_validity, 1234u);
    auto uids = c.uid_search("UID 28:*");
    ASSERT_TRUE(uids.ok) << uids.error.message;
    EXPECT_EQ(*uids, (std::vector<std::uint32_t>{28, 29, 30}));
    auto fetched = c.uid_fetch("28,29,30", "(UID BODY.PEEK[])");
    ASSERT_TRUE(fetched.ok) << fetched.error.message;
    ASSERT_EQ(fetched->size(), 3u);
    EXPECT_EQ((*fetched)[2].uid, 30u);
    EXPECT_NE((*fetched)[2].sections.at("BODY[]").find("body of 30\r\n"), std::string::npos);
    // On the wire the name is in IMAP's modified UTF-7: the u with two dots is U+00FC, whose bytes
    // 00 FC are APw in base64, written &APw-.
    auto drafts = c.select("Entw\xc3\xbcrfe", true);
    ASSERT_TRUE(drafts.ok) << drafts.error.message;
    EXPECT_EQ(drafts->exists, 2u);
    EXPECT_EQ(c.logout().kind, error_kind::ok);
    // The greeting named the capabilities, so no CAPABILITY command came first.
    const std::string log = peer.log();
    // Position 0 makes LOGIN the very first line. The tags count every command, so A0004 for the
    // fetch also shows that only the select and the search came between.
    EXPECT_EQ(log.find("C: A0001 LOGIN \"anna\" \"s3 \\\"cret\""), 0u) << log;
    EXPECT_NE(log.find("C: A0004 UID FETCH 28,29,30 (UID BODY.PEEK[])"), std::string::npos) << log;
    EXPECT_NE(log.find("C: A0005 EXAMINE \"Entw&APw-rfe\""), std::string::npos) << log;
}

TEST(ImapSession, TlsFromTheFirstByteAndStartTls) {
    REQUIRE_PEER();
    ImapPeer implicit(tls_config(R"("tls": "implicit", "user": "u", "password": "p", "messages": 3)"));
    ImapClient a = make_client();
    // The last argument picks the security: 0 is none, 1 is TLS from the first byte and 2 is
    // STARTTLS.
    ASSERT_EQ(a.open("localhost", implicit.port(), 1).message, "");
    EXPECT_TRUE(a.connection.secure());
    ASSERT_EQ(a.login("u", "p").message, "");
    EXPECT_EQ(a.select("INBOX", true)->exists, 3u);

    ImapPeer upgrade(tls_config(R"("user": "u", "password": "p", "messages": 4,
        "caps": "IMAP4rev1 STARTTLS LOGINDISABLED", "tls_caps": "IMAP4rev1 AUTH=PLAIN")"));
    ImapClient b = make_client();
    ASSERT_EQ(b.open("127.0.0.1", upgrade.port(), 2).message, "");
    EXPECT_TRUE(b.connection.secure());
    // The capabilities must be those given after the handshake. With the earlier list,
    // LOGINDISABLED would still stand and the login below would be refused.
    EXPECT_EQ(b.capabilities, (std::vector<std::string>{"IMAP4REV1", "AUTH=PLAIN"}));
    ASSERT_EQ(b.login("u", "p").message, "");
    EXPECT_EQ(b.select("INBOX", true)->exists, 4u);
    const std::string log = upgrade.log();
    // rfind with position 0 tests only the start of the log. The second CAPABILITY, after
    // STARTTLS, is the one that fetches the new list.
    EXPECT_EQ(log.rfind("C: A0001 CAPABILITY\nC: A0002 STARTTLS\nC: A0003 CAPABILITY\nC: A0004 LOGIN", 0), 0u) << log;

    // connect again on an open connection starts afresh.
    ASSERT_EQ(b.open("127.0.0.1", upgrade.port(), 2).message, "");
    EXPECT_TRUE(b.connection.secure());
}

TEST(ImapSession, OpeningRefusals) {
    REQUIRE_PEER();
    struct Case {
        const char* name;
        std::string config;
        std::uint8_t security;
        ErrorKind kind;
        std::string message;
        std::string log;  // what the server must have seen, exactly
    };
    // Longer than the 60 characters that the error message quotes, to check that it is cut.
    const std::string long_greeting(200, 'x');
    // The log column shows how far the client went: it is empty where the greeting alone ends the
    // attempt. A NO to STARTTLS gives io_error and a BAD gives invalid. In the last row, bytes
    // that came in the clear must not be taken for part of the encrypted session, so the client
    // stops before the handshake.
    const Case cases[] = {
        {"not IMAP", R"({"greeting": ")" + long_greeting + "\"}", 0, error_kind::corrupt,
         "not an IMAP server: it greeted with '" + long_greeting.substr(0, 60) + "'", ""},
        {"SMTP greeting", R"({"greeting": "220 mail.example.org ESMTP"})", 0, error_kind::corrupt,
         "not an IMAP server: it greeted with '220 mail.example.org ESMTP'", ""},
        {"BYE", R"({"greeting": "* BYE too many connections"})", 0, error_kind::denied,
         "the server refused the connection: too many connections", ""},
        {"no STARTTLS", R"({"caps": "IMAP4rev1 AUTH=PLAIN"})", 2, error_kind::unsupported,
         "the server does not offer STARTTLS", "C: A0001 CAPABILITY\n"},
        {"STARTTLS refused", R"({"caps": "IMAP4rev1 STARTTLS", "refuse": {"STARTTLS": "NO TLS is not set up"}})", 2,
         error_kind::io_error, "STARTTLS: NO TLS is not set up", "C: A0001 CAPABILITY\nC: A0002 STARTTLS\n"},
        {"STARTTLS BAD", R"({"caps": "IMAP4rev1 STARTTLS", "refuse": {"STARTTLS": "BAD no"}})", 2,
         error_kind::invalid, "STARTTLS: BAD no", "C: A0001 CAPABILITY\nC: A0002 STARTTLS\n"},
        {"bytes after STARTTLS's OK", tls_config(R"("starttls_extra": "* OK injected\r\n")"), 2,
         error_kind::corrupt, "the server sent data after agreeing to STARTTLS and before the handshake",
         "C: A0001 CAPABILITY\nC: A0002 STARTTLS\n"},
    };
    for (const Case& k : cases) {
        ImapPeer peer(k.config);
        ImapClient c = make_client();
        Error e = c.open("127.0.0.1", peer.port(), k.security);
        EXPECT_EQ(e.kind, k.kind) << k.name << ": " << e.message;
        EXPECT_EQ(e.message, k.message) << k.name;
        // The client is done at this point, so the log can only catch up with what was already
        // sent. The wait below lasts at most 100 times 20 ms, 2 seconds.
        c.connection.close();
        // The server logs each line as it reads it: wait for the last one.
        for (int i = 0; i < 100 && peer.log() != k.log; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Equality, so a command sent after the refusal fails the row as well.
        EXPECT_EQ(peer.log(), k.log) << k.name;
    }
}

TEST(ImapSession, SignInsOnTheWire) {
    REQUIRE_PEER();
    // XOAUTH2 with SASL-IR: the initial response in the command itself.
    ImapPeer oauth(R"({"user": "me@example.org", "token": "ya29.tok", "messages": 1,
        "greeting": "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready"})");
    ImapClient a = make_client();
    ASSERT_EQ(a.open("127.0.0.1", oauth.port(), 0).message, "");
    ASSERT_EQ(a.authenticate_oauth("me@example.org", "ya29.tok").message, "");
    EXPECT_EQ(a.select("INBOX", true)->exists, 1u);
    // A second client on the same server. Each client counts its own tags from A0001, which is why
    // both sign-ins carry that tag in the one log.
    ImapClient wrong = make_client();
    ASSERT_EQ(wrong.open("127.0.0.1", oauth.port(), 0).message, "");
    Error refused = wrong.authenticate_oauth("me@example.org", "stale");
    EXPECT_EQ(refused.kind, error_kind::denied);
    // The error is the final tagged NO, which arrives only after the client has answered the
    // continuation; without that answer both sides would wait.
    EXPECT_EQ(refused.message, "the server refused the login: NO Authentication failed.");
    const std::string log = oauth.log();
    EXPECT_NE(log.find("C: A0001 AUTHENTICATE XOAUTH2 dXNlcj1tZUBleGFtcGxlLm9yZwFhdXRoPUJlYXJlciB5YTI5LnRvawEB\n"),
              std::string::npos)
        << log;
    // The refusal's continuation was answered with an empty line.
    EXPECT_NE(log.find("C: A0001 AUTHENTICATE XOAUTH2 dXNlcj1tZUBleGFtcGxlLm9yZwFhdXRoPUJlYXJlciBzdGFsZQEB\n"),
              std::string::npos)
        << log;
    // The log shows the response in readable form, and right after it the client's empty line.
    EXPECT_NE(log.find("auth=Bearer stale\x01\x01\nC: \n"), std::string::npos) << log;

    // An 8-bit password goes through AUTHENTICATE PLAIN after the "+".
    ImapPeer plain(R"({"user": "j\u00fcrgen", "password": "gr\u00fc\u00dfe", "messages": 1,
        "greeting": "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready"})");
    ImapClient b = make_client();
    ASSERT_EQ(b.open("127.0.0.1", plain.port(), 0).message, "");
    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows, and e is one.
    ASSERT_EQ(b.login("j\xc3\xbcrgen", "gr\xc3\xbc\xc3\x9f" "e").message, "");
    // This greeting does not offer SASL-IR, so the response goes on a line of its own and not in
    // the command as above.
    EXPECT_EQ(plain.log().rfind("C: A0001 AUTHENTICATE PLAIN\nC: AGrDvHJnZW4AZ3LDvMOfZQ==\n", 0), 0u) << plain.log();

    // LOGINDISABLED in the clear: nothing is sent.
    ImapPeer disabled(R"({"greeting": "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready"})");
    ImapClient d = make_client();
    ASSERT_EQ(d.open("127.0.0.1", disabled.port(), 0).message, "");
    // The greeting already lists the capabilities, so the client can refuse by itself, without
    // even a CAPABILITY command. The empty log below proves that the password stayed here.
    Error no = d.login("u", "p");
    EXPECT_EQ(no.kind, error_kind::denied);
    EXPECT_EQ(no.message, "the server refuses LOGIN on an unencrypted connection");
    d.connection.close();
    EXPECT_EQ(disabled.log(), "");
}

TEST(ImapSession, HostileAnswers) {
    REQUIRE_PEER();
    // With the list of the FETCH answer around them, these make 66 levels.
    const std::string deep = std::string(65, '(') + "a" + std::string(65, ')');
    struct Case {
        const char* name;
        std::string raw;
        ErrorKind kind;
        const char* message;
    };
    // The literal is only announced and its bytes never follow, so the error has to come from the
    // number alone: 600,000,000 is more than 512 times 1024 times 1024, 536,870,912.
    const Case cases[] = {
        {"600 MB literal", "* 1 FETCH (UID 1 BODY[] {600000000}", error_kind::exhausted, "a literal over 512 MB"},
        {"65-deep lists", "* 1 FETCH (UID 1 X " + deep + ")", error_kind::exhausted,
         "lists nested too deep in a server response"},
    };
    for (const Case& k : cases) {
        // The raw answer is pasted into a JSON string, so a row must not contain quotes or
        // backslashes.
        ImapPeer peer(R"({"messages": 1, "greeting": "* OK [CAPABILITY IMAP4rev1] hi", "raw": {"UID FETCH": [")" +
                      k.raw + "\"]}}");
        ImapClient c = make_client();
        ASSERT_EQ(c.open("127.0.0.1", peer.port(), 0).message, "") << k.name;
        // Sent with no login or select before it; the scripted server answers all the same, which
        // keeps the rows short.
        auto r = c.uid_fetch("1", "(UID BODY.PEEK[])");
        ASSERT_FALSE(r.ok) << k.name;
        EXPECT_EQ(r.error.kind, k.kind) << k.name;
        EXPECT_EQ(r.error.message, k.message) << k.name;
    }
}

TEST(ImapSession, SilentServerTimesOut) {
    REQUIRE_PEER();
    ImapPeer peer(R"({"greeting": "* OK [CAPABILITY IMAP4rev1] hi", "silent": "EXAMINE"})");
    ImapClient c = make_client(500);
    ASSERT_EQ(c.open("127.0.0.1", peer.port(), 0).message, "");
    const auto start = std::chrono::steady_clock::now();
    auto r = c.select("INBOX", true);
    ASSERT_FALSE(r.ok);
    // A time-out is reported as busy, unlike the corrupt or exhausted of a bad answer.
    EXPECT_EQ(r.error.kind, error_kind::busy);
    EXPECT_EQ(r.error.message, "timed out waiting for the server");
    // The client must really have waited its 500 ms and not failed early for another reason; 50 ms
    // are allowed for inexact timers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
}

// One time-out covers the whole sign-in: a server that is slow at every
// step, each step inside the time-out, cannot stretch it to several.
TEST(ImapSession, OneTimeOutCoversTheWholeSignIn) {
    REQUIRE_PEER();
    // Longer than one slow step and shorter than their sum: three steps of 0.6 s take 1.8 s, past
    // the 1.5 s. With a time-out for each step, that row would sign in and its message would be
    // empty.
    constexpr std::uint32_t kTimeoutMs = 1500;
    struct Case {
        const char* name;
        std::string config;
        const char* message;  // of the sign-in's failure; empty: the sign-in works
    };
    // The slow row's greeting names no capabilities, so the client has to ask and a third step is
    // added. The literal of 400,000,000 stays under the 512 MB limit, so it is waited for and ends
    // in the time-out, not in a refusal of its size.
    const Case cases[] = {
        {"a greeting announcing a huge literal, then silence",
         R"({"greeting": "* OK {99999999999}", "silent": ["CAPABILITY", "LOGIN"]})", "timed out waiting for the server"},
        {"every step slow", R"({"greeting": "* OK hi", "delay": {"GREETING": 0.6, "CAPABILITY": 0.6, "LOGIN": 0.6},
            "user": "u", "password": "p"})",
         "timed out waiting for the server"},
        {"a literal in the greeting that never comes", R"({"greeting": "* OK [CAPABILITY IMAP4rev1 {400000000}"})",
         "the server did not finish answering within 1500 ms"},
        {"a quick server", R"({"user": "u", "password": "p"})", ""},
    };
    for (const Case& k : cases) {
        ImapPeer peer(k.config);
        ImapClient c = make_client(kTimeoutMs);
        const auto start = std::chrono::steady_clock::now();
        Error e = c.open("127.0.0.1", peer.port(), 0);
        // Login is tried only on an open connection, so e holds the first failure of the two
        // steps.
        if (e.kind == error_kind::ok) e = c.login("u", "p");
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(e.message, k.message) << k.name;
        if (*k.message) {
            EXPECT_EQ(e.kind, error_kind::busy) << k.name;
        }
        // The bound is 4.5 s, three whole time-outs, which leaves room for a slow machine and
        // still catches a wait without end.
        EXPECT_LT(took, 3.0 * kTimeoutMs / 1000) << k.name;
        // After the sign-in, each command has the whole time-out again.
        if (e.kind == error_kind::ok) {
            // Only the quick server gets this far.
            EXPECT_TRUE(c.select("INBOX", true).ok) << k.name;
        }
    }
}
