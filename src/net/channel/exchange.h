// One HTTP/1.1 request and its complete response over a client connection,
// with the framings a response may use, the size limits, cookies, and a
// small pool of idle connections for callers that ask for keep-alive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hal/platform_host.h"
#include "hal/result.h"
#include "net/channel/stream.h"
#include "net/channel/url.h"

namespace ovex::channel {

struct CookieJar;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    HttpEndpoint endpoint;
    HeaderList headers;  // sent in order, after the client's own
    std::string body;
    std::uint32_t timeout_ms = 20000;  // the connect and every single read
    hal::PlatformHost* host = nullptr;         // needed for https
    std::string trust_store_file;      // overrides the trust store lookup when set
    std::string tls_home;
    std::uint64_t max_bytes = 268435456;  // the most body bytes (and head bytes) accepted
    CookieJar* cookie_jar = nullptr;      // not owned
    bool keep_alive = false;
};

struct HttpResponse {
    std::uint32_t status = 0;
    std::string reason;
    HeaderList headers;  // arrival order, names as received
    std::string body;

    // The first header of that name in any ASCII case; empty when none.
    const std::string& header(std::string_view name) const;
};

Result<HttpResponse> http_exchange(HttpRequest& request);

// The request head as it goes out, or invalid when the method, the url or a
// header would break its framing (a line break, a control byte).
Result<std::string> request_head(const HttpRequest& request);

// Everything after the status line (given): the header lines and the body
// in whichever framing the response uses. delimited, when given, tells
// whether the body's end was marked (not the end of the connection).
Result<HttpResponse> read_response(Stream& stream, const HttpRequest& request, const std::string& status_line,
                                   bool* delimited = nullptr);

// Reads one line; LF ends it and is not kept, a CR right before it is
// dropped. False when a read fails or the line passes 16384 bytes (its CR
// and LF not counted).
bool read_stream_line(Stream& stream, int timeout_ms, std::string& line);
// Appends n bytes read with one read_exact. When more may follow (chunks),
// limit says how large the body may grow, so its buffer can grow ahead.
bool read_body_exact(Stream& stream, int timeout_ms, std::string& body, std::uint64_t n, std::uint64_t limit = 0);

// The idle pool, keyed by scheme, host, port and trust store.
std::unique_ptr<HttpConnection> take_idle_connection(const std::string& key);
void keep_idle_connection(const std::string& key, std::unique_ptr<HttpConnection> connection);

// The code of a status line (three digits at most: a longer one is no
// status), its reason put in response.
Result<std::uint32_t> status_of(const std::string& line, HttpResponse& response);

// The most bytes a response head may take, its interim answers included.
inline constexpr std::uint64_t kMaxResponseHead = 262144;

// A failed read of the response: the read time-out's words when nothing
// came for that long ("... passed before " awaited), so a slow server is
// told from one that ended the stream, which gets `otherwise`.
Error response_read_failed(const Stream& stream, const char* awaited, const std::string& otherwise);

// The words of a response head past kMaxResponseHead.
std::string head_bound_message();

// ASCII case-insensitive equality of header names.
bool same_name(std::string_view a, std::string_view b);

}  // namespace ovex::channel
