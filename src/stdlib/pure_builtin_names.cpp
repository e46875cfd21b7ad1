#include "stdlib/pure_builtin_names.h"

namespace ovex::userland::velth {

const std::vector<std::string>& pure_builtin_names() {
    // "sat" is defined by no builtin here; the name still passes the Thing
    // check, and a sandbox simply has no such global.
    static const std::vector<std::string> names = {
        "print", "len", "type", "str", "repr", "int", "real", "push", "pop", "range", "__range_bound",
        "sort", "reverse", "map", "flat_map", "__iter_chars", "__div_then", "filter", "reduce", "each",
        "for_each", "any", "all", "find_if", "flatten", "concat", "insert", "remove_at", "zip", "enumerate",
        "take", "drop", "count", "unique", "dedup", "compact", "keys", "values", "has", "del", "merge",
        "entries", "from_entries", "split", "join", "upper", "lower", "find", "replace", "slice", "ord",
        "chr", "trim", "ltrim", "rtrim", "starts_with", "ends_with", "contains", "index_of", "last_index_of",
        "pad_left", "pad_right", "repeat", "char_at", "chars", "is_digit", "is_alpha", "is_alnum",
        "is_space", "abs", "min", "max", "floor", "ceil", "sqrt", "pow", "round", "trunc", "sign", "clamp",
        "log", "log2", "log10", "exp", "assert", "try_call", "sin", "cos", "tan", "asin", "acos", "atan",
        "atan2", "PI", "E", "pcall", "error", "panic", "is_err", "is_ok", "json_parse", "json_stringify",
        "decimal", "dec_div", "scale", "decimal_prefix", "round_sig", "number_format", "is_numeric",
        "to_number", "format", "sort_by", "group_by", "key_by", "sum_by", "idiv", "upper_rtrim", "text_ints",
        "gcd", "lcm", "popcount", "chunk", "partition", "take_while", "drop_while", "sum", "min_by",
        "max_by", "find_index", "zip_with", "regex_test", "regex_match", "regex_find_all", "regex_replace",
        "regex_split", "is_blank", "first_present", "get", "get_in", "get_or_put", "add_keys", "add_into",
        "date_range", "day_add", "html_escape", "xml_escape", "el", "html_raw", "html_stringify",
        "xml_stringify", "sat",
    };
    return names;
}

}  // namespace ovex::userland::velth
