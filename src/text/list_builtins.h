// The list builtins that call a script function per element (sort_by,
// group_by, ...), sum and chunk, and uuid. register_list_text_builtins
// (text/format.h) registers them.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// -1, 0 or 1 into `out`; false with err filled for keys that cannot be ordered.
bool order_values(const Value& a, const Value& b, int& out, std::string& err);

Value bi_sort_by(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_group_by(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_key_by(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_sum_by(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_chunk(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_partition(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_take_while(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_drop_while(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_sum(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_min_by(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_max_by(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_find_index(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_zip_with(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_uuid(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
