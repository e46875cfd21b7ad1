// mail_fetch of a whole make_mailbox.py mailbox with attachments, compared
// field by field with python3's own reading of each message in
// BOX/expected.json.
#pragma once

#include <cstdint>
#include <string>

#include "net/mail/mail_builtins.h"
#include "support/oracle.h"
#include "support/run_process.h"
#include "support/script.h"

namespace mail_test {

// "COUNT_OURS COUNT_THEIRS DIFFERENCES" on the first line, then the first
// differences; user "u", password "p".
inline std::string mailbox_differences(std::uint16_t port, const std::string& box) {
    velth_test::ScriptVm machine;
    ovex::net::register_mail_builtins(*machine.vm);
    auto r = machine.run(R"(
let r = mail_fetch({host: "127.0.0.1", port: )" + std::to_string(port) + R"(, security: "none", user: "u", password: "p", limit: 1000, attachments: true})
let out = []
for m in r.messages {
    let files = []
    for a in m.attachments { push(files, {filename: a.filename, type: a.type, size: a.size, sha256: sha256(a.data)}) }
    push(out, {uid: m.uid, subject: m.subject, from: m.from, from_name: m.from_name, to: m.to, date: m.date,
               message_id: m.message_id, text: m.text, html: m.html, attachments: files})
}
write_file(")" + box + R"(/ours.json", json_stringify(out))
)");
    if (!r.ok) return r.error;
    const auto compare = velth_test::run_shell(
        "/usr/bin/python3 -c '\n"
        "import json, sys\n"
        "ours = json.load(open(sys.argv[1] + \"/ours.json\")); theirs = json.load(open(sys.argv[1] + \"/expected.json\"))\n"
        "bad = [(t[\"uid\"], k, o.get(k), t[k]) for o, t in zip(ours, theirs) for k in t if o.get(k) != t[k]]\n"
        "print(len(ours), len(theirs), len(bad)); [print(b) for b in bad[:5]]\n"
        "' " + velth_test::sh_quote(box));
    return compare.out + compare.err;
}

}  // namespace mail_test
