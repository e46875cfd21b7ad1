// Script values as SQL text: the escaping of a quoted literal, the literal
// of one value, and the filling of "?" placeholders outside quotes and
// comments. Pure functions over bytes.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

// A single quote is doubled, which reads the same with or without
// backslash escapes; the other special bytes get a backslash.
std::string sql_escape(const std::string& text);
bool append_sql_literal(const Value& v, std::string& out, std::string& error, int depth);
bool fill_parameters(const std::string& sql, const std::vector<Value>& params, std::string& out, std::string& error);
// The shortest digits of "%.17g" without the C library's locale.
void append_real_17g(double x, std::string& out);

}  // namespace ovex::userland::velth
