/*
 * Works on SQL and result data as text: it splits and lays out statements, suggests completions,
 * and writes values as DDL, INSERT, CSV or JSON. Scripts reach it through the bi_ functions, which
 * are tied to their names at the end; those that check an argument set err and return nil when it
 * is wrong. The formatter lays out the tokens of tokenize_sql and puts its own spacing in place of
 * the source's. The export functions share the literal and cell writers, which append to a string
 * or return one. thing_rows is the one that needs a database, and it gets there through the
 * program's own db_query.
 */
#include "net/db/sql_text.h"

#include <algorithm>
#include <charconv>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "crypto/hex.h"
#include "net/db/sql_tokenize.h"
#include "stdlib/json.h"

namespace ovex::userland::velth {

namespace {

// ASCII only and independent of the locale, so the bytes of a multi-byte character count as
// neither letters nor digits.
bool is_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Touches only a to z, so UTF-8 text stays whole and keeps its length.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The enum's value is the index, so the names must stay in the order of SqlTokenKind, and a new
// kind needs its entry at the same place.
const char* kind_name(SqlTokenKind k) {
    static const char* const names[] = {"keyword", "function", "string", "number",
                                        "comment", "operator", "identifier", "whitespace"};
    return names[static_cast<int>(k)];
}

Value bi_sql_tokenize(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "sql_tokenize")) return make_nil();
    std::vector<Value> out;
    for (const SqlToken& t : tokenize_sql(args[0].as_string())) {
        auto m = new_map();
        m->set("type", make_string(kind_name(t.kind)));
        m->set("text", make_string(t.text));
        out.push_back(make_map_value(m));
    }
    return make_list(std::move(out));
}

// ---- layout ----

bool is_line_comment(const SqlToken& t) {
    // Comments that run to the end of their line. One that starts with '/' carries its own end and
    // needs no line break after it.
    return t.kind == SqlTokenKind::Comment && (t.text[0] == '#' || t.text[0] == '-');
}

// A byte of a character outside ASCII, which arrives as an operator token although it may belong
// to a name.
bool high_byte(const SqlToken& t) {
    return t.kind == SqlTokenKind::Operator && static_cast<unsigned char>(t.text[0]) >= 0x80;
}

bool wordlike(const SqlToken& t) {
    return t.kind == SqlTokenKind::Keyword || t.kind == SqlTokenKind::Function || t.kind == SqlTokenKind::Identifier ||
           t.kind == SqlTokenKind::Number || high_byte(t);
}

// Two tokens that touched in the source and were one lexical unit there:
// spreading them apart would change what the statement says.
bool one_unit(const SqlToken& a, const SqlToken& b, const SqlToken* after_b) {
    // The caller passes a only when no whitespace stood between the two; after_b is null at the
    // end of the text.
    if (a.kind == SqlTokenKind::Operator && b.kind == SqlTokenKind::Operator && !high_byte(a) && !high_byte(b)) {
        static const char* const pairs[] = {"<=", ">=", "<>", "!=", "||", "&&", "<<", ">>", ":=", "->", "=>"};
        // Only the last character of a counts, which keeps longer operators together too: in <=>
        // the final = and > form =>, and in ->> the two > form >>.
        const std::string two = a.text.substr(a.text.size() - 1) + b.text;
        for (const char* p : pairs)
            if (two == p) return true;
        return a.text == "@" && b.text == "@";
    }
    // A doubled quote inside a string, 'it''s', or a quoted name, `a``b`.
    const bool quoted_a = a.kind == SqlTokenKind::String || (a.kind == SqlTokenKind::Identifier && a.text[0] == '`');
    // The length test keeps a lone opening quote from passing as a closed literal, since its first
    // and last character are the same one.
    if (quoted_a && b.kind == a.kind && a.text.size() >= 2 && a.text.back() == a.text[0] && b.text[0] == a.text[0])
        return true;
    // An exponent's sign: 1e+3.
    if (a.kind == SqlTokenKind::Number && (a.text.back() == 'e' || a.text.back() == 'E') &&
        (b.text == "+" || b.text == "-") && after_b && after_b->kind == SqlTokenKind::Number &&
        !(a.text.size() > 1 && (a.text[1] == 'x' || a.text[1] == 'X')))
        return true;
    // A literal's prefix: N'..', X'..', B'..', _utf8mb4'..'.
    if ((a.kind == SqlTokenKind::Identifier || a.kind == SqlTokenKind::Keyword || a.kind == SqlTokenKind::Function) &&
        a.text[0] != '`' && b.kind == SqlTokenKind::String)
        return true;
    // A user variable (@name, @@name) and a word with bytes outside ASCII.
    if (a.kind == SqlTokenKind::Operator && (a.text == "@" || a.text == "@@") &&
        (wordlike(b) || b.kind == SqlTokenKind::String || b.kind == SqlTokenKind::Identifier))
        return true;
    // A high byte is wordlike itself, so a run of them and the letters on both sides stay one
    // word.
    return (high_byte(a) && wordlike(b)) || (wordlike(a) && high_byte(b));
}

// Expects upper case. Of GROUP BY and ORDER BY only the first word is listed, so the break comes
// before the pair and not inside it.
bool starts_clause(const std::string& up) {
    static const char* const words[] = {"FROM", "WHERE", "GROUP", "ORDER", "HAVING", "LIMIT", "LEFT", "RIGHT", "INNER", "JOIN"};
    for (const char* w : words)
        if (up == w) return true;
    return false;
}

}  // namespace

// Writes each token with its spacing held back in pending, since only the next token shows whether
// the two belong together. For "select a,b from t" the lines are "SELECT a ,", "    b " and "
// FROM t ": four blanks after a comma, two before a clause.
std::string sql_format_text(const std::string& sql) {
    const std::vector<SqlToken> all = tokenize_sql(sql);
    std::string out;
    std::string pending;  // what goes after the last token written, unless the next one joins it
    const SqlToken* prev = nullptr;
    bool exponent_digits = false, in_variable = false;
    for (size_t i = 0; i < all.size(); ++i) {
        const SqlToken& t = all[i];
        if (t.kind == SqlTokenKind::Whitespace) {
            // Source whitespace is not copied. Forgetting prev records that the next token did not
            // touch the one before, so one_unit is not asked about them.
            prev = nullptr;
            continue;
        }
        const SqlToken* next = i + 1 < all.size() ? &all[i + 1] : nullptr;
        // The digits after an exponent's sign belong to the same number, and
        // a variable's name runs on through its dots (@@global.sql_mode).
        const bool glued = (prev && one_unit(*prev, t, next)) || exponent_digits ||
                           (prev && in_variable && (t.text == "." || prev->text == "."));
        // In 1e+3 the sign is glued to 1e and sets this, then the 3 is glued because of it and
        // clears it again. 0x1e+3 is an addition: one_unit rules out hexadecimal numbers, and the
        // sign gets its blanks.
        exponent_digits = glued && prev && prev->kind == SqlTokenKind::Number && (t.text == "+" || t.text == "-");
        // Begins with the token glued to an @ and lasts as long as tokens stay glued, so dots
        // elsewhere are not affected.
        in_variable = (glued && in_variable) || (prev && glued && prev->text == "@");
        if (!glued) {
            // For a glued token pending is not written; the branches below replace it.
            out += pending;
            const std::string up = upper(t.text);
            // After a line comment the text already ends in a line break, so only the indent is
            // added and no empty line appears.
            if (starts_clause(up)) out += (!out.empty() && out.back() == '\n') ? "  " : "\n  ";
        }
        if (t.kind == SqlTokenKind::Keyword) {
            out += upper(t.text);
            pending = " ";
        } else if (t.kind == SqlTokenKind::Function) {
            out += upper(t.text);
            // Nothing follows a function's name, so its bracket stays next to it, as in COUNT(.
            pending = "";
        } else if (t.text == ",") {
            out += ",";
            pending = "\n    ";
        } else {
            out += t.text;
            // The line end after a line comment is what ends it.
            pending = is_line_comment(t) ? "\n" : " ";
        }
        prev = &t;
    }
    out += pending;
    return out;
}

namespace {

Value bi_sql_format(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "sql_format")) return make_nil();
    return make_string(sql_format_text(args[0].as_string()));
}

// ---- completion ----

const std::vector<std::string>& suggest_keywords() {
    static const std::vector<std::string> list = {
        "SELECT", "FROM", "WHERE", "INSERT INTO", "UPDATE", "DELETE FROM", "JOIN", "LEFT JOIN", "RIGHT JOIN",
        "INNER JOIN", "CROSS JOIN", "GROUP BY", "ORDER BY", "HAVING", "LIMIT", "OFFSET", "AND", "OR", "NOT", "IN",
        "LIKE", "IS NULL", "IS NOT NULL", "AS", "ON", "DISTINCT", "UNION ALL", "UNION", "VALUES", "SET",
        "CREATE TABLE", "ALTER TABLE", "DROP TABLE", "SHOW TABLES", "SHOW COLUMNS FROM", "DESCRIBE", "EXPLAIN"};
    return list;
}

const std::vector<std::string>& suggest_functions() {
    static const std::vector<std::string> list = {"COUNT()", "SUM()",      "AVG()",   "MIN()",         "MAX()",
                                                  "NOW()",   "CONCAT()",   "COALESCE()", "IFNULL()",   "ROUND()",
                                                  "DATE_FORMAT()", "LOWER()", "UPPER()", "SUBSTRING()", "TRIM()",
                                                  "LENGTH()"};
    return list;
}

}  // namespace

void add_suggestion(std::vector<Value>& items, const std::string& text, const char* kind, const char* desc,
                    int64_t priority) {
    auto m = new_map();
    m->set("text", make_string(text));
    m->set("kind", make_string(kind));
    m->set("desc", make_string(desc));
    m->set("priority", make_int(priority));
    items.push_back(make_map_value(m));
}

// Higher priority first, then the text in byte order, which puts capitals before small letters.
// Both entries are read without a null check, so an item must carry them, as those from
// add_suggestion do.
bool suggestion_before(const Value& a, const Value& b) {
    const int64_t pa = a.map_obj()->find("priority")->as_int(), pb = b.map_obj()->find("priority")->as_int();
    if (pa != pb) return pa > pb;
    return a.map_obj()->find("text")->as_string() < b.map_obj()->find("text")->as_string();
}

namespace {

// Looks back from the cursor for the word being typed and the word before it, which decides what
// ranks first. In "SELECT * FROM us" with the cursor at 16, start is 14, the prefix is "us" and
// the word before is FROM, so tables get 100 and keywords 20.
Value bi_sql_suggest(Vm&, std::vector<Value>& args, std::string&) {
    const std::string text = args[0].to_text();
    int64_t cursor = args.size() > 1 ? args[1].to_int() : static_cast<int64_t>(text.size());
    // A cursor before the text counts as 0 and one beyond it as the end, so the indexing below
    // stays within the text.
    cursor = std::clamp<int64_t>(cursor, 0, static_cast<int64_t>(text.size()));
    const size_t end = static_cast<size_t>(cursor);
    size_t start = end;
    while (start > 0) {
        const unsigned char c = static_cast<unsigned char>(text[start - 1]);
        if (!(is_alnum(c) || c == '_' || c == '$')) break;
        --start;
    }
    const std::string prefix = text.substr(start, end - start), key = upper(prefix);
    size_t k = start;
    while (k > 0 && is_space(static_cast<unsigned char>(text[k - 1]))) --k;
    // After a dot, as in "u.na", a column is expected whatever the word before says: columns rank
    // first, tables drop to 10, and keywords and functions are left out.
    bool dot = false;
    if (k > 0 && text[k - 1] == '.') {
        dot = true;
        --k;
        while (k > 0 && is_space(static_cast<unsigned char>(text[k - 1]))) --k;
    }
    size_t w = k;
    while (w > 0 && (is_alnum(static_cast<unsigned char>(text[w - 1])) || text[w - 1] == '_')) --w;
    // Only the last word is seen, which is why BY stands for both GROUP BY and ORDER BY.
    const std::string word = upper(text.substr(w, k - w));
    const bool table_ctx = !dot && (word == "FROM" || word == "JOIN" || word == "INTO" || word == "TABLE" || word == "UPDATE");
    const bool column_ctx = dot || word == "SELECT" || word == "WHERE" || word == "ON" || word == "AND" ||
                            word == "OR" || word == "BY" || word == "SET";
    // rfind from position 0 tests for a prefix without searching further. An empty key matches
    // everything, so a cursor after a blank gets the full list.
    auto matches = [&](const std::string& cand) { return key.empty() || upper(cand).rfind(key, 0) == 0; };

    std::vector<std::string> tables, columns;
    // The tables may come as a list of names or as a map whose keys are the names; the map's
    // values are not looked at.
    if (args.size() > 2) {
        if (args[2].tag == ValueTag::List)
            for (const Value& v : args[2].as_list()) tables.push_back(v.to_text());
        else if (MapObj* m = args[2].map_obj())
            for (const auto& e : m->entries) tables.push_back(e.key);
    }
    if (args.size() > 3 && args[3].tag == ValueTag::List)
        for (const Value& v : args[3].as_list()) columns.push_back(v.to_text());

    std::vector<Value> items;
    for (const auto& t : tables)
        if (matches(t)) add_suggestion(items, t, "table", "Database Table", table_ctx ? 100 : dot ? 10 : 50);
    for (const auto& c : columns)
        if (matches(c)) add_suggestion(items, c, "column", "Table Column", column_ctx ? 100 : 40);
    if (!dot) {
        for (const auto& kw : suggest_keywords())
            if (matches(kw)) add_suggestion(items, kw, "keyword", "SQL Keyword", table_ctx ? 20 : 60);
        for (const auto& f : suggest_functions())
            if (matches(f)) add_suggestion(items, f, "function", "SQL Function", column_ctx ? 70 : 30);
    }
    std::stable_sort(items.begin(), items.end(), suggestion_before);
    auto m = new_map();
    // start and end are byte offsets into the text, with end the clamped cursor, so the caller can
    // replace that range with the chosen item.
    m->set("prefix", make_string(prefix));
    m->set("start", make_int(static_cast<int64_t>(start)));
    m->set("end", make_int(cursor));
    m->set("items", make_list(std::move(items)));
    return make_map_value(m);
}

// A backquote inside the name is doubled, so it cannot end the quoting: a`b becomes `a``b`.
std::string backquoted(const std::string& name) {
    std::string out = "`";
    for (char c : name) out += c == '`' ? std::string("``") : std::string(1, c);
    return out + "`";
}

Value bi_sql_generate_ddl(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "sql_generate_ddl (table_name)") ||
        !want_list_arg(args[1], err, "sql_generate_ddl (columns)"))
        return make_nil();
    std::string out = "CREATE TABLE " + backquoted(args[0].as_string()) + " (\n", keys;
    const auto& cols = args[1].as_list();
    for (size_t i = 0; i < cols.size(); ++i) {
        MapObj* m = cols[i].map_obj();
        // An entry that is not a map gives no column, but it still counts in i, so generated names
        // follow the position in the list: a nameless third entry is col_3 either way.
        if (!m) continue;
        auto flag = [&](const char* key) {
            const Value* v = m->find(key);
            return v && truthy(*v);
        };
        const Value* name_v = m->find("name");
        const Value* type_v = m->find("type");
        const std::string name = name_v ? name_v->to_text() : "col_" + std::to_string(i + 1);
        // Unlike the name, the type goes in as written, because text such as DECIMAL(10,2) has to
        // stay SQL.
        out += "  " + backquoted(name) + " " + (type_v ? type_v->to_text() : std::string("VARCHAR(255)"));
        if (flag("not_null")) out += " NOT NULL";
        if (flag("auto_inc")) out += " AUTO_INCREMENT";
        out += ",\n";
        // Gathered for a single clause at the end, so several columns marked pk form one joint
        // key.
        if (flag("pk")) keys += (keys.empty() ? "" : ", ") + backquoted(name);
    }
    // Each column line ends in a comma and a line break. With keys the comma is needed before the
    // PRIMARY KEY line; without them it is the second last character and is taken out. With no
    // columns that character is the bracket and stays.
    if (!keys.empty()) out += "  PRIMARY KEY (" + keys + ")\n";
    else if (out.size() > 2 && out[out.size() - 2] == ',') out.erase(out.size() - 2, 1);
    out += ") ENGINE=ZSQL DEFAULT CHARSET=utf8mb4;";
    return make_string(std::move(out));
}

// ---- tabular export ----

void append_quoted_if_needed(std::string& out, const std::string& text) {
    // Commas, quotes and line ends are what would break a cell apart. Such text is quoted and its
    // quotes are doubled: a,"b" becomes "a,""b""".
    if (text.find_first_of(",\"\n\r") == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    out += '"';
}

// The column names form the first line. Rows are written with the cells they have, neither filled
// up nor cut to the number of columns; an entry that is not a list is left out.
Value bi_data_to_csv(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "data_to_csv (columns)") || !want_list_arg(args[1], err, "data_to_csv (rows)"))
        return make_nil();
    std::string out;
    csv_line_text(out, args[0].as_list());
    for (const Value& row : args[1].as_list())
        if (row.tag == ValueTag::List) csv_line_text(out, row.as_list());
    return make_string(std::move(out));
}

// Whatever is not nil, a boolean or a number becomes a quoted string of its text, so a nested list
// or map does not turn into JSON structure.
void json_cell(std::string& out, const Value& v) {
    if (v.is_nil()) out += "null";
    else if (v.tag == ValueTag::Bool) out += v.as_bool() ? "true" : "false";
    else if (v.is_number()) out += v.to_text();
    else out += json_string_literal(v.to_text());
}

Value bi_data_to_json(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "data_to_json (columns)") || !want_list_arg(args[1], err, "data_to_json (rows)"))
        return make_nil();
    const auto& cols = args[0].as_list();
    std::string out = "[\n";
    // A flag and not the row's index, because entries that are not lists are skipped, and an index
    // would then put a comma before the first object.
    bool first = true;
    for (const Value& row : args[1].as_list()) {
        if (row.tag != ValueTag::List) continue;
        if (!first) out += ",\n";
        first = false;
        out += "  {";
        const auto& cells = row.as_list();
        // Cells beyond the named columns are dropped, and a short row simply lacks the last keys.
        for (size_t i = 0; i < std::min(cols.size(), cells.size()); ++i) {
            if (i) out += ", ";
            out += json_string_literal(cols[i].to_text());
            out += ": ";
            json_cell(out, cells[i]);
        }
        out += "}";
    }
    out += "\n]";
    return make_string(std::move(out));
}

Value bi_data_to_sql_insert(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "data_to_sql_insert (table_name)") ||
        !want_list_arg(args[1], err, "data_to_sql_insert (columns)") ||
        !want_list_arg(args[2], err, "data_to_sql_insert (rows)"))
        return make_nil();
    const auto& cols = args[1].as_list();
    const auto& rows = args[2].as_list();
    // Without rows there is nothing to put after VALUES, so the result is empty text and not a
    // broken statement.
    if (rows.empty()) return make_string("");
    std::string out = "INSERT INTO " + backquoted(args[0].as_string()) + " (";
    for (size_t i = 0; i < cols.size(); ++i) out += (i ? ", " : "") + backquoted(cols[i].to_text());
    out += ") VALUES\n";
    bool first = true;
    for (const Value& row : rows) {
        if (row.tag != ValueTag::List) continue;
        if (!first) out += ",\n";
        first = false;
        out += "  (";
        const auto& cells = row.as_list();
        for (size_t i = 0; i < std::min(cols.size(), cells.size()); ++i) {
            if (i) out += ", ";
            // The order of the tests matters: what gets past nil, booleans, numbers and bytes is
            // written as quoted text. Bytes go out as hex digits, which need no escaping.
            const Value& v = cells[i];
            if (v.is_nil()) out += "NULL";
            else if (v.tag == ValueTag::Bool) out += v.as_bool() ? "1" : "0";
            else if (v.is_number()) out += v.to_text();
            else if (v.tag == ValueTag::Bytes) out += sql_hex_literal(v.as_bytes());
            else out += sql_insert_text_literal(v.to_text());
        }
        out += ")";
    }
    out += ";";
    return make_string(std::move(out));
}

// ---- thing rows ----

Value decoded_cell(const Value& cell) {
    if (cell.tag != ValueTag::String) return cell;
    const std::string& s = cell.as_string();
    // Only text that opens like an object or a list is tried, so a cell holding 123 or true stays
    // text. Text that looks like JSON but does not parse is returned unchanged.
    if (s.empty() || (s[0] != '{' && s[0] != '[')) return cell;
    ScriptJsonReader reader(s);
    std::string err;
    Value v = reader.parse_document(err);
    return err.empty() ? v : cell;
}

// Builds a SHOW THING statement, runs it through db_query and returns one map per row with JSON
// cells decoded. args[0] is the connection and is passed on untouched.
Value bi_thing_rows(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[1], err, "thing_rows")) return make_nil();
    const std::string& name = args[1].as_string();
    // The name goes into the statement without quotes, so only letters, digits and underscores may
    // pass; anything else could change what the statement says.
    bool good = !name.empty();
    for (char c : name) good = good && (is_alnum(static_cast<unsigned char>(c)) || c == '_');
    if (!good) {
        err = "thing_rows(): \"" + name + "\" is not a Thing's name";
        return make_nil();
    }
    std::string sql = "SHOW THING " + name;
    if (args.size() > 2 && !args[2].is_nil()) {
        if (args[2].tag != ValueTag::List) {
            err = "thing_rows(): keys is a list";
            return make_nil();
        }
        const auto& keys = args[2].as_list();
        // An empty list asks for no rows and is answered without a query. Leaving the keys out, or
        // passing nil, sends the statement without a KEYS clause.
        if (keys.empty()) return make_list({});
        sql += " KEYS (";
        for (size_t i = 0; i < keys.size(); ++i) {
            const Value& k = keys[i];
            if (i) sql += ", ";
            if (k.is_number()) sql += k.to_text();
            else if (k.tag == ValueTag::String) sql += sql_text_literal(k.as_string());
            else {
                err = std::string("thing_rows(): a key is text or a number, not a ") + type_name(k.tag);
                return make_nil();
            }
        }
        sql += ")";
    }
    // Looked up by name at each call, so whatever the program holds under db_query at that moment
    // is used.
    Value* query = vm.get_global("db_query");
    if (!query || query->is_nil()) {
        err = "thing_rows(): this program has no db_query";
        return make_nil();
    }
    // Copied out first, as the called code may change the globals while it runs and query points
    // into them.
    const Value fn = *query;
    std::string call_err;
    Value answer = vm.call(fn, {args[0], make_string(sql)}, call_err);
    if (!call_err.empty()) {
        err = call_err;
        return make_nil();
    }
    MapObj* m = answer.map_obj();
    if (!m) {
        err = "thing_rows(): db_query gave no result";
        return make_nil();
    }
    // The third way to fail, after an error from the call and an answer that is not a map: the
    // query ran and reports its own failure.
    const Value* ok = m->find("ok");
    if (!ok || !truthy(*ok)) {
        const Value* e = m->find("error");
        err = "thing_rows(" + name + "): " + (e ? e->to_text() : std::string("the query failed"));
        return make_nil();
    }
    std::vector<Value> out;
    auto add_row = [&](const std::vector<std::pair<std::string, Value>>& pairs) {
        auto row = new_map();
        for (const auto& [key, cell] : pairs) row->set(key, decoded_cell(cell));
        out.push_back(make_map_value(row));
    };
    const Value* records = m->find("records");
    const Value* columns = m->find("columns");
    const Value* rows = m->find("rows");
    // Records already pair names with cells and are preferred. Otherwise the pairs are put
    // together from columns and rows, up to the shorter of the two; with neither present the list
    // is empty.
    if (records && records->tag == ValueTag::List) {
        for (const Value& r : records->as_list()) {
            MapObj* rm = r.map_obj();
            if (!rm) continue;
            std::vector<std::pair<std::string, Value>> pairs;
            for (const auto& e : rm->entries) pairs.emplace_back(e.key, e.value);
            add_row(pairs);
        }
    } else if (columns && rows && columns->tag == ValueTag::List && rows->tag == ValueTag::List) {
        const auto& cols = columns->as_list();
        for (const Value& r : rows->as_list()) {
            if (r.tag != ValueTag::List) continue;
            std::vector<std::pair<std::string, Value>> pairs;
            for (size_t i = 0; i < std::min(cols.size(), r.as_list().size()); ++i)
                pairs.emplace_back(cols[i].to_text(), r.as_list()[i]);
            add_row(pairs);
        }
    }
    return make_list(std::move(out));
}

}  // namespace

void csv_cell_text(std::string& out, const Value& v) {
    switch (v.tag) {
        // Nil writes nothing, so it looks the same as empty text in the output.
        case ValueTag::Nil: return;
        case ValueTag::Bool: out += v.as_bool() ? "true" : "false"; return;
        case ValueTag::Int: {
            char buf[kIntTextRoom];
            char* end = buf + sizeof buf;
            // The digits are written backwards from the end of the buffer, and the call returns
            // where they start.
            out.append(write_int_text(v.as_int(), end), end);
            return;
        }
        case ValueTag::Real: {
            // "%.10g" without the C library's locale.
            char buf[64];
            // Ten significant digits: 3.14159265358979 comes out as 3.141592654. The decimal point
            // is a dot whatever the locale, so it cannot clash with the comma between cells.
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_real(), std::chars_format::general, 10);
            out.append(buf, r.ptr);
            return;
        }
        case ValueTag::String: append_quoted_if_needed(out, v.as_string()); return;
        default: append_quoted_if_needed(out, v.to_text());
    }
}

void csv_line_text(std::string& out, const std::vector<Value>& cells) {
    // out may already hold earlier lines, so an empty line shows by an unchanged length and not by
    // out being empty.
    const size_t line_start = out.size();
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i) out += ',';
        csv_cell_text(out, cells[i]);
    }
    // A lone empty cell written bare would leave a blank line, which
    // readers take for a row without cells; quoted, it stays one cell.
    if (cells.size() == 1 && out.size() == line_start) out += "\"\"";
    out += "\r\n";
}

std::string sql_hex_literal(const std::vector<uint8_t>& data) {
    std::string digits = crypto::hex_encode(data);
    // Digits sort below 'a', so only the letters change: the bytes 0F A0 give X'0FA0'.
    for (char& c : digits)
        if (c >= 'a') c = static_cast<char>(c - 'a' + 'A');
    return "X'" + digits + "'";
}

// For a server that reads a backslash as an escape: backslashes are doubled and a zero byte
// becomes \0. A quote is doubled, which reads the same in either mode, so it's becomes 'it''s'.
std::string sql_text_literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "''";
        else if (c == '\\') out += "\\\\";
        else if (c == '\0') out += "\\0";
        else out += c;
    }
    return out + "'";
}

// The length 3 is given because the set contains a zero byte, where a plain C string would end.
// Text with none of the three characters needs only its quotes doubled by sql_text_literal.
std::string sql_insert_text_literal(const std::string& text) {
    // A server whose sql_mode holds NO_BACKSLASH_ESCAPES reads '\\' as two
    // backslashes and '\0' as two characters; hex digits read alike in both.
    if (text.find_first_of(std::string("\\\r\0", 3)) == std::string::npos) return sql_text_literal(text);
    // The prefix makes the server take the bytes as UTF-8 text; a bare hex literal would be
    // binary. a\b becomes _utf8mb4 X'615C62'.
    return "_utf8mb4 " + sql_hex_literal(std::vector<uint8_t>(text.begin(), text.end()));
}

void register_sql_text_builtins(Vm& vm) {
    // The two numbers are the fewest and the most arguments. The functions index the required ones
    // without looking at args.size() and test it only for optional ones, so a lower minimum here
    // needs a check there.
    static const BuiltinRow rows[] = {
        {"sql_tokenize", 1, 1, bi_sql_tokenize},
        {"sql_format", 1, 1, bi_sql_format},
        {"sql_suggest", 1, 4, bi_sql_suggest},
        {"sql_generate_ddl", 2, 2, bi_sql_generate_ddl},
        {"data_to_csv", 2, 2, bi_data_to_csv},
        {"data_to_json", 2, 2, bi_data_to_json},
        {"data_to_sql_insert", 3, 3, bi_data_to_sql_insert},
        {"thing_rows", 2, 3, bi_thing_rows},
    };
    register_rows(vm, rows);
}

}  // namespace ovex::userland::velth
