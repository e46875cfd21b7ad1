// Cookie jars of the HTTP client: cookies stored from Set-Cookie headers
// and sent back in the Cookie header of later requests. Jars belong to the
// process and are named by integer ids.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/channel/url.h"

namespace ovex::channel {

struct HttpResponse;

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case
    bool host_only = true;
    std::string path;         // begins with "/"
    bool secure = false;
    std::int64_t expires = 0;  // seconds since 1970 UTC; 0: lasts as long as the process
};

// Ids are process-wide, so two threads may name one jar: each call below
// takes the jar's own lock.
struct CookieJar {
    std::vector<Cookie> cookies;  // in the order they were stored
    mutable std::mutex mutex;

    // The Cookie header value for a request to the endpoint; empty when none applies.
    std::string cookie_header(const HttpEndpoint& endpoint) const;
    void store_from_response(const HttpResponse& response, const HttpEndpoint& endpoint);

    // The same with the clock given, for callers that fix the time.
    std::string cookie_header(const HttpEndpoint& endpoint, std::int64_t now) const;
    void store_from_response(const HttpResponse& response, const HttpEndpoint& endpoint, std::int64_t now);
};

// Ids count from 1 in each process; jars are never removed.
std::int64_t new_cookie_jar();
std::shared_ptr<CookieJar> find_cookie_jar(std::int64_t id);

// The host equals the domain, or is a name under it (an address is under
// nothing).
bool domain_matches(std::string_view host, std::string_view domain);
bool parse_cookie_date(std::string_view text, std::int64_t& seconds);
std::string trim_cookie_space(std::string_view text);

}  // namespace ovex::channel
