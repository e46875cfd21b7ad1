// The web UI's wire texts: headers, cookies, form bodies, the canvas page
// and error answers.
#include <cstdio>

#include "hal/platform_host.h"
#include "ui/face/face.h"
#include "ui/web/web_texts.h"
#include "ui/web/web_ui.h"

namespace ovex::userland::velth {

// Appends without looking for headers already present, so calling it twice on one response lists
// each of them twice. An empty cookie, which is what cookie_text gives for an empty token, adds no
// Set-Cookie.
void set_common_headers(WebResponse& response, const std::string& content_type, const std::string& cookie) {
    response.headers.emplace_back("Content-Type", content_type);
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (!cookie.empty()) response.headers.emplace_back("Set-Cookie", cookie);
}

// Gives the first match's value as it stands, with no decoding; "" means absent or empty alike.
// For "a=1; sid=x" and "sid", the first round compares "a" and moves i to 4, the blank is skipped,
// and "x" comes from after the "=" at 8.
std::string cookie_value(const std::string& header, const std::string& name) {
    std::size_t i = 0;
    for (;;) {
        while (i < header.size() && (header[i] == ' ' || header[i] == ';')) ++i;
        if (i >= header.size()) return "";
        const std::size_t eq = header.find('=', i);
        if (eq == std::string::npos) return "";
        // The name runs to the "=", semicolons included: a stretch without
        // "=" swallows the next pair's name.
        const std::size_t end = header.find(';', eq + 1);
        // Compares the whole stretch up to "=", case included, so "sid" does not match "xsid" or
        // "SID".
        if (header.compare(i, eq - i, name) == 0)
            return header.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
        if (end == std::string::npos) return "";
        i = end + 1;
    }
}

// Pairs keep the body's order and duplicates stay. Splitting comes before decoding, so an escaped
// "&" or "=" cannot act as a separator. "a=1&&b" gives ("a", "1") and ("b", "").
HeaderList decode_form_body(const std::string& body) {
    HeaderList pairs;
    std::size_t i = 0;
    // When i equals the size, the piece is empty and i then steps past the end, so an empty body
    // or a closing "&" adds no pair.
    while (i <= body.size()) {
        std::size_t amp = body.find('&', i);
        if (amp == std::string::npos) amp = body.size();
        if (amp > i) {
            const std::string piece = body.substr(i, amp - i);
            // Only the first "=" divides, so "a=b=c" is name "a" with value "b=c".
            const std::size_t eq = piece.find('=');
            if (eq == std::string::npos) pairs.emplace_back(face::url_decode(piece, true), "");
            else pairs.emplace_back(face::url_decode(piece.substr(0, eq), true), face::url_decode(piece.substr(eq + 1), true));
        }
        i = amp + 1;
    }
    return pairs;
}

// The text is twice as long as the count asked for: 16 bytes give 32 characters.
std::string random_hex_token(std::size_t bytes) {
    std::vector<std::uint8_t> raw(bytes);
    hal::platform_host().random_bytes(hal::MutableByteSpan(raw.data(), raw.size()));
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (std::uint8_t b : raw) {
        // High half first: 0xA7 becomes "a7".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

namespace {

// Head, title, style element and theme block: the start of both pages.
void page_start(std::string& page, const std::string& title, const std::string& theme_css) {
    // Leaves the second style element open, so the caller can add its own rules and must then
    // close it and the head.
    page += "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
            "content=\"width=device-width,initial-scale=1\"><title>";
    page += face::html_escape(title);
    page += "</title><style id=\"w-theme\">";
    page += theme_css;
    page += "</style><style>";
    page += web_text("theme.css");
}

}  // namespace

std::string canvas_page_html(const std::string& title, const std::string& theme_css, std::int32_t width,
                             std::int32_t height, std::uint64_t seq, const std::string& stamp,
                             const std::string& png) {
    std::string page;
    page.reserve(png.size() + 4096);
    page_start(page, title, theme_css);
    // Still inside the style element page_start left open. With height:auto, an image narrowed by
    // max-width keeps its proportions.
    page += "#cv{display:block;margin:24px auto;max-width:calc(100% - 32px);height:auto;border-radius:10px;"
            "box-shadow:0 8px 30px rgba(0,0,0,.35);user-select:none;-webkit-user-drag:none}</style></head><body>"
            "<img id=\"cv\" alt=\"\" draggable=\"false\" width=\"";
    page += std::to_string(width);
    page += "\" height=\"";
    page += std::to_string(height);
    page += "\" data-seq=\"";
    page += std::to_string(seq);
    page += "\" data-version=\"";
    page += face::html_escape(stamp);
    page += "\" src=\"data:image/png;base64,";
    // Must already be base64 text, since it goes straight into the data URI.
    page += png;
    // Placed after the image, so the element is in the document before the script runs.
    page += "\"><script>";
    page += web_text("canvas_page.js");
    page += "</script></body></html>";
    return page;
}

std::string widget_page_html(const std::string& title, const std::string& theme_css, const UiPaneInfo& info,
                             std::uint64_t seq, const std::string& stamp, const std::string& html) {
    std::string page;
    page.reserve(html.size() + 4096);
    page_start(page, title, theme_css);
    // Coming after theme.css, these rules win over its rules of equal specificity and importance.
    if (!info.style.empty()) page += "\n" + info.style + "\n";
    page += "</style></head><body";
    const std::string theme = face::html_escape(info.theme);
    if (!theme.empty()) page += " class=\"theme-" + theme + "\"";
    page += "><div id=\"app\" style=\"--w:";
    // A zero or negative width falls back to 720, so --w is always a positive length.
    page += std::to_string(info.width > 0 ? info.width : 720);
    page += "px\" data-seq=\"";
    page += std::to_string(seq);
    page += "\" data-version=\"";
    page += face::html_escape(stamp);
    page += "\" data-refresh=\"";
    page += std::to_string(info.refresh);
    page += "\"";
    // The attribute is either "1" or missing, never "0".
    if (info.has_on_key) page += " data-keys=\"1\"";
    if (!theme.empty()) page += " data-theme=\"" + theme + "\" class=\"theme-" + theme + "\"";
    page += ">";
    // Goes in as markup, unescaped, unlike the title, theme and stamp.
    page += html;
    page += "</div><script>";
    // Both texts share one script element with nothing between them: the first must end so that
    // the second can follow, and a syntax error in either stops both.
    page += web_text("pane_client.js");
    page += web_text("boot.js");
    page += "</script></body></html>";
    return page;
}

void WebUi::log(const std::string& text) {
    // A logger gets the bare text; the prefix and newline are added for stderr only.
    if (logger) logger(text);
    else std::fprintf(stderr, "velth-ui: %s\n", text.c_str());
}

namespace {

// The words the compiler ("out of memory while compiling"), a builtin's
// guard ("NAME(): out of memory for what it was asked to make") and a
// session's start give when an allocation failed.
bool names_memory_shortage(const std::string& message) { return message.find("out of memory") != std::string::npos; }

}  // namespace

WebResponse WebUi::short_of_memory(const std::string& message) {
    log(message);
    WebResponse r;
    r.status = 503;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Cache-Control", "no-store"},
                 {"Retry-After", "5"}};
    // The full message is in the log either way; the client sees it only with show_errors.
    r.body = config.show_errors ? message + "\n" : "the server is short of memory; try again soon\n";
    return r;
}

WebResponse WebUi::error_response(std::int32_t status, const std::string& message) {
    // Must come before the log call below, as short_of_memory logs for itself and the message
    // would appear twice. Other statuses keep their number even when the text matches.
    if (status == 500 && names_memory_shortage(message)) return short_of_memory(message);
    log(message);
    WebResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
    if (config.show_errors) r.body = message + "\n";
    else r.body = status == 403 ? "forbidden" : status == 405 ? "method not allowed" : "internal server error";
    return r;
}

std::string WebUi::cookie_text(const std::string& token, const Request& request) const {
    // No token means no cookie: set_common_headers skips an empty text.
    if (token.empty()) return "";
    // With no Expires or Max-Age, the browser keeps it for its session only. The token must hold
    // no ";", where cookie_value ends a value.
    std::string c = config.cookie_name + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
    // Added only for a secure request, because browsers generally refuse a Secure cookie set over
    // plain HTTP.
    if (request.secure) c += "; Secure";
    return c;
}

}  // namespace ovex::userland::velth
