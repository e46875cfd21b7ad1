#include "stdlib/responses.h"

#include <cstdio>
#include <vector>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "stdlib/json.h"

namespace ovex::userland::velth {

namespace {

Value fail(std::string& err, std::string message) {
    err = std::move(message);
    return make_nil();
}

// Only an int counts as a status; anything else is the default.
Value status_at(const std::vector<Value>& args, std::size_t i, std::int64_t fallback) {
    return make_int(i < args.size() && args[i].tag == ValueTag::Int ? args[i].as_int() : fallback);
}

// The first entries, then every entry of a headers map on top of them, in
// place when the name is already there.
Value merged_headers(std::vector<std::pair<const char*, std::string>> defaults, const Value* extra) {
    auto map = new_map();
    for (auto& [name, value] : defaults) map->set(name, make_string(std::move(value)));
    if (extra)
        if (MapObj* m = extra->map_obj())
            for (const MapEntry& e : m->entries) map->set(e.key, e.value);
    return make_map_value(std::move(map));
}

// res_json, res_text and res_html: the body key is the only difference.
Value simple_response(const std::vector<Value>& args, const char* content_type, const char* body_key, Value body) {
    auto map = new_map();
    map->set("status", status_at(args, 1, 200));
    map->set("content_type", make_string(content_type));
    map->set(body_key, std::move(body));
    if (args.size() > 2 && args[2].tag == ValueTag::Map) map->set("headers", args[2]);
    return make_map_value(std::move(map));
}

Value bi_res_json(Vm&, std::vector<Value>& args, std::string&) {
    return simple_response(args, "application/json; charset=utf-8", "json", args[0]);
}

Value bi_res_text(Vm&, std::vector<Value>& args, std::string&) {
    return simple_response(args, "text/plain; charset=utf-8", "body", make_string(args[0].to_text()));
}

Value bi_res_html(Vm&, std::vector<Value>& args, std::string&) {
    return simple_response(args, "text/html; charset=utf-8", "body", make_string(args[0].to_text()));
}

Value bi_res_redirect(Vm&, std::vector<Value>& args, std::string&) {
    // A url made from outside input must not split the response.
    const std::string url = strip_line_breaks(args[0].to_text());
    auto map = new_map();
    map->set("status", status_at(args, 1, 302));
    map->set("content_type", make_string("text/plain; charset=utf-8"));
    map->set("headers", merged_headers({{"Location", url}}, nullptr));
    map->set("body", make_string("Redirecting to " + url));
    return make_map_value(std::move(map));
}

Value bi_res_error(Vm&, std::vector<Value>& args, std::string&) {
    const Value& s = args[0];
    const std::int64_t status = s.is_number() ? s.to_int() : 500;
    auto inner = new_map();
    inner->set("error", make_string(args.size() > 1 ? args[1].to_text() : std::string("Internal Error")));
    inner->set("status", make_int(status));
    auto map = new_map();
    map->set("status", make_int(status));
    map->set("content_type", make_string("application/json; charset=utf-8"));
    map->set("json", make_map_value(std::move(inner)));
    return make_map_value(std::move(map));
}

Value bi_res_sse(Vm&, std::vector<Value>& args, std::string&) {
    std::string body;
    if (args[0].tag == ValueTag::List) {
        for (const Value& e : args[0].as_list()) sse_event_text(e, body);
    } else {
        sse_event_text(args[0], body);
    }
    auto map = new_map();
    map->set("status", status_at(args, 1, 200));
    map->set("content_type", make_string("text/event-stream; charset=utf-8"));
    map->set("body", make_string(std::move(body)));
    map->set("headers", merged_headers({{"Cache-Control", "no-cache"}, {"X-Accel-Buffering", "no"}},
                                       args.size() > 2 ? &args[2] : nullptr));
    return make_map_value(std::move(map));
}

const char* download_type(const std::string& name) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {"pdf", "application/pdf"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"csv", "text/csv; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"xml", "application/xml; charset=utf-8"},
        {"zip", "application/zip"},
        {"gz", "application/gzip"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"svg", "image/svg+xml"},
    };
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "application/octet-stream";
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [e, type] : kTypes)
        if (ext == e) return type;
    return "application/octet-stream";
}

// Content-Disposition: a plain ASCII name in quotes, and for a name with
// other bytes the percent-encoded UTF-8 form beside it.
std::string disposition(const std::string& name) {
    std::string plain;
    bool ascii = true;
    for (unsigned char c : name) {
        if (c < 32 || c == 127) continue;
        if (c >= 128) {
            plain += '_';
            ascii = false;
        } else if (c == '"' || c == '\\') {
            plain += '_';
        } else {
            plain += static_cast<char>(c);
        }
    }
    if (plain.empty()) plain = "download";
    std::string out = "attachment; filename=\"" + plain + "\"";
    if (!ascii) {
        out += "; filename*=UTF-8''";
        for (unsigned char c : name) {
            if (c < 32 || c == 127) continue;
            const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                              c == '.' || c == '_';
            if (keep) {
                out += static_cast<char>(c);
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
    }
    return out;
}

Value bi_res_download(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& body = args[0];
    if (body.tag != ValueTag::String && body.tag != ValueTag::Bytes)
        return fail(err, std::string("res_download() wants the body as a string or bytes, got a ") + type_name(body.tag));
    if (args[1].tag != ValueTag::String)
        return fail(err, std::string("res_download() wants a string, got a ") + type_name(args[1].tag));
    const Value* extra = args.size() > 2 ? &args[2] : nullptr;
    if (extra && extra->tag != ValueTag::Map && extra->tag != ValueTag::Nil)
        return fail(err, "res_download(): headers is a map");
    const std::string& name = args[1].as_string();
    auto map = new_map();
    map->set("status", make_int(200));
    map->set("content_type", make_string(download_type(name)));
    map->set("headers", merged_headers({{"Content-Disposition", disposition(name)},
                                        {"Cache-Control", "no-cache, no-store, must-revalidate"}},
                                       extra));
    map->set("body", body);
    return make_map_value(std::move(map));
}

void data_lines(const std::string& text, std::string& out) {
    std::size_t start = 0;
    const std::size_t n = text.size();
    if (n == 0) {
        out += "data: \n";
        return;
    }
    while (start < n) {
        std::size_t end = start;
        while (end < n && text[end] != '\r' && text[end] != '\n') ++end;
        out += "data: ";
        out.append(text, start, end - start);
        out += '\n';
        if (end == n) break;
        start = end + ((text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ? 2 : 1);
    }
}

constexpr BuiltinRow kResponseRows[] = {
    {"res_json", 1, 3, bi_res_json},       {"res_text", 1, 3, bi_res_text},
    {"res_html", 1, 3, bi_res_html},       {"res_download", 2, 3, bi_res_download},
    {"res_error", 1, 2, bi_res_error},     {"res_redirect", 1, 2, bi_res_redirect},
    {"res_sse", 1, 3, bi_res_sse},
};

}  // namespace

std::string strip_line_breaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

void sse_event_text(const Value& v, std::string& out) {
    if (MapObj* m = v.map_obj()) {
        for (const char* key : {"id", "event", "retry"}) {
            if (const Value* field = m->find(key)) {
                out += key;
                out += ": ";
                out += strip_line_breaks(field->to_text());
                out += '\n';
            }
        }
        if (const Value* data = m->find("data")) {
            if (data->tag == ValueTag::Map || data->tag == ValueTag::List) {
                out += "data: ";
                write_json(*data, out, 0, 0, JsonWriteFlags{});
                out += '\n';
            } else {
                data_lines(data->to_text(), out);
            }
        }
        out += '\n';
        return;
    }
    if (v.tag == ValueTag::String) {
        data_lines(v.as_string(), out);
        out += '\n';
        return;
    }
    out += "data: ";
    out += v.to_text();
    out += "\n\n";
}

VELTH_STARTUP_CODE void register_response_builtins(Vm& vm) { register_rows(vm, kResponseRows); }

}  // namespace ovex::userland::velth
