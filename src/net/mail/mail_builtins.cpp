#include "net/mail/mail_builtins.h"

#include <algorithm>
#include <vector>

#include "core/decimal/decimal.h"
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/platform_host.h"
#include "hal/startup_code.h"
#include "net/channel/url.h"
#include "net/mail/charset.h"
#include "net/mail/imap_client.h"
#include "net/mail/mail_message.h"
#include "net/mail/mail_security.h"
#include "net/mail/mail_send.h"

namespace ovex::net {

using namespace userland::velth;

namespace {

constexpr std::size_t kFetchBatch = 25;

// Header text as written may hold raw 8-bit bytes; scripts get UTF-8.
Value text_value(std::string_view raw) { return make_string(repair_utf8(raw)); }

Value address_list_value(const std::vector<MailAddress>& list) {
    std::vector<Value> items;
    items.reserve(list.size());
    for (const MailAddress& a : list) {
        auto m = new_map();
        m->set("name", make_string(a.name));
        m->set("address", text_value(a.address));
        items.push_back(make_map_value(std::move(m)));
    }
    return make_list(std::move(items));
}

Value message_value(std::uint32_t uid, const std::string& raw, bool keep_data) {
    MailMessage mail = parse_mail_message(raw, keep_data);
    auto m = new_map();
    m->set("uid", make_int(uid));
    m->set("message_id", text_value(raw_mail_header(mail, "Message-ID")));
    m->set("in_reply_to", text_value(raw_mail_header(mail, "In-Reply-To")));
    m->set("references", text_value(raw_mail_header(mail, "References")));
    const MailAddress from = first_address(raw_mail_header(mail, "From"));
    m->set("from", text_value(from.address));
    m->set("from_name", make_string(from.name));
    m->set("to", address_list_value(parse_address_list(raw_mail_header(mail, "To"))));
    m->set("cc", address_list_value(parse_address_list(raw_mail_header(mail, "Cc"))));
    m->set("subject", make_string(decoded_mail_header(mail, "Subject")));
    std::int64_t seconds = 0;
    m->set("date", parse_mail_date(raw_mail_header(mail, "Date"), seconds) ? make_int(seconds) : make_nil());
    m->set("text", make_string(std::move(mail.text)));
    m->set("html", make_string(std::move(mail.html)));
    std::vector<Value> attachments;
    for (MailAttachment& a : mail.attachments) {
        auto am = new_map();
        am->set("filename", make_string(std::move(a.filename)));
        am->set("type", text_value(a.content_type));
        am->set("size", make_int(static_cast<std::int64_t>(a.size)));
        if (keep_data) am->set("data", make_bytes(std::vector<std::uint8_t>(a.data.begin(), a.data.end())));
        attachments.push_back(make_map_value(std::move(am)));
    }
    m->set("attachments", make_list(std::move(attachments)));
    return make_map_value(std::move(m));
}

Value bi_mail_fetch(Vm&, std::vector<Value>& args, std::string& err) {
    const MapObj* settings = args[0].map_obj();
    if (!settings) {
        err = "mail_fetch() wants one map: {host, user, password or access_token, ...}";
        return make_nil();
    }
    std::string host, security, user, password, token, mailbox = "INBOX";
    for (auto [key, out] : {std::pair<const char*, std::string*>{"host", &host},
                            {"security", &security},
                            {"user", &user},
                            {"password", &password},
                            {"access_token", &token},
                            {"mailbox", &mailbox}})
        if (!read_string_option(*settings, key, *out, err, "mail_fetch", true)) return make_nil();
    if (host.empty()) {
        err = "mail_fetch(): host is the IMAP server to read from";
        return make_nil();
    }
    if (user.empty() || (password.empty() && token.empty())) {
        err = "mail_fetch(): user and a password or access_token sign in";
        return make_nil();
    }
    std::int64_t port = 0, since_uid = 0, limit = 0, timeout_ms = 0;
    if (!read_int_option(*settings, "port", 993, 1, 65535, port, err) ||
        !read_int_option(*settings, "since_uid", 0, 0, 4294967295LL, since_uid, err) ||
        !read_int_option(*settings, "limit", 50, 1, 1000, limit, err) ||
        !read_int_option(*settings, "timeout_ms", 30000, 1, 600000, timeout_ms, err))
        return make_nil();
    const auto mode = read_mail_security(security, port == 143 ? mail_security::starttls : mail_security::tls);
    if (!mode) {
        err = "mail_fetch(): security is \"tls\", \"starttls\" or \"none\"";
        return make_nil();
    }
    const bool local = host == "127.0.0.1" || host == "localhost" || host == "::1";
    if (*mode == mail_security::none && !local) {
        err = "mail_fetch(): a password or token is never sent unencrypted (security \"none\") to another machine";
        return make_nil();
    }
    bool keep_data = false;
    if (const Value* a = settings->find("attachments"); a && a->tag == ValueTag::Bool) keep_data = a->as_bool();

    ImapClient client(hal::platform_host(), channel::tls_home_dir(), static_cast<std::uint32_t>(timeout_ms), "");
    const MailStepReporter report{&client.connection, &err, host, static_cast<std::uint16_t>(port), "mail_fetch"};
    if (Error e = client.open(host, static_cast<std::uint16_t>(port), *mode); e.kind != error_kind::ok) {
        report.fail("connecting to", e);
        return make_nil();
    }
    if (!token.empty()) {
        if (Error e = client.authenticate_oauth(user, token); e.kind != error_kind::ok) {
            report.fail("signing in (XOAUTH2) at", e);
            return make_nil();
        }
    } else if (Error e = client.login(user, password); e.kind != error_kind::ok) {
        report.fail("signing in at", e);
        return make_nil();
    }
    auto box = client.select(mailbox, true);
    if (!box.ok) {
        report.fail("opening the mailbox at", box.error);
        return make_nil();
    }
    std::vector<std::uint32_t> uids;
    // Nothing can be newer than the largest UID, and its successor is no UID
    // a server accepts, so that case needs no search.
    if (box->exists > 0 && since_uid < 4294967295LL) {
        auto found = client.uid_search(since_uid < 1 ? "ALL" : "UID " + std::to_string(since_uid + 1) + ":*");
        if (!found.ok) {
            report.fail("searching at", found.error);
            return make_nil();
        }
        for (std::uint32_t u : *found)
            if (u > since_uid) uids.push_back(u);
    }
    std::sort(uids.begin(), uids.end());
    // A poller that passes the last uid it was given must reach every
    // message once, so with since_uid the oldest past it are taken; without
    // it the newest are.
    const Value* since = settings->find("since_uid");
    if (uids.size() > static_cast<std::size_t>(limit)) {
        if (since && !since->is_nil()) uids.resize(static_cast<std::size_t>(limit));
        else uids.erase(uids.begin(), uids.end() - limit);
    }

    std::vector<Value> messages;
    for (std::size_t start = 0; start < uids.size(); start += kFetchBatch) {
        std::string set;
        for (std::size_t i = start; i < std::min(uids.size(), start + kFetchBatch); ++i)
            set.append(set.empty() ? "" : ",").append(std::to_string(uids[i]));
        auto fetched = client.uid_fetch(set, "(UID BODY.PEEK[])");
        if (!fetched.ok) {
            report.fail("reading messages at", fetched.error);
            return make_nil();
        }
        std::stable_sort(fetched->begin(), fetched->end(),
                         [](const FetchedMessage& a, const FetchedMessage& b) { return a.uid < b.uid; });
        for (const FetchedMessage& f : *fetched) {
            const auto body = f.sections.find("BODY[]");
            if (body != f.sections.end()) messages.push_back(message_value(f.uid, body->second, keep_data));
        }
    }
    (void)client.logout();
    client.connection.close();
    auto result = new_map();
    result->set("uidvalidity", make_int(box->uid_validity));
    result->set("uidnext", make_int(box->uid_next));
    result->set("messages", make_list(std::move(messages)));
    return make_map_value(std::move(result));
}

constexpr BuiltinRow kRows[] = {
    {"mail_send", 1, 1, bi_mail_send},
    {"mail_fetch", 1, 1, bi_mail_fetch},
};

}  // namespace

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool read_string_option(const MapObj& map, const std::string& key, std::string& out, std::string& err,
                        const char* builtin, bool no_line_breaks) {
    const Value* v = map.find(key);
    if (!v || v->is_nil()) return true;
    if (v->tag != ValueTag::String) {
        err = std::string(builtin) + "(): " + key + " is a string";
        return false;
    }
    if (no_line_breaks && has_line_break(v->as_string())) {
        err = std::string(builtin) + "(): " + key + " cannot hold a line break";
        return false;
    }
    out = v->as_string();
    return true;
}

bool read_int_option(const MapObj& map, const std::string& key, std::int64_t fallback, std::int64_t least,
                     std::int64_t most, std::int64_t& out, std::string& err) {
    const Value* v = map.find(key);
    std::int64_t n = fallback;
    bool ok = true;
    if (v && !v->is_nil()) {
        if (v->tag == ValueTag::Int) {
            n = v->as_int();
        } else if (v->tag == ValueTag::Real) {
            // Truncated toward zero; a value past the 64-bit range cannot lie within the bounds.
            const double r = v->as_real();
            ok = r > -9.2e18 && r < 9.2e18;
            if (ok) n = static_cast<std::int64_t>(r);
        } else if (v->tag == ValueTag::Decimal) {
            n = decimal_to_int(*v);
        } else {
            ok = false;
        }
    }
    if (!ok || n < least || n > most) {
        err = "mail_fetch(): " + key + " is a number from " + std::to_string(least) + " to " + std::to_string(most);
        return false;
    }
    out = n;
    return true;
}

void MailStepReporter::fail(const char* step, const Error& error) const {
    connection->close();
    *err = std::string(builtin) + "(): " + step + " " + host + ":" + std::to_string(port) + ": " + error.message;
}

VELTH_STARTUP_CODE void register_mail_builtins(Vm& vm) { register_rows(vm, kRows); }

}  // namespace ovex::net
