#include "net/db/sql_tokenize.h"

#include <string>
#include <unordered_set>

namespace ovex::userland::velth {

namespace {

bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_letter(unsigned char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Built once, on first use; static locals are initialised thread-safely.
const std::unordered_set<std::string>& keywords() {
    static const std::unordered_set<std::string> set = {
        "SELECT",  "FROM",     "WHERE",      "JOIN",     "LEFT",      "RIGHT",    "INNER",
        "OUTER",   "CROSS",    "ON",         "GROUP",    "BY",        "ORDER",    "HAVING",
        "LIMIT",   "OFFSET",   "INSERT",     "INTO",     "VALUES",    "UPDATE",   "SET",
        "DELETE",  "CREATE",   "TABLE",      "ALTER",    "DROP",      "INDEX",    "PRIMARY",
        "KEY",     "FOREIGN",  "REFERENCES", "VIEW",     "FUNCTION",  "PROCEDURE", "TRIGGER",
        "DATABASE", "SCHEMA",  "USE",        "SHOW",     "DESCRIBE",  "EXPLAIN",  "AND",
        "OR",      "NOT",      "IN",         "EXISTS",   "AS",        "DISTINCT", "UNION",
        "ALL",     "CASE",     "WHEN",       "THEN",     "ELSE",      "END",      "NULL",
        "TRUE",    "FALSE",    "IS",         "LIKE",     "BETWEEN",   "ASC",      "DESC",
        "WITH",    "DEFAULT",  "UNIQUE",     "AUTO_INCREMENT", "CASCADE", "CONSTRAINT",
    };
    return set;
}

const std::unordered_set<std::string>& functions() {
    static const std::unordered_set<std::string> set = {
        "COUNT",  "SUM",      "AVG",      "MIN",      "MAX",     "NOW",          "CURDATE",
        "CURTIME", "DATE",    "DATEDIFF", "DATE_ADD", "DATE_SUB", "CONCAT",      "COALESCE",
        "IFNULL", "ROUND",    "ABS",      "CEIL",     "FLOOR",   "LENGTH",       "SUBSTR",
        "SUBSTRING", "UPPER", "LOWER",    "TRIM",     "REPLACE", "CAST",         "CONVERT",
        "JSON_EXTRACT", "MD5", "SHA1",    "SHA2",     "UUID",
    };
    return set;
}

}  // namespace

std::vector<SqlToken> tokenize_sql(std::string_view s) {
    std::vector<SqlToken> out;
    const size_t n = s.size();
    size_t i = 0;
    auto at = [&](size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(s[k]) : 0; };
    auto emit = [&](SqlTokenKind kind, size_t end) {
        out.push_back({kind, std::string(s.substr(i, end - i))});
        i = end;
    };
    auto to_line_end = [&](size_t from) {
        size_t e = s.find('\n', from);
        return e == std::string_view::npos ? n : e;
    };
    while (i < n) {
        const unsigned char c = at(i);
        if (is_space(c)) {
            size_t e = i;
            while (e < n && is_space(at(e))) ++e;
            emit(SqlTokenKind::Whitespace, e);
        } else if ((c == '-' && at(i + 1) == '-') || c == '#') {
            emit(SqlTokenKind::Comment, to_line_end(i));
        } else if (c == '/' && at(i + 1) == '*') {
            size_t e = s.find("*/", i + 2);
            emit(SqlTokenKind::Comment, e == std::string_view::npos ? n : e + 2);
        } else if (c == '"' || c == '\'' || c == '`') {
            size_t e = i + 1;
            while (e < n) {
                if (at(e) == '\\') {
                    e = e + 2 > n ? n : e + 2;
                    continue;
                }
                if (at(e) == c) {
                    ++e;
                    break;
                }
                ++e;
            }
            emit(c == '`' ? SqlTokenKind::Identifier : SqlTokenKind::String, e);
        } else if (is_digit(c) || (c == '.' && is_digit(at(i + 1)))) {
            size_t e = i;
            while (e < n) {
                unsigned char d = at(e);
                if (!(is_digit(d) || d == '.' || d == 'x' || d == 'X' || is_hex_letter(d))) break;
                ++e;
            }
            emit(SqlTokenKind::Number, e);
        } else if (is_alpha(c) || c == '_') {
            size_t e = i;
            while (e < n && (is_alpha(at(e)) || is_digit(at(e)) || at(e) == '_')) ++e;
            std::string upper(s.substr(i, e - i));
            for (char& ch : upper)
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            SqlTokenKind kind = keywords().count(upper)    ? SqlTokenKind::Keyword
                                : functions().count(upper) ? SqlTokenKind::Function
                                                           : SqlTokenKind::Identifier;
            emit(kind, e);
        } else {
            emit(SqlTokenKind::Operator, i + 1);
        }
    }
    return out;
}

}  // namespace ovex::userland::velth
