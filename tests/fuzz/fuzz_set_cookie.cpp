// Set-Cookie headers and cookie dates from arbitrary text: lines become
// headers of one response from a fixed host, then the jar answers a
// request; the jar never holds an expired or nameless cookie.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/channel/cookies.h"
#include "net/channel/exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ovex::channel::HttpResponse response;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        response.headers.emplace_back("Set-Cookie", std::string(text.substr(start, nl - start)));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    ovex::channel::HttpEndpoint endpoint{"w.a.test", 80, "/a/b?c", false, "", ""};
    ovex::channel::CookieJar jar;
    constexpr std::int64_t now = 1700000000;
    jar.store_from_response(response, endpoint, now);
    for (const auto& c : jar.cookies)
        if (c.name.empty() || (c.expires != 0 && c.expires <= now) || c.path.empty() || c.path[0] != '/') std::abort();
    (void)jar.cookie_header(endpoint, now);
    std::int64_t seconds = 0;
    (void)ovex::channel::parse_cookie_date(text, seconds);
    return 0;
}
