// Composing an outgoing message: the header block, a text part, a
// multipart/alternative of text and HTML, and a multipart/mixed around
// either with base64 attachments. Every line it writes ends in CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::net {

struct OutgoingAttachment {
    std::string filename;
    std::string type;
    // Borrowed: attachments can be large, and the caller holds the bytes
    // until the message is sent (the composer's pieces borrow them too).
    std::string_view data;
};

struct OutgoingMail {
    std::string from;
    std::string from_name;
    std::string reply_to;
    std::string subject;
    std::string text;
    std::string html;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::vector<OutgoingAttachment> attachments;
    // Seconds since 1970 (UTC).
    std::int64_t date = 0;
};

// A composed message as it is handed over: each piece is text followed by the
// base64 lines of borrowed attachment bytes (either may be empty), so that a
// large attachment is encoded on its way out rather than held twice.
struct MessagePiece {
    std::string text;
    std::string_view base64_lines;
};

struct ComposedMessage {
    std::vector<MessagePiece> pieces;
    bool empty() const { return pieces.empty(); }
    // The length of the message text.
    std::size_t size() const;
    // The message text in one string.
    std::string joined() const;
};

// The message, or empty with `error` set; `message_id` (angle brackets
// included) is written only on success.
ComposedMessage compose_message_pieces(const OutgoingMail& mail, std::string& message_id, std::string& error);
// The same message as one text.
std::string compose_message(const OutgoingMail& mail, std::string& message_id, std::string& error);

// name@domain with exactly one "@", no white space, control bytes or the
// characters that would end an address in a header.
bool is_plain_address(std::string_view text);
// `count` random bytes as lowercase hexadecimal digits.
std::string host_random_hex(std::size_t count);

std::string text_part(std::string_view media_type, std::string_view content);
std::string base64_body_lines(std::string_view data);
// The length of `base64_body_lines` for that many bytes.
std::size_t base64_body_lines_size(std::size_t bytes);
std::string filename_parameter(std::string_view filename);
std::string from_header_value(std::string_view name, std::string_view address);
std::string address_header_line(std::string_view header, const std::vector<std::string>& addresses);
std::string encode_header_text(std::string_view text, std::size_t column);
// Empty when a word is too long to fold.
std::string fold_header_words(std::string_view text, std::size_t column);

}  // namespace ovex::net
