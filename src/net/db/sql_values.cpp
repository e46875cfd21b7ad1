#include "net/db/sql_values.h"

#include <charconv>
#include <cmath>

#include "core/decimal/decimal.h"

namespace ovex::userland::velth {

std::string sql_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
            case '\0': out += "\\0"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\x1a': out += "\\Z"; break;
            case '"': out += "\\\""; break;
            // Backslash-quote ends the literal on a server without backslash escapes.
            case '\'': out += "''"; break;
            case '\\': out += "\\\\"; break;
            default: out += c;
        }
    }
    return out;
}

void append_real_17g(double x, std::string& out) {
    // Specified as printf's "%.17g" in the C locale, whatever locale is set.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 17);
    out.append(buf, r.ptr);
}

bool append_sql_literal(const Value& v, std::string& out, std::string& error, int depth) {
    switch (v.tag) {
        case ValueTag::Nil: out += "NULL"; return true;
        case ValueTag::Bool: out += v.as_bool() ? '1' : '0'; return true;
        case ValueTag::Int: {
            char buf[kIntTextRoom];
            char* end = buf + sizeof buf;
            out.append(write_int_text(v.as_int(), end), end);
            return true;
        }
        case ValueTag::Real:
            if (!std::isfinite(v.as_real())) {
                error = "a real that is not a finite number cannot be a SQL value";
                return false;
            }
            append_real_17g(v.as_real(), out);
            return true;
        case ValueTag::String:
            out += '\'';
            out += sql_escape(v.as_string());
            out += '\'';
            return true;
        case ValueTag::List: {
            if (depth > 0) {
                error = "a list inside a list cannot be a SQL value";
                return false;
            }
            const auto& items = v.as_list();
            if (items.empty()) {
                out += "NULL";
                return true;
            }
            for (size_t i = 0; i < items.size(); ++i) {
                if (i) out += ", ";
                if (!append_sql_literal(items[i], out, error, depth + 1)) return false;
            }
            return true;
        }
        case ValueTag::Bytes: {
            static const char hex[] = "0123456789abcdef";
            out += "X'";
            for (uint8_t b : v.as_bytes()) {
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            out += '\'';
            return true;
        }
        case ValueTag::Decimal: out += decimal_to_text(v); return true;
        default:
            error = std::string("a ") + type_name(v.tag) + " cannot be a SQL value";
            return false;
    }
}

bool fill_parameters(const std::string& sql, const std::vector<Value>& params, std::string& out, std::string& error) {
    out.reserve(out.size() + sql.size() + 16 * params.size());
    const size_t n = sql.size();
    size_t used = 0, p = 0;
    auto copy_line_comment = [&](size_t from) {
        size_t e = sql.find('\n', from);
        e = e == std::string::npos ? n : e + 1;
        out.append(sql, from, e - from);
        return e;
    };
    while (p < n) {
        const char c = sql[p];
        if (c == '\'' || c == '"' || c == '`') {
            size_t e = p + 1;
            while (e < n) {
                if (sql[e] == '\\' && c != '`') {
                    e = std::min(n, e + 2);
                } else if (sql[e] == c) {
                    if (e + 1 < n && sql[e + 1] == c) e += 2;
                    else {
                        ++e;
                        break;
                    }
                } else {
                    ++e;
                }
            }
            out.append(sql, p, e - p);
            p = e;
        } else if (c == '#') {
            p = copy_line_comment(p);
        } else if (c == '-' && p + 2 < n && sql[p + 1] == '-' &&
                   (sql[p + 2] == ' ' || sql[p + 2] == '\t' || sql[p + 2] == '\n')) {
            p = copy_line_comment(p);
        } else if (c == '/' && p + 1 < n && sql[p + 1] == '*') {
            size_t e = p + 2 < n ? sql.find("*/", p + 2) : std::string::npos;
            e = e == std::string::npos ? n : e + 2;
            out.append(sql, p, e - p);
            p = e;
        } else if (c == '?') {
            if (used >= params.size()) {
                error = "the query has more ? than the " + std::to_string(params.size()) + " parameter(s) given";
                return false;
            }
            ++used;
            std::string why;
            if (!append_sql_literal(params[used - 1], out, why, 0)) {
                error = "parameter " + std::to_string(used) + ": " + why;
                return false;
            }
            ++p;
        } else {
            out += c;
            ++p;
        }
    }
    if (used != params.size()) {
        error = "the query has " + std::to_string(used) + " ? but " + std::to_string(params.size()) +
                " parameter(s) were given";
        return false;
    }
    return true;
}

}  // namespace ovex::userland::velth
