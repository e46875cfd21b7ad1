// PDF objects and the tokenizer that reads them. The parser never reports
// errors: malformed input gives an absent object, a keyword or a shortened
// container, and each caller decides what that means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovex::userland::velth::pdf {

enum class ObjKind : std::uint32_t {
    Null = 0,
    Bool = 1,
    Number = 2,
    String = 3,
    Name = 4,
    Array = 5,
    Dict = 6,
    Stream = 7,
    Ref = 8,
    Keyword = 9,
};

struct Obj;
using ObjPtr = std::shared_ptr<Obj>;

struct DictEntry {
    std::string key;
    ObjPtr value;
};

struct Obj {
    ObjKind kind = ObjKind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<ObjPtr> items;
    std::vector<DictEntry> entries;
    std::string data;
    std::int32_t num = 0;
    std::int32_t gen = 0;
    bool is_integer = false;
};

ObjPtr make_obj(ObjKind kind);

bool is_regular_char(std::uint8_t c);
bool is_pdf_space(std::uint8_t c);

// First entry with that key (byte for byte); references are not followed.
ObjPtr dict_get(const ObjPtr& obj, std::string_view key);

inline bool is_kind(const ObjPtr& o, ObjKind k) { return o && o->kind == k; }
inline bool is_name(const ObjPtr& o, std::string_view n) { return is_kind(o, ObjKind::Name) && o->text == n; }

// Hex digit pairs up to the first '>', other bytes skipped and an odd last
// digit padded with 0: a hex string and the ASCIIHex filter read alike.
std::string ascii_hex_decode(std::string_view in);

// A cursor over bytes it does not own.
struct Lexer {
    const char* p = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;

    Lexer() = default;
    Lexer(std::string_view s, std::size_t at = 0) : p(s.data()), size(s.size()), pos(at) {}

    bool at_end() const { return pos >= size; }
    std::uint8_t byte(std::size_t at) const { return static_cast<std::uint8_t>(p[at]); }

    void skip_whitespace();
    ObjPtr parse_object(bool allow_refs, int depth = 0);
    std::string scan_name();
    std::string scan_literal_string();
    std::string scan_hex_string();
    bool scan_number(std::size_t start, std::size_t& end, double& value, bool& is_integer) const;
};

}  // namespace ovex::userland::velth::pdf
