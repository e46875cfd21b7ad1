// csv_format and csv_parse.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/lang/builtin_args.h"
#include "docs/doc_builtins.h"
#include "hal/number_text.h"
#include "net/db/sql_text.h"
#include "text/utf8_char.h"

namespace ovex::userland::velth {

namespace {

struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;
};

void keys_as_columns(const MapObj& record, std::vector<std::string>& columns) {
    for (const MapEntry& e : record.entries) columns.push_back(e.key);
}

void table_from_map(const Value& spec, Table& t) {
    if (const Value* cols = map_key_of(spec, "columns"); cols && cols->tag == ValueTag::List)
        for (const Value& c : cols->as_list()) t.columns.push_back(c.to_text());
    const Value* rows = map_key_of(spec, "rows");
    if (rows && rows->tag == ValueTag::List) {
        for (const Value& r : rows->as_list())
            if (r.tag == ValueTag::List) t.rows.push_back(r.as_list());
        return;
    }
    const Value* records = map_key_of(spec, "records");
    if (!records || records->tag != ValueTag::List) return;
    for (const Value& r : records->as_list()) {
        MapObj* m = r.map_obj();
        if (!m) continue;
        if (t.columns.empty()) keys_as_columns(*m, t.columns);
        t.rows.push_back(record_row(*m, t.columns));
    }
}

void table_from_list(const std::vector<Value>& items, Table& t) {
    if (items.empty()) return;
    if (MapObj* first = items[0].map_obj()) {
        keys_as_columns(*first, t.columns);
        for (const Value& r : items)
            if (MapObj* m = r.map_obj()) t.rows.push_back(record_row(*m, t.columns));
    } else if (items[0].tag == ValueTag::List) {
        for (const Value& r : items)
            if (r.tag == ValueTag::List) t.rows.push_back(r.as_list());
    }
}

bool option(const MapObj* options, const char* key, bool fallback) {
    if (!options) return fallback;
    const Value* v = options->find(key);
    return v && v->tag == ValueTag::Bool ? v->as_bool() : fallback;
}

bool all_digits(const char* p, const char* end) {
    if (p == end) return false;
    for (; p < end; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

}  // namespace

Value bi_csv_format(Vm&, std::vector<Value>& args, std::string& err) {
    if (args.empty()) {
        err = "doc.csv() requires at least 1 argument";
        return make_nil();
    }
    Table t;
    if (args.size() == 1) {
        if (args[0].tag == ValueTag::Map) table_from_map(args[0], t);
        else if (args[0].tag == ValueTag::List) table_from_list(args[0].as_list(), t);
        else {
            err = "doc.csv() argument must be (columns, rows) or a dataset map/list";
            return make_nil();
        }
    } else {
        if (!want_list_arg(args[0], err, "doc.csv (columns)") || !want_list_arg(args[1], err, "doc.csv (rows)"))
            return make_nil();
        for (const Value& c : args[0].as_list()) t.columns.push_back(c.to_text());
        for (const Value& r : args[1].as_list()) {
            if (r.tag == ValueTag::List) t.rows.push_back(r.as_list());
            else if (MapObj* m = r.map_obj()) t.rows.push_back(record_row(*m, t.columns));
        }
    }
    std::string out;
    if (!t.columns.empty()) {
        std::vector<Value> header;
        for (const std::string& c : t.columns) header.push_back(make_string(c));
        csv_line_text(out, header);
    }
    for (const auto& row : t.rows) csv_line_text(out, row);
    return make_string(std::move(out));
}

std::vector<std::vector<std::string>> csv_records(const char* text, size_t length) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    // Only a quote that opens a field starts a quoted stretch: a stray one
    // inside bare text (12" ruler) is kept, or it would swallow the records
    // after it into one field.
    bool field_start = true;
    auto end_field = [&] {
        record.push_back(std::move(field));
        field.clear();
        field_start = true;
    };
    auto end_record = [&] {
        end_field();
        records.push_back(std::move(record));
        record.clear();
    };
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (quoted) {
            if (c != '"') field += c;
            else if (i + 1 < length && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else quoted = false;
            continue;
        }
        if (c == '"' && field_start) {
            quoted = true;
            field_start = false;
            continue;
        }
        switch (c) {
            case ',': end_field(); break;
            case '\r':
                if (i + 1 < length && text[i + 1] == '\n') ++i;
                end_record();
                break;
            case '\n': end_record(); break;
            default:
                field += c;
                field_start = false;
        }
    }
    if (!field.empty() || !record.empty()) end_record();
    return records;
}

Value csv_cell_value(bool types, const std::string& field) {
    if (!types) return make_string(field);
    if (field.empty() || field == "null" || field == "nil") return make_nil();
    if (field == "true") return make_bool(true);
    if (field == "false") return make_bool(false);
    const char* p = field.data();
    const char* end = p + field.size();
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (all_digits(p, end)) {
        // Accumulated as a negative number so INT64_MIN fits.
        int64_t v = 0;
        bool fits = true;
        for (const char* q = p; q < end && fits; ++q) {
            int d = *q - '0';
            if (v < (INT64_MIN + d) / 10) fits = false;
            else v = v * 10 - d;
        }
        if (fits && (negative || v != INT64_MIN)) return make_int(negative ? v : -v);
    }
    if (end - p >= 2) {
        int points = 0;
        bool digits_else = true;
        for (const char* q = p; q < end; ++q) {
            if (*q == '.') ++points;
            else if (*q < '0' || *q > '9') digits_else = false;
        }
        if (digits_else && points == 1) {
            char* stop = nullptr;
            errno = 0;
            double r = hal::parse_double(field.c_str(), &stop);
            if (stop != field.c_str() && errno != ERANGE) return make_real(r);
        }
    }
    return make_string(field);
}

namespace {

// The UTF-16 or UTF-32 form a text is in, named with how it was told, or ""
// for a byte text. Without a mark, a NUL beside the first character tells it:
// no CSV starts with a NUL byte.
std::string wide_encoding(const char* text, size_t length) {
    auto at = [&](size_t i) { return i < length ? static_cast<unsigned char>(text[i]) : 0x100u; };
    const char* marked = " (it starts with its byte-order mark)";
    if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) return std::string("UTF-32 LE") + marked;
    if (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF) return std::string("UTF-32 BE") + marked;
    if (at(0) == 0xFF && at(1) == 0xFE) return std::string("UTF-16 LE") + marked;
    if (at(0) == 0xFE && at(1) == 0xFF) return std::string("UTF-16 BE") + marked;
    const char* unmarked = " (a NUL byte beside each character, with no byte-order mark)";
    if (length < 2) return {};
    if (at(0) != 0 && at(1) == 0) {
        if (at(2) == 0 && at(3) == 0) return std::string("UTF-32 LE") + unmarked;
        return std::string("UTF-16 LE") + unmarked;
    }
    if (at(0) == 0 && at(1) != 0) return std::string("UTF-16 BE") + unmarked;
    if (at(0) == 0 && at(1) == 0 && at(2) == 0 && at(3) != 0 && at(3) != 0x100u) return std::string("UTF-32 BE") + unmarked;
    return {};
}

// The offset of the first byte that is not part of a well-formed UTF-8
// character, or the length when there is none.
size_t first_non_utf8(const unsigned char* s, size_t n) {
    const std::string_view bytes(reinterpret_cast<const char*>(s), n);
    std::uint32_t cp = 0;
    for (size_t i = 0; i < n;) {
        const size_t len = ovex::text::utf8_char(bytes, i, cp);
        if (len == 0) return i;
        i += len;
    }
    return n;
}

// What a text that is not UTF-8 looks like: UTF-16 when a comma, semicolon,
// tab or line break stands as a 16-bit unit (its byte beside a NUL) at an
// even offset, as in a UTF-16 file whose first characters are not ASCII;
// otherwise, without NULs, a single-byte code page.
std::string non_utf8_guess(const unsigned char* s, size_t n) {
    auto separator = [](unsigned char c) { return c == ',' || c == ';' || c == '\t' || c == '\n' || c == '\r'; };
    size_t le = 0, be = 0;
    bool nul = false;
    for (size_t i = 0; i < n; ++i) nul = nul || s[i] == 0;
    for (size_t i = 0; i + 1 < n; i += 2) {
        if (separator(s[i]) && s[i + 1] == 0) ++le;
        if (s[i] == 0 && separator(s[i + 1])) ++be;
    }
    if (le > be) return "; it looks like UTF-16 LE without a byte-order mark";
    if (be > le) return "; it looks like UTF-16 BE without a byte-order mark";
    if (!nul) return "; it looks like a single-byte code page such as Windows-1252";
    return {};
}

}  // namespace

Value bi_csv_parse(Vm&, std::vector<Value>& args, std::string& err) {
    if (args.empty()) {
        err = "doc.parse_csv() requires at least 1 argument (csv text)";
        return make_nil();
    }
    const char* text = nullptr;
    size_t length = 0;
    if (!text_or_bytes(args[0], text, length)) {
        err = "doc.parse_csv() requires string or bytes";
        return make_nil();
    }
    const MapObj* options = args.size() > 1 ? args[1].map_obj() : nullptr;
    bool header = option(options, "header", true);
    bool types = option(options, "types", true);
    bool table = option(options, "as_table", option(options, "table", false));

    // Windows tools save "Unicode text" as UTF-16: read as bytes it gives
    // column names and cells full of NULs, so it is refused by name.
    const std::string wide = wide_encoding(text, length);
    if (!wide.empty()) {
        err = "csv_parse(): the text is " + wide + "; only UTF-8 (with or without its byte-order mark) is read";
        return make_nil();
    }
    // Spreadsheets save "CSV UTF-8" with a byte-order mark; left in place it
    // would become part of the first column's name.
    size_t skipped = 0;
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        length -= 3;
        skipped = 3;
    }
    // A spreadsheet's plain CSV in a Western locale is Windows-1252: read
    // as it stands it gives strings that are not UTF-8, so it is refused,
    // naming where.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    if (const size_t bad = first_non_utf8(bytes, length); bad < length) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", bytes[bad]);
        err = "csv_parse(): the text is not UTF-8: the byte " + std::string(hex) + " at offset " +
              std::to_string(bad + skipped) + " is not part of a UTF-8 character" + non_utf8_guess(bytes, length) +
              "; only UTF-8 (with or without its byte-order mark) is read";
        return make_nil();
    }
    auto records = csv_records(text, length);
    size_t first = header && !records.empty() ? 1 : 0;
    std::vector<Value> rows;
    rows.reserve(records.size() - first);
    if (header && !table) {
        const std::vector<std::string> names = records.empty() ? std::vector<std::string>{} : records[0];
        for (size_t r = first; r < records.size(); ++r) {
            auto map = new_map();
            for (size_t i = 0; i < names.size(); ++i)
                map->set(names[i], i < records[r].size() ? csv_cell_value(types, records[r][i]) : csv_cell_value(types, {}));
            rows.push_back(make_map_value(std::move(map)));
        }
        return make_list(std::move(rows));
    }
    for (size_t r = first; r < records.size(); ++r) {
        std::vector<Value> cells;
        cells.reserve(records[r].size());
        for (const std::string& f : records[r]) cells.push_back(csv_cell_value(types, f));
        rows.push_back(make_list(std::move(cells)));
    }
    if (!table) return make_list(std::move(rows));
    std::vector<Value> columns;
    if (header && !records.empty())
        for (const std::string& name : records[0]) columns.push_back(make_string(name));
    auto map = new_map();
    map->set("columns", make_list(std::move(columns)));
    map->set("rows", make_list(std::move(rows)));
    return make_map_value(std::move(map));
}

}  // namespace ovex::userland::velth
