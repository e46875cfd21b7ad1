// A small JSON document for the language-server wire and the tokenizer
// files: numbers stay as the text they were written as, object members keep
// their order of arrival, and output is compact.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hal/result.h"

namespace ovex::text {

enum class JsonKind : std::uint8_t {
    Null = 0,
    Bool = 1,
    Number = 2,
    String = 3,
    Array = 4,
    Object = 5
};

class JsonTree {
  public:
    JsonKind kind = JsonKind::Null;
    // "true"/"false" of a Bool, a Number's text as written, a String's bytes.
    std::string text;
    std::vector<JsonTree> items;
    std::vector<std::pair<std::string, JsonTree>> members;

    JsonTree() = default;
    JsonTree(const JsonTree&) = default;
    JsonTree& operator=(const JsonTree&) = default;
    JsonTree(JsonTree&& other) noexcept;
    JsonTree& operator=(JsonTree&& other) noexcept;

    // The shared read-only Null that missing members and elements give.
    static const JsonTree& null_value();

    const JsonTree& get(std::string_view key) const;
    bool has(std::string_view key) const;
    const JsonTree& at(std::size_t index) const;
    std::size_t size() const;
    std::string as_text() const { return text; }
    std::int64_t as_int(std::int64_t fallback) const;
    double as_real(double fallback) const;
    bool truthy() const;

    static JsonTree from_bool(bool b);
    static JsonTree from_number_text(std::string number);
    static JsonTree from_unsigned(std::uint64_t n);
    static JsonTree from_string(std::string s);
    static JsonTree new_array();
    static JsonTree new_object();

    void push(JsonTree v);
    void set(std::string_view key, JsonTree v);
    // Appends without looking for the key; for a reader that knows it is new.
    void append_member(std::string key, JsonTree v);

    static Result<JsonTree> parse(std::string_view input);
    std::string to_json() const;

  private:
    void write(std::string& out) const;
};

void write_json_string(std::string& out, std::string_view s);

// The reader's position over input it neither copies nor changes.
struct JsonTreeReader {
    const char* pos;
    const char* end;

    Result<JsonTree> read_document();
    Result<JsonTree> read_value(int depth);
    // The string at pos (the opening quote included) into out; an empty
    // message on success.
    Error read_string(std::string& out);
    void skip_whitespace();
    bool match_word(std::string_view word);
};

}  // namespace ovex::text
