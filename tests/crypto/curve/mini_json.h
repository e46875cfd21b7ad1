// Just enough JSON to walk the standard test-vector files: objects, arrays,
// strings (with simple escapes), numbers, true, false and null.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace curve_test {

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // A missing key yields the shared Null value instead of throwing or inserting, so chained
    // lookups such as doc["a"]["b"].str end in an empty string. An absent key and a JSON null look
    // the same here; use has() to tell them apart.
    const Json& operator[](const std::string& key) const {
        static const Json none;
        auto it = members.find(key);
        return it == members.end() ? none : it->second;
    }
    bool has(const std::string& key) const { return members.count(key) != 0; }
};

// Recursive descent over one text, with i_ as the cursor the methods share: each one starts at i_
// and leaves it just past what it consumed. The reader keeps a reference, so the text must outlive
// it.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : s_(text) {}

    Json parse() {
        Json v = value();
        ws();
        if (i_ != s_.size()) throw std::runtime_error("trailing JSON text");
        return v;
    }

private:
    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    }
    void expect(char c) {
        ws();
        if (i_ >= s_.size() || s_[i_] != c) throw std::runtime_error(std::string("expected ") + c);
        ++i_;
    }
    std::string string_body() {
        expect('"');
        std::string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c == '\\') {
                // at() makes a text that ends right after a backslash throw std::out_of_range.
                char e = s_.at(i_++);
                switch (e) {
                    case 'n': out += '\n'; break;
                    case 't': out += '\t'; break;
                    case 'r': out += '\r'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'u': out += '?'; i_ += 4; break;  // not needed for hex fields
                    default: out += e;
                }
            } else {
                out += c;
            }
        }
        ++i_;
        return out;
    }
    Json value() {
        ws();
        Json v;
        if (i_ >= s_.size()) throw std::runtime_error("unexpected end of JSON");
        char c = s_[i_];
        if (c == '{') {
            v.kind = Json::Object;
            ++i_;
            ws();
            // At the end of the text s_[i_] reads as '\0' on a const string, so a lone "{" falls
            // through to string_body, which throws.
            if (s_[i_] == '}') { ++i_; return v; }
            for (;;) {
                std::string key = string_body();
                expect(':');
                // A repeated key overwrites the earlier value, so the last one wins.
                v.members[key] = value();
                ws();
                if (s_[i_] == ',') { ++i_; continue; }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            ++i_;
            ws();
            if (s_[i_] == ']') { ++i_; return v; }
            for (;;) {
                v.items.push_back(value());
                ws();
                if (s_[i_] == ',') { ++i_; continue; }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            v.str = string_body();
            return v;
        }
        // compare() shortens its count at the end of the text, so no length check is needed. It
        // matches a prefix only: "truex" reads as true and leaves "x" for the caller to reject.
        if (s_.compare(i_, 4, "true") == 0) { i_ += 4; v.kind = Json::Bool; v.b = true; return v; }
        if (s_.compare(i_, 5, "false") == 0) { i_ += 5; v.kind = Json::Bool; return v; }
        if (s_.compare(i_, 4, "null") == 0) { i_ += 4; return v; }
        std::size_t used = 0;
        v.kind = Json::Number;
        // The slice avoids copying the whole rest of the text and caps a number at 32 characters.
        // Text that starts no number makes stod throw std::invalid_argument.
        v.num = std::stod(s_.substr(i_, 32), &used);
        i_ += used;
        return v;
    }

    const std::string& s_;
    std::size_t i_ = 0;
};

inline Json parse_json_text(const std::string& text) { return JsonReader(text).parse(); }

}  // namespace curve_test
