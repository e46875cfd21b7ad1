// The native JSON document: a tree of plain values that native modules
// build, read and write, a strict reader and a compact writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hal/result.h"

namespace ovex::hal {

struct JsonValue {
    enum : std::uint8_t { kNull = 0, kBool = 1, kNumber = 2, kString = 3, kArray = 4, kObject = 5 };

    std::uint8_t kind = kNull;
    bool bool_value = false;
    // The number was read as an exact integer and `integer` holds it.
    bool is_integer = false;
    double number = 0.0;
    std::int64_t integer = 0;
    std::string text;
    std::vector<JsonValue> elements;
    // Insertion order; duplicate keys stay separate members.
    std::vector<std::pair<std::string, JsonValue>> members;

    // Defined where the member type is complete.
    JsonValue();
    JsonValue(const JsonValue&);
    JsonValue(JsonValue&&) noexcept;
    JsonValue& operator=(const JsonValue&);
    JsonValue& operator=(JsonValue&&) noexcept;
    ~JsonValue();

    static JsonValue object();
    static JsonValue from_string(std::string s);
    static JsonValue from_bool(bool b) {
        JsonValue v;
        v.kind = kBool;
        v.bool_value = b;
        return v;
    }
    // An exact integer, written back as one.
    static JsonValue from_int(std::int64_t n) {
        JsonValue v;
        v.kind = kNumber;
        v.is_integer = true;
        v.integer = n;
        v.number = static_cast<double>(n);
        return v;
    }

    // The first member with this key, or a shared null value.
    const JsonValue& get(std::string_view key) const;
    // The element at index, or a shared null value.
    const JsonValue& at(std::uint64_t index) const;
    bool has(std::string_view key) const;
    // Turns a non-object into an empty object first; replaces the first
    // member with that key or appends.
    JsonValue& set(std::string key, JsonValue value);
    // Turns a non-array into an empty array first, then appends.
    JsonValue& push(JsonValue value);
    // text for a string, else a shared empty string.
    const std::string& as_string() const;
    std::int64_t as_int(std::int64_t def = 0) const;

    // Compact JSON text.
    std::string write() const;
};

// The most text parse_json reads: a writer whose file is read back by it
// refuses anything larger rather than write what cannot be read.
inline constexpr std::size_t kJsonTextLimit = std::size_t(64) << 20;
// Parses one JSON value (at most 64 MiB of text, nesting at most 64 deep).
// Errors carry the reason and the byte offset where the reader stopped.
Result<JsonValue> parse_json(std::string_view text);
// The same with another limit on the text, for the few readers whose texts
// are allowed to be larger.
Result<JsonValue> parse_json(std::string_view text, std::size_t max_text);

// The JSON string literal for these bytes, quotes included.
std::string json_quote(std::string_view s);

}  // namespace ovex::hal
