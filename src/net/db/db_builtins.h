// The database builtins (db_connect, db_query, db_escape, db_quote,
// db_close, db_tables, db_transaction and live) and the pieces of them
// that tests and the live results share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/value/value.h"
#include "net/db/mysql.h"

namespace ovex::userland::velth {

class Vm;

// A db_connect map (through its "conn") or the handle itself; empty otherwise.
std::shared_ptr<Session> session_from_value(const Value& v);
Value query_result_map(QueryResult& r);
bool normalize_connect_options(std::vector<Value>& args, std::string& error);
Value option_value(const Value& options, const std::string& key);

// The tables a query reads after FROM and JOIN, in the letter case written.
std::vector<std::string> tables_of_query(const std::string& sql);
// A single-quoted literal that reads the same with or without backslash escapes.
std::string quote_sql_text(const std::string& text);

void register_db_builtins(Vm& vm);

}  // namespace ovex::userland::velth
