#include "net/http_builtins.h"

#include <algorithm>

#include "bytes/checksums.h"
#include "bytes/gzip_zlib.h"
#include "bytes/inflate.h"
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "net/channel/cookies.h"
#include "net/channel/exchange.h"
#include "net/events.h"
#include "net/mail/mail_builtins.h"
#include "net/multipart.h"
#include "net/ssh/ssh_exec.h"
#include "net/websocket.h"
#include "stdlib/json.h"

namespace ovex::net {

using namespace userland::velth;
using channel::HttpEndpoint;
using channel::HttpRequest;
using channel::HttpResponse;
using channel::same_name;

namespace {

constexpr int kMaxRedirects = 5;
constexpr std::uint32_t kMaxTimeoutMs = 86400000;

struct DecodeOptions {
    bool decompress = true;
    std::uint64_t limit = 67108864;
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool has_header(const HttpRequest& req, std::string_view name) {
    return std::any_of(req.headers.begin(), req.headers.end(), [&](const auto& h) { return same_name(h.first, name); });
}

// The url as messages show it: user information, with its "@", left out.
std::string url_for_messages(const std::string& url) {
    const std::size_t sep = url.find("://");
    const std::size_t start = sep == std::string::npos ? 0 : sep + 3;
    const std::size_t slash = url.find('/', start);
    const std::size_t authority_end = slash == std::string::npos ? url.size() : slash;
    const std::size_t at = url.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
    if (at == std::string::npos || at < start || at >= authority_end) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

// A refused url may hold line breaks; shown raw they would forge a second
// line wherever the message is logged, so they are written as \r and \n.
std::string url_prefix(const char* name, const std::string& url) {
    std::string shown;
    for (char c : url_for_messages(url)) {
        if (c == '\n') shown += "\\n";
        else if (c == '\r') shown += "\\r";
        else shown += c;
    }
    return std::string(name) + "(\"" + shown + "\"): ";
}

bool set_request_body(HttpRequest& req, const Value& body, const char* name, std::string& err) {
    if (body.tag == ValueTag::String) {
        req.body = body.as_string();
        return true;
    }
    if (body.tag == ValueTag::List || body.tag == ValueTag::Map) {
        req.body = value_to_json(body);
        if (!has_header(req, "content-type")) req.headers.emplace_back("Content-Type", "application/json");
        return true;
    }
    err = std::string(name) + "(): the body is a string, a map or a list";
    return false;
}

bool read_http_options(const Value& options, HttpRequest& req, std::string& url, bool& follow, const char* name,
                       std::string& err, DecodeOptions& decode) {
    if (options.is_nil()) return true;
    if (options.tag != ValueTag::Map || !options.map_obj()) {
        err = std::string(name) + "() wants its options as a map, got a " + type_name(options.tag);
        return false;
    }
    const MapObj& map = *options.map_obj();
    if (const Value* v = map.find("url")) {
        if (!want_string_arg(*v, err, name)) return false;
        url = v->as_string();
    }
    if (const Value* v = map.find("method")) {
        if (!want_string_arg(*v, err, name)) return false;
        req.method = v->as_string();
        for (char& c : req.method)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (const Value* v = map.find("headers")) {
        if (v->tag != ValueTag::Map || !v->map_obj()) {
            err = std::string(name) + "(): headers is a map of name to value";
            return false;
        }
        for (const MapEntry& e : v->map_obj()->entries) req.headers.emplace_back(e.key, e.value.to_text());
    }
    if (const Value* v = map.find("body")) {
        if (!set_request_body(req, *v, name, err)) return false;
    }
    if (const Value* v = map.find("cookies")) {
        if (!want_number_arg(*v, err, name)) return false;
        auto jar = channel::find_cookie_jar(v->to_int());
        if (!jar) {
            err = std::string(name) +
                  "(): cookies names a jar this process does not have - make one with http_cookie_jar()";
            return false;
        }
        req.cookie_jar = jar.get();  // jars are never removed, so the pointer stays valid
    }
    if (const Value* v = map.find("follow_redirects")) follow = truthy(*v);
    if (const Value* v = map.find("decompress")) decode.decompress = truthy(*v);
    if (const Value* v = map.find("max_bytes")) {
        if (!want_number_arg(*v, err, name)) return false;
        const std::int64_t n = v->to_int();
        if (n < 1) {
            err = std::string(name) + "(): max_bytes must be positive";
            return false;
        }
        req.max_bytes = static_cast<std::uint64_t>(n);
        decode.limit = static_cast<std::uint64_t>(n);
    }
    if (const Value* v = map.find("timeout_ms")) {
        if (!want_number_arg(*v, err, name)) return false;
        const std::int64_t n = v->to_int();
        if (n < 1) {
            err = std::string(name) + "(): timeout_ms must be positive";
            return false;
        }
        req.timeout_ms = static_cast<std::uint32_t>(std::min<std::int64_t>(n, kMaxTimeoutMs));
    }
    return true;
}

}  // namespace

std::string resolve_location(const std::string& base, const std::string& location) {
    if (location.size() > 2 && location.find("://") != std::string::npos) return location;
    const std::size_t sep = base.find("://");
    std::string origin = base;
    std::string path = "/";
    if (sep != std::string::npos) {
        // The authority ends where the url parser ends it: at "/", "?" or "#".
        const std::size_t slash = base.find_first_of("/?#", sep + 3);
        if (slash != std::string::npos) {
            origin = base.substr(0, slash);
            if (base[slash] == '/') path = base.substr(slash);
        }
    }
    if (location.compare(0, 2, "//") == 0)
        return (sep == std::string::npos ? std::string() : base.substr(0, sep + 1)) + location;
    if (!location.empty() && location[0] == '/') return origin + location;
    path = path.substr(0, path.find_first_of("?#"));
    const std::size_t last = path.rfind('/');
    const std::string dir = last == std::string::npos ? std::string() : path.substr(0, last + 1);
    return origin + dir + location;
}

bool inflate_deflate_body(const std::string& body, std::uint64_t limit, std::vector<std::uint8_t>& out,
                          std::string& err) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(body.data());
    const std::span<const std::uint8_t> input(data, body.size());
    const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX));
    std::string zlib_message;
    if (body.size() > 5 && (data[0] & 0x0F) == 8 && (data[0] * 256 + data[1]) % 31 == 0 && !(data[1] & 0x20)) {
        std::size_t end = 0;
        if (bytes::inflate_append(input, 2, out, &end, 0, &zlib_message, cap) && body.size() - end >= 4) {
            const std::uint32_t stored = std::uint32_t(data[end]) << 24 | std::uint32_t(data[end + 1]) << 16 |
                                         std::uint32_t(data[end + 2]) << 8 | std::uint32_t(data[end + 3]);
            if (stored == bytes::adler32_extend(out)) return true;
            err = "the zlib stream's Adler-32 does not match what it inflates to";
            return false;
        }
        out.clear();  // not a zlib stream after all: try it raw
    }
    std::string message;
    if (bytes::inflate_append(input, 0, out, nullptr, 0, &message, cap)) return true;
    // A zlib header that read raw fails too was most likely zlib: its own
    // failure (the size limit, say) says more than the raw attempt's.
    err = zlib_message.empty() ? message : zlib_message;
    return false;
}

namespace {

// A coding stack deeper than this is no real server's answer; each layer
// may make up to the limit, so the depth bounds the work.
constexpr std::size_t kMaxCodings = 8;

bool decode_body(HttpResponse& resp, const DecodeOptions& decode, std::string& err) {
    if (!decode.decompress) return true;
    auto it = std::find_if(resp.headers.begin(), resp.headers.end(),
                           [](const auto& h) { return same_name(h.first, "Content-Encoding"); });
    if (it == resp.headers.end()) return true;
    const std::string coding = lower(it->second);
    // The codings in the order they were applied; identity is no layer.
    std::vector<std::string> layers;
    std::string unknown;  // the first one that cannot be undone
    for (std::size_t from = 0; from <= coding.size();) {
        std::size_t to = coding.find(',', from);
        if (to == std::string::npos) to = coding.size();
        std::size_t a = from, b = to;
        while (a < b && (coding[a] == ' ' || coding[a] == '\t')) a++;
        while (b > a && (coding[b - 1] == ' ' || coding[b - 1] == '\t')) b--;
        from = to + 1;
        std::string name = coding.substr(a, b - a);
        if (name.empty() || name == "identity") continue;
        if (unknown.empty() && name != "gzip" && name != "x-gzip" && name != "deflate") unknown = name;
        layers.push_back(std::move(name));
    }
    // One coding that cannot be undone (br, say) comes back as it was sent,
    // its header kept for the script to see; so does an empty value.
    if (!unknown.empty() && layers.size() == 1) return true;
    if (layers.empty() && coding.find("identity") == std::string::npos) return true;
    const std::string prefix = "the " + coding + " response body: ";
    if (!unknown.empty()) {
        err = prefix + "the coding " + unknown + " cannot be undone (decompress: false gives the body as sent)";
        return false;
    }
    if (layers.size() > kMaxCodings) {
        err = prefix + "more than " + std::to_string(kMaxCodings) + " codings";
        return false;
    }
    const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(decode.limit, SIZE_MAX));
    for (std::size_t i = layers.size(); i-- > 0;) {
        const std::string& name = layers[i];
        std::vector<std::uint8_t> out;
        std::string message;
        bool ok;
        if (name == "deflate") {
            ok = inflate_deflate_body(resp.body, decode.limit, out, message);
        } else {
            const auto* data = reinterpret_cast<const std::uint8_t*>(resp.body.data());
            ok = bytes::gzip_decode(std::span(data, resp.body.size()), out, cap, &message);
        }
        if (!ok) {
            err = prefix + (layers.size() > 1 ? "its " + name + " layer: " : std::string()) + message;
            return false;
        }
        resp.body.assign(reinterpret_cast<const char*>(out.data()), out.size());
    }
    resp.headers.erase(it);
    return true;
}

Value response_map(HttpResponse& resp) {
    auto headers = new_map();
    for (const auto& [name, value] : resp.headers) {
        const std::string key = lower(name);
        if (Value* have = headers->find(key)) *have = make_string(have->as_string() + ", " + value);
        else headers->set(key, make_string(value));
    }
    auto map = new_map();
    map->set("status", make_int(resp.status));
    map->set("reason", make_string(resp.reason));
    map->set("ok", make_bool(resp.status >= 200 && resp.status <= 299));
    map->set("headers", make_map_value(std::move(headers)));
    map->set("body", make_string(std::move(resp.body)));
    return make_map_value(std::move(map));
}

bool same_origin(const HttpEndpoint& a, const HttpEndpoint& b) {
    return a.tls == b.tls && a.port == b.port && lower(a.host) == lower(b.host);
}

Result<HttpEndpoint> endpoint_of(const std::string& url) {
    if (channel::has_control_byte(url))
        return Error(error_kind::invalid, "the url holds a control character (a byte below 32 or 127)");
    return channel::parse_url(url);
}

Value http_send(HttpRequest& req, std::string url, bool follow, const char* name, std::string& err,
                const DecodeOptions& decode) {
    if (url.empty()) {
        err = std::string(name) + "() needs a url";
        return make_nil();
    }
    if (!has_header(req, "User-Agent")) req.headers.emplace_back("User-Agent", "velth");
    if (decode.decompress && !has_header(req, "Accept-Encoding"))
        req.headers.emplace_back("Accept-Encoding", "gzip, deflate");

    auto endpoint = endpoint_of(url);
    if (!endpoint.ok) {
        err = url_prefix(name, url) + endpoint.error.message;
        return make_nil();
    }
    for (int count = 1;; count++) {
        req.endpoint = std::move(endpoint.value());
        if (req.endpoint.tls) {
            req.host = &hal::platform_host();
            req.tls_home = channel::tls_home_dir();
        } else {
            req.host = nullptr;
            req.tls_home.clear();
        }
        auto response = channel::http_exchange(req);
        if (!response.ok) {
            err = url_prefix(name, url) + response.error.message;
            return make_nil();
        }
        HttpResponse& resp = response.value();
        const std::string& location = resp.header("Location");
        const std::uint32_t st = resp.status;
        if (follow && !location.empty() && (st == 301 || st == 302 || st == 303 || st == 307 || st == 308)) {
            if (count > kMaxRedirects) {
                err = url_prefix(name, url) + "more than " + std::to_string(kMaxRedirects) + " redirects";
                return make_nil();
            }
            if (st == 303 || ((st == 301 || st == 302) && req.method == "POST")) {
                req.method = "GET";
                req.body.clear();
            }
            url = resolve_location(url, location);
            endpoint = endpoint_of(url);
            if (!endpoint.ok) {
                err = url_prefix(name, url) + endpoint.error.message;
                return make_nil();
            }
            // The script's credentials were meant for the first origin only;
            // the jar keeps sending its own cookies where they belong.
            if (!same_origin(req.endpoint, endpoint.value()))
                std::erase_if(req.headers, [](const auto& h) {
                    return same_name(h.first, "Authorization") || same_name(h.first, "Proxy-Authorization") ||
                           same_name(h.first, "Cookie");
                });
            continue;
        }
        std::string message;
        if (!decode_body(resp, decode, message)) {
            err = url_prefix(name, url) + message;
            return make_nil();
        }
        return response_map(resp);
    }
}

Value bi_http_cookie_jar(Vm&, std::vector<Value>&, std::string&) { return make_int(channel::new_cookie_jar()); }

Value bi_http_get(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "http_get")) return make_nil();
    HttpRequest req;
    std::string url = args[0].as_string();
    bool follow = true;
    DecodeOptions decode;
    if (!read_http_options(args.size() > 1 ? args[1] : make_nil(), req, url, follow, "http_get", err, decode))
        return make_nil();
    req.method = "GET";
    return http_send(req, url, follow, "http_get", err, decode);
}

Value bi_http_post(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "http_post")) return make_nil();
    HttpRequest req;
    std::string url = args[0].as_string();
    bool follow = true;
    DecodeOptions decode;
    if (!read_http_options(args.size() > 2 ? args[2] : make_nil(), req, url, follow, "http_post", err, decode))
        return make_nil();
    req.method = "POST";
    req.body.clear();
    if (!set_request_body(req, args[1], "http_post", err)) return make_nil();
    return http_send(req, url, follow, "http_post", err, decode);
}

Value bi_http_request(Vm&, std::vector<Value>& args, std::string& err) {
    HttpRequest req;
    std::string url;
    bool follow = true;
    DecodeOptions decode;
    if (!read_http_options(args[0], req, url, follow, "http_request", err, decode)) return make_nil();
    return http_send(req, url, follow, "http_request", err, decode);
}

Value bi_http_parse_multipart(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "http_parse_multipart") ||
        !want_string_arg(args[1], err, "http_parse_multipart"))
        return make_nil();
    const std::string& second = args[1].as_string();
    const std::string low = lower(second);
    std::string boundary;
    if (low.size() >= 9 && low.find("boundary=") != std::string::npos) boundary = multipart_boundary(second);
    else if (low.size() >= 10 && low.find("multipart/") != std::string::npos) boundary.clear();
    else if (second.size() >= 2 && second.compare(0, 2, "--") == 0) boundary = second.substr(2);
    else boundary = second;
    MultipartForm form = parse_multipart(args[0].as_string(), boundary);
    auto map = new_map();
    map->set("form", make_map_value(std::move(form.fields)));
    map->set("files", make_map_value(std::move(form.files)));
    map->set("error", make_string(std::move(form.error)));
    return make_map_value(std::move(map));
}

constexpr BuiltinRow kRows[] = {
    {"http_cookie_jar", 0, 0, bi_http_cookie_jar},
    {"http_get", 1, 2, bi_http_get},
    {"http_post", 2, 3, bi_http_post},
    {"http_request", 1, 1, bi_http_request},
    {"http_parse_multipart", 2, 2, bi_http_parse_multipart},
};

}  // namespace

VELTH_STARTUP_CODE void register_http_builtins(Vm& vm) {
    register_mail_builtins(vm);
    register_rows(vm, kRows);
    register_event_builtins(vm);
    register_websocket_builtins(vm);
    register_ssh_builtins(vm);
}

}  // namespace ovex::net
