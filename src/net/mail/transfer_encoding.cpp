#include "net/mail/transfer_encoding.h"

#include "crypto/base64.h"
#include "net/mail/mail_text.h"

namespace ovex::net {

using mail_text::hex_value;

std::string decode_transfer(std::string_view body, std::string_view encoding) {
    const std::string name = mail_text::lower(mail_text::trim(encoding));
    if (name == "base64") return decode_base64_text(body);
    if (name == "quoted-printable") return decode_quoted_printable(body, false);
    return std::string(body);
}

std::string decode_base64_text(std::string_view text) {
    std::string collected;
    collected.reserve(text.size() + 3);
    for (char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/') {
            collected.push_back(c);
        } else if (c == '-') {
            collected.push_back('+');
        } else if (c == '_') {
            collected.push_back('/');
        } else if (c == '=') {
            break;
        }
    }
    while (collected.size() % 4 != 0) collected.push_back('=');
    auto decoded = crypto::base64_decode(collected);
    if (!decoded.ok) return {};
    return std::string(decoded->begin(), decoded->end());
}

std::string decode_quoted_printable(std::string_view text, bool header_q) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '=') {
            if (i + 1 < n && text[i + 1] == '\n') {
                i += 2;
                continue;
            }
            if (i + 1 < n && text[i + 1] == '\r') {
                i += (i + 2 < n && text[i + 2] == '\n') ? 3 : 2;
                continue;
            }
            if (i + 2 < n && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
                out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
                i += 3;
                continue;
            }
            out.push_back('=');
            ++i;
            continue;
        }
        out.push_back(header_q && c == '_' ? ' ' : c);
        ++i;
    }
    return out;
}

}  // namespace ovex::net
