// mail_fetch's settings: every refusal happens before a connection is made.
#include <gtest/gtest.h>

#include "net/mail/mail_builtins.h"
#include "support/script.h"

namespace {

// Runs one mail_fetch call in a fresh script machine, with the settings pasted in as script
// source, so "\\n" in a C++ case reaches the script as an escape and becomes a line break there. A
// run that succeeds gives "", which contains none of the expected messages and so fails its case.
std::string fetch_error(const std::string& settings) {
    velth_test::ScriptVm machine;
    ovex::net::register_mail_builtins(*machine.vm);
    auto r = machine.run("mail_fetch(" + settings + ")");
    return r.ok ? "" : r.error;
}

}  // namespace

TEST(MailFetch, SettingsAreCheckedFirst) {
    // Port 1 on this machine refuses: a setting that got through would say "connecting to".
    const std::string ok = "host: \"127.0.0.1\", user: \"u\", password: \"p\", port: 1, security: \"none\"";
    struct Case {
        std::string settings;
        const char* message;
    };
    const Case cases[] = {
        {"[1]", "mail_fetch() wants one map: {host, user, password or access_token, ...}"},
        {"{user: \"u\", password: \"p\"}", "mail_fetch(): host is the IMAP server to read from"},
        {"{host: 5, user: \"u\"}", "mail_fetch(): host is a string"},
        {"{host: \"h\", user: \"a\\nb\", password: \"p\"}", "mail_fetch(): user cannot hold a line break"},
        {"{host: \"h\", user: \"u\", mailbox: \"x\\ry\", password: \"p\"}",
         "mail_fetch(): mailbox cannot hold a line break"},
        {"{host: \"h\", user: \"u\"}", "mail_fetch(): user and a password or access_token sign in"},
        {"{host: \"h\", password: \"p\"}", "mail_fetch(): user and a password or access_token sign in"},
        {"{" + ok + ", limit: 0}", "mail_fetch(): limit is a number from 1 to 1000"},
        {"{" + ok + ", limit: 1001}", "mail_fetch(): limit is a number from 1 to 1000"},
        {"{host: \"h\", user: \"u\", password: \"p\", port: 0}", "mail_fetch(): port is a number from 1 to 65535"},
        {"{host: \"h\", user: \"u\", password: \"p\", port: \"143\"}", "mail_fetch(): port is a number from 1 to 65535"},
        {"{" + ok + ", timeout_ms: 600001}", "mail_fetch(): timeout_ms is a number from 1 to 600000"},
        {"{" + ok + ", since_uid: -1}", "mail_fetch(): since_uid is a number from 0 to 4294967295"},
        {"{" + ok + ", since_uid: 4294967296}", "mail_fetch(): since_uid is a number from 0 to 4294967295"},
        {"{host: \"h\", user: \"u\", password: \"p\", security: \"TLS\"}",
         "mail_fetch(): security is \"tls\", \"starttls\" or \"none\""},
        {"{host: \"127.0.0.2\", user: \"u\", password: \"p\", security: \"none\"}",
         "mail_fetch(): a password or token is never sent unencrypted (security \"none\") to another machine"},
        {"{host: \"LOCALHOST\", user: \"u\", access_token: \"t\", security: \"none\"}",
         "mail_fetch(): a password or token is never sent unencrypted (security \"none\") to another machine"},
        // Everything valid (a limit of 12.9 reads as 12, nil counts as absent): the connection is tried.
        {"{" + ok + ", limit: 12.9, mailbox: nil, attachments: 1}", "mail_fetch(): connecting to 127.0.0.1:1: "},
    };
    for (const Case& c : cases) {
        const std::string error = fetch_error(c.settings);
        // Searches for the message instead of comparing whole strings, because the connecting case
        // ends in a reason that depends on the system.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.settings << "\n  gave: " << error;
    }
}
