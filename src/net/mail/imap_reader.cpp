#include "net/mail/imap_reader.h"

#include <cstring>
#include <string>

namespace ovex::net {

namespace {

bool is_delimiter(char c) {
    return c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '(' || c == ')' || c == '{' || c == ']';
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

Result<ImapValue> parse_quoted(ImapParseState& st) {
    ImapValue v;
    v.kind = ImapValueKind::string;
    std::size_t p = st.pos + 1;
    const std::string& line = st.line;
    while (p < line.size()) {
        const char c = line[p];
        if (c == '"') {
            st.pos = p + 1;
            return v;
        }
        if (c == '\\') {
            if (p + 1 >= line.size()) break;
            v.text.push_back(line[p + 1]);
            p += 2;
            continue;
        }
        v.text.push_back(c);
        ++p;
    }
    return Error{error_kind::corrupt, "an unterminated string in a server response"};
}

Result<ImapValue> parse_literal(ImapParseState& st) {
    const std::size_t close = st.line.find('}', st.pos);
    if (close == std::string::npos || close + 1 != st.line.size())
        return Error{error_kind::corrupt, "a literal marker that does not end its line"};
    std::string digits = st.line.substr(st.pos + 1, close - st.pos - 1);
    if (!digits.empty() && (digits.back() == '+' || digits.back() == '-')) digits.pop_back();
    if (!all_digits(digits)) return Error{error_kind::corrupt, "a literal marker with no length"};
    // Stop counting once past the limit, so a long run of digits cannot overflow.
    std::uint64_t n = 0;
    for (char c : digits) {
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (n > kImapMaxLiteral) return Error{error_kind::exhausted, "a literal over 512 MB"};
    }
    // Refused before its bytes are read, not after they have been held.
    if (st.budget && n + kImapValueCharge > st.budget->left) return charge_imap_budget(st.budget, n + kImapValueCharge);
    auto bytes = st.connection->read_exact(static_cast<std::size_t>(n));
    if (!bytes.ok) return bytes.error;
    auto next = st.connection->read_line(kImapLineLimit);
    if (!next.ok) return next.error;
    st.line = std::move(next.value());
    st.pos = 0;
    ImapValue v;
    v.kind = ImapValueKind::string;
    v.text = std::move(bytes.value());
    return v;
}

Result<ImapValue> parse_atom(ImapParseState& st) {
    const std::string& line = st.line;
    const std::size_t start = st.pos;
    std::size_t p = start;
    while (p < line.size() && !is_delimiter(line[p])) {
        const char c = line[p];
        if (c == '[') {
            // A section name is one atom, spaces and parentheses included.
            int nest = 0;
            while (p < line.size()) {
                const char d = line[p];
                if (d == '"') {
                    ++p;
                    while (p < line.size() && line[p] != '"') p += line[p] == '\\' ? 2 : 1;
                    if (p < line.size()) ++p;
                    continue;
                }
                ++p;
                if (d == '[') ++nest;
                if (d == ']' && --nest == 0) break;
            }
            if (p > line.size()) p = line.size();
            continue;
        }
        if (c == '<' && p > start) {
            const std::size_t gt = line.find('>', p);
            p = gt == std::string::npos ? p + 1 : gt + 1;
            continue;
        }
        ++p;
    }
    if (p == start) {
        st.pos = start + 1;
        return Error{error_kind::corrupt, "an unexpected character in a server response"};
    }
    st.pos = p;
    ImapValue v;
    std::string text = line.substr(start, p - start);
    if (ascii_equal_nocase(text, "NIL")) return v;
    v.kind = ImapValueKind::atom;
    v.text = std::move(text);
    return v;
}

bool at_end(const ImapParseState& st) { return st.pos >= st.line.size(); }

}  // namespace

void skip_spaces(ImapParseState& st) {
    while (st.pos < st.line.size() && st.line[st.pos] == ' ') ++st.pos;
}

std::string ascii_upper(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool ascii_equal_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::uint64_t imap_value_number(const ImapValue& value) {
    if (!value.is_text()) return 0;
    std::uint64_t n = 0;
    for (char c : value.text) {
        if (c < '0' || c > '9') break;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) break;
        n = n * 10 + d;
    }
    return n;
}

Error charge_imap_budget(ImapBudget* budget, std::uint64_t bytes) {
    if (!budget) return {};
    if (bytes > budget->left)
        return {error_kind::exhausted,
                "the server sent more than " + std::to_string(budget->limit) + " bytes of responses to one command"};
    budget->left -= bytes;
    return {};
}

namespace {

Result<ImapValue> value_at_cursor(ImapParseState& st, int depth) {
    switch (st.line[st.pos]) {
        case '(': return parse_imap_list(st, depth);
        case '"': return parse_quoted(st);
        case '{': return parse_literal(st);
        default: return parse_atom(st);
    }
}

}  // namespace

Result<ImapValue> parse_imap_value(ImapParseState& st, int depth) {
    if (depth > kImapMaxDepth) return Error{error_kind::exhausted, "lists nested too deep in a server response"};
    skip_spaces(st);
    if (at_end(st)) return Error{error_kind::corrupt, "a response ended where a value was expected"};
    auto v = value_at_cursor(st, depth);
    if (v.ok) {
        Error e = charge_imap_budget(st.budget, v->text.size() + kImapValueCharge);
        if (e.kind != error_kind::ok) return e;
    }
    return v;
}

Result<ImapValue> parse_imap_list(ImapParseState& st, int depth) {
    ++st.pos;
    ImapValue list;
    list.kind = ImapValueKind::list;
    for (;;) {
        skip_spaces(st);
        if (at_end(st)) return Error{error_kind::corrupt, "an unterminated list in a server response"};
        if (st.line[st.pos] == ')') {
            ++st.pos;
            return list;
        }
        auto item = parse_imap_value(st, depth + 1);
        if (!item.ok) return item.error;
        list.items.push_back(std::move(item.value()));
        if (list.items.size() > kImapMaxListItems) return Error{error_kind::exhausted, "a list too long to be real"};
    }
}

Error parse_status_code(ImapParseState& st, std::string& code, ImapValue& first, std::vector<ImapValue>& more,
                        bool strict) {
    ++st.pos;
    const std::size_t start = st.pos;
    while (st.pos < st.line.size() && st.line[st.pos] != ' ' && st.line[st.pos] != ']') ++st.pos;
    code = ascii_upper(st.line.substr(start, st.pos - start));
    bool have_first = false;
    for (;;) {
        skip_spaces(st);
        if (at_end(st)) break;
        if (st.line[st.pos] == ']') {
            ++st.pos;
            break;
        }
        auto v = parse_imap_value(st, 0);
        if (!v.ok) {
            if (strict) return v.error;
            break;
        }
        if (!have_first) {
            first = std::move(v.value());
            have_first = true;
        } else {
            more.push_back(std::move(v.value()));
        }
    }
    return {};
}

Result<UntaggedResponse> parse_untagged_response(MailConnection& connection, const std::string& line,
                                                 ImapBudget* budget) {
    ImapParseState st{&connection, line, 2, budget};
    UntaggedResponse r;
    skip_spaces(st);
    auto word = [&st] {
        const std::size_t start = st.pos;
        while (st.pos < st.line.size() && st.line[st.pos] != ' ') ++st.pos;
        return st.line.substr(start, st.pos - start);
    };
    std::string first = word();
    if (all_digits(first)) {
        r.has_number = true;
        std::uint32_t n = 0;
        for (char c : first) n = n * 10u + static_cast<std::uint32_t>(c - '0');
        r.number = n;
        skip_spaces(st);
        first = word();
    }
    r.keyword = ascii_upper(first);
    const std::string& k = r.keyword;
    if (k == "OK" || k == "NO" || k == "BAD" || k == "PREAUTH" || k == "BYE") {
        skip_spaces(st);
        if (!at_end(st) && st.line[st.pos] == '[') {
            Error e = parse_status_code(st, r.code, r.code_value, r.values, true);
            if (e.kind != error_kind::ok) return e;
        }
        skip_spaces(st);
        r.text = st.pos < st.line.size() ? st.line.substr(st.pos) : std::string();
        return r;
    }
    for (;;) {
        skip_spaces(st);
        if (at_end(st)) break;
        auto v = parse_imap_value(st, 0);
        if (!v.ok) return v.error;
        r.values.push_back(std::move(v.value()));
        if (r.values.size() > kImapMaxResponseValues)
            return Error{error_kind::exhausted, "a response too long to be real"};
    }
    return r;
}

}  // namespace ovex::net
