/*
 * Turns a raw message into headers, body text, HTML and attachments, and reads the encoded words
 * and address lists found in headers. parse_mail_message() starts a MimeWalker on the whole text;
 * walk() and walk_multipart() call each other down the tree of parts, with the walker holding the
 * part count, the inline images and the flags for bodies already found. Parts are views into the
 * raw text until they are decoded, so that text must outlive the walk. The header functions can be
 * used on their own.
 */
#include "net/mail/mail_message.h"

#include "net/mail/charset.h"
#include "net/mail/mail_text.h"
#include "net/mail/transfer_encoding.h"

namespace ovex::net {

using namespace mail_text;

namespace {

bool contains_nocase(std::string_view text, std::string_view needle) {
    // Adding on the left avoids the unsigned wrap that a subtraction would give when the needle is
    // longer than the text.
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i)
        if (equal_nocase(text.substr(i, needle.size()), needle)) return true;
    return false;
}

}  // namespace

MailMessage parse_mail_message(std::string_view raw, bool keep_data) {
    MailMessage message;
    message.headers = parse_header_block(split_head_body(raw).first);
    MimeWalker walker(message, keep_data);
    walker.walk(raw, 0);
    // Done after the whole walk, because the images an HTML part refers to may come after it in
    // the message.
    message.html = inline_cid_images(std::move(message.html), walker.inline_images);
    return message;
}

// Sorts one entity into the message: a multipart is split and its parts walked, an enclosed
// message is walked in turn, and a leaf becomes an inline image, an attachment or a body. Being
// too deep or past the part limit ends the branch quietly, keeping what was already gathered.
void MimeWalker::walk(std::string_view entity, int depth) {
    if (depth > kMimeMaxDepth) return;
    // Counts containers as well as leaves, so the limit bounds the total work however the parts
    // are nested.
    if (++part_count > kMimeMaxParts) return;
    const auto [head, body] = split_head_body(entity);
    const HeaderFields fields = parse_header_block(head);
    HeaderValue type = parse_header_value(mail_header(fields, "Content-Type"));
    // A part without a usable type is plain text, the MIME default.
    if (type.value.empty()) type.value = "text/plain";
    const std::string major = type.value.substr(0, type.value.find('/'));
    if (major == "multipart") {
        const std::string boundary = type.param("boundary");
        // Without a boundary the parts cannot be told apart, so the entity is handled below as a
        // leaf.
        if (!boundary.empty()) {
            walk_multipart(*this, body, boundary, depth);
            return;
        }
    }
    const std::string encoding = mail_header(fields, "Content-Transfer-Encoding");
    const std::string disposition_text = mail_header(fields, "Content-Disposition");
    const HeaderValue disposition = parse_header_value(disposition_text);
    std::string filename = disposition.param("filename");
    // The disposition's filename wins; the type's name parameter is the fallback. Having a name is
    // what makes a leaf an attachment below.
    if (filename.empty()) filename = type.param("name");
    filename = decode_header_words(filename);
    const std::string content_id = strip_content_id(mail_header(fields, "Content-ID"));

    if (type.value == "message/rfc822") {
        // A named enclosed message is listed as an attachment and is still walked, so its own text
        // and attachments can also reach the outer message. The size given is that of the
        // undecoded body.
        if (!filename.empty()) {
            MailAttachment a{filename, type.value, content_id, body.size(), {}};
            if (keep_data) a.data = std::string(body);
            message->attachments.push_back(std::move(a));
        }
        walk(body, depth + 1);
        return;
    }
    const bool is_text = major == "text";
    // With no id, no name and no text there is nothing to store, so the decoding is spared.
    if (content_id.empty() && filename.empty() && !is_text) return;
    std::string decoded = decode_transfer(body, encoding);
    // Copies the bytes, since the same part may also be an attachment whose data is moved out
    // below. A repeated Content-ID replaces the earlier image.
    if (!content_id.empty() && type.value.compare(0, 6, "image/") == 0)
        inline_images[content_id] = InlinePart{type.value, decoded};
    if (!filename.empty()) {
        // The size is recorded even when the data is not kept, and is taken before the move
        // empties the buffer.
        MailAttachment a{filename, type.value, content_id, decoded.size(), {}};
        if (keep_data) a.data = std::move(decoded);
        message->attachments.push_back(std::move(a));
        return;
    }
    // Keeps a text part marked as an attachment but lacking a name from being shown as the body.
    if (contains_nocase(disposition_text, "attachment")) return;
    if (!is_text || decoded.empty()) return;
    std::string converted = charset_to_utf8(decoded, type.param("charset"));
    if (type.value == "text/html") {
        // The first non-empty HTML part wins. If no text came before it, it also supplies the
        // text, and a text/plain part after it is then not used.
        if (!html_seen) {
            message->html = converted;
            html_seen = true;
        }
        if (!text_seen) {
            message->text = mail_html_to_text(converted);
            message->text_from_html = true;
            text_seen = true;
        }
    } else if (type.value == "text/plain" && !text_seen) {
        message->text = std::move(converted);
        text_seen = true;
    }
}

// Gathers the parts as views, then walks them in order. Text before the first boundary line and
// after the closing one belongs to no part.
void walk_multipart(MimeWalker& walker, std::string_view body, const std::string& boundary, int depth) {
    const std::string delimiter = "--" + boundary;
    std::vector<std::string_view> parts;
    bool open = false, closed = false;
    std::size_t part_start = 0;
    std::size_t pos = 0;
    const std::size_t n = body.size();
    while (pos < n) {
        const std::size_t lf = body.find('\n', pos);
        const std::size_t next = lf == std::string_view::npos ? n : lf + 1;
        std::size_t end = lf == std::string_view::npos ? n : lf;
        if (lf != std::string_view::npos && end > pos && body[end - 1] == '\r') --end;
        const std::string_view line = body.substr(pos, end - pos);
        if (line.compare(0, delimiter.size(), delimiter) == 0) {
            const std::string_view rest = line.substr(delimiter.size());
            const bool close = rest.compare(0, 2, "--") == 0;
            // The rest of the line must be blank or start with "--"; with boundary "x1", the line
            // "--x10" is therefore ordinary content, as an inner boundary may begin like the outer
            // one.
            if (close || trim(rest).empty()) {
                if (open) {
                    // The line break before the boundary line belongs to it.
                    std::size_t part_end = pos;
                    if (part_end > part_start && body[part_end - 1] == '\n') --part_end;
                    if (part_end > part_start && body[part_end - 1] == '\r') --part_end;
                    parts.push_back(body.substr(part_start, part_end - part_start));
                }
                if (close) {
                    closed = true;
                    open = false;
                    break;
                }
                open = true;
                part_start = next;
            }
        }
        pos = next;
    }
    // A message cut off before its closing boundary still yields its last part.
    if (!closed && open && part_start < n) {
        std::size_t part_end = n;
        if (part_end > part_start && body[part_end - 1] == '\n') --part_end;
        if (part_end > part_start && body[part_end - 1] == '\r') --part_end;
        parts.push_back(body.substr(part_start, part_end - part_start));
    }
    for (std::string_view part : parts) walker.walk(part, depth + 1);
}

// The first field of that name wins, and an absent field looks the same as an empty one.
std::string mail_header(const HeaderFields& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (equal_nocase(n, name)) return v;
    return {};
}

std::string raw_mail_header(const MailMessage& message, std::string_view name) {
    return mail_header(message.headers, name);
}

std::string decoded_mail_header(const MailMessage& message, std::string_view name) {
    return decode_header_words(raw_mail_header(message, name));
}

// Decodes encoded words such as =?charset?Q?text?=. Bytes of neighbouring words in the same
// charset are joined before conversion, because a character may be split between them:
// =?utf-8?Q?a=C3?= =?utf-8?Q?=A9?= gives "aé", where converting each word alone would break the
// last letter.
std::string decode_header_words(std::string_view text) {
    std::string out, space, pending, pending_key;
    bool last_was_word = false;
    auto flush_pending = [&] {
        if (!pending.empty()) out += charset_to_utf8(pending, pending_key);
        pending.clear();
    };
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (text[i] == '=' && i + 2 < n && text[i + 1] == '?') {
            const std::size_t q1 = text.find('?', i + 2);
            if (q1 != std::string_view::npos && q1 + 2 < n && text[q1 + 2] == '?') {
                const char enc = lower(text[q1 + 1]);
                // The search starts past the payload's opening "?"; otherwise a payload beginning
                // with "=" would match at once as the end.
                const std::size_t close = text.find("?=", q1 + 3);
                if ((enc == 'b' || enc == 'q') && close != std::string_view::npos) {
                    const std::string_view payload = text.substr(q1 + 3, close - q1 - 3);
                    std::string bytes = enc == 'b' ? decode_base64_text(payload) : decode_quoted_printable(payload, true);
                    // White space between two encoded words is dropped, while space after ordinary
                    // text is kept.
                    if (!last_was_word) out += space;
                    space.clear();
                    const std::string key = normalize_charset(text.substr(i + 2, q1 - i - 2));
                    if (pending.empty() || key != pending_key) {
                        flush_pending();
                        pending_key = key;
                    }
                    pending += bytes;
                    last_was_word = true;
                    i = close + 2;
                    continue;
                }
            }
        }
        // Anything that does not form a complete encoded word is taken one character at a time as
        // plain text.
        const char c = text[i++];
        if (is_space(c)) {
            space.push_back(c);
            continue;
        }
        flush_pending();
        out += space;
        space.clear();
        out.push_back(c);
        last_was_word = false;
    }
    flush_pending();
    out += space;
    std::string tidy;
    tidy.reserve(out.size());
    bool gap = false;
    // Runs of white space, including those left by folded lines, shrink to one space, and none
    // remains at either end.
    for (char c : out) {
        if (is_space(c)) {
            gap = true;
            continue;
        }
        if (gap && !tidy.empty()) tidy.push_back(' ');
        gap = false;
        tidy.push_back(c);
    }
    // Raw 8-bit text outside encoded words is passed on as it is, but what
    // scripts get must be UTF-8: bytes that are not become U+FFFD.
    return repair_utf8(tidy);
}

std::string unquote_display_name(std::string_view text) {
    text = trim(text);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') continue;
        // A backslash yields the character after it, even a quote; a lone one at the end is kept.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out.push_back(text[i]);
    }
    return out;
}

namespace {

// The first `target` outside double quotes at or after `from`.
std::size_t find_unquoted(std::string_view s, char target, std::size_t from) {
    bool quoted = false;
    for (std::size_t i = from; i < s.size(); ++i) {
        if (s[i] == '"') {
            quoted = !quoted;
        } else if (s[i] == target && !quoted) {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

// Works in two passes: first the text is cut at commas and semicolons outside quotes, comments and
// angle brackets, then each piece is split into name and address. A comma in "Doe, Ann" within
// quotes thus does not start a new entry.
std::vector<MailAddress> parse_address_list(std::string_view text) {
    std::vector<std::string> items(1);
    int comment = 0, angle = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The pair is copied with its backslash, so an escaped quote does not end the quoted run;
        // unquote_display_name() removes the backslash later.
        if (c == '\\' && (quoted || comment > 0) && i + 1 < text.size()) {
            items.back().push_back(c);
            items.back().push_back(text[++i]);
            continue;
        }
        if (quoted) {
            if (c == '"') quoted = false;
        } else if (c == '"' && comment == 0) {
            quoted = true;
        } else if (c == '(') {
            ++comment;
        } else if (c == ')') {
            if (comment > 0) --comment;
        } else if (comment == 0 && c == '<') {
            ++angle;
        } else if (comment == 0 && c == '>') {
            if (angle > 0) --angle;
        } else if ((c == ',' || c == ';') && comment == 0 && angle == 0) {
            items.emplace_back();
            continue;
        }
        items.back().push_back(c);
    }
    std::vector<MailAddress> out;
    for (const std::string& raw : items) {
        std::string_view item = trim(raw);
        if (item.empty()) continue;
        if (item.find('<') == std::string_view::npos) {
            const std::size_t colon = find_unquoted(item, ':', 0);
            const std::size_t at = item.find('@');
            // Drops a group's label: "Team: a@b, c@d;" yields a@b and c@d. A colon after the "@"
            // is part of the address and stays.
            if (colon != std::string_view::npos && (at == std::string_view::npos || colon < at))
                item = trim(item.substr(colon + 1));
        }
        MailAddress a;
        const std::size_t lt = find_unquoted(item, '<', 0);
        const std::size_t gt = lt == std::string_view::npos ? lt : find_unquoted(item, '>', lt + 1);
        // Needs both brackets; an unclosed "<" falls through to the forms below.
        if (gt != std::string_view::npos) {
            a.address = std::string(trim(item.substr(lt + 1, gt - lt - 1)));
            a.name = unquote_display_name(item.substr(0, lt));
        } else if (const std::size_t paren = item.find('('); paren != std::string_view::npos) {
            a.address = std::string(trim(item.substr(0, paren)));
            const std::size_t close = item.find(')', paren + 1);
            a.name = std::string(trim(item.substr(paren + 1, close == std::string_view::npos ? close : close - paren - 1)));
        } else {
            a.address = std::string(item);
        }
        // Decoded only after the splitting, so a comma hidden in an encoded name cannot divide the
        // list.
        a.name = decode_header_words(a.name);
        // Drops entries such as "<>" that hold neither a name nor an address.
        if (!a.name.empty() || !a.address.empty()) out.push_back(std::move(a));
    }
    return out;
}

MailAddress first_address(std::string_view text) {
    auto list = parse_address_list(text);
    return list.empty() ? MailAddress{} : list.front();
}

}  // namespace ovex::net
