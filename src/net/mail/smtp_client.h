// The client side of SMTP submission over one MailConnection: the greeting,
// EHLO and its extensions, STARTTLS, the sign-ins (PLAIN, LOGIN, XOAUTH2)
// and one mail transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hal/platform_host.h"
#include "hal/result.h"
#include "net/mail/mail_compose.h"
#include "net/mail/mail_connection.h"

namespace ovex::net {

// The longest reply line the client waits for.
inline constexpr std::size_t kSmtpLineLimit = 8192;

struct SmtpReply {
    std::int32_t code = 0;
    // The lines' texts joined by line feeds, without a final one.
    std::string text;
};

class SmtpClient {
public:
    SmtpClient(hal::PlatformHost& host, std::string tls_home, std::uint32_t timeout_ms, std::string trust_store);

    // security: one of mail_security (none, tls, starttls).
    Error open(const std::string& host_name, std::uint16_t port, std::uint8_t security, const std::string& ehlo_name);
    Result<SmtpReply> command(const std::string& line);
    Result<SmtpReply> read_reply();
    Error ehlo();
    bool has_extension(std::string_view keyword) const;
    bool offers_auth(std::string_view mechanism) const;
    // Always succeeds: the conversation is over either way.
    Error quit();

    Error login(const std::string& user, const std::string& password);
    Error auth_plain(const std::string& user, const std::string& password);
    Error auth_login(const std::string& user, const std::string& password);
    Error auth_xoauth2(const std::string& user, const std::string& token);

    Error send_mail(const std::string& sender, const std::vector<std::string>& recipients, std::string message);
    // The composer's pieces, the attachments encoded as they leave.
    Error send_mail(const std::string& sender, const std::vector<std::string>& recipients,
                    const ComposedMessage& message);

    MailConnection connection;
    std::vector<std::string> extensions;
    std::string helo_name;
};

// 235 is success; any other final reply to a sign-in step is a refusal.
Error auth_outcome(const Result<SmtpReply>& reply, const std::string& step);
// The text of a server's base64 challenge; empty when it is not base64.
std::string decode_auth_challenge(std::string_view text);
// Whether the address can stand between the angle brackets of MAIL FROM or RCPT TO.
bool smtp_address_ok(std::string_view address);
// The message as it travels after DATA: CR LF line ends, leading dots
// doubled, a final line end and the ending dot line.
std::string smtp_data_block(std::string message);

}  // namespace ovex::net
