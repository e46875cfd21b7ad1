// The one URL parser of the network clients (http and https; the websocket
// client maps ws and wss onto them), and the process-wide TLS home folder,
// below which every TLS client keeps its trust store.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "hal/result.h"

namespace ovex::channel {

struct HttpEndpoint {
    // As written (an IPv6 literal keeps its brackets): no change of case, no
    // check of its characters.
    std::string host;
    std::uint16_t port = 80;
    std::string path = "/";  // the request target, query and fragment included
    bool tls = false;
    std::string user;  // percent-decoded user information; empty when absent
    std::string password;
};

// http://user:pass@host:port/path?query#fragment, the host also a bracketed
// IPv6 literal. Anything that is not http or https is refused; a text
// without "://" is taken as http.
Result<HttpEndpoint> parse_url(std::string_view url);

// %XX (either case) becomes its byte; every other character, a lone "%" and
// "+" included, stays as it is.
std::string percent_decode(std::string_view text);

// The number at the start of text in base 2..36 (0: the text picks 8, 10 or
// 16), clamped to the signed 64-bit range; 0 when there is none.
std::int64_t parse_int64_saturating(std::string_view text, int base);

// Why the host cannot be connected to, before any lookup: empty when it may
// be. The clients speak IPv4 only, so an IPv6 literal is named as such.
std::string unreachable_host_reason(std::string_view host);

// True when the text holds a byte below 32 or the byte 127: such a URL would
// put line breaks (and so extra headers or requests) into a request head.
bool has_control_byte(std::string_view text);

// The single process-wide mutex of the HTTP client: it guards the TLS home
// folder and the registry of cookie jars.
std::mutex& http_client_mutex();

void set_tls_home_dir(const std::string& folder);
std::string copy_tls_home_dir();
// What clients pass to the trust-store lookup; a copy, taken under the lock.
std::string tls_home_dir();

}  // namespace ovex::channel
