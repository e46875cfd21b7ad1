#include "net/mail/smtp_client.h"

#include <algorithm>
#include <cstring>

#include "crypto/base64.h"
#include "net/mail/smtp_data.h"

namespace ovex::net {

namespace {

constexpr int kMaxContinuations = 1000;
// The data block leaves in pieces of this size: a few TLS records each.
constexpr std::size_t kDataBuffer = 256 * 1024;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper(c);
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string quoted_start(std::string_view line) {
    std::string out = "'";
    out.append(line.substr(0, 60)).push_back('\'');
    return out;
}

std::string code_and_text(const SmtpReply& r) { return std::to_string(r.code) + " " + r.text; }

std::string base64_of(std::string_view text) {
    return crypto::base64_encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The keyword of an extension line matches when the line is the keyword or
// goes on with its parameters after a space or "=".
bool entry_names(std::string_view entry, std::string_view keyword) {
    if (entry.compare(0, keyword.size(), keyword) != 0 || entry.size() < keyword.size()) return false;
    return entry.size() == keyword.size() || entry[keyword.size()] == ' ' || entry[keyword.size()] == '=';
}

}  // namespace

SmtpClient::SmtpClient(hal::PlatformHost& host, std::string tls_home, std::uint32_t timeout_ms, std::string trust_store)
    : connection(host, std::move(tls_home), timeout_ms, std::move(trust_store)) {}

Result<SmtpReply> SmtpClient::read_reply() {
    SmtpReply reply;
    for (int continuations = 0;;) {
        auto got = connection.read_line(kSmtpLineLimit);
        if (!got.ok) return got.error;
        const std::string& line = *got;
        if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2]))
            return Error{error_kind::corrupt, "not an SMTP reply: " + quoted_start(line)};
        reply.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        if (!reply.text.empty()) reply.text.push_back('\n');
        if (line.size() > 4) reply.text.append(line, 4);
        if (line.size() == 3 || line[3] == ' ') return reply;
        if (line[3] != '-') return Error{error_kind::corrupt, "malformed SMTP reply line: " + quoted_start(line)};
        if (++continuations >= kMaxContinuations)
            return Error{error_kind::exhausted, "an SMTP reply with a thousand lines"};
    }
}

Result<SmtpReply> SmtpClient::command(const std::string& line) {
    std::string out;
    out.reserve(line.size() + 2);
    out.append(line).append("\r\n");
    if (Error e = connection.write(out); e.kind != error_kind::ok) return e;
    return read_reply();
}

Error SmtpClient::open(const std::string& host_name, std::uint16_t port, std::uint8_t security,
                       const std::string& ehlo_name) {
    extensions.clear();
    helo_name = ehlo_name;
    // One time-out for the whole sign-in: connecting, the greeting, EHLO,
    // STARTTLS and its handshake, and the AUTH exchange that follows; a
    // server that trickles its lines cannot stretch it read by read.
    connection.set_outer_deadline(connection.timeout_ms);
    if (Error e = connection.connect(host_name, port, security); e.kind != error_kind::ok) return e;
    auto greeting = read_reply();
    if (!greeting.ok) return greeting.error;
    if (greeting->code != 220)
        return {error_kind::denied, "the server did not accept the connection: " + code_and_text(*greeting)};
    if (Error e = ehlo(); e.kind != error_kind::ok) return e;
    if (security != mail_security::starttls) return {};
    if (!has_extension("STARTTLS")) return {error_kind::unsupported, "the server does not offer STARTTLS"};
    auto go = command("STARTTLS");
    if (!go.ok) return go.error;
    if (go->code != 220) return {error_kind::io_error, "STARTTLS refused: " + code_and_text(*go)};
    if (Error e = connection.start_tls(); e.kind != error_kind::ok) return e;
    return ehlo();
}

Error SmtpClient::ehlo() {
    auto r = command("EHLO " + helo_name);
    if (!r.ok) return r.error;
    if (r->code == 250) {
        extensions.clear();
        std::string_view text = r->text;
        bool first = true;
        for (;;) {
            const std::size_t lf = text.find('\n');
            const std::string_view piece = text.substr(0, lf);
            if (!first && !piece.empty()) extensions.push_back(upper(piece));
            first = false;
            if (lf == std::string_view::npos) break;
            text.remove_prefix(lf + 1);
        }
        return {};
    }
    auto h = command("HELO " + helo_name);
    if (!h.ok) return h.error;
    if (h->code != 250) return {error_kind::io_error, "the server refused EHLO and HELO: " + code_and_text(*h)};
    extensions.clear();
    return {};
}

bool SmtpClient::has_extension(std::string_view keyword) const {
    const std::string key = upper(keyword);
    for (const std::string& e : extensions)
        if (entry_names(e, key)) return true;
    return false;
}

bool SmtpClient::offers_auth(std::string_view mechanism) const {
    const std::string name = upper(mechanism);
    for (const std::string& e : extensions) {
        if (e.size() < 6 || e.compare(0, 4, "AUTH") != 0 || (e[4] != ' ' && e[4] != '=')) continue;
        std::string_view rest = std::string_view(e).substr(5);
        for (;;) {
            const std::size_t cut = rest.find_first_of(" =");
            if (rest.substr(0, cut) == name) return true;
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
        }
    }
    return false;
}

Error SmtpClient::quit() {
    connection.clear_outer_deadline();  // signed in (or never asked to)
    (void)command("QUIT");
    connection.close();
    return {};
}

// Sign-in.

Error auth_outcome(const Result<SmtpReply>& reply, const std::string& step) {
    if (!reply.ok) return reply.error;
    if (reply->code == 235) return {};
    const ErrorKind kind = reply->code >= 500 && reply->code <= 599 ? error_kind::denied : error_kind::io_error;
    return {kind, step + " refused: " + code_and_text(*reply)};
}

std::string decode_auth_challenge(std::string_view text) {
    auto bytes = crypto::base64_decode(text);
    if (!bytes.ok) return {};
    return std::string(bytes->begin(), bytes->end());
}

Error SmtpClient::login(const std::string& user, const std::string& password) {
    const SignInEnds ends(connection);
    if (offers_auth("PLAIN")) return auth_plain(user, password);
    if (offers_auth("LOGIN")) return auth_login(user, password);
    return {error_kind::unsupported, "the server offers no password mechanism (PLAIN or LOGIN)"};
}

Error SmtpClient::auth_plain(const std::string& user, const std::string& password) {
    const SignInEnds ends(connection);
    std::string response;
    response.push_back('\0');
    response.append(user).push_back('\0');
    response.append(password);
    return auth_outcome(command("AUTH PLAIN " + base64_of(response)), "AUTH PLAIN");
}

Error SmtpClient::auth_login(const std::string& user, const std::string& password) {
    const SignInEnds ends(connection);
    for (const std::string* line : {static_cast<const std::string*>(nullptr), &user}) {
        auto r = command(line ? base64_of(*line) : std::string("AUTH LOGIN"));
        if (!r.ok) return r.error;
        if (r->code != 334) return auth_outcome(r, "AUTH LOGIN");
    }
    return auth_outcome(command(base64_of(password)), "AUTH LOGIN");
}

Error SmtpClient::auth_xoauth2(const std::string& user, const std::string& token) {
    const SignInEnds ends(connection);
    const std::string response = "user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01";
    auto r = command("AUTH XOAUTH2 " + base64_of(response));
    if (!r.ok) return r.error;
    if (r->code != 334) return auth_outcome(r, "AUTH XOAUTH2");
    // The 334 carries the server's reason; the exchange must still be ended
    // before the server gives its final word.
    const std::string challenge = decode_auth_challenge(r->text);
    auto last = command("");
    if (!last.ok) return last.error;
    std::string message = "XOAUTH2 refused: " + code_and_text(*last);
    if (!challenge.empty()) message += " (" + challenge + ")";
    return {error_kind::denied, message};
}

// The mail transaction.

bool smtp_address_ok(std::string_view address) {
    if (address.empty() || address.size() > 254) return false;
    for (unsigned char c : address)
        if (c < 0x21 || c == '<' || c == '>' || c == 0x7F) return false;
    return true;
}

std::string smtp_data_block(std::string message) {
    std::string out;
    out.reserve(message.size() + message.size() / 40 + 8);
    SmtpDataWriter writer(
        [&out](const char* data, std::size_t size) {
            out.append(data, size);
            return Error{};
        },
        kDataBuffer);
    (void)writer.text(message);
    (void)writer.finish();
    return out;
}

Error SmtpClient::send_mail(const std::string& sender, const std::vector<std::string>& recipients,
                            std::string message) {
    ComposedMessage whole;
    whole.pieces.push_back({std::move(message), {}});
    return send_mail(sender, recipients, whole);
}

Error SmtpClient::send_mail(const std::string& sender, const std::vector<std::string>& recipients,
                            const ComposedMessage& message) {
    connection.clear_outer_deadline();  // signed in (or never asked to)
    if (!smtp_address_ok(sender)) return {error_kind::invalid, "the sender address is not one SMTP can carry"};
    if (recipients.empty()) return {error_kind::invalid, "no recipients"};
    for (const std::string& r : recipients)
        if (!smtp_address_ok(r))
            return {error_kind::invalid, "a recipient address is not one SMTP can carry: " + r.substr(0, 60)};
    // Base64 lines are ASCII: only the pieces' text can carry 8-bit bytes.
    bool eight_bit = false;
    for (const MessagePiece& piece : message.pieces)
        if (!eight_bit)
            for (unsigned char c : piece.text)
                if (c >= 0x80) {
                    eight_bit = true;
                    break;
                }
    const std::size_t message_size = message.size();
    if (eight_bit && !has_extension("8BITMIME") && !has_extension("SMTPUTF8"))
        return {error_kind::unsupported, "the message has 8-bit text and the server does not take 8BITMIME"};
    const bool sized = has_extension("SIZE");
    if (sized) {
        for (const std::string& e : extensions) {
            if (e.compare(0, 4, "SIZE") != 0) continue;
            const std::size_t sep = e.find_first_of(" =");
            if (sep == std::string::npos) continue;
            std::uint64_t limit = 0;
            bool overflow = false;
            for (std::size_t i = sep + 1; i < e.size() && is_digit(e[i]); ++i) {
                if (limit > 100000000000000ULL) overflow = true;
                limit = limit * 10 + static_cast<std::uint64_t>(e[i] - '0');
            }
            if (!overflow && limit != 0 && message_size > limit)
                return {error_kind::exhausted, "the message is larger than the server accepts"};
        }
    }

    std::string mail_from = "MAIL FROM:<" + sender + ">";
    if (eight_bit && has_extension("8BITMIME")) mail_from += " BODY=8BITMIME";
    if (sized) mail_from += " SIZE=" + std::to_string(message_size);
    auto from = command(mail_from);
    if (!from.ok) return from.error;
    if (from->code != 250)
        return {from->code < 500 ? error_kind::busy : error_kind::invalid, "MAIL FROM refused: " + code_and_text(*from)};

    std::string refused;
    bool any_accepted = false;
    for (const std::string& r : recipients) {
        auto to = command("RCPT TO:<" + r + ">");
        if (!to.ok) return to.error;
        if (to->code == 250 || to->code == 251) {
            any_accepted = true;
            continue;
        }
        if (!refused.empty()) refused += "; ";
        refused += r + ": " + code_and_text(*to);
    }
    if (!any_accepted) {
        (void)command("RSET");
        return {error_kind::invalid, "every recipient was refused: " + refused};
    }

    auto data = command("DATA");
    if (!data.ok) return data.error;
    if (data->code != 354) return {error_kind::io_error, "DATA refused: " + code_and_text(*data)};
    {
        SmtpDataWriter writer([this](const char* data, std::size_t size) { return connection.write(data, size); },
                              kDataBuffer);
        for (const MessagePiece& piece : message.pieces) {
            if (Error e = writer.text(piece.text); e.kind != error_kind::ok) return e;
            if (Error e = writer.base64_lines(piece.base64_lines); e.kind != error_kind::ok) return e;
        }
        if (Error e = writer.finish(); e.kind != error_kind::ok) return e;
    }
    // The server replies once it has taken the whole message, long after
    // the system took a large one from us.
    if (Error e = connection.wait_taken(); e.kind != error_kind::ok) return e;
    auto done = read_reply();
    if (!done.ok) return done.error;
    if (done->code != 250)
        return {done->code < 500 ? error_kind::busy : error_kind::invalid,
                "the server did not accept the message: " + code_and_text(*done)};
    if (!refused.empty()) return {error_kind::conflict, "sent, but some recipients were refused: " + refused};
    return {};
}

}  // namespace ovex::net
