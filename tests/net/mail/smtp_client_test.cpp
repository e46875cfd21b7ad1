// The SMTP client against scripted server bytes: the reply reader, EHLO and
// its extensions, the sign-ins and the mail transaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal/platform_host.h"
#include "net/mail/smtp_client.h"
#include "script_connection.h"

using namespace ovex;
using namespace ovex::net;
using mail_test::attach_script;

namespace {

SmtpClient make_client() { return SmtpClient(hal::platform_host(), "", 1000, ""); }

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// An EHLO answer whose later lines are the given extensions.
std::string ehlo_reply(const std::vector<std::string>& lines) {
    // Without extensions the greeting is itself the last line and takes the space form. For {"A",
    // "B"} the lines are 250-mx, 250-A and 250 B.
    std::string out = lines.empty() ? "250 mx\r\n" : "250-mx\r\n";
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i + 1 == lines.size() ? "250 " : "250-") + lines[i] + "\r\n";
    return out;
}

}  // namespace

// Each case feeds one raw reply to read_reply() with no command sent first. The error kind follows
// the cause: corrupt for bytes that break the reply format, exhausted for a reply or a line past
// its limit, io_error for a stream that ends before the last line of the reply.
TEST(SmtpReplyReader, Replies) {
    struct Case {
        std::string bytes;
        ErrorKind kind;
        int code;
        std::string text;  // or the error message
    };
    // Longer than an error message quotes: the expected message holds the first 60 bytes of the
    // line, which are the 3 digits and 57 of these 70 letters.
    const std::string long_line(70, 'x');
    // 999 continuation lines and a final one make a thousand and pass; one more continuation line
    // fails. An empty text adds nothing when it comes first, but in the middle it leaves an empty
    // line, as in "a\n\nc".
    const Case cases[] = {
        {"220 ready\r\n", error_kind::ok, 220, "ready"},
        {"220-one\r\n220 two\r\n", error_kind::ok, 220, "one\ntwo"},
        {"250\r\n", error_kind::ok, 250, ""},
        {"250 \r\n", error_kind::ok, 250, ""},
        // A first line without text: joining starts with the second line.
        {"250-\r\n250-b\r\n250 c\r\n", error_kind::ok, 250, "b\nc"},
        {"250-a\r\n250-\r\n250 c\r\n", error_kind::ok, 250, "a\n\nc"},
        // The last line's code is the reply's.
        {"250-a\r\n451 b\r\n", error_kind::ok, 451, "a\nb"},
        {"250 bare line feed\n", error_kind::ok, 250, "bare line feed"},
        {repeat("250-x\r\n", 999) + "250 end\r\n", error_kind::ok, 250, repeat("x\n", 999) + "end"},
        {repeat("250-x\r\n", 1000) + "250 end\r\n", error_kind::exhausted, 0, "an SMTP reply with a thousand lines"},
        {"25\r\n", error_kind::corrupt, 0, "not an SMTP reply: '25'"},
        {"2a0 x\r\n", error_kind::corrupt, 0, "not an SMTP reply: '2a0 x'"},
        {"250-a\r\nhello\r\n", error_kind::corrupt, 0, "not an SMTP reply: 'hello'"},
        {"250" + long_line + "\r\n", error_kind::corrupt, 0,
         "malformed SMTP reply line: '250" + long_line.substr(0, 57) + "'"},
        {"250?x\r\n", error_kind::corrupt, 0, "malformed SMTP reply line: '250?x'"},
        {"250-a\r\n", error_kind::io_error, 0, "the server closed the connection"},
        {"", error_kind::io_error, 0, "the server closed the connection"},
        {"250 " + std::string(20000, 'y') + "\r\n", error_kind::exhausted, 0, "a line longer than the limit"},
    };
    for (const Case& c : cases) {
        SmtpClient client = make_client();
        // No chunk at all: the stream ends at once.
        attach_script(client.connection, c.bytes.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.bytes});
        auto r = client.read_reply();
        const std::string label = c.bytes.substr(0, 40);
        if (c.kind == error_kind::ok) {
            ASSERT_TRUE(r.ok) << label << ": " << r.error.message;
            EXPECT_EQ(r->code, c.code) << label;
            EXPECT_EQ(r->text, c.text) << label;
        } else {
            ASSERT_FALSE(r.ok) << label;
            EXPECT_EQ(r.error.kind, c.kind) << label;
            EXPECT_EQ(r.error.message, c.text) << label;
        }
    }
}

TEST(SmtpReplyReader, TimeOutAndCommandLine) {
    SmtpClient client = make_client();
    // {""} is one empty chunk, not an empty script. read_some() returns 0 for this chunk and also
    // at the end of a script; the difference is that is_open() stays true here. The errors differ
    // as well: busy here, io_error for the ended streams above.
    auto s = attach_script(client.connection, {""});
    // An empty chunk is a read that times out while the stream stays open.
    auto r = client.command("NOOP");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.kind, error_kind::busy);
    EXPECT_EQ(r.error.message, "timed out waiting for the server");
    // The line went out, with its ending added, before the wait began, so a time-out does not mean
    // that the server never got the command.
    EXPECT_EQ(s->written, "NOOP\r\n");

    SmtpClient closed = make_client();
    auto c = attach_script(closed.connection, {});
    c->open = false;
    auto w = closed.command("NOOP");
    ASSERT_FALSE(w.ok);
    EXPECT_EQ(w.error.message, "the connection closed while writing");
}

// ehlo() keeps the lines after the greeting, in upper case, and drops the empty one: seven go in,
// six come out.
TEST(SmtpEhlo, ExtensionsAndQueries) {
    SmtpClient client = make_client();
    client.helo_name = "example.org";
    auto s = attach_script(client.connection, {ehlo_reply({"size 1000", "8bitmime", "AUTH=LOGIN", "", "auth login plain",
                                                           "SIZES 5", "Pipelining"})});
    ASSERT_EQ(client.ehlo().kind, error_kind::ok);
    EXPECT_EQ(s->written, "EHLO example.org\r\n");
    EXPECT_EQ(client.extensions,
              (std::vector<std::string>{"SIZE 1000", "8BITMIME", "AUTH=LOGIN", "AUTH LOGIN PLAIN", "SIZES 5", "PIPELINING"}));
    // A query ignores case but must match the whole keyword: "size" finds SIZE 1000, while "PIPE"
    // does not find PIPELINING.
    EXPECT_TRUE(client.has_extension("size"));
    EXPECT_TRUE(client.has_extension("SIZES"));
    EXPECT_TRUE(client.has_extension("pipelining"));
    EXPECT_FALSE(client.has_extension("PIPE"));
    EXPECT_FALSE(client.has_extension("STARTTLS"));
    EXPECT_TRUE(client.offers_auth("login"));
    EXPECT_TRUE(client.offers_auth("PLAIN"));
    EXPECT_FALSE(client.offers_auth("XOAUTH2"));
    EXPECT_FALSE(client.offers_auth("AUTH"));

    // Near misses: AUTH with no mechanism after it, and keywords that merely start or end with
    // AUTH. PLAIN stands in two of these lines, but neither is an AUTH line.
    client.extensions = {"AUTH", "AUTHX PLAIN", "AUTH=", "XAUTH PLAIN"};
    EXPECT_FALSE(client.offers_auth("PLAIN"));
}

TEST(SmtpEhlo, HeloFallback) {
    SmtpClient client = make_client();
    client.helo_name = "h";
    // Stands for the result of an earlier greeting. The fallback to HELO must empty the list, or
    // later queries would find extensions this server never named.
    client.extensions = {"OLD"};
    auto s = attach_script(client.connection, {"502 no\r\n", "250 hi\r\n"});
    ASSERT_EQ(client.ehlo().kind, error_kind::ok);
    EXPECT_EQ(s->written, "EHLO h\r\nHELO h\r\n");
    EXPECT_TRUE(client.extensions.empty());

    SmtpClient refused = make_client();
    attach_script(refused.connection, {"502 no\r\n", "501 still no\r\n"});
    const Error e = refused.ehlo();
    EXPECT_EQ(e.kind, error_kind::io_error);
    EXPECT_EQ(e.message, "the server refused EHLO and HELO: 501 still no");
}

// quit() reports success even when the QUIT line cannot be written, so a caller can end a session
// without knowing whether the server is already gone.
TEST(SmtpClientQuit, SucceedsOnAClosedConnection) {
    SmtpClient client = make_client();
    auto s = attach_script(client.connection, {});
    s->open = false;
    EXPECT_EQ(client.quit().kind, error_kind::ok);
    SmtpClient polite = make_client();
    auto p = attach_script(polite.connection, {"221 bye\r\n"});
    EXPECT_EQ(polite.quit().kind, error_kind::ok);
    EXPECT_EQ(p->written, "QUIT\r\n");
    EXPECT_FALSE(p->open);
}

// login() chooses from the extension list: PLAIN wins even when LOGIN is listed first, and with
// neither it fails before writing anything. A 535 becomes denied and a 454 io_error, so a caller
// can tell refused credentials from other trouble at the server.
TEST(SmtpAuth, Mechanisms) {
    struct Case {
        const char* name;
        std::vector<std::string> offered;
        std::vector<std::string> replies;
        std::string user, password;
        std::string written;
        ErrorKind kind;
        std::string message;
    };
    // PLAIN puts everything in the command line, so one reply decides. LOGIN is a dialogue: each
    // 334 asks for one more line, first the user, then the password, whatever text follows the
    // code. A 235 at the first step ends it with neither sent, and a refusal after the user keeps
    // the password from going out.
    const Case cases[] = {
        {"plain wins", {"AUTH LOGIN PLAIN"}, {"235 ok\r\n"}, "ann", "pw", "AUTH PLAIN AGFubgBwdw==\r\n", error_kind::ok, ""},
        {"empty password", {"AUTH PLAIN"}, {"235 ok\r\n"}, "ann", "", "AUTH PLAIN AGFubgA=\r\n", error_kind::ok, ""},
        {"old form login", {"AUTH=LOGIN"}, {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n"}, "ann", "pw",
         "AUTH LOGIN\r\nYW5u\r\ncHc=\r\n", error_kind::ok, ""},
        {"login at once", {"AUTH LOGIN"}, {"235 ok\r\n"}, "ann", "pw", "AUTH LOGIN\r\n", error_kind::ok, ""},
        {"login user refused", {"AUTH LOGIN"}, {"334 x\r\n", "535 no such user\r\n"}, "ann", "pw",
         "AUTH LOGIN\r\nYW5u\r\n", error_kind::denied, "AUTH LOGIN refused: 535 no such user"},
        {"login password refused", {"AUTH LOGIN"}, {"334 x\r\n", "334 y\r\n", "535 5.7.8 bad\r\n"}, "ann", "pw",
         "AUTH LOGIN\r\nYW5u\r\ncHc=\r\n", error_kind::denied, "AUTH LOGIN refused: 535 5.7.8 bad"},
        {"plain 535", {"AUTH PLAIN"}, {"535 bad\r\n"}, "ann", "pw", "AUTH PLAIN AGFubgBwdw==\r\n", error_kind::denied,
         "AUTH PLAIN refused: 535 bad"},
        {"plain 454", {"AUTH PLAIN"}, {"454 later\r\n"}, "ann", "pw", "AUTH PLAIN AGFubgBwdw==\r\n", error_kind::io_error,
         "AUTH PLAIN refused: 454 later"},
        {"only xoauth2", {"AUTH XOAUTH2"}, {}, "ann", "pw", "", error_kind::unsupported,
         "the server offers no password mechanism (PLAIN or LOGIN)"},
        {"no auth line", {}, {}, "ann", "pw", "", error_kind::unsupported,
         "the server offers no password mechanism (PLAIN or LOGIN)"},
    };
    for (const Case& c : cases) {
        SmtpClient client = make_client();
        client.extensions = c.offered;
        auto s = attach_script(client.connection, c.replies);
        const Error e = client.login(c.user, c.password);
        EXPECT_EQ(e.kind, c.kind) << c.name << ": " << e.message;
        EXPECT_EQ(e.message, c.message) << c.name;
        EXPECT_EQ(s->written, c.written) << c.name;
        // "cHc" begins the password line of the LOGIN cases; an error message must not repeat what
        // was sent as the password.
        EXPECT_EQ(e.message.find("cHc"), std::string::npos) << c.name;
    }
}

// A 334 is not a prompt here but part of a refusal. The client answers with an empty line, reads
// one more reply and reports denied whatever its code, even 235.
TEST(SmtpAuth, Xoauth2) {
    const std::string initial = "AUTH XOAUTH2 dXNlcj1hbm5AZXhhbXBsZS5vcmcBYXV0aD1CZWFyZXIgdG9rAQE=\r\n";
    // A challenge that decodes is added to the message in parentheses; one that does not is left
    // out and the refusal stands. If the stream ends after the empty line, the error is io_error,
    // not denied.
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        std::string written;
        ErrorKind kind;
        std::string message;
    };
    // {"status":"401"} in base64.
    const Case cases[] = {
        {"accepted", {"235 ok\r\n"}, initial, error_kind::ok, ""},
        {"refused", {"535 no\r\n"}, initial, error_kind::denied, "AUTH XOAUTH2 refused: 535 no"},
        {"challenge", {"334 eyJzdGF0dXMiOiI0MDEifQ==\r\n", "535 5.7.8 go away\r\n"}, initial + "\r\n", error_kind::denied,
         "XOAUTH2 refused: 535 5.7.8 go away ({\"status\":\"401\"})"},
        {"challenge not base64", {"334 not*base64\r\n", "535 no\r\n"}, initial + "\r\n", error_kind::denied,
         "XOAUTH2 refused: 535 no"},
        {"challenge then 235", {"334 eyJzdGF0dXMiOiI0MDEifQ==\r\n", "235 fine\r\n"}, initial + "\r\n",
         error_kind::denied, "XOAUTH2 refused: 235 fine ({\"status\":\"401\"})"},
        {"closed after challenge", {"334 x\r\n"}, initial + "\r\n", error_kind::io_error,
         "the server closed the connection"},
    };
    for (const Case& c : cases) {
        SmtpClient client = make_client();
        auto s = attach_script(client.connection, c.replies);
        const Error e = client.auth_xoauth2("ann@example.org", "tok");
        EXPECT_EQ(e.kind, c.kind) << c.name << ": " << e.message;
        EXPECT_EQ(e.message, c.message) << c.name;
        EXPECT_EQ(s->written, c.written) << c.name;
    }
}

// Runs whole transactions to see the block as it is sent. CR LF, a lone CR and a lone LF each
// count as one line end and come out as CR LF. A dot that opens a line is doubled, because a line
// with just a dot ends the data. A missing last line end is added before that closing dot.
TEST(SmtpDataBlock, LineEndsAndDots) {
    // For example, "\r\r\n" is a lone CR and then a CR LF: two line ends, and no third is added.
    // In "a.b\r\n x." neither dot opens a line, so both stay single.
    const std::pair<std::string, std::string> cases[] = {
        {"a\n.b", "a\r\n..b\r\n.\r\n"},
        {"", "\r\n.\r\n"},
        {"x", "x\r\n.\r\n"},
        {"\r\r\n", "\r\n\r\n.\r\n"},
        {"a\r", "a\r\n.\r\n"},
        {"a\rb", "a\r\nb\r\n.\r\n"},
        {"a\r\n", "a\r\n.\r\n"},
        {".", "..\r\n.\r\n"},
        {"..\r\n.\n\n.x", "...\r\n..\r\n\r\n..x\r\n.\r\n"},
        {"a.b\r\n x.", "a.b\r\n x.\r\n.\r\n"},
        {"\n", "\r\n.\r\n"},
        {"\n\n", "\r\n\r\n.\r\n"},
        {"\r.\r", "\r\n..\r\n.\r\n"},
        {"a\rb\r.c\nd", "a\r\nb\r\n..c\r\nd\r\n.\r\n"},
    };
    for (const auto& [in, out] : cases) {
        SmtpClient client = make_client();
        auto s = attach_script(client.connection, {"250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n"});
        EXPECT_EQ(client.send_mail("s@x", {"a@b"}, in).kind, error_kind::ok) << in;
        EXPECT_EQ(s->written, "MAIL FROM:<s@x>\r\nRCPT TO:<a@b>\r\nDATA\r\n" + out) << in;
    }
}

// The block's scan skips ahead to line ends; texts of only a, dots, CRs and
// LFs, against the byte-by-byte walk.
TEST(SmtpDataBlock, AgreesWithTheByteWalk) {
    std::uint32_t seed = 7;
    for (int n = 0; n < 2000; ++n) {
        std::string in;
        const int length = n % 40;
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Uses the upper half of the seed, since the lowest bits of such a generator repeat
            // after a few steps. The remainder, 0 to 3, picks one of the four characters and never
            // the closing zero byte.
            in.push_back("a.\r\n"[(seed >> 16) % 4]);
        }
        std::string want;
        bool line_start = true;
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (in[i] == '\r' || in[i] == '\n') {
                if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
                want += "\r\n";
                line_start = true;
                continue;
            }
            // line_start is cleared only after a byte has been added, so in "..a" just the first
            // dot is doubled, which gives "...a".
            if (line_start && in[i] == '.') want += '.';
            want += in[i];
            line_start = false;
        }
        // The size test must come first, as size() - 2 would wrap round for a shorter text. An
        // empty text gains its line end here, so its block is "\r\n.\r\n".
        if (want.size() < 2 || want.compare(want.size() - 2, 2, "\r\n") != 0) want += "\r\n";
        want += ".\r\n";
        ASSERT_EQ(smtp_data_block(in), want) << n;
    }
}

// The rule looks at bytes and length, not at the form of an address: "x" passes without an @, and
// so do bytes above 0x7f. The length may be 1 to 254; blanks, control bytes and angle brackets are
// refused.
TEST(SmtpAddress, Rule) {
    for (const std::string& ok : std::vector<std::string>{"a@b", "x", "\xc3\xa4@b\xc3\xb6.de", std::string(254, 'a')})
        EXPECT_TRUE(smtp_address_ok(ok)) << ok;
    for (const std::string& bad : std::vector<std::string>{"", "a b@c", "<a@b", "a@b>", "a\x01@b", "a\x7f@b", "a\t@b", std::string(255, 'a')})
        EXPECT_FALSE(smtp_address_ok(bad)) << bad;
}

namespace {

struct Sent {
    Error error;
    std::string written;
};

// Runs one send_mail() on a new client. There is no EHLO, so the extension list is set by hand and
// `replies` begins with the answer to MAIL FROM. Each later step that waits needs its own entry,
// or the stream ends there.
Sent send(const std::vector<std::string>& extensions, const std::vector<std::string>& replies,
          const std::vector<std::string>& recipients, const std::string& message, const std::string& sender = "s@x") {
    SmtpClient client = make_client();
    client.extensions = extensions;
    auto s = attach_script(client.connection, replies);
    Sent out;
    out.error = client.send_mail(sender, recipients, message);
    out.written = s->written;
    return out;
}

}  // namespace

// These checks come before the first command. Nothing may be written, not even MAIL FROM when the
// first recipient is good and the second is not.
TEST(SmtpTransaction, RefusedBeforeSending) {
    struct Case {
        const char* name;
        std::vector<std::string> extensions;
        std::string sender;
        std::vector<std::string> recipients;
        std::string message;
        ErrorKind kind;
        std::string text;
    };
    // 72 bytes, refused for the space; the message quotes the first 60, which are all r.
    const std::string long_rcpt = std::string(70, 'r') + " x";
    // The 8-bit text is two bytes long and fits SIZE 10, so size is not what stops it. 1001 bytes
    // are one over SIZE 1000. "SIZE=4x" gives a limit of 4, the digit before the x, and 5 bytes
    // exceed it.
    const Case cases[] = {
        {"empty sender", {}, "", {"a@b"}, "m", error_kind::invalid, "the sender address is not one SMTP can carry"},
        {"no recipients", {}, "s@x", {}, "m", error_kind::invalid, "no recipients"},
        {"bad recipient", {}, "s@x", {"a@b", long_rcpt}, "m", error_kind::invalid,
         "a recipient address is not one SMTP can carry: " + long_rcpt.substr(0, 60)},
        {"8-bit unannounced", {"SIZE 10"}, "s@x", {"a@b"}, "\xc3\xa4", error_kind::unsupported,
         "the message has 8-bit text and the server does not take 8BITMIME"},
        {"over size", {"SIZE 1000"}, "s@x", {"a@b"}, std::string(1001, 'm'), error_kind::exhausted,
         "the message is larger than the server accepts"},
        {"over size of '='", {"SIZE=4x"}, "s@x", {"a@b"}, "12345", error_kind::exhausted,
         "the message is larger than the server accepts"},
    };
    for (const Case& c : cases) {
        SmtpClient client = make_client();
        client.extensions = c.extensions;
        auto s = attach_script(client.connection, {});
        const Error e = client.send_mail(c.sender, c.recipients, c.message);
        EXPECT_EQ(e.kind, c.kind) << c.name;
        EXPECT_EQ(e.message, c.text) << c.name;
        EXPECT_EQ(s->written, "") << c.name;
    }
}

TEST(SmtpTransaction, MailFromParameters) {
    struct Case {
        const char* name;
        std::vector<std::string> extensions;
        std::string message;
        std::string mail_from;
    };
    // SIZE= carries the length of the message as given: "hi" is 2, without the line end and dot
    // that the block adds. A size equal to the limit passes and SIZE 0 sets no limit. BODY= needs
    // both 8-bit text and 8BITMIME; SMTPUTF8 alone lets such text through without it.
    const Case cases[] = {
        {"ascii gets no body", {"8BITMIME", "SIZE"}, "hi", "MAIL FROM:<s@x> SIZE=2"},
        {"8-bit with 8bitmime", {"8BITMIME"}, "\xc3\xa4", "MAIL FROM:<s@x> BODY=8BITMIME"},
        {"8-bit with smtputf8 only", {"SMTPUTF8"}, "\xc3\xa4", "MAIL FROM:<s@x>"},
        {"size exactly at the limit", {"SIZE 1000"}, std::string(1000, 'm'), "MAIL FROM:<s@x> SIZE=1000"},
        {"size 0 is no limit", {"SIZE 0"}, std::string(2000, 'm'), "MAIL FROM:<s@x> SIZE=2000"},
        {"no size", {}, "hi", "MAIL FROM:<s@x>"},
    };
    for (const Case& c : cases) {
        const Sent s = send(c.extensions, {"250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n"}, {"a@b"}, c.message);
        EXPECT_EQ(s.error.kind, error_kind::ok) << c.name << ": " << s.error.message;
        EXPECT_EQ(s.written.substr(0, s.written.find("\r\n")), c.mail_from) << c.name;
    }
}

TEST(SmtpTransaction, Conversation) {
    // Every recipient takes a reply of its own, hence five for two recipients. A 251 counts as
    // acceptance, just like 250.
    const Sent s = send({}, {"250 ok\r\n", "250 ok\r\n", "251 forwarded\r\n", "354 go\r\n", "250 queued\r\n"},
                        {"a@b", "c@d"}, "Subject: x\n\n.hi");
    EXPECT_EQ(s.error.kind, error_kind::ok) << s.error.message;
    EXPECT_EQ(s.written, "MAIL FROM:<s@x>\r\nRCPT TO:<a@b>\r\nRCPT TO:<c@d>\r\nDATA\r\nSubject: x\r\n\r\n..hi\r\n.\r\n");
}

// The kind tells a caller whether trying again makes sense: for MAIL FROM and the final reply a
// 4xx is busy and a 5xx invalid. conflict means that the message did go out, though not to
// everyone, so sending it again to the full list would repeat it for those who accepted.
TEST(SmtpTransaction, Refusals) {
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        std::vector<std::string> recipients;
        ErrorKind kind;
        std::string message;
        std::string written_tail;
    };
    // A refused recipient does not stop the others, and one accepted address is enough to send. If
    // there is none, RSET takes the place of DATA and the error lists each address with its reply.
    // A closed stream or an unreadable reply does stop the loop, so c@d is not tried.
    const Case cases[] = {
        {"mail from 451", {"451 try later\r\n"}, {"a@b"}, error_kind::busy, "MAIL FROM refused: 451 try later",
         "MAIL FROM:<s@x>\r\n"},
        {"mail from 550", {"550 not you\r\n"}, {"a@b"}, error_kind::invalid, "MAIL FROM refused: 550 not you",
         "MAIL FROM:<s@x>\r\n"},
        {"one of three refused",
         {"250 ok\r\n", "250 ok\r\n", "550 no such user\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n"},
         {"a@b", "c@d", "e@f"},
         error_kind::conflict,
         "sent, but some recipients were refused: c@d: 550 no such user",
         "m\r\n.\r\n"},
        {"all refused",
         {"250 ok\r\n", "550 no\r\n", "553-bad\r\n553 mailbox\r\n", "250 reset\r\n"},
         {"a@b", "c@d"},
         error_kind::invalid,
         "every recipient was refused: a@b: 550 no; c@d: 553 bad\nmailbox",
         "RCPT TO:<c@d>\r\nRSET\r\n"},
        {"data refused", {"250 ok\r\n", "250 ok\r\n", "554 no data\r\n"}, {"a@b"}, error_kind::io_error,
         "DATA refused: 554 no data", "DATA\r\n"},
        {"final 452", {"250 ok\r\n", "250 ok\r\n", "354 go\r\n", "452 full\r\n"}, {"a@b"}, error_kind::busy,
         "the server did not accept the message: 452 full", ".\r\n"},
        {"final 554", {"250 ok\r\n", "250 ok\r\n", "354 go\r\n", "554 spam\r\n"}, {"a@b"}, error_kind::invalid,
         "the server did not accept the message: 554 spam", ".\r\n"},
        {"closed at rcpt", {"250 ok\r\n"}, {"a@b", "c@d"}, error_kind::io_error, "the server closed the connection",
         "RCPT TO:<a@b>\r\n"},
        {"malformed rcpt reply", {"250 ok\r\n", "2x0 ok\r\n"}, {"a@b", "c@d"}, error_kind::corrupt,
         "not an SMTP reply: '2x0 ok'", "RCPT TO:<a@b>\r\n"},
    };
    for (const Case& c : cases) {
        const Sent s = send({}, c.replies, c.recipients, "m");
        EXPECT_EQ(s.error.kind, c.kind) << c.name;
        EXPECT_EQ(s.error.message, c.message) << c.name;
        // Without this check the subtraction below could wrap round, and substr() would throw.
        ASSERT_GE(s.written.size(), c.written_tail.size()) << c.name;
        EXPECT_EQ(s.written.substr(s.written.size() - c.written_tail.size()), c.written_tail) << c.name;
    }
}
