/*
 * Builds the SSDP and mDNS search messages and reads the answers, without sending or receiving
 * anything itself. The parsers work on a whole datagram held in memory: parse_dns_message walks
 * its records with read_dns_name, which moves a shared position forward, and turns addresses into
 * text with ipv4_text. Malformed input comes back as an error or false.
 */
#include "net/home/discovery.h"

namespace ovex::net::home {

namespace {

// Compression pointers can point at each other in a circle; this cap is what ends such a name.
constexpr int kMaxPointers = 16;

// The caller must make sure that at + 1 lies inside m. The casts to uint8_t keep bytes above 127
// from being sign-extended.
std::uint16_t be16(std::string_view m, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(m[at]) << 8) | static_cast<std::uint8_t>(m[at + 1]));
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string ssdp_search_text() {
    return "M-SEARCH * HTTP/1.1\r\n"
           "HOST: 239.255.255.250:1900\r\n"
           "MAN: \"ssdp:discover\"\r\n"
           "MX: 2\r\n"
           "ST: ssdp:all\r\n"
           "\r\n";
}

std::string mdns_services_query() {
    // The 12 zero bytes are the DNS header; index 5 is the low byte of the question count that
    // be16 reads at offset 4.
    std::string q(12, '\0');
    q[5] = 1;  // one question
    for (std::string_view label : {"_services", "_dns-sd", "_udp", "local"}) {
        q += static_cast<char>(label.size());
        q += label;
    }
    q += '\0';
    // The length is given because the first byte is zero; without it the view would be empty.
    q += std::string_view("\x00\x0c\x80\x01", 4);  // PTR, class IN asking for a unicast answer
    return q;
}

Result<SsdpAnswer> parse_ssdp_answer(std::string_view d) {
    const std::size_t first_end = d.find("\r\n");
    // "HTTP/1.1 200" is 12 characters, so a first line shorter than that or with another status is
    // refused.
    if (d.size() < 2 || first_end == std::string_view::npos || first_end < 12 || d.substr(0, 12) != "HTTP/1.1 200")
        return Error(error_kind::invalid, "not an SSDP answer");
    SsdpAnswer answer;
    std::size_t pos = first_end + 2;
    while (pos < d.size()) {
        std::size_t end = d.find("\r\n", pos);
        if (end == std::string_view::npos) end = d.size();
        std::string_view line = d.substr(pos, end - pos);
        // May pass the end when the last line has no line break; the loop condition then ends the
        // walk.
        pos = end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        std::string_view value = trim(line.substr(colon + 1));
        if (name == "server") answer.server = value;
        else if (name == "location") answer.location = value;
        else if (name == "st") answer.st = value;
    }
    return answer;
}

// On success pos stands behind the name where it began, not where a pointer led. The bytes C0 0C
// jump to offset 12 and move pos by 2. On failure pos is unchanged, but name may hold a part.
bool read_dns_name(std::string_view m, std::size_t& pos, std::string& name) {
    name.clear();
    std::size_t at = pos;
    std::size_t after = 0;  // position past the first pointer, once one is met
    int jumps = 0;
    for (;;) {
        if (at >= m.size()) return false;
        const auto len = static_cast<std::uint8_t>(m[at]);
        if (len == 0) {
            pos = after ? after : at + 1;
            return true;
        }
        if (len < 64) {
            // The label must end before the message does, leaving room for what follows.
            if (at + 1 + len >= m.size()) return false;
            if (!name.empty()) name += '.';
            name.append(m.substr(at + 1, len));
            at += 1 + len;
        } else if (len >= 192) {
            if (at + 1 >= m.size() || ++jumps > kMaxPointers) return false;
            const std::size_t target = (static_cast<std::size_t>(len & 63) << 8) | static_cast<std::uint8_t>(m[at + 1]);
            if (target >= m.size()) return false;
            if (!after) after = at + 2;
            at = target;
        } else {
            return false;
        }
    }
}

Result<std::vector<DnsRecord>> parse_dns_message(std::string_view m) {
    if (m.size() < 12) return Error(error_kind::invalid, "DNS message shorter than its header");
    const unsigned questions = be16(m, 4);
    const unsigned records = unsigned(be16(m, 6)) + be16(m, 8) + be16(m, 10);
    std::size_t pos = 12;
    std::string name;
    for (unsigned i = 0; i < questions; ++i) {
        // After a successful name pos is at most m.size(), so the subtraction cannot wrap.
        if (!read_dns_name(m, pos, name) || m.size() - pos < 4) return Error(error_kind::invalid, "bad DNS question");
        pos += 4;
    }
    std::vector<DnsRecord> out;
    for (unsigned i = 0; i < records; ++i) {
        DnsRecord r;
        // The 10 bytes are type, class, time to live and data length, hence the length at pos + 8.
        if (!read_dns_name(m, pos, r.name) || m.size() - pos < 10) return Error(error_kind::invalid, "bad DNS record");
        r.type = be16(m, pos);
        const std::size_t length = be16(m, pos + 8);
        const std::size_t data = pos + 10;
        if (m.size() - data < length) return Error(error_kind::invalid, "DNS record data past the message");
        if (r.type == 12) {
            std::size_t at = data;
            if (!read_dns_name(m, at, r.target)) return Error(error_kind::invalid, "bad PTR target");
        } else if (r.type == 1 && length == 4) {
            r.address = ipv4_text((std::uint32_t(be16(m, data)) << 16) | be16(m, data + 2));
        }
        out.push_back(std::move(r));
        // Advances by the stated length, so records of other types are stepped over, kept with
        // just name and type.
        pos = data + length;
    }
    return out;
}

bool parse_ipv4(std::string_view text, std::uint32_t& out) {
    std::uint32_t value = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        const std::size_t begin = pos;
        unsigned n = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            n = n * 10 + unsigned(text[pos] - '0');
            if (n > 255) return false;
            ++pos;
        }
        if (pos == begin) return false;
        value = (value << 8) | n;
    }
    if (pos != text.size()) return false;
    out = value;
    return true;
}

std::string ipv4_text(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

bool ipv4_less(std::string_view a, std::string_view b) {
    std::uint32_t x = 0, y = 0;
    if (!parse_ipv4(a, x)) x = 0;
    if (!parse_ipv4(b, y)) y = 0;
    return x < y;
}

// Text equal to the suffix is returned whole, so the result is empty only for empty text.
std::string strip_suffix(const std::string& text, std::string_view suffix) {
    if (text.size() > suffix.size() && std::string_view(text).substr(text.size() - suffix.size()) == suffix)
        return text.substr(0, text.size() - suffix.size());
    return text;
}

}  // namespace ovex::net::home
