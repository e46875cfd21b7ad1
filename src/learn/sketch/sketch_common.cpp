/*
 * Turns script values into plain C++ vectors and back for the sketch and learner builtins. The
 * readers clear their output first, then either fill it and return true, or write a message led by
 * the builtin's name and return false. On false the output may hold the items read before the bad
 * one, so callers must drop it.
 */
#include "learn/sketch/sketch_common.h"

namespace ovex::userland::velth {

int64_t whole_number(const Value& v) { return v.to_int(); }
double real_number(const Value& v) { return v.to_real(); }

bool want_int_list(const Value& v, std::vector<int64_t>& out, std::string& err, const char* name) {
    out.clear();
    if (v.tag == ValueTag::Bytes) {
        // Each byte becomes one number from 0 to 255.
        const auto& b = v.as_bytes();
        out.assign(b.begin(), b.end());
        return true;
    }
    if (v.tag == ValueTag::List) {
        const auto& items = v.as_list();
        out.reserve(items.size());
        for (const Value& e : items) {
            if (!e.is_number()) break;
            out.push_back(e.to_int());
        }
        // The loop stops at the first item that isn't a number, so a shorter output marks a bad
        // list. An empty list passes with 0 == 0.
        if (out.size() == items.size()) return true;
    }
    err = std::string(name) + "() wants a list of whole numbers";
    return false;
}

// Unlike want_int_list, refuses a bytes value.
bool want_real_list(const Value& v, std::vector<double>& out, std::string& err, const char* name) {
    out.clear();
    if (v.tag == ValueTag::List) {
        const auto& items = v.as_list();
        out.reserve(items.size());
        for (const Value& e : items) {
            if (!e.is_number()) break;
            out.push_back(e.to_real());
        }
        if (out.size() == items.size()) return true;
    }
    err = std::string(name) + "() wants a list of numbers";
    return false;
}

Value int_list_value(const std::vector<int64_t>& v) {
    std::vector<Value> items;
    items.reserve(v.size());
    for (int64_t x : v) items.push_back(make_int(x));
    return make_list(std::move(items));
}

Value real_list_value(const std::vector<double>& v) {
    std::vector<Value> items;
    items.reserve(v.size());
    for (double x : v) items.push_back(make_real(x));
    return make_list(std::move(items));
}

bool to_pieces(const std::vector<int64_t>& in, std::vector<int32_t>& out, std::string& err, const char* name) {
    out.clear();
    out.reserve(in.size());
    for (int64_t x : in) {
        // Tested while still 64 bits wide: 2147483648 is refused here, where the cast below would
        // change its value.
        if (x < INT32_MIN || x > INT32_MAX) {
            err = std::string(name) + "(): a piece is a 32-bit integer; got " + std::to_string(x);
            return false;
        }
        out.push_back(int32_t(x));
    }
    return true;
}

}  // namespace ovex::userland::velth
