// Builtins that read numbers out of text or write them as grouped text:
// decimal_prefix, is_numeric, to_number and number_format. They are
// registered with the decimal builtins.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// decimal_prefix(s): {d, whole} for the number at the start of s, or nil.
Value bi_decimal_prefix(Vm& vm, std::vector<Value>& args, std::string& err);
// is_numeric(x): never fails.
Value bi_is_numeric(Vm& vm, std::vector<Value>& args, std::string& err);
// to_number(x, default = nil)
Value bi_to_number(Vm& vm, std::vector<Value>& args, std::string& err);
// number_format(x, places = 0, point = ".", separator = ",")
Value bi_number_format(Vm& vm, std::vector<Value>& args, std::string& err);

void register_number_text_builtins(Vm& vm);

}  // namespace ovex::userland::velth
