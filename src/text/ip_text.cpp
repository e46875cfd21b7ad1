/*
 * Turns the text of an IPv4 or IPv6 address into its bytes, or gives nullopt when the text does
 * not fit. Both readers must use up the whole text, so a stray byte at either end fails the read.
 * The IPv6 reader splits at "::", reads each side into 16-bit groups and hands a dotted last group
 * to the IPv4 reader. Neither keeps state between calls.
 */
#include "text/ip_text.h"

#include <vector>

namespace ovex::text {

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        const std::size_t start = at;
        unsigned value = 0;
        // Stopping at three digits keeps value at 999 or less. A fourth digit stays unread and
        // then fails the test for a dot or for the end of the text.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
            value = value * 10 + unsigned(text[at] - '0');
            ++at;
        }
        const std::size_t digits = at - start;
        // A single "0" passes, while "01" is refused because it has a second digit after a zero.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        out[part] = std::uint8_t(value);
    }
    if (at != text.size()) return std::nullopt;
    return out;
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
    if (text == "::") return std::array<std::uint8_t, 16>{};
    if (text.empty()) return std::nullopt;
    const std::size_t gap = text.find("::");
    // The second search starts one byte after the first hit, so the overlapping pair in ":::" is
    // caught too.
    if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    // Groups of one side of the "::" (or of the whole text without one).
    auto groups = [](std::string_view side, std::vector<std::uint16_t>& out, bool last_side) -> bool {
        if (side.empty()) return true;
        std::size_t at = 0;
        for (;;) {
            std::size_t colon = side.find(':', at);
            std::string_view group = side.substr(at, colon == std::string_view::npos ? side.npos : colon - at);
            if (colon == std::string_view::npos && last_side && group.find('.') != std::string_view::npos) {
                auto v4 = parse_ipv4(group);
                if (!v4) return false;
                out.push_back(std::uint16_t((*v4)[0] << 8 | (*v4)[1]));
                out.push_back(std::uint16_t((*v4)[2] << 8 | (*v4)[3]));
                return true;
            }
            // A lone colon at the start or end of a side leaves an empty group and fails here.
            // Four digits at most keep value within 16 bits.
            if (group.empty() || group.size() > 4) return false;
            unsigned value = 0;
            for (char c : group) {
                int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                if (d < 0) return false;
                value = value * 16 + unsigned(d);
            }
            out.push_back(std::uint16_t(value));
            if (colon == std::string_view::npos) return true;
            at = colon + 1;
        }
    };
    std::vector<std::uint16_t> head, tail;
    if (gap == std::string_view::npos) {
        if (!groups(text, head, true) || head.size() != 8) return std::nullopt;
    } else {
        if (!groups(text.substr(0, gap), head, false) || !groups(text.substr(gap + 2), tail, true)) return std::nullopt;
        // At most seven written groups, so "::" stands for at least one zero group.
        if (head.size() + tail.size() > 7) return std::nullopt;
    }
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < head.size(); ++i) {
        out[2 * i] = std::uint8_t(head[i] >> 8);
        out[2 * i + 1] = std::uint8_t(head[i]);
    }
    // The tail is aligned to the end and the bytes between stay zero: for "1::2" base is 7, so the
    // 2 lands in bytes 14 and 15. Without a gap the tail is empty and the loop does not run.
    const std::size_t base = 8 - tail.size();
    for (std::size_t i = 0; i < tail.size(); ++i) {
        out[2 * (base + i)] = std::uint8_t(tail[i] >> 8);
        out[2 * (base + i) + 1] = std::uint8_t(tail[i]);
    }
    return out;
}

}  // namespace ovex::text
