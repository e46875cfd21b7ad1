#include "net/mail/mail_compose.h"

#include <algorithm>
#include <span>

#include "crypto/base64.h"
#include "hal/platform_host.h"
#include "net/mail/mail_builtins.h"
#include "net/mail/mail_message.h"

namespace ovex::net {

namespace {

constexpr std::size_t kFoldColumn = 78;
// RFC 5322 allows 998 bytes on a line before its CR LF.
constexpr std::size_t kLongestLine = 998;
constexpr std::size_t kLongest7bitLine = 900;
constexpr std::size_t kWordBytes = 45;
constexpr std::size_t kBase64Line = 76;

bool has_8bit(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return true;
    return false;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string base64_of(std::string_view s) {
    return crypto::base64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool seven_bit(std::string_view content) {
    std::size_t column = 0;
    for (unsigned char c : content) {
        if (c >= 0x80) return false;
        if (c == '\n') {
            column = 0;
        } else if (++column > kLongest7bitLine) {
            return false;
        }
    }
    return true;
}

std::string_view after_at(std::string_view address) {
    const std::size_t at = address.find('@');
    return at == std::string_view::npos ? std::string_view() : address.substr(at + 1);
}

// The first check the message fails, or empty.
std::string check(const OutgoingMail& m) {
    if (!is_plain_address(m.from)) return "from must be a plain address (name@domain); from_name gives the display name";
    if (!m.reply_to.empty() && !is_plain_address(m.reply_to)) return "reply_to must be a plain address";
    for (const auto* list : {&m.to, &m.cc, &m.bcc})
        for (const std::string& a : *list)
            if (!is_plain_address(a)) return "\"" + a + "\" is not a plain address (name@domain)";
    if (m.to.empty() && m.cc.empty() && m.bcc.empty()) return "no recipients (to, cc or bcc)";
    if (m.text.empty() && m.html.empty()) return "no body (text and/or html)";
    if (has_line_break(m.from_name) || has_line_break(m.subject)) return "from_name and subject cannot hold a line break";
    for (const OutgoingAttachment& a : m.attachments)
        if (has_line_break(a.filename) || has_line_break(a.type))
            return "an attachment's filename and type cannot hold a line break";
    return {};
}

// RFC 2047 words of at most 45 bytes each, none cut inside a UTF-8
// character, one a line.
std::string encoded_words(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        std::size_t cut = std::min(kWordBytes, text.size());
        if (cut < text.size()) {
            std::size_t back = cut;
            while (back > 0 && is_continuation(static_cast<unsigned char>(text[back]))) --back;
            // Bytes that are not UTF-8 may hold no character start at all.
            if (back > 0) cut = back;
        }
        if (!out.empty()) out.append("\r\n ");
        out.append("=?UTF-8?B?").append(base64_of(text.substr(0, cut))).append("?=");
        text.remove_prefix(cut);
    }
    return out;
}

}  // namespace

bool is_plain_address(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= text.size()) return false;
    if (text.find('@', at + 1) != std::string_view::npos) return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F || c == '"' || c == ',' || c == ';' || c == '<' || c == '>') return false;
    return true;
}

std::string host_random_hex(std::size_t count) {
    std::string bytes(count, '\0');
    hal::platform_host().random_bytes(hal::MutableByteSpan(bytes.data(), bytes.size()));
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

namespace {

// Written straight into the message, whole lines of 57 input bytes at a
// time, so no padding falls inside the text.
void append_base64_lines(std::string& out, std::string_view data) {
    constexpr std::size_t kLineBytes = kBase64Line / 4 * 3;
    std::size_t at = out.size();
    out.resize(at + base64_body_lines_size(data.size()));
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    for (std::size_t i = 0; i < data.size(); i += kLineBytes) {
        const std::size_t take = std::min(kLineBytes, data.size() - i);
        at += crypto::base64_encode_to(std::span<const std::uint8_t>(p + i, take), out.data() + at);
        out[at++] = '\r';
        out[at++] = '\n';
    }
}

}  // namespace

std::size_t base64_body_lines_size(std::size_t bytes) {
    const std::size_t chars = (bytes + 2) / 3 * 4;
    return chars + (chars + kBase64Line - 1) / kBase64Line * 2;
}

std::string base64_body_lines(std::string_view data) {
    std::string out;
    append_base64_lines(out, data);
    return out;
}

std::string text_part(std::string_view media_type, std::string_view content) {
    std::string out = "Content-Type: ";
    out.append(media_type).append("; charset=utf-8\r\n");
    if (seven_bit(content)) {
        out.reserve(out.size() + content.size() + 40);
        out.append("Content-Transfer-Encoding: 7bit\r\n\r\n").append(content).append("\r\n");
    } else {
        out.append("Content-Transfer-Encoding: base64\r\n\r\n");
        append_base64_lines(out, content);
    }
    return out;
}

std::string filename_parameter(std::string_view filename) {
    if (!has_8bit(filename)) return "filename=" + quoted(filename);
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "filename*=UTF-8''";
    for (unsigned char c : filename) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::string from_header_value(std::string_view name, std::string_view address) {
    if (name.empty()) return std::string(address);
    std::string out = has_8bit(name) ? encode_header_text(name, 0) : quoted(name);
    // A quoted name cannot be folded: one too long for the From line is
    // written as encoded words, which can.
    if (!has_8bit(name) && std::string_view("From: ").size() + out.size() + address.size() + 3 > kLongestLine)
        out = encoded_words(name);
    out.append(" <").append(address).append(">");
    return out;
}

std::string address_header_line(std::string_view header, const std::vector<std::string>& addresses) {
    std::string out(header);
    out.append(": ");
    std::size_t column = out.size();
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::size_t length = addresses[i].size() + (i + 1 < addresses.size() ? 1 : 0);
        if (i > 0) {
            if (column + 1 + length > kFoldColumn) {
                out.append("\r\n ");
                column = 1;
            } else {
                out.push_back(' ');
                ++column;
            }
        }
        out.append(addresses[i]);
        if (i + 1 < addresses.size()) out.push_back(',');
        column += length;
    }
    out.append("\r\n");
    return out;
}

std::string fold_header_words(std::string_view text, std::size_t column) {
    // Spaces at either end would start or end a line with nothing but white space.
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    std::string out;
    out.reserve(text.size() + text.size() / 30 + 4);
    bool first = true;
    for (;;) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        // A word that no fold brings within a line's limit: on the header's
        // own line after its name, or alone on a folded line.
        if ((first ? column : 1) + word.size() > kLongestLine) return {};
        if (!first) {
            if (column + 1 + word.size() > kFoldColumn) {
                out.append("\r\n ");
                column = 1;
            } else {
                out.push_back(' ');
                ++column;
            }
        }
        first = false;
        out.append(word);
        column += word.size();
        if (space == std::string_view::npos) break;
        text.remove_prefix(space + 1);
    }
    return out;
}


std::string encode_header_text(std::string_view text, std::size_t column) {
    if (!has_8bit(text)) {
        if (column + text.size() <= kFoldColumn) return std::string(text);
        std::string folded = fold_header_words(text, column);
        if (!folded.empty()) return folded;
    }
    return encoded_words(text);
}

std::size_t ComposedMessage::size() const {
    std::size_t n = 0;
    for (const MessagePiece& p : pieces) n += p.text.size() + base64_body_lines_size(p.base64_lines.size());
    return n;
}

std::string ComposedMessage::joined() const {
    const std::size_t n = size();
    std::string out;
    // Room for the sender's line-end and dot changes too, made in this buffer.
    out.reserve(n + n / 40 + 8);
    for (const MessagePiece& p : pieces) {
        out.append(p.text);
        append_base64_lines(out, p.base64_lines);
    }
    return out;
}

ComposedMessage compose_message_pieces(const OutgoingMail& m, std::string& message_id, std::string& error) {
    if (std::string failure = check(m); !failure.empty()) {
        error = std::move(failure);
        return {};
    }
    std::string id = "<";
    id.append(host_random_hex(16)).append("@").append(after_at(m.from)).append(">");

    std::string body;
    if (!m.text.empty() && !m.html.empty()) {
        const std::string b = std::string("alt-").append(host_random_hex(12));
        const std::string text = text_part("text/plain", m.text);
        const std::string html = text_part("text/html", m.html);
        body.reserve(text.size() + html.size() + 200);
        body.append("Content-Type: multipart/alternative; boundary=\"").append(b).append("\"\r\n\r\n");
        body.append("--").append(b).append("\r\n").append(text);
        body.append("--").append(b).append("\r\n").append(html);
        body.append("--").append(b).append("--\r\n");
    } else if (!m.html.empty()) {
        body = text_part("text/html", m.html);
    } else {
        body = text_part("text/plain", m.text);
    }

    std::string out = "From: " + from_header_value(m.from_name, m.from) + "\r\n";
    if (!m.to.empty()) out.append(address_header_line("To", m.to));
    if (!m.cc.empty()) out.append(address_header_line("Cc", m.cc));
    if (!m.reply_to.empty()) out.append("Reply-To: ").append(m.reply_to).append("\r\n");
    out.append("Subject: ").append(encode_header_text(m.subject, 9)).append("\r\n");
    out.append("Date: ").append(format_mail_date(m.date)).append("\r\n");
    out.append("Message-ID: ").append(id).append("\r\n");
    out.append("MIME-Version: 1.0\r\n");

    ComposedMessage message;
    if (m.attachments.empty()) {
        out.append(body);
        message.pieces.push_back({std::move(out), {}});
    } else {
        const std::string b = std::string("mix-").append(host_random_hex(12));
        out.append("Content-Type: multipart/mixed; boundary=\"").append(b).append("\"\r\n\r\n");
        out.append("--").append(b).append("\r\n").append(body);
        std::string().swap(body);
        for (const OutgoingAttachment& a : m.attachments) {
            out.append("--").append(b).append("\r\n");
            out.append("Content-Type: ").append(a.type).append("\r\n");
            out.append("Content-Disposition: attachment; ").append(filename_parameter(a.filename)).append("\r\n");
            out.append("Content-Transfer-Encoding: base64\r\n\r\n");
            message.pieces.push_back({std::move(out), a.data});
            out.clear();
        }
        out.append("--").append(b).append("--\r\n");
        message.pieces.push_back({std::move(out), {}});
    }
    message_id = id;
    return message;
}

std::string compose_message(const OutgoingMail& m, std::string& message_id, std::string& error) {
    return compose_message_pieces(m, message_id, error).joined();
}

}  // namespace ovex::net
