// mail_send: one message, composed here and handed to an SMTP server.
#include "net/mail/mail_send.h"

#include <chrono>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/platform_host.h"
#include "net/channel/url.h"
#include "net/mail/mail_builtins.h"
#include "net/mail/mail_compose.h"
#include "net/mail/mail_security.h"
#include "net/mail/smtp_client.h"

namespace ovex::net {

using namespace userland::velth;

namespace {

constexpr std::int64_t kDefaultTimeoutMs = 30000;
constexpr std::int64_t kLongestTimeoutMs = 600000;

bool fail(std::string& err, const std::string& message) {
    err = "mail_send(): " + message;
    return false;
}

Value refuse(std::string& err, const std::string& message) {
    fail(err, message);
    return make_nil();
}

// A number setting that, when present, must be a number even when nil.
bool read_number(const MapObj& settings, const char* key, std::int64_t fallback, std::int64_t& out, std::string& err) {
    const Value* v = settings.find(key);
    if (!v) {
        out = fallback;
        return true;
    }
    if (!want_number_arg(*v, err, "mail_send")) return false;
    out = v->to_int();
    return true;
}

bool read_attachments(const MapObj& settings, std::vector<OutgoingAttachment>& out, std::string& err) {
    const Value* v = settings.find("attachments");
    if (!v || v->is_nil()) return true;
    const ListObj* list = v->tag == ValueTag::List ? v->list_obj() : nullptr;
    if (!list) return fail(err, "attachments is a list of {filename, data, type}");
    for (const Value& item : list->items) {
        const MapObj* map = item.tag == ValueTag::Map ? item.map_obj() : nullptr;
        if (!map) return fail(err, "each attachment is a map {filename, data, type}");
        OutgoingAttachment a;
        if (!read_string_option(*map, "filename", a.filename, err, "mail_send", true) ||
            !read_string_option(*map, "type", a.type, err, "mail_send", true))
            return false;
        const Value* data = map->find("data");
        if (!data) return fail(err, "attachment " + a.filename + " has no data");
        // The settings map keeps these bytes alive for the whole call.
        if (data->tag == ValueTag::String) {
            a.data = data->as_string();
        } else if (data->tag == ValueTag::Bytes) {
            const std::vector<std::uint8_t>& bytes = data->as_bytes();
            a.data = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        } else {
            return fail(err, "an attachment's data is a string or bytes");
        }
        if (a.filename.empty()) a.filename = "attachment.bin";
        if (a.type.empty()) a.type = "application/octet-stream";
        out.push_back(std::move(a));
    }
    return true;
}

}  // namespace

bool read_address_option(const MapObj& settings, const char* key, std::vector<std::string>& out, std::string& err) {
    const Value* v = settings.find(key);
    if (!v || v->is_nil()) return true;
    std::vector<Value> one;
    const std::vector<Value>* items = nullptr;
    if (v->tag == ValueTag::String) {
        one.push_back(*v);
        items = &one;
    } else if (v->tag == ValueTag::List) {
        items = &v->list_obj()->items;
    } else {
        return fail(err, std::string(key) + " is an address or a list of them");
    }
    for (const Value& item : *items) {
        if (item.tag != ValueTag::String || !is_plain_address(item.as_string()))
            return fail(err, std::string(key) + " has \"" + item.to_text() + "\", not a plain address (name@domain)");
        out.push_back(item.as_string());
    }
    return true;
}

std::vector<std::string> all_recipients(const OutgoingMail& mail) {
    std::vector<std::string> out;
    out.reserve(mail.to.size() + mail.cc.size() + mail.bcc.size());
    for (const auto* list : {&mail.to, &mail.cc, &mail.bcc}) out.insert(out.end(), list->begin(), list->end());
    return out;
}

Value bi_mail_send(Vm&, std::vector<Value>& args, std::string& err) {
    const MapObj* settings = args[0].map_obj();
    if (!settings) {
        err = "mail_send() wants one map: {host, from, to, subject, text, ...}";
        return make_nil();
    }
    OutgoingMail mail;
    std::string host, security, user, password, token;
    for (auto [key, out] : {std::pair<const char*, std::string*>{"host", &host},
                            {"security", &security},
                            {"user", &user},
                            {"password", &password},
                            {"access_token", &token},
                            {"from", &mail.from},
                            {"from_name", &mail.from_name},
                            {"reply_to", &mail.reply_to},
                            {"subject", &mail.subject}})
        if (!read_string_option(*settings, key, *out, err, "mail_send", true)) return make_nil();
    if (!read_string_option(*settings, "text", mail.text, err, "mail_send", false) ||
        !read_string_option(*settings, "html", mail.html, err, "mail_send", false))
        return make_nil();
    if (host.empty()) return refuse(err, "host is the SMTP server to send through");
    if (!is_plain_address(mail.from))
        return refuse(err, "from must be a plain address (name@domain); from_name gives the display name");
    if (!mail.reply_to.empty() && !is_plain_address(mail.reply_to))
        return refuse(err, "reply_to must be a plain address");
    if (!read_address_option(*settings, "to", mail.to, err) || !read_address_option(*settings, "cc", mail.cc, err) ||
        !read_address_option(*settings, "bcc", mail.bcc, err))
        return make_nil();
    if (mail.to.empty() && mail.cc.empty() && mail.bcc.empty())
        return refuse(err, "no recipients (to, cc or bcc)");
    if (mail.text.empty() && mail.html.empty()) return refuse(err, "no body (text and/or html)");
    std::int64_t port = 0;
    if (!read_number(*settings, "port", 587, port, err)) return make_nil();
    if (port < 1 || port > 65535) return refuse(err, "port is 1 to 65535");
    const auto mode = read_mail_security(security, port == 465 ? mail_security::tls : mail_security::starttls);
    if (!mode) return refuse(err, "security is \"starttls\", \"tls\" or \"none\"");
    if (!token.empty() && user.empty())
        return refuse(err, "an access_token signs in as user: give the account's address");
    const bool local = host == "127.0.0.1" || host == "localhost" || host == "::1";
    if (*mode == mail_security::none && (!password.empty() || !token.empty()) && !local)
        return refuse(err, "a password or token is never sent unencrypted (security \"none\") to another machine");
    std::int64_t timeout_ms = 0;
    if (!read_number(*settings, "timeout_ms", kDefaultTimeoutMs, timeout_ms, err)) return make_nil();
    if (timeout_ms <= 0) return refuse(err, "timeout_ms must be positive");
    if (timeout_ms > kLongestTimeoutMs) timeout_ms = kLongestTimeoutMs;
    if (!read_attachments(*settings, mail.attachments, err)) return make_nil();

    const std::string ehlo_name = mail.from.substr(mail.from.find('@') + 1);
    mail.date = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string message_id, compose_error;
    const ComposedMessage message = compose_message_pieces(mail, message_id, compose_error);
    if (message.empty()) return refuse(err, compose_error);
    const std::vector<std::string> recipients = all_recipients(mail);

    SmtpClient client(hal::platform_host(), channel::tls_home_dir(), static_cast<std::uint32_t>(timeout_ms), "");
    const MailStepReporter report{&client.connection, &err, host, static_cast<std::uint16_t>(port), "mail_send"};
    if (Error e = client.open(host, static_cast<std::uint16_t>(port), *mode, ehlo_name); e.kind != error_kind::ok) {
        report.fail("connecting to", e);
        return make_nil();
    }
    if (!token.empty()) {
        if (Error e = client.auth_xoauth2(user, token); e.kind != error_kind::ok) {
            report.fail("signing in (XOAUTH2) at", e);
            return make_nil();
        }
    } else if (!user.empty()) {
        if (Error e = client.login(user, password); e.kind != error_kind::ok) {
            report.fail("signing in at", e);
            return make_nil();
        }
    }
    if (Error e = client.send_mail(mail.from, recipients, message); e.kind != error_kind::ok) {
        report.fail("sending through", e);
        return make_nil();
    }
    (void)client.quit();
    client.connection.close();
    auto result = new_map();
    result->set("ok", make_bool(true));
    result->set("message_id", make_string(std::move(message_id)));
    result->set("recipients", make_int(static_cast<std::int64_t>(recipients.size())));
    return make_map_value(std::move(result));
}

}  // namespace ovex::net
