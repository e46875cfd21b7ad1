// 1,000 messages made with python3's email package, fetched whole with
// attachments by mail_fetch, against python3's own reading of each.
#include <gtest/gtest.h>

#include <filesystem>

#include "imap_peer.h"
#include "net/mail/mail_builtins.h"
#include "support/script.h"

using namespace mail_test;

TEST(MailboxOracle, FetchedMessagesReadAsPythonReadsThem) {
    REQUIRE_PEER();
    const std::string box = velth_test::temp_path("velth-mailbox");
    const std::string source = std::string(VELTH_SOURCE_DIR) + "/tests/net/mail/";
    ASSERT_EQ(velth_test::run_shell("/usr/bin/python3 " + sh_quote(source + "make_mailbox.py") + " " + sh_quote(box) +
                                    " 1000 >/dev/null 2>&1")
                  .status,
              0);
    ImapPeer peer("{\"user\": \"u\", \"password\": \"p\", \"messages\": 1000, \"maildir\": \"" + box + "\"}");
    velth_test::ScriptVm machine;
    ovex::net::register_mail_builtins(*machine.vm);
    auto r = machine.run(R"(
let r = mail_fetch({host: "127.0.0.1", port: )" + std::to_string(peer.port()) + R"(, security: "none", user: "u", password: "p", limit: 1000, attachments: true})
let out = []
for m in r.messages {
    let files = []
    for a in m.attachments { push(files, {filename: a.filename, type: a.type, size: a.size, sha256: sha256(a.data)}) }
    push(out, {uid: m.uid, subject: m.subject, from: m.from, from_name: m.from_name, to: m.to, date: m.date,
               message_id: m.message_id, text: m.text, html: m.html, attachments: files})
}
write_file(")" + box + R"(/ours.json", json_stringify(out))
)");
    ASSERT_TRUE(r.ok) << r.error;
    // python3 compares the two readings field by field and names the first differences.
    const auto compare = velth_test::run_shell(
        "/usr/bin/python3 -c '\n"
        "import json, sys\n"
        "ours = json.load(open(sys.argv[1] + \"/ours.json\")); theirs = json.load(open(sys.argv[1] + \"/expected.json\"))\n"
        "bad = [(t[\"uid\"], k, o.get(k), t[k]) for o, t in zip(ours, theirs) for k in t if o.get(k) != t[k]]\n"
        "print(len(ours), len(theirs), len(bad)); [print(b) for b in bad[:5]]\n"
        "' " + sh_quote(box));
    std::filesystem::remove_all(box);
    EXPECT_EQ(compare.out.substr(0, compare.out.find('\n')), "1000 1000 0") << compare.out << compare.err;
}
