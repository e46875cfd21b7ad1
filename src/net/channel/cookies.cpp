/*
 * Keeps the cookies that responses set and picks those that go back with a later request. Storing
 * splits each Set-Cookie header at its semicolons, applies the attributes and replaces a cookie of
 * the same name, domain and path; sending filters the same list by expiry, scheme, host and path.
 * Both run under the jar's own mutex, while the table of jars is guarded by the HTTP client's
 * mutex. Hosts and domains are lowered before they are compared, because the matching functions
 * compare bytes exactly.
 */
#include "net/channel/cookies.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "net/channel/exchange.h"
#include "net/channel/public_suffix.h"

namespace ovex::channel {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::int64_t system_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The directory of the request path, used when a cookie names no usable path: "/a/b" gives "/a",
// while "/a" and anything without a leading slash give "/".
std::string default_path(const std::string& request_path) {
    if (request_path.empty() || request_path[0] != '/') return "/";
    const std::string dir = request_path.substr(0, request_path.rfind('/'));
    return dir.empty() ? "/" : dir;
}

// A prefix counts only when it ends at a slash: "/docs" covers "/docs/x" but not "/docsify". The
// cookie path must not be empty, as back() is called on it; the storing code only sets paths that
// begin with "/".
bool path_matches(const std::string& request_path, const std::string& cookie_path) {
    if (request_path == cookie_path) return true;
    if (request_path.compare(0, cookie_path.size(), cookie_path) != 0) return false;
    return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the year's end.
    y -= m <= 2;
    // Division rounds towards zero, so negative years are shifted to round down to their 400-year
    // era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 moves day 0 from 1 March of year 0 to 1970-01-01. For
    // 1970-01-01 itself the year is 1969, era 4, yoe 369, doy 306 and doe 135080: 584388 + 135080
    // - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// An address rather than a name: an IPv6 literal, or a host whose last
// label is a number (the resolver reads "127.1" and "0x7f.0.0.1" as IPv4),
// which no top-level domain is.
bool is_address_host(std::string_view host) {
    if (host.find(':') != std::string_view::npos || host.starts_with("[")) return true;
    // A single trailing dot marks a full name and would otherwise leave the last label empty.
    if (host.ends_with(".")) host.remove_suffix(1);
    const std::size_t dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) return false;
    int base = 10;
    // At least one character must follow "0x"; a bare "0x" stays in base 10 and fails on its x.
    if (last.size() > 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        last.remove_prefix(2);
        base = 16;
    }
    for (const char c : last) {
        const bool digit = c >= '0' && c <= '9';
        const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit && !(base == 16 && hex)) return false;
    }
    return true;
}

// Has no lock of its own: the functions below that touch it hold http_client_mutex().
struct JarRegistry {
    std::map<std::int64_t, std::shared_ptr<CookieJar>> jars;
    std::int64_t next_id = 1;
};

JarRegistry& registry() {
    static JarRegistry* r = new JarRegistry;  // jars live until the process ends
    return *r;
}

}  // namespace

std::string trim_cookie_space(std::string_view text) {
    std::size_t a = 0;
    std::size_t b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) a++;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) b--;
    return std::string(text.substr(a, b - a));
}

bool domain_matches(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    // A suffix matches host names only: 127.5.0.1 is no host "under" 0.1.
    if (is_address_host(host)) return false;
    // The character before the suffix must be a dot: "a.example.com" is under "example.com", but
    // "badexample.com" is not. The size test comes first, so neither index can run below zero.
    return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
           host[host.size() - domain.size() - 1] == '.';
}

// Finds an English month name anywhere in the text, then takes the first five runs of digits as
// day, year, hour, minute and second. "Wed, 21 Oct 2015 07:28:00 GMT" gives 21, 2015, 7, 28, 0 and
// so 1445412480. On failure seconds is left untouched.
bool parse_cookie_date(std::string_view text, std::int64_t& seconds) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    unsigned month = 0;
    for (unsigned i = 0; i < 12; i++)
        if (text.find(kMonths[i]) != std::string_view::npos) month = i + 1;
    if (month == 0) return false;

    std::int64_t numbers[5];
    int count = 0;
    for (std::size_t i = 0; i < text.size() && count < 5;) {
        if (text[i] < '0' || text[i] > '9') {
            i++;
            continue;
        }
        std::int64_t v = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
            v = v > 100000000000LL ? v : v * 10 + (text[i] - '0');  // far past any valid field
        numbers[count++] = v;
    }
    if (count < 5) return false;
    const std::int64_t day = numbers[0], hour = numbers[2], minute = numbers[3], second = numbers[4];
    std::int64_t year = numbers[1];
    // Two-digit years pivot at 70: 94 means 1994, 70 means 1970 and 69 means 2069.
    if (year < 100) year += year < 70 ? 2000 : 1900;
    // Far enough to mean "never" for any process, and clear of overflow.
    year = std::min<std::int64_t>(year, 100000000);
    // The runs of digits carry no sign, so only the day needs a lower bound. Second 60 is let
    // through for a leap second.
    if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    seconds = days_from_civil(year, month, static_cast<unsigned>(day)) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

void CookieJar::store_from_response(const HttpResponse& response, const HttpEndpoint& endpoint) {
    store_from_response(response, endpoint, system_now());
}

std::string CookieJar::cookie_header(const HttpEndpoint& endpoint) const {
    return cookie_header(endpoint, system_now());
}

// Works through the headers one by one; a cookie that is skipped does not stop the ones after it.
// The clock is passed in, so one response is judged at a single moment.
void CookieJar::store_from_response(const HttpResponse& response, const HttpEndpoint& endpoint, std::int64_t now) {
    std::lock_guard lock(mutex);
    const std::string host = lower(endpoint.host);
    for (const auto& [header_name, header_value] : response.headers) {
        if (lower(header_name) != "set-cookie") continue;
        std::vector<std::string_view> parts;
        std::string_view rest = header_value;
        for (;;) {
            const std::size_t semi = rest.find(';');
            parts.push_back(rest.substr(0, semi));
            if (semi == std::string_view::npos) break;
            rest = rest.substr(semi + 1);
        }
        const std::size_t eq = parts[0].find('=');
        if (eq == std::string_view::npos) continue;
        Cookie cookie;
        cookie.name = trim_cookie_space(parts[0].substr(0, eq));
        cookie.value = trim_cookie_space(parts[0].substr(eq + 1));
        if (cookie.name.empty()) continue;
        // Until a Domain attribute widens it, the cookie belongs to this exact host, and host_only
        // keeps its default of true.
        cookie.domain = host;
        cookie.path = default_path(endpoint.path);
        bool expiry_set = false;
        bool dropped = false;
        for (std::size_t i = 1; i < parts.size() && !dropped; i++) {
            const std::string part = trim_cookie_space(parts[i]);
            const std::size_t peq = part.find('=');
            // Without "=" the position is npos and substr takes the whole part, so a bare "Secure"
            // still gives a key.
            const std::string key = lower(trim_cookie_space(std::string_view(part).substr(0, peq)));
            const std::string value =
                peq == std::string::npos ? std::string() : trim_cookie_space(std::string_view(part).substr(peq + 1));
            if (key == "domain") {
                std::string domain = lower(value);
                if (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
                if (domain.empty() || !domain_matches(host, domain)) {
                    dropped = true;
                } else if (is_address_host(host) || is_public_suffix(domain)) {
                    // A public suffix ("com", "co.uk", "github.io", any
                    // single label) would reach every site registered under
                    // it, and an address has no sites under it: only the
                    // host itself may name itself so, and the cookie then
                    // goes to that host alone (RFC 6265 5.3 step 5).
                    if (domain != host) dropped = true;
                } else {
                    cookie.domain = domain;
                    cookie.host_only = false;
                }
            } else if (key == "path") {
                if (!value.empty() && value[0] == '/') cookie.path = value;
            } else if (key == "max-age") {
                std::size_t j = 0;
                const bool minus = !value.empty() && value[0] == '-';
                if (minus) j = 1;
                std::int64_t n = 0;
                bool digit = false;
                for (; j < value.size() && value[j] >= '0' && value[j] <= '9'; j++) {
                    digit = true;
                    n = n > 1000000000000000LL ? n : n * 10 + (value[j] - '0');  // clamp far beyond any lifetime
                }
                if (digit) {
                    // Max-Age wins over Expires in either order: it overwrites what is there,
                    // while Expires is used only when no expiry is set yet. At now = 1000, "60"
                    // gives 1060 and "-5" gives 995.
                    cookie.expires = minus ? now - n : now + n;
                    expiry_set = true;
                }
            } else if (key == "expires") {
                std::int64_t when = 0;
                if (!expiry_set && parse_cookie_date(value, when)) {
                    cookie.expires = when;
                    expiry_set = true;
                }
            } else if (key == "secure") {
                cookie.secure = true;
            }
        }
        // This test comes before the erase, so a cookie refused for its domain leaves a stored one
        // of the same name alone.
        if (dropped) continue;
        std::erase_if(cookies, [&](const Cookie& c) {
            return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
        });
        // An expiry already reached deletes the cookie: the old one is gone and no new one is
        // added. The flag is tested, not the value, because an Expires of 1970-01-01 00:00:00
        // gives 0, which in a stored cookie means no expiry.
        if (expiry_set && now >= cookie.expires) continue;
        cookies.push_back(std::move(cookie));
    }
}

// Expired cookies are passed over, not erased, as the jar is const here. The collected pointers
// lead into the cookies vector, so the lock is held until the header text is built.
std::string CookieJar::cookie_header(const HttpEndpoint& endpoint, std::int64_t now) const {
    std::lock_guard lock(mutex);
    const std::string host = lower(endpoint.host);
    std::vector<const Cookie*> applying;
    for (const Cookie& c : cookies) {
        if (c.expires != 0 && now >= c.expires) continue;
        if (c.secure && !endpoint.tls) continue;
        if (c.host_only ? host != c.domain : !domain_matches(host, c.domain)) continue;
        if (!path_matches(endpoint.path, c.path)) continue;
        applying.push_back(&c);
    }
    // Longer paths go first, and the stable sort keeps cookies with paths of equal length in
    // stored order.
    std::stable_sort(applying.begin(), applying.end(),
                     [](const Cookie* a, const Cookie* b) { return a->path.size() > b->path.size(); });
    std::string out;
    for (const Cookie* c : applying) {
        if (!out.empty()) out += "; ";
        out += c->name + "=" + c->value;
    }
    return out;
}

std::int64_t new_cookie_jar() {
    std::lock_guard lock(http_client_mutex());
    JarRegistry& r = registry();
    const std::int64_t id = r.next_id++;
    r.jars.emplace(id, std::make_shared<CookieJar>());
    return id;
}

// Gives nullptr for an unknown id. The table's lock is released on return, and the jar's own mutex
// guards what the caller does with it.
std::shared_ptr<CookieJar> find_cookie_jar(std::int64_t id) {
    std::lock_guard lock(http_client_mutex());
    JarRegistry& r = registry();
    auto it = r.jars.find(id);
    return it == r.jars.end() ? nullptr : it->second;
}

}  // namespace ovex::channel
