/*
 * Settles whether a server's host key is accepted. verify_known_host looks the key up first, and
 * that result alone decides for known, changed and revoked keys; strictness, batch mode and the
 * console question matter for an unknown key. Accepting an unknown key means storing it, so the
 * result of the store is the result of the decision. A refusal carries its whole text in the
 * Error, ending in kHostKeyRefused.
 */
#include "net/ssh/host_key_question.h"

#include "hal/console_prompt.h"
#include "net/ssh/console_lock.h"
#include "net/ssh/known_hosts.h"
#include "net/ssh/public_key_line.h"

namespace ovex::net {
namespace {

// 59 is the width of the banners' middle lines, so a reworded warning has to keep that width for
// the box to line up.
const std::string kRule(59, '@');

// Stops in mid-sentence, because the caller appends the key's label and the rest; revoked_banner()
// does the same.
std::string changed_banner() {
    return kRule + "\n@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n" + kRule +
           "\nIT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\n"
           "Someone could be eavesdropping on you right now (man-in-the-middle attack)!\n"
           "It is also possible that a host key has just been changed.\nThe fingerprint for the ";
}

std::string revoked_banner() {
    return kRule + "\n@       WARNING: REVOKED HOST KEY DETECTED!               @\n" + kRule + "\nThe ";
}

Error refuse(const std::string& text) { return Error(error_kind::denied, text); }

// Trailing spaces and CRs, then leading spaces, go; tabs stay.
std::string trimmed(std::string answer) {
    while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\r')) answer.pop_back();
    // The loop has already emptied an answer made of spaces alone; npos must not reach substr,
    // which would throw.
    const std::size_t first = answer.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : answer.substr(first);
}

std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

Error verify_known_host(hal::PlatformHost& host, const HostKeyPolicy& policy, const std::string& name,
                        const std::string& shown_name, const std::string& key_type,
                        std::span<const std::uint8_t> key_blob, std::vector<std::string>* notes,
                        PassphrasePrompt prompt) {
    std::vector<std::string> files = policy.user_known_hosts_files;
    // The lookup covers the user files and then the global ones, while a new key is stored through
    // the user files alone.
    files.insert(files.end(), policy.global_known_hosts_files.begin(), policy.global_known_hosts_files.end());
    // Problems in the files are not this decision's to report.
    std::vector<std::string> ignored;
    const HostKeyCheck check = check_known_host(host, files, name, key_type, key_blob, &ignored);
    const std::string label = key_type_label(key_type);
    const std::string fingerprint = ssh_fingerprint(key_blob);
    const std::string& shown = shown_name;
    switch (check.status) {
        case HostKeyStatus::known:
            return Error();
        // Changed and revoked keys are refused before the strictness setting is read, so "no" and
        // "accept-new" do not let them through.
        case HostKeyStatus::changed:
            return refuse(changed_banner() + label + " key sent by the remote host is\n" + fingerprint +
                          ".\nOffending " + label + " key in " + check.file + ":" + std::to_string(check.line) +
                          "\n" + label + " host key for " + shown +
                          " has changed and you have requested strict checking.\n" + kHostKeyRefused);
        case HostKeyStatus::revoked:
            return refuse(revoked_banner() + label + " host key for " + shown + " is marked as revoked (" +
                          check.file + ":" + std::to_string(check.line) +
                          ").\nThis could mean that a stolen key is being used to impersonate this host.\n" +
                          kHostKeyRefused);
        case HostKeyStatus::unknown:
            break;
    }
    auto store = [&] {
        return remember_host_key(host, policy.user_known_hosts_files, policy.hash_known_hosts, name, key_type,
                                 key_blob, shown, label, notes);
    };
    const std::string& strict = policy.strict_host_key_checking;
    // These three values act alike on an unknown key: it is stored without a question. A value
    // that is neither one of them nor "yes" falls through to the question, as "ask" does.
    if (strict == "accept-new" || strict == "off" || strict == "no") return store();
    if (strict == "yes") {
        return refuse("No " + label + " host key is known for " + shown +
                      " and you have requested strict checking.\n" + kHostKeyRefused);
    }
    // Tested after the strictness values, so batch mode with "accept-new" still stores a new key;
    // what it rules out is the question.
    if (policy.batch_mode) {
        return refuse("The authenticity of host '" + shown + "' can't be established, and BatchMode allows no question.\n" +
                      kHostKeyRefused);
    }
    if (!prompt) prompt = [](const std::string& question, bool echo) { return hal::console_prompt(question, echo); };
    std::string question = "The authenticity of host '" + shown + "' can't be established.\n" + label +
                           " key fingerprint is " + fingerprint + ".\n";
    if (!check.known_types.empty()) {
        question += "This host key is known by other names or types; its " + label + " key is not.\n";
    }
    question += "Are you sure you want to continue connecting (yes/no/[fingerprint])? ";
    // The whole conversation, re-asks included, holds the console.
    std::lock_guard lock(console_question_mutex());
    for (;;) {
        auto answer = prompt(question, true);
        if (!answer.ok) {
            return refuse("No terminal to ask whether to trust " + shown + "'s " + label + " key " + fingerprint +
                          ".\n" + kHostKeyRefused);
        }
        const std::string said = trimmed(*answer);
        // "yes" and "no" match in any letter case, the fingerprint must match exactly. "  YES \r"
        // is trimmed to "YES" and accepted; other answers bring the shorter question, with no
        // limit on tries. store() runs with the console lock still held.
        if (lowered(said) == "yes" || said == fingerprint) return store();
        if (lowered(said) == "no") return refuse(kHostKeyRefused);
        question = "Please type 'yes', 'no' or the fingerprint: ";
    }
}

}  // namespace ovex::net
