#include "net/mail/mime_fields.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "net/mail/charset.h"
#include "net/mail/mail_text.h"

namespace ovex::net {

using namespace mail_text;

namespace {

// Calls `line` for each line of `text` (LF ends one; a CR before it is dropped)
// with the line and the offset just past its LF; stops when `line` says so.
template <class F>
void each_line(std::string_view text, F line) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        if (lf != std::string_view::npos && end > pos && text[end - 1] == '\r') --end;
        if (!line(text.substr(pos, end - pos), pos, next)) return;
        pos = next;
    }
}

struct RawParam {
    std::string name;
    std::int32_t section = -1;
    bool extended = false;
    std::string value;
};

std::int32_t read_section(std::string_view s) {
    std::int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        if (n > 100000000) break;
    }
    return static_cast<std::int32_t>(n);
}

void mark_extended(RawParam& p) {
    const std::size_t star = p.name.find('*');
    if (star == std::string::npos) return;
    const std::string rest = p.name.substr(star + 1);
    p.name.resize(star);
    if (rest.empty()) {
        p.extended = true;
        p.section = 0;
    } else if (rest.back() == '*') {
        p.extended = true;
        p.section = read_section(std::string_view(rest).substr(0, rest.size() - 1));
    } else {
        p.section = read_section(rest);
    }
}

std::string join_pieces(std::vector<const RawParam*> pieces) {
    if (pieces.size() == 1 && pieces[0]->section == -1) return pieces[0]->value;
    const auto by_section = [](const RawParam* a, const RawParam* b) { return a->section < b->section; };
    // Pieces nearly always come in order; sorting them again is the cost of a long value.
    if (!std::is_sorted(pieces.begin(), pieces.end(), by_section))
        std::stable_sort(pieces.begin(), pieces.end(), by_section);
    std::string joined, charset;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const RawParam& p = *pieces[i];
        if (!p.extended) {
            joined += p.value;
            continue;
        }
        std::string_view v = p.value;
        if (i == 0) {
            const std::size_t q1 = v.find('\'');
            const std::size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
            if (q2 != std::string_view::npos) {
                charset = std::string(v.substr(0, q1));
                v = v.substr(q2 + 1);
            }
        }
        joined += percent_decode(v);
    }
    return charset.empty() ? joined : charset_to_utf8(joined, charset);
}

}  // namespace

std::pair<std::string_view, std::string_view> split_head_body(std::string_view entity) {
    std::pair<std::string_view, std::string_view> out{entity, {}};
    each_line(entity, [&](std::string_view line, std::size_t start, std::size_t next) {
        // A last line without its LF may still hold the CR.
        if (!line.empty() && line != "\r") return true;
        out = {entity.substr(0, start), entity.substr(next)};
        return false;
    });
    return out;
}

HeaderFields parse_header_block(std::string_view block) {
    HeaderFields fields;
    bool pending = false;
    std::string name, value;
    auto flush = [&] {
        if (pending) fields.emplace_back(std::move(name), std::string(trim(value)));
        pending = false;
        name.clear();
        value.clear();
    };
    each_line(block, [&](std::string_view line, std::size_t, std::size_t) {
        if (line.empty()) return true;
        if ((line[0] == ' ' || line[0] == '\t') && pending) {
            value.push_back(' ');
            value.append(trim(line));
            return true;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return true;
        flush();
        pending = true;
        name = std::string(trim(line.substr(0, colon)));
        value = std::string(trim(line.substr(colon + 1)));
        return true;
    });
    flush();
    return fields;
}

HeaderValue parse_header_value(std::string_view text) {
    HeaderValue out;
    bool quoted = false;
    std::size_t semi = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (text[i] == ';' && !quoted) {
            semi = i;
            break;
        }
    }
    out.value = lower(trim(text.substr(0, semi)));
    if (semi == std::string_view::npos) return out;

    std::vector<RawParam> raw;
    std::size_t pos = semi + 1;
    const std::size_t n = text.size();
    while (pos < n) {
        while (pos < n && is_space(text[pos])) ++pos;
        const std::size_t start = pos;
        while (pos < n && text[pos] != '=' && text[pos] != ';') ++pos;
        if (pos >= n) break;
        if (text[pos] == ';') {
            ++pos;
            continue;
        }
        RawParam p;
        p.name = lower(trim(text.substr(start, pos - start)));
        ++pos;
        while (pos < n && is_space(text[pos])) ++pos;
        if (pos < n && text[pos] == '"') {
            ++pos;
            while (pos < n && text[pos] != '"') {
                if (text[pos] == '\\' && pos + 1 < n) ++pos;
                p.value.push_back(text[pos++]);
            }
            while (pos < n && text[pos] != ';') ++pos;
        } else {
            const std::size_t vstart = pos;
            while (pos < n && text[pos] != ';') ++pos;
            p.value = std::string(trim(text.substr(vstart, pos - vstart)));
        }
        mark_extended(p);
        raw.push_back(std::move(p));
        if (pos < n) ++pos;
    }

    // One pass groups the pieces by name, in order of the name's first appearance.
    std::unordered_map<std::string_view, std::size_t> group_of;
    std::vector<std::vector<const RawParam*>> groups;
    for (const RawParam& p : raw) {
        const auto [at, fresh] = group_of.try_emplace(p.name, groups.size());
        if (fresh) groups.emplace_back();
        groups[at->second].push_back(&p);
    }
    out.params.reserve(groups.size());
    for (std::vector<const RawParam*>& pieces : groups) {
        std::string name = pieces.front()->name;
        out.params.emplace_back(std::move(name), join_pieces(std::move(pieces)));
    }
    return out;
}

std::string HeaderValue::param(std::string_view name) const {
    for (const auto& [n, v] : params)
        if (equal_nocase(n, name)) return v;
    return {};
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string strip_content_id(std::string_view id) {
    id = trim(id);
    while (!id.empty() && (id.front() == '<' || is_space(id.front()))) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '>' || is_space(id.back()))) id.remove_suffix(1);
    return std::string(id);
}

}  // namespace ovex::net
