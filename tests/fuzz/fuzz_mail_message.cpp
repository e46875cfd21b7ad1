// A fetched message, a header text and a date from the fuzzer: the reader
// must end and everything it hands on must be UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/mail/charset.h"
#include "net/mail/mail_message.h"

namespace {

void must_be_utf8(const std::string& s) {
    if (ovex::net::repair_utf8(s) != s) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ovex::net::MailMessage m = ovex::net::parse_mail_message(text, true);
    must_be_utf8(m.text);
    for (const auto& a : m.attachments) must_be_utf8(a.filename);
    must_be_utf8(ovex::net::decode_header_words(ovex::net::decoded_mail_header(m, "Subject")));
    for (const auto& a : ovex::net::parse_address_list(text)) must_be_utf8(a.name);
    std::int64_t seconds = 0;
    if (ovex::net::parse_mail_date(text, seconds)) (void)ovex::net::format_mail_date(seconds);
    for (const char* cs : {"utf-8", "cp932", "gbk", "big5", "iso-2022-jp", "koi8-r", "x-unknown"})
        must_be_utf8(ovex::net::charset_to_utf8(text, cs));
    return 0;
}
