#include "net/multipart.h"

#include <algorithm>

namespace ovex::net {

using namespace userland::velth;

namespace {

constexpr std::size_t kMaxBoundary = 128;
constexpr int kMaxParts = 100;
constexpr std::size_t kMaxPartHead = 4096;

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

MultipartForm failed(std::string message) {
    return MultipartForm{new_map(), new_map(), std::move(message)};
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices on Windows whatever
// follows their first dot, in any letter case.
bool is_device_name(std::string_view name) {
    const std::string stem = lower(trim_end(name.substr(0, name.find('.'))));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
    return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string multipart_boundary(std::string_view content_type) {
    if (content_type.size() < 9) return {};
    const std::size_t at = lower(content_type).find("boundary=");
    if (at == std::string::npos) return {};
    const std::string_view rest = content_type.substr(at + 9);
    if (rest.empty()) return {};
    if (rest[0] == '"') {
        const std::size_t close = rest.find('"', 1);
        if (close == std::string_view::npos) return {};
        return std::string(rest.substr(1, close - 1));
    }
    return std::string(rest.substr(0, rest.find_first_of(" ;,\r\n\t")));
}

DelimiterEnd delimiter_end(std::string_view body, std::size_t position, std::string_view delimiter) {
    DelimiterEnd d;
    std::size_t p = position + delimiter.size();
    while (p < body.size() && blank(body[p])) p++;
    if (body.size() >= 2 && p <= body.size() - 2 && body[p] == '-' && body[p + 1] == '-') {
        d.closing = true;
        p += 2;
        while (p < body.size() && blank(body[p])) p++;
    }
    if (p >= body.size()) {
        d.accepted = true;
        d.next = body.size();
    } else if (body[p] == '\r' && p + 1 < body.size() && body[p + 1] == '\n') {
        d.accepted = true;
        d.next = p + 2;
    } else if (body[p] == '\n') {
        d.accepted = true;
        d.next = p + 1;
    }
    return d;
}

bool header_param(std::string_view value, std::string_view name, std::string& out) {
    std::size_t p = value.find(';');
    if (p == std::string_view::npos) return false;
    p++;
    while (p < value.size()) {
        while (p < value.size() && blank(value[p])) p++;
        const std::size_t eq = value.find('=', p);
        if (eq == std::string_view::npos) return false;
        const std::string key = lower(trim_end(value.substr(p, eq - p)));
        p = eq + 1;
        while (p < value.size() && blank(value[p])) p++;
        std::string text;
        if (p < value.size() && value[p] == '"') {
            p++;
            while (p < value.size() && value[p] != '"') {
                if (value[p] == '\\' && p + 1 < value.size() && value[p + 1] == '"') {
                    text.push_back('"');
                    p += 2;
                } else {
                    text.push_back(value[p++]);
                }
            }
            const std::size_t semi = value.find(';', p);
            p = semi == std::string_view::npos ? value.size() : semi + 1;
        } else {
            const std::size_t semi = value.find(';', p);
            text = std::string(trim_end(value.substr(p, semi == std::string_view::npos ? std::string_view::npos
                                                                                        : semi - p)));
            p = semi == std::string_view::npos ? value.size() : semi + 1;
        }
        if (key == name) {
            out = std::move(text);
            return true;
        }
    }
    return false;
}

void add_form_entry(MapObj& map, const std::string& name, Value value) {
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0) {
        const std::string key = name.substr(0, name.size() - 2);
        if (Value* existing = map.find(key); existing && existing->tag == ValueTag::List && existing->list_obj()) {
            existing->list_obj()->items.push_back(std::move(value));
            return;
        }
        std::vector<Value> items;
        items.push_back(std::move(value));
        map.set(key, make_list(std::move(items)));
        return;
    }
    map.set(name, std::move(value));
}

std::string sanitize_upload_name(std::string_view name) {
    if (const std::size_t cut = name.find_last_of("/\\"); cut != std::string_view::npos) name = name.substr(cut + 1);
    if (name.empty()) return "upload.bin";
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0) break;
        if (c < 32 || c == 127) continue;
        // A colon would make a drive-relative path or a data stream on Windows.
        out.push_back(c == ':' ? '_' : ch);
    }
    std::size_t a = 0;
    while (a < out.size() && (out[a] == '.' || out[a] == ' ')) a++;
    out.erase(0, a);
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (out.empty()) return "upload.bin";
    if (is_device_name(out)) out.insert(out.begin(), '_');
    if (out.size() > 255) out.resize(255);
    return out;
}

MultipartForm parse_multipart(std::string_view body, std::string_view boundary) {
    if (boundary.empty()) return failed("missing multipart boundary");
    if (boundary.size() > kMaxBoundary) return failed("multipart boundary too long (max 128)");
    for (unsigned char c : boundary)
        if (c < 32 || c == 127) return failed("invalid multipart boundary");
    if (body.empty()) return failed("empty multipart body");

    const std::string delimiter = "--" + std::string(boundary);
    if (body.compare(0, delimiter.size(), delimiter) != 0) return failed("multipart boundary not found at start of body");
    DelimiterEnd first = delimiter_end(body, 0, delimiter);
    if (!first.accepted) return failed("multipart boundary not found at start of body");

    MultipartForm form{new_map(), new_map(), {}};
    if (first.closing) return form;

    std::size_t start = first.next;
    for (int parts = 1;; parts++) {
        const std::size_t crlf = body.find("\r\n\r\n", start);
        const std::size_t lf = body.find("\n\n", start);
        std::size_t head_end;
        std::size_t content_start;
        if (crlf == std::string_view::npos && lf == std::string_view::npos) {
            return failed(body.size() - start > kMaxPartHead ? "multipart part headers too large (max 4096)"
                                                             : "truncated multipart part: headers not terminated");
        }
        if (lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf)) {
            head_end = crlf;
            content_start = crlf + 4;
        } else {
            head_end = lf;
            content_start = lf + 2;
        }
        if (head_end - start > kMaxPartHead) return failed("multipart part headers too large (max 4096)");

        // The next delimiter at the start of a line that ends properly.
        std::size_t at = content_start;
        DelimiterEnd next;
        for (;;) {
            at = body.find(delimiter, at);
            if (at == std::string_view::npos) return failed("truncated multipart part: closing boundary not found");
            if (at > 0 && body[at - 1] == '\n') {
                next = delimiter_end(body, at, delimiter);
                if (next.accepted) break;
            }
            at++;
        }
        std::size_t content_end = at - 1;  // before the LF
        if (content_end > content_start && body[content_end - 1] == '\r') content_end--;
        if (content_end < content_start) content_end = content_start;

        std::string disposition;
        bool have_disposition = false;
        std::string type;
        bool have_type = false;
        const std::string_view block = body.substr(start, head_end - start);
        if (block.empty()) return failed("multipart part missing Content-Disposition");
        // The block ends before the blank line: with a CRLF block the last
        // line's CR sits before the first CRLF of "\r\n\r\n"; cut at each LF.
        std::size_t line_start = 0;
        while (line_start <= block.size()) {
            std::size_t nl = block.find('\n', line_start);
            std::string_view line = block.substr(line_start, nl == std::string_view::npos ? std::string_view::npos
                                                                                           : nl - line_start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const std::size_t colon = line.find(':');
            if (line.empty() || colon == std::string_view::npos || colon == 0 || trim_end(line.substr(0, colon)).empty())
                return failed("malformed multipart part header");
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (blank(value.front()) || value.front() == '\r' || value.front() == '\n'))
                value.remove_prefix(1);
            const std::string name = lower(trim_end(line.substr(0, colon)));
            if (name == "content-disposition") {
                disposition = std::string(value);
                have_disposition = true;
            } else if (name == "content-type") {
                type = std::string(value);
                have_type = true;
            }
            if (nl == std::string_view::npos) break;
            line_start = nl + 1;
        }
        if (!have_disposition) return failed("multipart part missing Content-Disposition");
        const std::string kind = lower(trim_end(std::string_view(disposition).substr(0, disposition.find(';'))));
        if (kind != "form-data") return failed("multipart part Content-Disposition is not form-data");
        std::string name;
        if (!header_param(disposition, "name", name) || name.empty()) return failed("multipart part missing name");

        const std::string_view content = body.substr(content_start, content_end - content_start);
        std::string filename;
        if (header_param(disposition, "filename", filename)) {
            auto file = new_map();
            file->set("name", make_string(name));
            file->set("filename", make_string(sanitize_upload_name(filename)));
            file->set("type", make_string(have_type ? type : std::string("text/plain")));
            file->set("size", make_int(static_cast<std::int64_t>(content.size())));
            file->set("data", make_bytes(std::vector<std::uint8_t>(content.begin(), content.end())));
            add_form_entry(*form.files, name, make_map_value(std::move(file)));
        } else {
            add_form_entry(*form.fields, name, make_string(std::string(content)));
        }

        if (next.closing) return form;
        if (next.next >= body.size()) return failed("truncated multipart part: closing boundary not found");
        if (parts >= kMaxParts) return failed("too many multipart parts (max 100)");
        start = next.next;
    }
}

}  // namespace ovex::net
