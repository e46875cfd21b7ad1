// The JSON codec of script values: json_parse / json_stringify, and the
// entry points native code uses to exchange JSON with scripts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

struct JsonWriteFlags {
    bool ascii = false;
    bool escape_slashes = false;
};

// Reads one JSON value from the text: containers become lists and maps,
// numbers ints, decimals or reals. Fills the error and returns nil on failure.
class ScriptJsonReader {
public:
    explicit ScriptJsonReader(std::string_view text) : text(text) {}
    Value parse_document(std::string& err);
    Value parse_value(std::string& err);
    Value parse_array(std::string& err);
    Value parse_object(std::string& err);
    Value parse_string(std::string& err);
    Value parse_number(std::string& err);
    void skip_space();

    std::string_view text;
    std::uint64_t pos = 0;
    int depth = 0;
    // Numbers as ints and reals only, for readers whose values must not be
    // decimals: a whole value within 64 bits is an int, read exactly when
    // written as digits alone, and any other the nearest double.
    bool plain_numbers = false;

private:
    bool parse_string_bytes(std::string& out, std::string& err);
    // A key's text and the interned name equal to it (or null), with a
    // fingerprint of its bytes that two equal keys share.
    bool parse_key(std::string& key, const std::string*& name, std::uint64_t& print, std::string& err);

    // Elements of the arrays being read, innermost last: each list is made
    // once with exact room when it closes.
    std::vector<Value> pending_values_;
    // Each depth's last object's count (mod the table's size).
    static constexpr size_t kObjectSizeHints = 16;
    std::uint8_t object_sizes_[kObjectSizeHints] = {};
    // Keys seen in this text with their interned names, so a key repeated
    // in every record is looked up once (a direct-mapped table by print).
    struct KnownKey {
        std::string text;
        std::uint64_t print = 0;
        const std::string* name = nullptr;
    };
    std::vector<KnownKey> known_keys_;
    size_t keys_seen_ = 0;
};

Value json_to_value(std::string_view text, std::string& err);
// The same reader with plain numbers (above): the texts it takes are exactly
// those json_parse takes.
Value json_to_plain_value(std::string_view text, std::string& err);
std::string value_to_json(const Value& v);
void write_json(const Value& v, std::string& out, int level, int indent, JsonWriteFlags flags);
void write_json_string(std::string_view s, std::string& out, JsonWriteFlags flags);
// Plain escaper for tabular export: control bytes escaped, other bytes as they are.
std::string json_string_literal(std::string_view s);

void register_json_builtins(Vm& vm);

}  // namespace ovex::userland::velth
