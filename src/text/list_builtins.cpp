// The list builtins that call back into the script. Each works on a copy
// of its list, so a callback that changes the list cannot disturb the
// walk, and returns nothing partial when a callback fails.
#include "text/list_builtins.h"

#include <algorithm>
#include <cstring>

#include "core/decimal/decimal.h"
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/platform_host.h"

namespace ovex::userland::velth {

namespace {

// Deep enough for any real key; a list that holds itself ends the sort
// with a message instead of the process.
constexpr int kMaxOrderDepth = 200;

// Sets out to a negative number, zero or a positive number for a before, equal to or after b.
// Numbers of different kinds compare with each other; otherwise both sides must be bools, strings
// or lists. Every other pair is an error, even two nils.
bool order_at(const Value& a, const Value& b, int& out, std::string& err, int depth) {
    const ValueTag ta = a.tag, tb = b.tag;
    // Two integers are compared as they are, since as doubles 2^53 and 2^53 + 1 would look equal.
    if (ta == ValueTag::Int && tb == ValueTag::Int) {
        out = a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int() ? 1 : 0;
        return true;
    }
    if (a.is_number() && b.is_number()) {
        // One Real is enough to compare both sides as doubles. Without one, at least one side is a
        // Decimal and decimal_compare takes the pair.
        if (ta == ValueTag::Real || tb == ValueTag::Real) {
            const double x = ta == ValueTag::Decimal ? decimal_to_real(a) : a.to_real();
            const double y = tb == ValueTag::Decimal ? decimal_to_real(b) : b.to_real();
            out = x < y ? -1 : x > y ? 1 : 0;
        } else {
            out = decimal_compare(a, b);
        }
        return true;
    }
    if (ta == ValueTag::Bool && tb == ValueTag::Bool) {
        out = int(a.as_bool()) - int(b.as_bool());
        return true;
    }
    if (ta == ValueTag::String && tb == ValueTag::String) {
        const std::string &x = a.as_string(), &y = b.as_string();
        // memcmp compares unsigned bytes, so "Z" sorts before "a", and UTF-8 text sorts by code
        // point. When the shared part is equal the shorter string comes first: "ab" before "abc".
        const int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
        out = c < 0 ? -1 : c > 0 ? 1 : x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
        return true;
    }
    if (ta == ValueTag::List && tb == ValueTag::List) {
        if (depth >= kMaxOrderDepth) {
            err = "sort_by(): lists nested too deeply to order";
            return false;
        }
        const auto &x = a.as_list(), &y = b.as_list();
        // The first unequal pair decides, so [1, 9] comes before [2]. Later elements are not
        // looked at and cannot cause an error. If all shared elements are equal, the shorter list
        // comes first.
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            if (!order_at(x[i], y[i], out, err, depth + 1)) return false;
            if (out != 0) return true;
        }
        out = x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
        return true;
    }
    err = std::string("sort_by(): cannot order a ") + type_name(ta) + " against a " + type_name(tb);
    return false;
}

// Calls f with one argument; false (err holds the callback's message) on failure.
bool call1(Vm& vm, const Value& f, const Value& x, Value& out, std::string& err) {
    // Success is judged by err alone, so err must be empty on entry; an old message would make a
    // good call look failed.
    out = vm.call(f, {x}, err);
    return err.empty();
}

Value map_value(std::shared_ptr<MapObj> m) { return make_object_value(ValueTag::Map, std::move(m)); }

// group_by and key_by: a map from key text to all or to the first elements.
Value group_or_key(Vm& vm, std::vector<Value>& args, std::string& err, const char* name, bool all) {
    if (!want_list_arg(args[0], err, name)) return make_nil();
    const std::vector<Value> items = args[0].as_list();
    auto out = new_map();
    for (const Value& item : items) {
        Value key;
        if (!call1(vm, args[1], item, key, err)) return make_nil();
        // Entries are matched by the text of the key, so different values with the same text share
        // one entry.
        const std::string text = key.to_text();
        Value* held = out->find(text);
        // A new key starts a one-element list for group_by, or stores the item itself for key_by.
        // On a repeated key group_by appends to the held list, while key_by leaves the first item
        // in place.
        if (!held) out->set(text, all ? make_list({item}) : item);
        else if (all) held->list_obj()->items.push_back(item);
    }
    return map_value(out);
}

Value take_or_drop_while(Vm& vm, std::vector<Value>& args, std::string& err, const char* name, bool take) {
    if (!want_list_arg(args[0], err, name)) return make_nil();
    const std::vector<Value> items = args[0].as_list();
    // i ends as the number of leading items that the callback accepted, and the callback is not
    // called past the first refusal. With [1, 2, 5, 1] and a test for less than 3 the cut is 2:
    // take gives [1, 2] and drop gives [5, 1].
    size_t i = 0;
    for (; i < items.size(); ++i) {
        Value r;
        if (!call1(vm, args[1], items[i], r, err)) return make_nil();
        if (!truthy(r)) break;
    }
    const auto cut = items.begin() + static_cast<std::ptrdiff_t>(i);
    return take ? make_list(std::vector<Value>(items.begin(), cut)) : make_list(std::vector<Value>(cut, items.end()));
}

Value min_max_by(Vm& vm, std::vector<Value>& args, std::string& err, const char* name, bool want_max) {
    if (!want_list_arg(args[0], err, name)) return make_nil();
    const std::vector<Value> items = args[0].as_list();
    // An empty list gives nil with err left unset, so the script sees a plain result and not an
    // error.
    if (items.empty()) return make_nil();
    size_t best = 0;
    Value best_key;
    for (size_t i = 0; i < items.size(); ++i) {
        Value key;
        if (!call1(vm, args[1], items[i], key, err)) return make_nil();
        // The first key becomes the best without being compared, so a list of one item accepts a
        // key of any kind.
        if (i == 0) {
            best_key = std::move(key);
            continue;
        }
        int c = 0;
        if (!order_values(key, best_key, c, err)) return make_nil();
        // An equal key does not replace the best one, so the earliest item wins a tie for both min
        // and max.
        if (c == (want_max ? 1 : -1)) {
            best = i;
            best_key = std::move(key);
        }
    }
    return items[best];
}

}  // namespace

bool order_values(const Value& a, const Value& b, int& out, std::string& err) {
    return order_at(a, b, out, err, 0);
}

// Calls the key function once per item before sorting, then sorts pairs of key and position and
// builds the result from the positions. The callback therefore never runs inside the sort.
Value bi_sort_by(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "sort_by")) return make_nil();
    bool desc = false;
    if (args.size() > 2) {
        if (!want_string_arg(args[2], err, "sort_by")) return make_nil();
        const std::string& order = args[2].as_string();
        if (order != "asc" && order != "desc") {
            err = "sort_by(): the order is \"asc\" or \"desc\"";
            return make_nil();
        }
        // Without a third argument the order stays ascending.
        desc = order == "desc";
    }
    const std::vector<Value> items = args[0].as_list();
    struct SortKey {
        Value key;
        uint64_t index;
    };
    std::vector<SortKey> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        Value key;
        if (!call1(vm, args[1], items[i], key, err)) return make_nil();
        keys.push_back({std::move(key), i});
    }
    // The comparison function cannot stop the sort, so it records its first error here and answers
    // false from then on. The sort then runs to its end and its outcome is thrown away.
    std::string order_err;
    // Descending order flips the wanted comparison result and does not reverse the list, so equal
    // keys keep their input order both ways: keys 2, 1, 2 sorted descending give positions 0, 2,
    // 1.
    const int before = desc ? 1 : -1;
    std::stable_sort(keys.begin(), keys.end(), [&](const SortKey& x, const SortKey& y) {
        if (!order_err.empty()) return false;
        int c = 0;
        if (!order_values(x.key, y.key, c, order_err)) return false;
        return c == before;
    });
    if (!order_err.empty()) {
        err = std::move(order_err);
        return make_nil();
    }
    std::vector<Value> out;
    out.reserve(keys.size());
    for (const SortKey& k : keys) out.push_back(items[k.index]);
    return make_list(std::move(out));
}

Value bi_group_by(Vm& vm, std::vector<Value>& args, std::string& err) {
    return group_or_key(vm, args, err, "group_by", true);
}

Value bi_key_by(Vm& vm, std::vector<Value>& args, std::string& err) {
    return group_or_key(vm, args, err, "key_by", false);
}

Value bi_sum_by(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "sum_by")) return make_nil();
    const std::vector<Value> items = args[0].as_list();
    auto out = new_map();
    for (const Value& item : items) {
        Value key, value;
        // The key function runs first, and if it fails the value function is not called for that
        // item.
        if (!call1(vm, args[1], item, key, err) || !call1(vm, args[2], item, value, err)) return make_nil();
        const std::string text = key.to_text();
        Value* held = out->find(text);
        // A nil value adds nothing but still makes its key appear, with a total of 0 if no number
        // follows.
        if (value.is_nil()) {
            if (!held) out->set(text, make_int(0));
            continue;
        }
        if (!value.is_number()) {
            err = std::string("sum_by(): the value function gave a ") + type_name(value.tag) + ", not a number";
            return make_nil();
        }
        // The first number is stored as it is, without being added to an integer zero.
        if (!held) {
            out->set(text, value);
            continue;
        }
        Value total;
        std::string msg;
        if (!number_binop('+', *held, value, total, msg)) {
            err = "sum_by(): " + msg;
            return make_nil();
        }
        *held = std::move(total);
    }
    return map_value(out);
}

// Nils are skipped, and an empty list gives the integer 0. There is no callback here, so the list
// is walked without a copy.
Value bi_sum(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "sum")) return make_nil();
    Value total = make_int(0);
    for (const Value& item : args[0].as_list()) {
        if (item.is_nil()) continue;
        Value next;
        std::string msg;
        if (!number_binop('+', total, item, next, msg)) {
            err = "sum(): " + msg;
            return make_nil();
        }
        total = std::move(next);
    }
    return total;
}

Value bi_chunk(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "chunk")) return make_nil();
    // A size of zero would keep the loop below from moving forward.
    if (args[1].tag != ValueTag::Int || args[1].as_int() < 1) {
        err = "chunk() wants a piece size of 1 or more";
        return make_nil();
    }
    const auto& items = args[0].as_list();
    const size_t size = static_cast<size_t>(args[1].as_int());
    std::vector<Value> out;
    for (size_t i = 0; i < items.size(); i += size) {
        // Comparing what is left with size means i + size is computed only when it lies inside the
        // list. Five items in pieces of 2 give the ranges 0-2, 2-4 and 4-5, so the last piece may
        // be shorter.
        const size_t end = items.size() - i > size ? i + size : items.size();
        out.push_back(make_list(std::vector<Value>(items.begin() + static_cast<std::ptrdiff_t>(i),
                                                   items.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    return make_list(std::move(out));
}

// Gives a list of two lists, accepted items first, each in input order. Both are there even when
// one or both are empty.
Value bi_partition(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "partition")) return make_nil();
    const std::vector<Value> items = args[0].as_list();
    std::vector<Value> yes, no;
    for (const Value& item : items) {
        Value r;
        if (!call1(vm, args[1], item, r, err)) return make_nil();
        (truthy(r) ? yes : no).push_back(item);
    }
    return make_list({make_list(std::move(yes)), make_list(std::move(no))});
}

Value bi_take_while(Vm& vm, std::vector<Value>& args, std::string& err) {
    return take_or_drop_while(vm, args, err, "take_while", true);
}

Value bi_drop_while(Vm& vm, std::vector<Value>& args, std::string& err) {
    return take_or_drop_while(vm, args, err, "drop_while", false);
}

Value bi_min_by(Vm& vm, std::vector<Value>& args, std::string& err) {
    return min_max_by(vm, args, err, "min_by", false);
}

Value bi_max_by(Vm& vm, std::vector<Value>& args, std::string& err) {
    return min_max_by(vm, args, err, "max_by", true);
}

// Stops calling back at the first accepted item. An empty list gives -1, like a list without a
// match.
Value bi_find_index(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "find_index")) return make_nil();
    const std::vector<Value> items = args[0].as_list();
    for (size_t i = 0; i < items.size(); ++i) {
        Value r;
        if (!call1(vm, args[1], items[i], r, err)) return make_nil();
        if (truthy(r)) return make_int(static_cast<int64_t>(i));
    }
    return make_int(-1);
}

Value bi_zip_with(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "zip_with") || !want_list_arg(args[1], err, "zip_with")) return make_nil();
    const std::vector<Value> a = args[0].as_list(), b = args[1].as_list();
    // Pairs end with the shorter list; the rest of the longer one never reaches the callback.
    const size_t n = std::min(a.size(), b.size());
    std::vector<Value> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // The callback takes two arguments, so call1 does not fit, but the rule is the same: a
        // message in err means that the call failed.
        Value r = vm.call(args[2], {a[i], b[i]}, err);
        if (!err.empty()) return make_nil();
        out.push_back(std::move(r));
    }
    return make_list(std::move(out));
}

// Scripts use these as login and reset tokens, so every one takes fresh
// bytes from the system generator: none can be foretold from others.
Value bi_uuid(Vm&, std::vector<Value>&, std::string&) {
    uint8_t b[16];
    hal::platform_host().random_bytes(hal::MutableByteSpan(b, sizeof b));
    // Sets the version and variant bits of a version 4 UUID and leaves the other 122 bits random.
    // A byte 6 of 0xAB becomes 0x4B, and a byte 8 of 0xFF becomes 0xBF, so the digit after the
    // third hyphen is 8, 9, a or b.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 32 digits
        // and 4 hyphens, the 36 bytes reserved above.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kDigits[b[i] >> 4]);
        out.push_back(kDigits[b[i] & 15]);
    }
    return make_string(std::move(out));
}

}  // namespace ovex::userland::velth
