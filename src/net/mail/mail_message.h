// Reading one fetched message: its top-level header fields, one plain text,
// one HTML text with inline images folded in, and the attachments; header
// lookup, encoded words, address lists and dates. Nothing here fails: every
// malformed construct has a defined reading.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "net/mail/html_text.h"
#include "net/mail/mime_fields.h"

namespace ovex::net {

struct MailAttachment {
    std::string filename;
    std::string content_type;
    std::string content_id;
    std::uint64_t size = 0;
    std::string data;
};

struct MailMessage {
    HeaderFields headers;
    std::string text;
    bool text_from_html = false;
    std::string html;
    std::vector<MailAttachment> attachments;
};

struct MailAddress {
    std::string name;
    std::string address;
};

// Entities deeper than this, or past this many, are ignored: they bound the
// work and the recursion a hostile message can cause.
inline constexpr int kMimeMaxDepth = 24;
inline constexpr std::uint64_t kMimeMaxParts = 2000;

MailMessage parse_mail_message(std::string_view raw, bool keep_data);

class MimeWalker {
public:
    MimeWalker(MailMessage& message, bool keep_data) : message(&message), keep_data(keep_data) {}
    void walk(std::string_view entity, int depth);

    MailMessage* message;
    std::map<std::string, InlinePart> inline_images;
    bool text_seen = false;
    bool html_seen = false;
    std::uint64_t part_count = 0;
    bool keep_data;
};

void walk_multipart(MimeWalker& walker, std::string_view body, const std::string& boundary, int depth);

std::string mail_header(const HeaderFields& headers, std::string_view name);
std::string raw_mail_header(const MailMessage& message, std::string_view name);
std::string decoded_mail_header(const MailMessage& message, std::string_view name);
std::string decode_header_words(std::string_view text);
std::vector<MailAddress> parse_address_list(std::string_view text);
MailAddress first_address(std::string_view text);
std::string unquote_display_name(std::string_view text);

bool parse_mail_date(std::string_view text, std::int64_t& seconds);
std::vector<std::string> split_date_tokens(std::string_view text);
int month_number(std::string_view token);
bool zone_offset_minutes(std::string_view token, std::int32_t& minutes);
std::string format_mail_date(std::int64_t seconds);

}  // namespace ovex::net
