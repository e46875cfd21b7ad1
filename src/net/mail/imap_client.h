// The client side of IMAP4rev1 over one MailConnection: the tagged command
// exchange, capabilities, the session's opening (greeting, STARTTLS), the
// sign-ins, and reading a mailbox (select, UID search, UID fetch).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hal/platform_host.h"
#include "hal/result.h"
#include "net/mail/imap_reader.h"
#include "net/mail/mail_connection.h"

namespace ovex::net {

struct CommandResult {
    std::string status;
    std::string code;
    ImapValue code_value;
    std::vector<ImapValue> code_more;
    std::string text;
    std::vector<UntaggedResponse> untagged;
};

struct MailboxInfo {
    std::uint32_t exists = 0;
    std::uint32_t recent = 0;
    std::uint32_t uid_next = 0;
    std::uint32_t uid_validity = 0;
    std::uint64_t highest_modseq = 0;
    bool read_only = false;
    std::vector<std::string> flags;
};

struct FetchedMessage {
    std::uint32_t seq = 0;
    std::uint32_t uid = 0;
    bool has_flags = false;
    std::vector<std::string> flags;
    std::string internal_date;
    std::uint64_t size = 0;
    std::map<std::string, std::string> sections;
    std::string gm_msgid;
    std::string gm_thrid;
    std::vector<std::string> gm_labels;
};

class ImapClient {
public:
    ImapClient(hal::PlatformHost& host, std::string tls_home, std::uint32_t timeout_ms, std::string trust_store);

    // security: one of mail_security (none, tls, starttls).
    Error open(const std::string& host_name, std::uint16_t port, std::uint8_t security);
    Error login(const std::string& user, const std::string& password);
    Error authenticate_oauth(const std::string& user, const std::string& token);
    Error logout();
    // A payload is sent after the server's first continuation request.
    Result<CommandResult> command(const std::string& text, const std::optional<std::string>& payload = std::nullopt);
    bool has_capability(const std::string& name) const;

    Result<MailboxInfo> select(const std::string& name, bool read_only);
    Result<std::vector<std::uint32_t>> uid_search(const std::string& criteria);
    Result<std::vector<FetchedMessage>> uid_fetch(const std::string& set, const std::string& items);

    void update_capabilities(const CommandResult& result);
    Error finish_login(const Result<CommandResult>& result);
    Error authenticate_plain(const std::string& user, const std::string& password);
    static Error expect_ok(const Result<CommandResult>& result, const std::string& label);

    MailConnection connection;
    std::vector<std::string> capabilities;
    std::uint32_t tag_counter = 0;
    // What one command may collect before it is given up, in untagged
    // responses and in the bytes the reader charges for them.
    std::size_t max_responses = kImapMaxCommandResponses;
    std::uint64_t max_response_bytes = kImapMaxCommandBytes;
};

std::string imap_quote(const std::string& text);
// Modified UTF-7, as IMAP names mailboxes.
std::string encode_mailbox_name(const std::string& name);
std::vector<std::uint16_t> utf8_to_utf16_units(const std::string& bytes);

}  // namespace ovex::net
