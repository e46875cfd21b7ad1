// mail_send from a script against aiosmtpd on 127.0.0.1 (STARTTLS, TLS from
// the first byte, plain text) and python's email package reading what it
// stored; and against a scripted server for the replies aiosmtpd never gives.
#include <gtest/gtest.h>

#include <fstream>

#include "smtp_peers.h"

using namespace mail_test;

namespace {

// Sends mail from scripts with mail_send and checks it from the receiving end as well as from the
// call's result. The SmtpSession tests let aiosmtpd store each accepted message as a JSON file,
// which python then reads back through oracle() or stored_fields(). The SmtpScripted tests use
// scripted(), which feeds one session a fixed list of replies and returns the server's log of what
// the client sent. Scripts go through run_send, which fills in PORT and supplies attempt(), so a
// refused send becomes a printed line and the script itself still succeeds.
const char* kUsers = R"("users": {"ann": "secret"})";

// extra is placed inside the JSON object after the users, so it must start with a comma, as the
// size and refuse settings in Refusals do.
std::string starttls_config(const std::string& extra = "") {
    return "{\"mode\": \"starttls\", " + cert_keys() + ", " + kUsers + extra + "}";
}

// args goes to the shell as it is; callers must quote the paths in it.
std::string oracle(const std::string& args) {
    auto out = velth_test::run_oracle(std::string(kSmtpPython) + " " +
                                      velth_test::sh_quote(std::string(VELTH_SOURCE_DIR) +
                                                           "/tests/net/mail/sent_mail_check.py") +
                                      " " + args);
    // The fallback text can't equal the verdict "checked 300", so a checker that fails to run
    // fails the comparison.
    return out ? *out : "the checker failed";
}

// Fields of the stored messages, read by python.
std::string stored_fields(const SmtpPeer& peer, const std::string& expression) {
    // expression is python source placed inside print(), evaluated once for each stored file. It
    // can use r, the server's JSON record (tls, auth, rcpt_tos), raw, the message bytes, and m,
    // the parsed message. Files are read in name order, and each yields one line.
    const std::string code =
        "import base64,email,email.header,email.policy,email.utils,json,os,sys\n"
        "d=sys.argv[1]\n"
        "for f in sorted(os.listdir(d)):\n"
        "  r=json.load(open(os.path.join(d,f)))\n"
        "  raw=base64.b64decode(r['content'])\n"
        "  m=email.message_from_bytes(raw,policy=email.policy.default)\n"
        "  print(" + expression + ")\n";
    const std::string path = velth_test::temp_path("velth-smtp-read.py");
    // The code goes through a file so that quotes in expression need no shell escaping. The
    // temporary stream closes at the end of this statement, so the text is on disk before python
    // starts.
    std::ofstream(path) << code;
    auto out = velth_test::run_oracle(std::string(kSmtpPython) + " " + path + " " + velth_test::sh_quote(peer.out()));
    std::remove(path.c_str());
    return out ? *out : "python failed";
}

// Holds two placeholders: SPECS, filled in by the test, and PORT, filled in by run_send.
// Attachment bytes come as hex because JSON strings can't hold arbitrary bytes. The line printed
// for each message (index, message ID, recipient count) is the results file that the checker reads
// later.
const char* kSendAll = R"(
let specs = json_parse(read_file("SPECS"))
let i = 0
for s in specs {
    let atts = []
    for a in s.attachments {
        atts = atts + [{filename: a.filename, type: a.type, data: bytes_from_hex(a.hex)}]
    }
    let r = mail_send({host: "127.0.0.1", port: PORT, user: "ann", password: "secret", from: s.from,
                       from_name: s.from_name, to: s.to, cc: s.cc, bcc: s.bcc, subject: s.subject,
                       text: s.text, html: s.html, attachments: atts})
    print(i, r.message_id, r.recipients)
    i = i + 1
}
)";

}  // namespace

// The data goes in a circle: the checker generates 300 message specs, the script sends them and
// prints its results, and the checker compares specs, results and the server's store.
TEST(SmtpSession, GeneratedMessagesArriveAsPythonReadsThem) {
    REQUIRE_SMTP_PEER();
    SmtpPeer peer("smtp_peer.py", starttls_config());
    ASSERT_NE(peer.port(), 0);
    const std::string specs = velth_test::temp_path("velth-smtp-specs.json");
    oracle("gen 300 2026 " + velth_test::sh_quote(specs));
    std::string script = kSendAll;
    // The path goes in before run_send looks for PORT, so a path containing that word would be
    // altered as well.
    script.replace(script.find("SPECS"), 5, specs);
    const auto run = run_send(peer.port(), script);
    ASSERT_TRUE(run.ok) << run.error;
    const std::string results = velth_test::temp_path("velth-smtp-results");
    {
        // The inner block closes the stream, which writes out its buffer before the checker opens
        // the file.
        std::ofstream f(results);
        f << run.out();
    }
    const std::string verdict =
        oracle("check " + velth_test::sh_quote(specs) + " " + velth_test::sh_quote(results) + " " +
               velth_test::sh_quote(peer.out()));
    std::remove(specs.c_str());
    std::remove(results.c_str());
    EXPECT_EQ(verdict, "checked 300\n");
    // Every one went over TLS, signed in.
    EXPECT_EQ(stored_fields(peer, "r['tls'] and r['auth']").find("False"), std::string::npos);
}

// One script talks to two servers, one with TLS from the first byte and one in plain text without
// sign-in. It also covers both forms of to, a single string and a list.
TEST(SmtpSession, ImplicitTlsPlainAndAttachmentDefaults) {
    REQUIRE_SMTP_PEER();
    SmtpPeer tls(std::string("smtp_peer.py"), "{\"mode\": \"tls\", " + cert_keys() + ", " + kUsers + "}");
    SmtpPeer plain(std::string("smtp_peer.py"), "{\"mode\": \"none\"}");
    std::string script = R"(
let r = mail_send({host: "localhost", port: TLSPORT, security: "tls", user: "ann", password: "secret",
                   from: "a@example.org", to: "b@example.net", subject: "over tls", text: "one",
                   attachments: [{data: "abc"}, {filename: "", type: "", data: bytes_from_hex("00ff")}]})
print(r.ok, r.recipients, len(r.message_id))
let p = mail_send({host: "127.0.0.1", port: PORT, security: "none", from: "a@example.org",
                   to: ["b@example.net"], bcc: "c@example.net", text: "two"})
print(p.ok, p.recipients)
)";
    // Must come before run_send, which replaces every PORT: with the plain server on port 2525,
    // TLSPORT would turn into TLS2525.
    script.replace(script.find("TLSPORT"), 7, std::to_string(tls.port()));
    const auto run = run_send(plain.port(), script);
    ASSERT_TRUE(run.ok) << run.error;
    // The second count is 2 because a bcc address is a recipient like the others.
    EXPECT_EQ(run.out(), "true 1 46\ntrue 2\n");
    // A missing filename or type and an empty one end in the same defaults, and the bytes 00 and
    // ff arrive unchanged.
    EXPECT_EQ(stored_fields(tls, "r['tls'], r['auth'], [(p.get_filename(), p.get_content_type(), "
                                 "p.get_payload(decode=True)) for p in m.iter_attachments()]"),
              "True True [('attachment.bin', 'application/octet-stream', b'abc'), "
              "('attachment.bin', 'application/octet-stream', b'\\x00\\xff')]\n");
    // The bcc address is in the envelope (rcpt_tos), but the message has no Bcc header, so the
    // other recipient can't see it.
    EXPECT_EQ(stored_fields(plain, "r['tls'], bool(r['auth']), r['rcpt_tos'], m['Bcc']"),
              "False False ['b@example.net', 'c@example.net'] None\n");
}

// Four failures in one script: one recipient refused, a wrong password, a message too large, and a
// password that would go out unencrypted. The call reports an error in the first case even though
// the mail went to the two other recipients, and the text says so.
TEST(SmtpSession, Refusals) {
    REQUIRE_SMTP_PEER();
    // The size limit is 100000 bytes, and the third attempt's text alone has 100001. The refuse
    // entry is the reply to that one recipient.
    SmtpPeer peer("smtp_peer.py",
                  starttls_config(", \"size\": 100000, \"refuse\": {\"no@example.net\": \"550 5.1.1 no such user\"}"));
    const auto run = run_send(peer.port(), R"(
let base = {host: "127.0.0.1", port: PORT, user: "ann", password: "secret", from: "a@example.org", text: "hi"}
let partly = merge(base, {to: ["x@example.net", "no@example.net", "y@example.net"]})
print(attempt(partly))
print(attempt(merge(base, {to: "x@example.net", password: "wrong"})))
print(attempt(merge(base, {to: "x@example.net", text: repeat("x", 100001)})))
print(attempt(merge(base, {to: "x@example.net", host: "127.0.0.2", security: "none"})))
)");
    ASSERT_TRUE(run.ok) << run.error;
    const std::string where = "127.0.0.1:" + std::to_string(peer.port());
    EXPECT_EQ(run.out(),
              "mail_send(): sending through " + where +
                  ": sent, but some recipients were refused: no@example.net: 550 5.1.1 no such user\n"
                  "mail_send(): signing in at " + where + ": AUTH PLAIN refused: 535 5.7.8 Authentication credentials invalid\n"
                  "mail_send(): sending through " + where + ": the message is larger than the server accepts\n"
                  "mail_send(): a password or token is never sent unencrypted (security \"none\") to another machine\n");
    // Only the partly refused message arrived, to the two others.
    EXPECT_EQ(peer.stored(), 1u);
    EXPECT_EQ(stored_fields(peer, "r['rcpt_tos']"), "['x@example.net', 'y@example.net']\n");
}

// Words too long to fold, in the subject and the sender's name: no line of
// the message passes 998 bytes, and python's email reads the texts back.
TEST(SmtpSession, LongWordsKeepEveryLineWithinTheLimit) {
    REQUIRE_SMTP_PEER();
    SmtpPeer peer("smtp_peer.py", "{\"mode\": \"none\"}");
    ASSERT_NE(peer.port(), 0);
    // Pairs of subject and sender name around the 998-byte limit. "Subject: " takes 9 bytes, so
    // 989 letters fill the line exactly (998) and 990 pass it by one. After a fold at the space, a
    // continuation line holds that space and the word: 997 letters make 998, and 998 make 999.
    const std::vector<std::pair<std::string, std::string>> sent = {
        {std::string(995, 's'), ""},
        {std::string(989, 'a'), ""},
        {std::string(990, 'b'), ""},
        {"x " + std::string(997, 'c'), ""},
        {"x " + std::string(998, 'd') + " y", ""},
        {"one", std::string(995, 'n')},
    };
    std::string script;
    // The values are pasted into script strings without escaping, which works because they hold
    // just lower-case letters and spaces.
    for (const auto& [subject, name] : sent)
        script += "print(attempt({host: \"127.0.0.1\", port: PORT, security: \"none\", from: \"a@example.org\", "
                  "to: \"b@example.net\", text: \"hi\", subject: \"" + subject + "\", from_name: \"" + name + "\"}))\n";
    const auto run = run_send(peer.port(), script);
    ASSERT_TRUE(run.ok) << run.error;
    std::string want_sent, want_read;
    // Expected lines follow the order of sending, so the stored files' names must sort in order of
    // arrival. An empty name leaves nothing after the bar.
    for (const auto& [subject, name] : sent) {
        want_sent += "sent 1\n";
        want_read += "True " + subject + "|" + name + "\n";
    }
    EXPECT_EQ(run.out(), want_sent);
    // The name is read by RFC 2047's rule, which joins adjacent encoded
    // words without a space; python's newer address parser puts one between.
    EXPECT_EQ(stored_fields(peer, "max(len(l) for l in raw.split(b'\\r\\n')) <= 998, str(m['subject']) + '|' + "
                                  "email.utils.parseaddr(str(email.header.make_header(email.header.decode_header("
                                  "email.message_from_bytes(raw)['from']))))[0]"),
              want_read);
}

namespace {

// log holds the lines the client sent, together with the server's own marks such as <tls> and
// <closed>.
struct Scripted {
    velth_test::ScriptRun run;
    std::string log;
};

// One mail_send in plain text against the scripted server; the greeting and
// EHLO are added before `replies`.
Scripted scripted(const std::string& replies, const std::string& settings = "",
                  const std::string& ehlo = "\"250-script\\r\\n250 8BITMIME\\r\\n\"",
                  const std::string& greeting = "\"220 script ready\\r\\n\"") {
    // The parameters are JSON text, which is why their line ends are written \\r\\n: JSON turns
    // them into the real bytes. The EHLO reply goes first in the list, and the comma is added just
    // when more replies follow, since a trailing one would not be valid JSON.
    SmtpPeer peer("smtp_script_peer.py", "{" + cert_keys() + ", \"greeting\": " + greeting + ", \"replies\": [" +
                                             ehlo + (replies.empty() ? "" : ", " + replies) + "]}");
    Scripted s;
    // settings starts with a comma and comes last, so it can override an earlier key: StartTls
    // passes security "starttls" after the "none" given here.
    s.run = run_send(peer.port(), "print(attempt({host: \"127.0.0.1\", port: PORT, security: \"none\", "
                                  "from: \"a@example.org\", to: \"b@example.net\", text: \"hi\"" +
                                      settings + "}))");
    // log() waits up to four seconds (400 times 10 ms) for the <closed> mark, so it has to follow
    // the send.
    s.log = peer.log();
    return s;
}

}  // namespace

// Covers replies that break the SMTP format and refusals at the greeting, at EHLO and HELO, and at
// MAIL FROM. Server text is quoted in the error, and the lines of a longer reply are joined by a
// newline.
TEST(SmtpScripted, MalformedReplies) {
    REQUIRE_SMTP_PEER();
    std::string thousand;
    // With the closing "250 x" line the reply has 1001 lines.
    for (int i = 0; i < 1000; ++i) thousand += "250-x\\r\\n";
    // message uses PEER for the host and port, which are not known until the server runs. greeting
    // has a default, so a row names it just when the greeting is what differs.
    struct Case {
        const char* name;
        std::string replies;
        std::string ehlo;
        std::string message;
        std::string greeting = "\"220 ready\\r\\n\"";
    };
    // The row with a two-line greeting shows that this form is accepted: the session gets as far
    // as MAIL FROM. When EHLO and HELO are both refused, the error quotes the reply to HELO, here
    // the 502.
    const Case cases[] = {
        {"greeting refused", "", "\"250 mx\\r\\n\"",
         "connecting to PEER: the server did not accept the connection: 554 no service\nhere",
         "\"554-no service\\r\\n554 here\\r\\n\""},
        {"two-line greeting", "\"451 busy\\r\\n\"", "\"250 mx\\r\\n\"", "sending through PEER: MAIL FROM refused: 451 busy",
         "\"220-one\\r\\n220 two\\r\\n\""},
        {"two digits", "", "\"25\\r\\n\"", "connecting to PEER: not an SMTP reply: '25'"},
        {"bad fourth byte", "", "\"250*mx\\r\\n\"", "connecting to PEER: malformed SMTP reply line: '250*mx'"},
        {"a thousand continuation lines", "", "\"" + thousand + "250 x\\r\\n\"",
         "connecting to PEER: an SMTP reply with a thousand lines"},
        {"EHLO and HELO refused", "\"502 no\\r\\n\"", "\"500 what\\r\\n\"",
         "connecting to PEER: the server refused EHLO and HELO: 502 no"},
        {"mail refused as busy", "\"451 4.3.0 later\\r\\n\"", "\"250 mx\\r\\n\"",
         "sending through PEER: MAIL FROM refused: 451 4.3.0 later"},
    };
    for (const Case& c : cases) {
        const Scripted s = scripted(c.replies, "", c.ehlo, c.greeting);
        ASSERT_TRUE(s.run.ok) << c.name << ": " << s.run.error;
        std::string out = s.run.out();
        const std::size_t at = out.find("127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << c.name << ": " << out;
        out.replace(at, out.find(':', at + 10) - at, "PEER");
        EXPECT_EQ(out, "mail_send(): " + c.message + "\n") << c.name;
    }
}

// Needs no server. The command is the one REQUIRE_SMTP_PEER checks with, so the two must stay the
// same for the package to be named.
TEST(SmtpScripted, MissingServerNamesItsPackage) {
    EXPECT_EQ(velth_test::package_for(std::string(kSmtpPython) + " -c 'import aiosmtpd'"), "python3-aiosmtpd");
}

// After the 502 to EHLO, the five replies answer HELO, MAIL FROM, RCPT TO, DATA and the end of the
// message, in that order.
TEST(SmtpScripted, HeloAfterRefusedEhlo) {
    REQUIRE_SMTP_PEER();
    const Scripted s = scripted(R"("250 hello\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 done\r\n")", "",
                                "\"502 no EHLO here\\r\\n\"");
    ASSERT_TRUE(s.run.ok) << s.run.error;
    EXPECT_EQ(s.run.out().substr(0, 7), "sent 1\n") << s.run.out();
    // The log is cut where the server notes the message data, leaving the commands alone to
    // compare.
    EXPECT_EQ(s.log.substr(0, s.log.find("<data")),
              "EHLO example.org\nHELO example.org\nMAIL FROM:<a@example.org>\nRCPT TO:<b@example.net>\nDATA\n");
    // The same server under STARTTLS: no extension list, so no STARTTLS, and nothing more is sent.
    const Scripted t = scripted(R"("250 hello\r\n")", ", security: \"starttls\"", "\"502 no EHLO here\\r\\n\"");
    EXPECT_NE(t.run.out().find(": the server does not offer STARTTLS"), std::string::npos) << t.run.out();
    EXPECT_EQ(t.log, "EHLO example.org\nHELO example.org\n<closed>\n");
}

// Goes through the outcomes of STARTTLS: not offered, data sent too early, refused, too slow and
// successful. In the first four the send must fail and not go on in plain text.
TEST(SmtpScripted, StartTls) {
    REQUIRE_SMTP_PEER();
    // Not offered: nothing follows EHLO.
    const Scripted missing = scripted("", ", security: \"starttls\", user: \"ann\", password: \"pw\"");
    EXPECT_NE(missing.run.out().find("connecting to 127.0.0.1:"), std::string::npos);
    EXPECT_NE(missing.run.out().find(": the server does not offer STARTTLS"), std::string::npos) << missing.run.out();
    // A user and password were given, yet the log ends after EHLO: nothing of them left on the
    // unencrypted connection.
    EXPECT_EQ(missing.log, "EHLO example.org\n<closed>\n");

    // Bytes after the 220 and before the handshake: refused, no handshake.
    const Scripted early = scripted(R"({"send": "220 go\r\n250 early\r\n"})", ", security: \"starttls\"",
                                    "\"250-script\\r\\n250 STARTTLS\\r\\n\"");
    EXPECT_NE(early.run.out().find("the server sent data after agreeing to STARTTLS and before the handshake"),
              std::string::npos)
        << early.run.out();
    // The log has no <tls> mark, so the client stopped before the handshake. A plain-text line
    // left in its buffer could otherwise be read as the first reply over TLS.
    EXPECT_EQ(early.log.find("<tls>"), std::string::npos);

    const Scripted refused = scripted(R"("454 not now\r\n")", ", security: \"starttls\"",
                                      "\"250-script\\r\\n250 STARTTLS\\r\\n\"");
    EXPECT_NE(refused.run.out().find(": STARTTLS refused: 454 not now"), std::string::npos) << refused.run.out();

    // A handshake that trickles in a byte at a time ends with the sign-in's
    // time-out, in words that say the handshake was late, not silent.
    const auto start = std::chrono::steady_clock::now();
    const Scripted trickled = scripted(R"({"send": "220 go\r\n", "trickle": true})",
                                       ", security: \"starttls\", timeout_ms: 1500",
                                       "\"250-script\\r\\n250 STARTTLS\\r\\n\"");
    // The span covers the server's start and the wait in log() too, so the bound below is well
    // above the 1.5 seconds given to the call.
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(trickled.run.out().find(": the server did not finish the handshake in time"), std::string::npos)
        << trickled.run.out();
    EXPECT_LT(took, 8.0);  // the trickle alone would last over 13 minutes

    // A good upgrade: the second EHLO runs over TLS and its list is the one used.
    const Scripted good = scripted(R"({"send": "220 go\r\n", "tls": true}, "250-again\r\n250 AUTH LOGIN\r\n",
                                      "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n", "250 ok\r\n",
                                      "250 ok\r\n", "354 go\r\n", "250 done\r\n")",
                                   ", security: \"starttls\", user: \"ann\", password: \"pw\", host: \"localhost\"",
                                   "\"250-script\\r\\n250 STARTTLS\\r\\n\"");
    EXPECT_EQ(good.run.out().substr(0, 7), "sent 1\n") << good.run.out();
    // The two lines after AUTH LOGIN are the user and the password in base64, sent after the <tls>
    // mark.
    EXPECT_EQ(good.log.substr(0, good.log.find("MAIL")),
              "EHLO example.org\nSTARTTLS\n<tls>\nEHLO example.org\nAUTH LOGIN\nYW5u\ncHc=\n");
}

TEST(SmtpScripted, Xoauth2AndSilence) {
    REQUIRE_SMTP_PEER();
    // {"status":"400","schemes":"Bearer"} as the server's challenge.
    const Scripted x = scripted(R"("334 eyJzdGF0dXMiOiI0MDAiLCJzY2hlbWVzIjoiQmVhcmVyIn0=\r\n", "535 5.7.8 bad token\r\n")",
                                ", user: \"ann@example.org\", access_token: \"ya29.tok\"");
    // The step is named with its method, so a refused token can be told from a refused password.
    EXPECT_NE(x.run.out().find("signing in (XOAUTH2) at 127.0.0.1:"), std::string::npos) << x.run.out();
    // The final 535 comes first, then the server's challenge, decoded, in parentheses.
    EXPECT_NE(x.run.out().find(": XOAUTH2 refused: 535 5.7.8 bad token ({\"status\":\"400\",\"schemes\":\"Bearer\"})"),
              std::string::npos)
        << x.run.out();
    // The empty line after AUTH is the client's answer to the 334 challenge. The exchange requires
    // it before the server sends its final refusal.
    EXPECT_EQ(x.log, "EHLO example.org\nAUTH XOAUTH2 dXNlcj1hbm5AZXhhbXBsZS5vcmcBYXV0aD1CZWFyZXIgeWEyOS50b2sBAQ==\n\n"
                     "<closed>\n");

    // A server that goes silent: the call gives up after its time-out.
    const auto start = std::chrono::steady_clock::now();
    // null stands in the place of the reply to MAIL FROM, so the silence falls in the sending
    // step, as the error's wording confirms.
    const Scripted quiet = scripted("null", ", timeout_ms: 500");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(quiet.run.out().find("sending through 127.0.0.1:"), std::string::npos) << quiet.run.out();
    EXPECT_NE(quiet.run.out().find(": timed out waiting for the server"), std::string::npos) << quiet.run.out();
    // The clock started before the call, so a call that waited its full 500 ms can't measure less.
    EXPECT_GE(took, std::chrono::milliseconds(500));
}
