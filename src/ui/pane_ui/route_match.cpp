// Which route answers a request, the request map its handler gets, and the
// answer made of what the handler returned.
#include <map>

#include "net/multipart.h"
#include "stdlib/json.h"
#include "stdlib/responses.h"
#include "ui/face/face.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_page.h"
#include "ui/pane_ui/web_routes.h"
#include "ui/pane_ui/widget_values.h"

namespace ovex::userland::velth {

namespace {

std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return text;
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
}

using Params = std::map<std::string, std::string>;

std::string rest_of(const std::vector<std::string>& segments, std::size_t from) {
    std::string rest;
    for (std::size_t i = from; i < segments.size(); ++i) {
        if (i > from) rest += '/';
        rest += segments[i];
    }
    return rest;
}

// The score of a pattern against the path, or -1 when it does not match.
int pattern_score(const std::string& pattern, const std::string& path, const std::vector<std::string>& segments,
                  Params& params) {
    if (pattern == "*") {
        params["*"] = path;
        return 1;
    }
    if (pattern == path) return 2000;
    const std::vector<std::string> parts = split_path(pattern);
    std::size_t at = 0;
    int score = 0;
    for (const std::string& part : parts) {
        if (part[0] == '*') {
            const std::string rest = face::url_decode(rest_of(segments, at), false);
            if (part.size() > 1) params[part.substr(1)] = rest;
            params["*"] = rest;
            return score + 5;
        }
        if (at >= segments.size()) return -1;
        if (part[0] == ':') {
            params[part.substr(1)] = face::url_decode(segments[at], false);
            score += 20;
        } else if (part == segments[at]) {
            score += 50;
        } else {
            return -1;
        }
        ++at;
    }
    return at == segments.size() ? score : -1;
}

// json_parse's reader, so a body is JSON here exactly when it is to
// json_parse, but with ints and reals where that keeps decimals.
Value json_body(const std::string& body) {
    if (body.empty()) return make_nil();
    std::string err;
    Value v = json_to_plain_value(body, err);
    return err.empty() ? v : make_nil();
}

}  // namespace

std::vector<std::string> split_path(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        if (slash > start) out.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

const Value& route_target(const Value& route) {
    if (const MapObj* m = route.tag == ValueTag::Map ? route.map_obj() : nullptr) {
        const Value* handler = m->find("__handler");
        if (handler && m->find("__on_machine")) return *handler;
    }
    return route;
}

const Value* match_route(FacePane* pane, const std::string& method, const std::string& path, Value& params) {
    params = make_map_value();
    if (!pane || pane->routes.tag != ValueTag::Map) return nullptr;
    const std::string want = upper_ascii(method);
    const std::vector<std::string> segments = split_path(path);
    int best = -1;
    const Value* winner = nullptr;
    Params winner_params;
    for (const MapEntry& entry : pane->routes.map_obj()->entries) {
        const std::string& key = entry.key;
        const Value& handler = route_target(entry.value);
        if (!is_callable_value(handler)) continue;
        const std::size_t space = key.find(' ');
        const std::string pattern = space == std::string::npos ? key : key.substr(space + 1);
        int bonus = 0;
        if (space != std::string::npos && space > 0) {
            if (upper_ascii(key.substr(0, space)) != want) continue;
            bonus = 1000;
        }
        Params got;
        const int score = pattern_score(pattern, path, segments, got);
        if (score < 0 || score + bonus <= best) continue;
        best = score + bonus;
        winner = &handler;
        winner_params = std::move(got);
    }
    for (const auto& [name, value] : winner_params) params.map_obj()->set(name, make_string(value));
    return winner;
}

Value parse_query(const std::string& text) {
    Value out = make_map_value();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t amp = text.find('&', start);
        if (amp == std::string::npos) amp = text.size();
        if (amp > start) {
            const std::string piece = text.substr(start, amp - start);
            const std::size_t eq = piece.find('=');
            const std::string name = face::url_decode(piece.substr(0, eq), true);
            const std::string value = eq == std::string::npos ? std::string() : face::url_decode(piece.substr(eq + 1), true);
            out.map_obj()->set(name, make_string(value));
        }
        start = amp + 1;
    }
    return out;
}

Value route_request_map(const std::string& method, const std::string& path, const std::string& query,
                        const std::string& body, const HeaderList& headers, const std::string& remote,
                        const Value& params) {
    Value req = make_map_value();
    MapObj& m = *req.map_obj();
    m.set("method", make_string(method));
    m.set("path", make_string(path));
    m.set("query", make_string(query));
    m.set("raw_query", make_string(query));
    m.set("query_params", parse_query(query));
    m.set("params", params.tag == ValueTag::Map ? params : make_map_value());
    m.set("body", make_string(body));
    const Value json = json_body(body);
    m.set("json", json);
    m.set("body_json", json);
    Value heads = make_map_value();
    const std::string* content_type = nullptr;
    for (const auto& [name, value] : headers) {
        const std::string lower = lower_ascii(name);
        if (!content_type && lower == "content-type") content_type = &value;
        if (!heads.map_obj()->find(lower)) heads.map_obj()->set(lower, make_string(value));
    }
    m.set("headers", heads);
    m.set("remote", make_string(remote));
    Value files = make_map_value(), form = make_map_value();
    std::string multipart_error;
    if (content_type) {
        const std::string lower = lower_ascii(*content_type);
        if (lower.size() >= 19 && lower.find("multipart/form-data") != std::string::npos) {
            net::MultipartForm parsed = net::parse_multipart(body, net::multipart_boundary(*content_type));
            if (parsed.files) files = make_map_value(parsed.files);
            if (parsed.fields) form = make_map_value(parsed.fields);
            multipart_error = std::move(parsed.error);
        }
    }
    m.set("files", files);
    m.set("form", form);
    m.set("multipart_error", make_string(multipart_error));
    return req;
}

void route_response(const Value& result, std::int32_t& status, std::string& body, std::string& content_type,
                    HeaderList* headers) {
    status = 200;
    content_type = "application/json; charset=utf-8";
    body.clear();
    auto bytes_of = [](const Value& v) {
        const auto& data = v.as_bytes();
        return std::string(data.begin(), data.end());
    };
    if (result.tag == ValueTag::String) {
        body = result.as_string();
        content_type = "text/plain; charset=utf-8";
        return;
    }
    if (result.tag == ValueTag::Bytes) {
        body = bytes_of(result);
        content_type = "application/octet-stream";
        return;
    }
    const MapObj* m = result.tag == ValueTag::Map ? result.map_obj() : nullptr;
    if (!m) {
        value_json(result, body, 0);
        return;
    }
    if (const Value* s = m->find("status"); s && s->tag == ValueTag::Int && s->as_int() >= 100 && s->as_int() <= 599)
        status = static_cast<std::int32_t>(s->as_int());
    // The server writes each header as one line: a line break taken from
    // request data would start headers, or a body, of its own.
    if (const Value* ct = m->find("content_type")) content_type = strip_line_breaks(ct->to_text());
    if (const Value* h = m->find("headers"); headers && h && h->tag == ValueTag::Map) {
        for (const MapEntry& e : h->map_obj()->entries)
            headers->emplace_back(strip_line_breaks(e.key), strip_line_breaks(e.value.to_text()));
    }
    if (const Value* b = m->find("body")) {
        if (b->tag == ValueTag::Bytes) {
            body = bytes_of(*b);
        } else if (b->tag == ValueTag::String) {
            body = b->as_string();
        } else {
            body = b->to_text();
        }
    } else if (const Value* j = m->find("json")) {
        value_json(*j, body, 0);
    } else {
        value_json(result, body, 0);
    }
}

}  // namespace ovex::userland::velth
