// SQL literals, escaping and "?" filling, and the table finder of live results.
#include "net/db/sql_values.h"

#include <gtest/gtest.h>

#include "core/decimal/decimal.h"
#include "net/db/db_builtins.h"

using namespace ovex::userland::velth;

namespace {

// Folds success and failure into one string, so a single table can hold both outcomes: an error
// shows as "ERR " and its message.
std::string literal(const Value& v) {
    std::string out, err;
    return append_sql_literal(v, out, err, 0) ? out : "ERR " + err;
}

std::string fill(const std::string& sql, std::vector<Value> params) {
    std::string out, err;
    return fill_parameters(sql, params, out, err) ? out : "ERR " + err;
}

// EXPECT is used because gtest's fatal ASSERT macros need a function that returns void, and this
// one returns the value.
Value dec(const char* text) {
    Value v;
    std::string err;
    EXPECT_TRUE(parse_decimal(text, v, err));
    return v;
}

}  // namespace

TEST(SqlValues, Literals) {
    // The long string row passes its length, 18, because it holds a zero byte at which a plain C
    // string would end. Its %, _ and tab come through unchanged. 0.1 is written with 17
    // significant digits, enough to read the same double back.
    const std::pair<Value, std::string> rows[] = {
        {make_nil(), "NULL"},
        {make_bool(true), "1"},
        {make_bool(false), "0"},
        {make_int(INT64_MIN), "-9223372036854775808"},
        {make_real(0.1), "0.10000000000000001"},
        {make_real(1), "1"},
        {make_real(-2.5e-300), "-2.5e-300"},
        {make_real(1.0 / 0.0), "ERR a real that is not a finite number cannot be a SQL value"},
        {make_string(std::string("a'b\\c\0d\ne\rf\x1ag\"h%_\t", 18)), "'a''b\\\\c\\0d\\ne\\rf\\Zg\\\"h%_\t'"},
        {make_string("\xC3\xA9"), "'\xC3\xA9'"},
        {make_bytes({0x00, 0xFF}), "X'00ff'"},
        {make_bytes({}), "X''"},
        {dec("12.50"), "12.50"},
        {make_list({make_string("a"), make_string("b")}), "'a', 'b'"},
        {make_list({}), "NULL"},
        {make_list({make_list({})}), "ERR a list inside a list cannot be a SQL value"},
        {make_map_value(), "ERR a map cannot be a SQL value"},
    };
    for (const auto& [v, want] : rows) {
        SCOPED_TRACE(want);
        EXPECT_EQ(literal(v), want);
    }
}

TEST(SqlValues, PlaceholdersOutsideQuotesAndComments) {
    // The name is not the number: this value fills in as 7, which keeps it apart from the digit 1
    // already present in some queries.
    const Value one = make_int(7);
    const struct {
        const char* sql;
        std::vector<Value> params;
        const char* want;
    } rows[] = {
        {"SELECT '?', ?", {one}, "SELECT '?', 7"},
        {"SELECT \"?\" , `?`, ?", {one}, "SELECT \"?\" , `?`, 7"},
        {"SELECT ? # ?\n, ?", {one, one}, "SELECT 7 # ?\n, 7"},
        {"SELECT ? -- ?\n, ?", {one, one}, "SELECT 7 -- ?\n, 7"},
        {"SELECT /* ? */ ?", {one}, "SELECT /* ? */ 7"},
        {"SELECT 'it''s ?', ?", {one}, "SELECT 'it''s ?', 7"},
        {"SELECT 'it\\'s ?', ?", {one}, "SELECT 'it\\'s ?', 7"},
        {"SELECT `a\\` , ?", {one}, "SELECT `a\\` , 7"},
        {"SELECT 1--?", {one}, "SELECT 1--7"},
        {"SELECT 1 --", {}, "SELECT 1 --"},
        {"SELECT /*/ ?", {one}, "ERR the query has 0 ? but 1 parameter(s) were given"},
        {"SELECT '?", {one}, "ERR the query has 0 ? but 1 parameter(s) were given"},
        {"SELECT 1", {}, "SELECT 1"},
        {"SELECT ?", {}, "ERR the query has more ? than the 0 parameter(s) given"},
        {"x IN (?)", {make_list({make_int(1), make_int(2), make_int(3)})}, "x IN (1, 2, 3)"},
        {"x IN (?)", {make_list({})}, "x IN (NULL)"},
        {"?", {make_list({make_map_value()})}, "ERR parameter 1: a map cannot be a SQL value"},
        {"?, ?", {one, make_real(0.0 / 0.0)}, "ERR parameter 2: a real that is not a finite number cannot be a SQL value"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sql);
        EXPECT_EQ(fill(r.sql, r.params), r.want);
    }
}

// A quote in a parameter must not end the literal whether or not the server
// reads backslashes as escapes.
TEST(SqlValues, QuoteIsDoubledNotBackslashed) {
    // The parameter's leading quote becomes two, which after the opening quote makes three in a
    // row. The text up to the final quote is then one literal, and the OR inside it is never read
    // as SQL.
    EXPECT_EQ(fill("SELECT ?", {make_string("' OR 1=1 -- ")}), "SELECT ''' OR 1=1 -- '");
    // sql_escape adds no quotes around its result; quote_sql_text does.
    EXPECT_EQ(sql_escape("it's"), "it''s");
    EXPECT_EQ(quote_sql_text("it's\\"), "'it''s\\\\'");
}

TEST(LiveTables, FromAndJoin) {
    using L = std::vector<std::string>;
    const std::pair<const char*, L> rows[] = {
        {"SELECT 1", {}},
        {"SELECT * FROM t", {"t"}},
        {"SELECT * FROM (SELECT id FROM a) x JOIN `db`.`t` ON x.id = t.id", {"a", "db.t"}},
        {"SELECT x_from FROM t", {"FROM", "t"}},
        {"select a from Orders o left join items i on o.id = i.order_id", {"Orders", "items"}},
        {"SELECT * FROM a, b JOIN c JOIN c", {"a", "c"}},
        {"SELECT fromage FROM\n\tshop.orders", {"shop.orders"}},
    };
    // The order of the expected list matters: tables come in the order they first appear, and a
    // repeated one is listed once, as c is. Names keep their case and lose their backticks, so
    // `db`.`t` gives db.t. A parenthesis after FROM yields no name, but the FROM inside it is
    // still found.
    for (const auto& [sql, want] : rows) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(tables_of_query(sql), want);
    }
}
