#include "net/channel/url.h"

#include <limits>

#include "hal/number_text.h"

namespace ovex::channel {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Result<HttpEndpoint> parse_url(std::string_view url) {
    HttpEndpoint ep;
    std::string_view rest = url;
    if (url.size() >= 3) {
        if (const std::size_t sep = url.find("://"); sep != std::string_view::npos) {
            std::string scheme(url.substr(0, sep));
            for (char& c : scheme) c = ascii_lower(c);
            if (scheme == "https") {
                ep.tls = true;
                ep.port = 443;
            } else if (scheme != "http") {
                return Error(error_kind::unsupported, "unsupported scheme: " + scheme);
            }
            rest = url.substr(sep + 3);
        }
    }

    // The authority ends at the first "/", "?" or "#"; a query or fragment
    // right after it starts the request target at "/".
    std::string_view authority = rest;
    if (const std::size_t end = rest.find_first_of("/?#"); end != std::string_view::npos) {
        authority = rest.substr(0, end);
        std::string target;
        if (rest[end] != '/') target.push_back('/');
        target.append(rest.substr(end));
        ep.path = std::move(target);
    }

    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view info = authority.substr(0, at);
        authority = authority.substr(at + 1);
        if (const std::size_t colon = info.find(':'); colon != std::string_view::npos) {
            ep.user = percent_decode(info.substr(0, colon));
            ep.password = percent_decode(info.substr(colon + 1));
        } else {
            ep.user = percent_decode(info);
        }
    }

    // A bracketed IPv6 literal keeps its brackets in the host (as a Host
    // header writes it); its port follows the "]".
    std::string_view port_text;
    bool has_port = false;
    if (authority.find_first_of("[]") != std::string_view::npos) {
        const std::size_t close = authority.find(']');
        if (authority.front() != '[' || close == std::string_view::npos || close < 2 ||
            authority.find_first_of("[]", 1) != close ||
            (close + 1 < authority.size() && authority[close + 1] != ':'))
            return Error(error_kind::invalid, "malformed IPv6 address in url");
        if (close + 1 < authority.size()) {
            has_port = true;
            port_text = authority.substr(close + 2);
        }
        authority = authority.substr(0, close + 1);
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        has_port = true;
        port_text = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
    }
    if (has_port) {
        if (port_text.empty()) return Error(error_kind::invalid, "port out of range");
        std::uint32_t value = 0;
        for (char c : port_text) {
            if (c < '0' || c > '9') return Error(error_kind::invalid, "port is not a number");
            if (value <= 65535) value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (value == 0 || value > 65535) return Error(error_kind::invalid, "port out of range");
        ep.port = static_cast<std::uint16_t>(value);
    }
    if (authority.empty()) return Error(error_kind::invalid, "no host in url");
    ep.host = std::string(authority);
    return ep;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::int64_t parse_int64_saturating(std::string_view text, int base) {
    const std::string copy(text);  // the scanner reads a NUL-terminated text
    std::uint64_t magnitude = 0;
    bool negative = false;
    bool overflow = false;
    hal::scan_integer(copy.c_str(), base, magnitude, negative, overflow);
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) return overflow || magnitude > kMax ? std::numeric_limits<std::int64_t>::max()
                                                      : static_cast<std::int64_t>(magnitude);
    if (overflow || magnitude > kMax + 1) return std::numeric_limits<std::int64_t>::min();
    if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

std::string unreachable_host_reason(std::string_view host) {
    if (!host.empty() && host.front() == '[')
        return std::string("cannot reach ").append(host).append(": this client connects over IPv4 only");
    return {};
}

bool has_control_byte(std::string_view text) {
    for (unsigned char c : text)
        if (c < 32 || c == 127) return true;
    return false;
}

std::mutex& http_client_mutex() {
    static std::mutex m;
    return m;
}

namespace {
std::string& tls_home_slot() {
    static std::string folder;
    return folder;
}
}  // namespace

void set_tls_home_dir(const std::string& folder) {
    std::lock_guard lock(http_client_mutex());
    tls_home_slot() = folder;
}

std::string copy_tls_home_dir() {
    std::lock_guard lock(http_client_mutex());
    return tls_home_slot();
}

std::string tls_home_dir() { return copy_tls_home_dir(); }

}  // namespace ovex::channel
