// mail_send's settings: every refusal happens before a connection is made.
#include <gtest/gtest.h>

#include "net/mail/mail_builtins.h"
#include "net/mail/mail_send.h"
#include "support/script.h"

namespace {

// Returns the error of a single mail_send call, or "" if it succeeds. Each call gets its own
// script machine, so no case can leave state behind for the next.
std::string send_error(const std::string& settings) {
    velth_test::ScriptVm machine;
    ovex::net::register_mail_builtins(*machine.vm);
    auto r = machine.run("mail_send(" + settings + ")");
    return r.ok ? "" : r.error;
}

}  // namespace

TEST(MailSend, SettingsAreCheckedFirst) {
    // Port 1 on this machine refuses: a setting that got through would say "connecting to".
    const std::string base = "host: \"127.0.0.1\", from: \"a@example.org\", text: \"hi\"";
    // Adds the recipient, port and security that let a call reach the connection attempt. Cases
    // that append a key already present, such as port or text, rely on the later value replacing
    // the earlier one. Cases about recipients start from the shorter string and give their own
    // list.
    const std::string ok = base + ", to: \"b@x\", port: 1, security: \"none\"";
    const std::string connecting = "mail_send(): connecting to 127.0.0.1:1: ";
    struct Case {
        std::string settings;
        std::string message;
    };
    // The rows also fix the order of the checks: {host: 1} is refused for its type before the
    // missing sender is noticed. Nil is not treated alike everywhere: a nil subject, cc or
    // attachments counts as absent, but a nil port or timeout_ms is refused as not a number. An
    // empty "to" string is a bad address, while an empty list only fails once no recipient is
    // found at all. The double space in "attachment  has no data" is where the missing filename
    // would stand.
    const Case cases[] = {
        {"\"x\"", "mail_send() wants one map: {host, from, to, subject, text, ...}"},
        {"{from: \"a@b\", to: \"b@x\", text: \"t\"}", "mail_send(): host is the SMTP server to send through"},
        {"{host: 1}", "mail_send(): host is a string"},
        {"{" + ok + ", subject: \"a\\r\\nBcc: x@y\"}", "mail_send(): subject cannot hold a line break"},
        {"{" + ok + ", from_name: \"a\\nb\"}", "mail_send(): from_name cannot hold a line break"},
        {"{" + ok + ", reply_to: \"r@x\\n\"}", "mail_send(): reply_to cannot hold a line break"},
        {"{" + ok + ", text: 5}", "mail_send(): text is a string"},
        {"{host: \"h\", from: \"Ann <a@b>\", to: \"b@x\", text: \"t\"}",
         "mail_send(): from must be a plain address (name@domain); from_name gives the display name"},
        {"{host: \"h\", to: \"b@x\", text: \"t\"}",
         "mail_send(): from must be a plain address (name@domain); from_name gives the display name"},
        {"{" + ok + ", reply_to: \"nobody\"}", "mail_send(): reply_to must be a plain address"},
        {"{" + base + ", to: 5}", "mail_send(): to is an address or a list of them"},
        {"{" + base + ", to: \"\"}", "mail_send(): to has \"\", not a plain address (name@domain)"},
        {"{" + base + ", to: [\"b@x\"], cc: [\"c@x\", 42]}", "mail_send(): cc has \"42\", not a plain address (name@domain)"},
        {"{" + base + ", bcc: \"x, y@z\"}", "mail_send(): bcc has \"x, y@z\", not a plain address (name@domain)"},
        {"{" + base + ", to: [], cc: nil}", "mail_send(): no recipients (to, cc or bcc)"},
        {"{host: \"h\", from: \"a@b\", to: \"b@x\", text: \"\", html: nil}", "mail_send(): no body (text and/or html)"},
        {"{" + ok + ", port: 0}", "mail_send(): port is 1 to 65535"},
        {"{" + ok + ", port: 65536}", "mail_send(): port is 1 to 65535"},
        {"{" + ok + ", port: \"25\"}", "mail_send() wants a number, got a string"},
        {"{" + ok + ", port: nil}", "mail_send() wants a number, got a nil"},
        {"{" + ok + ", security: \"STARTTLS\"}", "mail_send(): security is \"starttls\", \"tls\" or \"none\""},
        {"{" + ok + ", access_token: \"t\"}", "mail_send(): an access_token signs in as user: give the account's address"},
        {"{host: \"127.0.0.2\", from: \"a@b\", to: \"b@x\", text: \"t\", security: \"none\", user: \"u\", password: \"p\"}",
         "mail_send(): a password or token is never sent unencrypted (security \"none\") to another machine"},
        {"{host: \"LOCALHOST\", from: \"a@b\", to: \"b@x\", text: \"t\", security: \"none\", user: \"u\", access_token: \"t\"}",
         "mail_send(): a password or token is never sent unencrypted (security \"none\") to another machine"},
        {"{" + ok + ", timeout_ms: 0}", "mail_send(): timeout_ms must be positive"},
        {"{" + ok + ", timeout_ms: nil}", "mail_send() wants a number, got a nil"},
        {"{" + ok + ", attachments: {}}", "mail_send(): attachments is a list of {filename, data, type}"},
        {"{" + ok + ", attachments: [1]}", "mail_send(): each attachment is a map {filename, data, type}"},
        {"{" + ok + ", attachments: [{filename: \"a\\nb\", data: \"x\"}]}", "mail_send(): filename cannot hold a line break"},
        {"{" + ok + ", attachments: [{filename: \"f.txt\"}]}", "mail_send(): attachment f.txt has no data"},
        {"{" + ok + ", attachments: [{type: \"text/plain\"}]}", "mail_send(): attachment  has no data"},
        {"{" + ok + ", attachments: [{data: nil}]}", "mail_send(): an attachment's data is a string or bytes"},
        {"{" + ok + ", attachments: [{data: 5}]}", "mail_send(): an attachment's data is a string or bytes"},
        // Everything valid: nil strings count as absent, a huge time-out is capped, no credentials go to a
        // plain remote host only when there are none, and the connection is tried.
        {"{" + ok + ", cc: [], subject: nil, timeout_ms: 900000, user: \"u\", attachments: nil}", connecting},
        {"{" + ok + ", html: \"<p>x</p>\", text: \"\", attachments: [{data: \"d\"}]}", connecting},
        {"{" + base + ", to: \"b@x\", port: 1, security: \"none\", user: \"u\", password: \"p\"}", connecting},
        {"{host: \"127.0.0.2\", from: \"a@b\", to: \"b@x\", text: \"t\", port: 1, security: \"none\"}",
         "mail_send(): connecting to 127.0.0.2:1: "},
    };
    for (const Case& c : cases) {
        const std::string error = send_error(c.settings);
        // Compares only as many characters as the expected message has. The connecting rows are
        // therefore held to their fixed start and not to the system's reason after it, while a
        // refusal must still begin exactly as written. An empty result, from a call that
        // succeeded, fails because no expected message is empty.
        EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.settings << "\n  gave: " << error;
    }
}

// The recipients come out as to, then cc, then bcc. An address that appears in two lists is kept
// twice: a@x is in both to and cc, so four entries are expected and not three. Changing this to a
// unique list would change what the function promises here.
TEST(MailSend, EnvelopeOrder) {
    ovex::net::OutgoingMail m;
    m.to = {"a@x", "b@x"};
    m.cc = {"a@x"};
    m.bcc = {"z@x"};
    EXPECT_EQ(ovex::net::all_recipients(m), (std::vector<std::string>{"a@x", "b@x", "a@x", "z@x"}));
}
