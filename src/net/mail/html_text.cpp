/*
 * Turns mail HTML into plain text and embeds inline images. Plain text passes through three steps
 * in a fixed order: tags are stripped first, character references are resolved next, and blanks
 * are folded last. That order matters: `&lt;b&gt;` turns into a visible `<b>` after stripping and
 * is not taken for a tag, and the blanks and line breaks the first two steps put in are tidied by
 * the third. Image embedding is a separate scan that leaves everything but the quoted cid:
 * references as it was. The one shared state is the entity lookup, an atomic pointer read once per
 * text.
 */
#include "net/mail/html_text.h"

#include <atomic>
#include <span>

#include "crypto/base64.h"
#include "net/mail/charset.h"
#include "net/mail/mail_text.h"

namespace ovex::net {

namespace {

// Atomic, so the lookup can be set while another thread converts a message. Null means no table
// was handed in, and resolve_references checks for that before calling.
std::atomic<HtmlEntityLookup> g_entity_lookup{nullptr};

using mail_text::lower;

// `prefix` must be in lower case, since just the text's side is lowered. `at` must not exceed
// text.size(), or the unsigned subtraction wraps and the length check lets the loop read past the
// end.
bool starts_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[at + i]) != prefix[i]) return false;
    return true;
}

std::size_t find_nocase(std::string_view text, std::size_t from, std::string_view needle) {
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i)
        if (starts_nocase(text, i, needle)) return i;
    return std::string_view::npos;
}

// Expects a lower-case name without a slash, as strip_markup builds it.
bool is_block(const std::string& name) {
    static const char* const kBlocks[] = {"p",     "div",   "tr",    "li",         "ul",      "ol",     "table",
                                          "tbody", "thead", "tfoot", "blockquote", "pre",     "h1",     "h2",
                                          "h3",    "h4",    "h5",    "h6",         "hr",      "section", "article",
                                          "header", "footer", "dt",  "dd"};
    for (const char* b : kBlocks)
        if (name == b) return true;
    return false;
}

// Copies the text between tags and puts a line break or blank where a tag would separate content:
// `<p>Hi<br>you</p>` gives "\nHi\nyou\n\n". Surplus breaks are left for tidy_space to cut.
std::string strip_markup(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    const std::size_t n = html.size();
    while (i < n) {
        const std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(html.substr(i));
            break;
        }
        out.append(html.substr(i, lt - i));
        i = lt;
        if (html.compare(i, 4, "<!--") == 0) {
            // The shortest whole comment, `<!---->`, has 7 characters. A comment that never closes
            // swallows the rest of the message.
            const std::size_t end = n - i < 7 ? std::string_view::npos : html.find("-->", i + 4);
            if (end == std::string_view::npos) break;
            i = end + 3;
            continue;
        }
        // The content of style and script elements is not text to read, so the scan jumps behind
        // the closing tag. Without a closing tag, just the opening tag is dropped and what follows
        // is kept as text.
        const char* closer = starts_nocase(html, i, "<style") ? "</style>" : starts_nocase(html, i, "<script") ? "</script>" : nullptr;
        if (closer) {
            const std::size_t end = find_nocase(html, i, closer);
            if (end != std::string_view::npos) {
                i = end + std::string_view(closer).size();
                continue;
            }
        }
        const std::size_t gt = html.find('>', i);
        if (gt == std::string_view::npos) {
            // No `>` follows anywhere, so this is a literal less-than sign. Stepping one character
            // on keeps the loop moving.
            out.push_back('<');
            ++i;
            continue;
        }
        std::size_t p = i + 1;
        const bool closing = p < gt && html[p] == '/';
        if (closing) ++p;
        std::string name;
        while (p < gt && html[p] != ' ' && html[p] != '\t' && html[p] != '\n' && html[p] != '\r' && html[p] != '/')
            name.push_back(lower(html[p++]));
        // A closing p must be tested before is_block, which also knows p and would give it one
        // line break instead of the blank line between paragraphs. Cells get a blank so that
        // neighbours in a row do not run together.
        if (name == "br") {
            out.push_back('\n');
        } else if (closing && name == "p") {
            out.append("\n\n");
        } else if (name == "td" || name == "th") {
            out.push_back(' ');
        } else if (is_block(name)) {
            out.push_back('\n');
        }
        i = gt + 1;
    }
    return out;
}

// Accepts code points from 1 to 0x10FFFF and writes `out` on reaching the end of the digits.
// Checking the limit after each digit also keeps `v` from overflowing, however many digits are
// sent.
bool parse_number(std::string_view digits, int base, std::uint32_t& out) {
    if (digits.empty()) return false;
    std::uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (base == 16 && lower(c) >= 'a' && lower(c) <= 'f') {
            d = lower(c) - 'a' + 10;
        } else {
            return false;
        }
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        if (v > 0x10FFFF) return false;
    }
    out = static_cast<std::uint32_t>(v);
    return v >= 1;
}

std::string resolve_references(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const HtmlEntityLookup lookup = g_entity_lookup.load(std::memory_order_relaxed);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        i = amp;
        const std::size_t semi = text.find(';', amp);
        // The distance of 10 allows names of up to 9 characters, enough for `#x10FFFF`. A stray
        // ampersand far from the next semicolon therefore stays text.
        if (semi != std::string_view::npos && semi - amp <= 10) {
            const std::string_view name = text.substr(amp + 1, semi - amp - 1);
            std::uint32_t cp = 0;
            bool ok = false;
            // Tested ahead of the lookup so that it becomes an ordinary blank, which tidy_space
            // can fold; it would not recognise U+00A0.
            if (name == "nbsp") {
                cp = ' ';
                ok = true;
            } else if (lookup && lookup(name, cp)) {
                ok = true;
            } else if (name.size() > 1 && name[0] == '#') {
                if (name[1] == 'x' || name[1] == 'X') {
                    ok = parse_number(name.substr(2), 16, cp);
                } else {
                    ok = parse_number(name.substr(1), 10, cp);
                }
                // Surrogates are no characters: UTF-8 cannot carry them.
                if (ok && cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            }
            if (ok) {
                append_utf8(out, cp);
                i = semi + 1;
                continue;
            }
        }
        // Not a known reference: the ampersand is kept as text and the scan resumes right behind
        // it, so a real reference further on is still found.
        out.push_back('&');
        ++i;
    }
    return out;
}

// Folds blanks to one, drops them at both ends of a line and allows at most two line breaks in a
// row. A blank is only noted in `space` and written once a visible character follows on the same
// line. Blanks do not reset `run`, so lines holding nothing else count as empty: "a \n \n\n b"
// becomes "a\n\nb".
std::string tidy_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space = false;
    int run = 0;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == ' ' || c == '\t') {
            space = true;
        } else if (c == '\n') {
            space = false;
            if (++run <= 2) out.push_back('\n');
        } else {
            if (space && !out.empty() && out.back() != '\n') out.push_back(' ');
            out.push_back(c);
            space = false;
            run = 0;
        }
    }
    const std::size_t first = out.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const std::size_t last = out.find_last_not_of(" \t\r\n");
    return out.substr(first, last - first + 1);
}

}  // namespace

void set_html_entity_lookup(HtmlEntityLookup lookup) { g_entity_lookup.store(lookup, std::memory_order_relaxed); }

std::string mail_html_to_text(std::string_view html) {
    return tidy_space(resolve_references(strip_markup(html)));
}

std::string inline_cid_images(std::string html, const std::map<std::string, InlinePart>& images) {
    if (html.empty() || images.empty()) return html;
    std::string out;
    out.reserve(html.size());
    const std::string_view text = html;
    std::size_t i = 0;
    for (;;) {
        const std::size_t at = find_nocase(text, i, "cid:");
        if (at == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, at - i));
        const char quote = at > 0 ? text[at - 1] : 0;
        // Only a value that starts directly behind a quote counts as a reference; "cid:" in
        // running text is copied unchanged.
        if (quote != '"' && quote != '\'') {
            out.append(text.substr(at, 4));
            i = at + 4;
            continue;
        }
        const std::size_t close = text.find(quote, at + 4);
        if (close == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        const std::string_view id = text.substr(at + 4, close - at - 4);
        const InlinePart* found = nullptr;
        // The map orders its keys by exact case while the match ignores case, so find() would miss
        // some and the entries are walked instead.
        for (const auto& [key, part] : images) {
            if (mail_text::equal_nocase(key, id)) {
                found = &part;
                break;
            }
        }
        // A reference to an unknown or empty image is copied as it was sent.
        if (found && !found->data.empty()) {
            out.append("data:").append(found->content_type).append(";base64,");
            out.append(crypto::base64_encode(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(found->data.data()), found->data.size())));
        } else {
            out.append(text.substr(at, close - at));
        }
        // Resumes on the closing quote, not behind it, so the next round copies it along with the
        // text that follows.
        i = close;
    }
    return out;
}

}  // namespace ovex::net
