// SQL as text with no database involved (tokens, layout, completion, table
// definitions), tables of script values written as CSV, JSON and INSERT
// text, and thing_rows, which reads a Thing through the program's db_query.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// One CSV cell, quoted only when it holds a comma, a quote or a line end.
void csv_cell_text(std::string& out, const Value& v);
// One CSV line of cells and its "\r\n"; a line of one empty cell is written
// as "" so that it does not read back as a row of none.
void csv_line_text(std::string& out, const std::vector<Value>& cells);
// A single-quoted literal with quotes doubled, backslashes doubled and NUL as \0.
std::string sql_text_literal(const std::string& text);
// A string for INSERT text that servers read alike whatever their sql_mode:
// one holding a backslash, a CR or a NUL as _utf8mb4 X'...', any other as
// sql_text_literal writes it.
std::string sql_insert_text_literal(const std::string& text);
// Bytes as a hexadecimal literal, X'00FF': a BLOB gets the bytes themselves.
std::string sql_hex_literal(const std::vector<uint8_t>& data);
std::string sql_format_text(const std::string& sql);
// One completion item, and their order: higher priority first, then by text.
void add_suggestion(std::vector<Value>& items, const std::string& text, const char* kind, const char* desc,
                    int64_t priority);
bool suggestion_before(const Value& a, const Value& b);

// sql_tokenize, sql_format, sql_suggest, sql_generate_ddl, data_to_csv,
// data_to_json, data_to_sql_insert and thing_rows.
void register_sql_text_builtins(Vm& vm);

}  // namespace ovex::userland::velth
