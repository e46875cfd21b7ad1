// The format builtin: templates with replacement fields that name a value by
// position, number or key, each with an optional spec (fill, alignment,
// sign, zero padding, width, grouping, precision, type letter). Everything
// counts bytes of UTF-8 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// The parsed spec of one field; a field without ':' keeps every default.
struct FormatSpec {
    char fill = ' ';
    char align = 0;      // '<', '>', '^' or 0 for none
    char sign = '-';     // '-', '+' or ' '
    char type = 0;       // one of "dfexXobs%" or 0 for none
    bool zero = false;   // pad numbers with '0' between sign and digits
    bool group = false;  // ',' between groups of three integer digits
    int32_t width = -1;
    int32_t precision = -1;
};

// Reads the bytes after a field's first ':'. False with `err` set on a bad
// spec.
bool parse_format_spec(std::string_view spec, FormatSpec& out, std::string& err);

// Appends the padded rendering of `v` under `spec` to `out`. False with `err`
// set (and `out` possibly extended) on failure.
bool format_value(const Value& v, const FormatSpec& spec, std::string& out, std::string& err);

// Digits of `magnitude` in `base` (2, 8, 10 or 16), most significant first;
// zero gives "0".
std::string digits_in_base(uint64_t magnitude, int base, bool upper);

// A copy of a digit string with ',' before every group of three digits
// counted from the right.
std::string group_thousands(std::string_view digits);

// format(template, values...): argument 0 is the template.
Value bi_format(Vm& vm, std::vector<Value>& args, std::string& err);

// The list and text builtins of every script Vm.
void register_list_text_builtins(Vm& vm);

}  // namespace ovex::userland::velth
