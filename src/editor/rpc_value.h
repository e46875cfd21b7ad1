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

namespace ovex::channel {

enum class RpcKind : std::uint8_t {
    Null = 0,
    Bool = 1,
    Number = 2,
    String = 3,
    Array = 4,
    Object = 5
};

class RpcValue {
  public:
    RpcKind kind = RpcKind::Null;
    // "true"/"false" of a Bool, a Number's text as written, a String's bytes.
    std::string text;
    std::vector<RpcValue> items;
    std::vector<std::pair<std::string, RpcValue>> members;

    RpcValue() = default;
    RpcValue(const RpcValue&) = default;
    RpcValue& operator=(const RpcValue&) = default;
    RpcValue(RpcValue&& other) noexcept;
    RpcValue& operator=(RpcValue&& other) noexcept;

    // The shared read-only Null that missing members and elements give.
    static const RpcValue& null_value();

    const RpcValue& get(std::string_view key) const;
    bool has(std::string_view key) const;
    const RpcValue& at(std::size_t index) const;
    std::size_t size() const;
    std::string as_text() const { return text; }
    std::int64_t as_int(std::int64_t fallback) const;
    double as_real(double fallback) const;
    bool truthy() const;

    static RpcValue from_bool(bool b);
    static RpcValue from_number_text(std::string number);
    static RpcValue from_unsigned(std::uint64_t n);
    static RpcValue from_string(std::string s);
    static RpcValue new_array();
    static RpcValue new_object();

    void push(RpcValue v);
    void set(std::string_view key, RpcValue v);
    // Appends without looking for the key; for a reader that knows it is new.
    void append_member(std::string key, RpcValue v);

    static Result<RpcValue> parse(std::string_view input);
    std::string to_json() const;

  private:
    void write(std::string& out) const;
};

void write_json_string(std::string& out, std::string_view s);

// The reader's position over input it neither copies nor changes.
struct RpcReader {
    const char* pos;
    const char* end;

    Result<RpcValue> read_document();
    Result<RpcValue> read_value(int depth);
    // The string at pos (the opening quote included) into out; an empty
    // message on success.
    Error read_string(std::string& out);
    void skip_whitespace();
    bool match_word(std::string_view word);
};

}  // namespace ovex::channel
