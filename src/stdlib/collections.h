// The collection and string builtins of the core library: lists and
// sequences, maps and nested data, higher-order walks with ordering and
// sort, and strings.
#pragma once

#include <cstdint>
#include <string>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// len, push, pop, insert, remove_at, concat, flatten, enumerate, zip, take,
// drop, slice, reverse, compact, count, find, index_of, last_index_of,
// contains. (range belongs to the language builtins.)
void register_list_builtins(Vm& vm);

// get, get_in, get_or_put, has, del, keys, values, entries, from_entries,
// merge, add_into, add_keys, first_present.
void register_map_builtins(Vm& vm);

// map, filter, reduce, each/for_each, find_if, flat_map, all, any, sort,
// unique/dedup, min, max.
void register_order_builtins(Vm& vm);

// split, join, upper, lower, upper_rtrim, trim, ltrim, rtrim, is_blank,
// starts_with, ends_with, pad_left, pad_right, repeat, replace, char_at,
// chars, ord, chr and the character-class tests.
void register_string_builtins(Vm& vm);

// Characters of a string value by the character rule (a broken or cut-short
// sequence counts as one-byte characters); 0 for any other value. Cached per
// string.
uint64_t code_point_count(const Value& v);

// The code point of the character at `pos` (a stray byte gives its own
// value); `len` receives the character's byte length.
uint32_t decode_code_point(const std::string& text, size_t pos, size_t& len);

// Case mappings of single code points.
uint32_t lower_code_point(uint32_t cp);
uint32_t upper_code_point(uint32_t cp);

}  // namespace ovex::userland::velth
