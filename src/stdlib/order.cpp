// Builtins that call a script function per element (map, filter, reduce,
// each, find_if, flat_map, all, any) and those that order or compare values
// without one (sort, unique, min, max).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "stdlib/collections.h"
#include "stdlib/stdlib_builtins.h"

namespace ovex::userland::velth {

namespace {

Value fail_kind(std::string& err, const char* prefix, const Value& v) {
    err = std::string(prefix) + type_name(v.tag);
    return Value{};
}

// One callback call; false when it left an error in `err`.
bool call_back(Vm& vm, const Value& f, std::vector<Value> args, Value& out, std::string& err) {
    out = vm.call(f, args, err);
    return err.empty();
}

// The entries of a map as they are when a walk starts, so a callback that
// changes the map cannot move storage under the walk.
std::vector<std::pair<Value, Value>> map_snapshot(const MapObj& m) {
    std::vector<std::pair<Value, Value>> out;
    out.reserve(m.entries.size());
    for (size_t i = 0; i < m.entries.size(); ++i) {
        const Value& v = i < m.bindings.size() && m.bindings[i] ? *m.bindings[i] : m.entries[i].value;
        out.emplace_back(make_string(m.entries[i].key), v);
    }
    return out;
}

// The element at position i of a list that the callback may change, read
// afresh each step; false once the walk has passed the end.
bool element_at(const Value& list, size_t i, Value& out) {
    const auto& items = list.as_list();
    if (i >= items.size()) return false;
    out = items[i];
    return true;
}

Value bi_map(Vm& vm, std::vector<Value>& args, std::string& err) {
    const Value& xs = args[0];
    const Value& f = args[1];
    std::vector<Value> out;
    if (xs.tag == ValueTag::List) {
        out.reserve(xs.as_list().size());
        Value e, r;
        for (size_t i = 0; element_at(xs, i, e); ++i) {
            if (!call_back(vm, f, {e}, r, err)) return Value{};
            out.push_back(std::move(r));
        }
        return make_list(std::move(out));
    }
    if (MapObj* m = xs.map_obj()) {
        auto entries = map_snapshot(*m);
        out.reserve(entries.size());
        Value r;
        for (auto& [k, v] : entries) {
            if (!call_back(vm, f, {k, v}, r, err)) return Value{};
            out.push_back(std::move(r));
        }
        return make_list(std::move(out));
    }
    return fail_kind(err, "map() wants a list or map, got a ", xs);
}

Value bi_filter(Vm& vm, std::vector<Value>& args, std::string& err) {
    const Value& xs = args[0];
    const Value& f = args[1];
    if (xs.tag == ValueTag::List) {
        std::vector<Value> out;
        Value e, r;
        for (size_t i = 0; element_at(xs, i, e); ++i) {
            if (!call_back(vm, f, {e}, r, err)) return Value{};
            if (truthy(r)) out.push_back(std::move(e));
        }
        return make_list(std::move(out));
    }
    if (MapObj* m = xs.map_obj()) {
        auto out = new_map();
        Value r;
        for (auto& [k, v] : map_snapshot(*m)) {
            if (!call_back(vm, f, {k, v}, r, err)) return Value{};
            if (truthy(r)) out->set(k.as_string(), v);
        }
        return make_map_value(std::move(out));
    }
    return fail_kind(err, "filter() wants a list or map, got a ", xs);
}

Value bi_reduce(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "reduce")) return Value{};
    const Value& xs = args[0];
    const Value& f = args[1];
    size_t i = 0;
    Value acc;
    if (args.size() > 2) {
        acc = args[2];
    } else if (!element_at(xs, i++, acc)) {
        err = "reduce() of empty list with no initial value";
        return Value{};
    }
    Value e;
    for (; element_at(xs, i, e); ++i) {
        Value next;
        if (!call_back(vm, f, {acc, e}, next, err)) return Value{};
        acc = std::move(next);
    }
    return acc;
}

Value bi_each(Vm& vm, std::vector<Value>& args, std::string& err) {
    const Value& xs = args[0];
    const Value& f = args[1];
    Value r;
    if (xs.tag == ValueTag::List) {
        Value e;
        for (size_t i = 0; element_at(xs, i, e); ++i)
            if (!call_back(vm, f, {e}, r, err)) return Value{};
        return Value{};
    }
    if (MapObj* m = xs.map_obj()) {
        for (auto& [k, v] : map_snapshot(*m))
            if (!call_back(vm, f, {k, v}, r, err)) return Value{};
        return Value{};
    }
    return fail_kind(err, "each() wants a list or map, got a ", xs);
}

Value bi_find_if(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "find_if")) return Value{};
    Value e, r;
    for (size_t i = 0; element_at(args[0], i, e); ++i) {
        if (!call_back(vm, args[1], {e}, r, err)) return Value{};
        if (truthy(r)) return e;
    }
    return Value{};
}

void splice_result(std::vector<Value>& out, Value r) {
    if (r.tag == ValueTag::List) {
        const auto& items = r.as_list();
        out.insert(out.end(), items.begin(), items.end());
    } else if (!r.is_nil()) {
        out.push_back(std::move(r));
    }
}

Value bi_flat_map(Vm& vm, std::vector<Value>& args, std::string& err) {
    const Value& xs = args[0];
    const Value& f = args[1];
    std::vector<Value> out;
    Value r;
    if (xs.tag == ValueTag::List) {
        Value e;
        for (size_t i = 0; element_at(xs, i, e); ++i) {
            if (!call_back(vm, f, {e}, r, err)) return Value{};
            splice_result(out, std::move(r));
        }
        return make_list(std::move(out));
    }
    if (MapObj* m = xs.map_obj()) {
        for (auto& [k, v] : map_snapshot(*m)) {
            if (!call_back(vm, f, {k, v}, r, err)) return Value{};
            splice_result(out, std::move(r));
        }
        return make_list(std::move(out));
    }
    return fail_kind(err, "flat_map() wants a list or map, got a ", xs);
}

// all (want = false) stops at the first false result, any (want = true) at
// the first true one.
Value all_or_any(Vm& vm, std::vector<Value>& args, std::string& err, bool want, const char* name) {
    if (!want_list_arg(args[0], err, name)) return Value{};
    Value e, r;
    for (size_t i = 0; element_at(args[0], i, e); ++i) {
        if (!call_back(vm, args[1], {e}, r, err)) return Value{};
        if (truthy(r) == want) return make_bool(want);
    }
    return make_bool(!want);
}

Value bi_all(Vm& vm, std::vector<Value>& args, std::string& err) { return all_or_any(vm, args, err, false, "all"); }
Value bi_any(Vm& vm, std::vector<Value>& args, std::string& err) { return all_or_any(vm, args, err, true, "any"); }

// ---- sort -------------------------------------------------------------------

// Place of a value in the order across kinds: numbers, then strings, then
// id128 values. A NaN is placed after every other number so that the order
// stays total.
int sort_rank(const Value& v) {
    switch (v.tag) {
        case ValueTag::Int:
        case ValueTag::Decimal: return 0;
        case ValueTag::Real: return std::isnan(v.payload.r) ? 1 : 0;
        case ValueTag::String: return 2;
        case ValueTag::Id128: return 3;
        default: return -1;
    }
}

// Stable bottom-up merge sort of positions. It only ever asks less(b, a)
// to decide whether b goes first, so an order that is not strictly weak
// (ints beside reals that round alike) still gives a stable, bounded run.
template <class T, class Less>
void merge_sort(std::vector<T>& a, Less less) {
    const size_t n = a.size();
    constexpr size_t kRun = 16;
    for (size_t lo = 0; lo < n; lo += kRun) {
        size_t hi = std::min(n, lo + kRun);
        for (size_t i = lo + 1; i < hi; ++i) {
            T x = a[i];
            size_t j = i;
            while (j > lo && less(x, a[j - 1])) {
                a[j] = a[j - 1];
                --j;
            }
            a[j] = x;
        }
    }
    if (n <= kRun) return;
    std::vector<T> buf(n);
    for (size_t width = kRun; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) buf[k++] = less(a[j], a[i]) ? a[j++] : a[i++];
            while (i < mid) buf[k++] = a[i++];
            while (j < hi) buf[k++] = a[j++];
        }
        a.swap(buf);
    }
}

Value bi_sort(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "sort")) return Value{};
    const auto& items = args[0].as_list();
    const size_t n = items.size();
    bool all_int = true, all_str = true, all_plain_real = true;
    for (const Value& v : items) {
        if (sort_rank(v) < 0) {
            err = "sort() needs a list of numbers, strings, or id128 values";
            return Value{};
        }
        all_int = all_int && v.tag == ValueTag::Int;
        all_str = all_str && v.tag == ValueTag::String;
        all_plain_real = all_plain_real && v.tag == ValueTag::Real && !std::isnan(v.payload.r);
    }
    std::vector<Value> out;
    out.reserve(n);
    if (all_int) {
        // Equal ints cannot be told apart, so stability costs nothing here.
        std::vector<int64_t> keys;
        keys.reserve(n);
        for (const Value& v : items) keys.push_back(v.payload.i);
        std::sort(keys.begin(), keys.end());
        for (int64_t k : keys) out.push_back(make_int(k));
        return make_list(std::move(out));
    }
    if (all_str) {
        // The first eight bytes, big-endian, decide most comparisons without
        // touching the strings themselves; only ties read the full text.
        struct Key {
            uint64_t prefix;
            const std::string* text;
            uint32_t index;
        };
        std::vector<Key> keys;
        keys.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const std::string& t = items[i].as_string();
            uint64_t p = 0;
            for (size_t b = 0; b < 8; ++b) p = p << 8 | (b < t.size() ? static_cast<unsigned char>(t[b]) : 0u);
            keys.push_back({p, &t, static_cast<uint32_t>(i)});
        }
        std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            return a.text->compare(*b.text) < 0;
        });
        for (const Key& k : keys) out.push_back(items[k.index]);
        return make_list(std::move(out));
    }
    if (all_plain_real) {
        // Stable: 0.0 and -0.0 compare equal but print differently.
        std::vector<std::pair<double, uint32_t>> keys;
        keys.reserve(n);
        for (size_t i = 0; i < n; ++i) keys.emplace_back(items[i].payload.r, static_cast<uint32_t>(i));
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& k : keys) out.push_back(items[k.second]);
        return make_list(std::move(out));
    }
    // Keys carry what most comparisons need, so the sort moves through
    // one compact array; decimals, strings and id128 values beside other
    // kinds are compared by compare_values on the elements themselves.
    struct Key {
        uint32_t index;
        int8_t rank;
        ValueTag tag;
        double real;
        int64_t whole;
    };
    std::vector<Key> keys;
    keys.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const Value& v = items[i];
        keys.push_back({static_cast<uint32_t>(i), static_cast<int8_t>(sort_rank(v)), v.tag,
                        v.tag == ValueTag::Real ? v.payload.r : 0.0, v.tag == ValueTag::Int ? v.payload.i : 0});
    }
    std::string why;
    merge_sort(keys, [&](const Key& a, const Key& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.rank == 1) return false;
        if (a.tag == ValueTag::Int && b.tag == ValueTag::Int) return a.whole < b.whole;
        if (a.tag == ValueTag::Real && b.tag == ValueTag::Real) return a.real < b.real;
        // An int beside a real is compared as doubles, as compare_values does.
        if (a.tag == ValueTag::Int && b.tag == ValueTag::Real) return static_cast<double>(a.whole) < b.real;
        if (a.tag == ValueTag::Real && b.tag == ValueTag::Int) return a.real < static_cast<double>(b.whole);
        int c = 0;
        compare_values(items[a.index], items[b.index], c, why);
        return c < 0;
    });
    for (const Key& k : keys) out.push_back(items[k.index]);
    return make_list(std::move(out));
}

// ---- unique -----------------------------------------------------------------

// A fixed-size open-addressing index from 64-bit keys to positions, sized
// once for the whole list so it never grows while unique runs.
class PositionIndex {
public:
    explicit PositionIndex(size_t count) {
        size_t cap = 16;
        while (cap < count + count / 2 + 1) cap *= 2;  // at most two thirds full
        keys_.resize(cap);
        values_.assign(cap, kEmpty);
        mask_ = cap - 1;
    }
    // The slot of `key`: its position, or kEmpty when the key is new, in
    // which case the caller stores the position there.
    uint32_t& slot(uint64_t key) {
        for (size_t i = mix(key) & mask_;; i = (i + 1) & mask_) {
            if (values_[i] == kEmpty) {
                keys_[i] = key;
                return values_[i];
            }
            if (keys_[i] == key) return values_[i];
        }
    }
    static constexpr uint32_t kEmpty = UINT32_MAX;

private:
    static uint64_t mix(uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }
    std::vector<uint64_t> keys_;
    std::vector<uint32_t> values_;
    size_t mask_ = 0;
};

Value bi_unique(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "unique")) return Value{};
    const auto& items = args[0].as_list();
    bool exact_ints = true;  // no real or decimal: ints can be hashed exactly
    size_t number_count = 0, text_count = 0;
    for (const Value& v : items) {
        if (v.tag == ValueTag::Real || v.tag == ValueTag::Decimal) exact_ints = false;
        number_count += v.is_number();
        text_count += v.tag == ValueTag::String;
    }

    std::vector<Value> out;
    bool seen_nil = false, seen_false = false, seen_true = false;
    std::unordered_set<std::string_view> texts;
    texts.reserve(text_count);
    // Numbers: by their exact int when the list holds no real or decimal;
    // otherwise kept positions are chained by the bits of their double
    // value. Values that are equal have equal doubles, so only a chain need
    // be checked with equals; a NaN equals nothing and is always kept.
    PositionIndex numbers(number_count);
    std::vector<uint32_t> number_next;  // per kept position
    // Lists, maps and the other kinds: equality by content, checked one by one.
    std::vector<uint32_t> others;

    auto keep = [&](const Value& v) {
        out.push_back(v);
        number_next.push_back(PositionIndex::kEmpty);
    };
    for (const Value& v : items) {
        switch (v.tag) {
            case ValueTag::Nil:
                if (!seen_nil) keep(v);
                seen_nil = true;
                break;
            case ValueTag::Bool: {
                bool& seen = v.as_bool() ? seen_true : seen_false;
                if (!seen) keep(v);
                seen = true;
                break;
            }
            case ValueTag::String:
                if (texts.insert(std::string_view(v.as_string())).second) keep(v);
                break;
            case ValueTag::Int:
            case ValueTag::Real:
            case ValueTag::Decimal: {
                if (exact_ints) {
                    uint32_t& at = numbers.slot(v.payload.u);
                    if (at == PositionIndex::kEmpty) {
                        at = static_cast<uint32_t>(out.size());
                        keep(v);
                    }
                    break;
                }
                double d = v.to_real();
                if (std::isnan(d)) {
                    keep(v);
                    break;
                }
                if (d == 0) d = 0;  // -0.0 and 0.0 are equal
                uint32_t& head = numbers.slot(std::bit_cast<uint64_t>(d));
                bool dup = false;
                for (uint32_t i = head; i != PositionIndex::kEmpty; i = number_next[i])
                    if (out[i].equals(v)) {
                        dup = true;
                        break;
                    }
                if (!dup) {
                    uint32_t at = static_cast<uint32_t>(out.size());
                    keep(v);
                    number_next[at] = head;
                    head = at;
                }
                break;
            }
            default: {
                bool dup = false;
                for (uint32_t i : others)
                    if (out[i].equals(v)) {
                        dup = true;
                        break;
                    }
                if (!dup) {
                    others.push_back(static_cast<uint32_t>(out.size()));
                    keep(v);
                }
            }
        }
    }
    return make_list(std::move(out));
}

// ---- min and max ------------------------------------------------------------

Value extreme(std::vector<Value>& args, std::string& err, int direction, const char* name) {
    const std::vector<Value>& candidates =
        args.size() == 1 && args[0].tag == ValueTag::List ? args[0].as_list() : args;
    const Value* best = nullptr;
    bool seen_nil = false;
    for (const Value& c : candidates) {
        if (c.is_nil()) {
            seen_nil = true;
            continue;
        }
        if (!c.is_number() && c.tag != ValueTag::String) {
            err = std::string(name) + "() compares numbers or strings, got a " + type_name(c.tag);
            return Value{};
        }
        if (!best) {
            best = &c;
            continue;
        }
        if ((c.tag == ValueTag::String) != (best->tag == ValueTag::String)) {
            err = std::string(name) + "() of numbers and strings together";
            return Value{};
        }
        // compare_values keeps ints exact, so large ints are told apart.
        int order = 0;
        std::string why;
        compare_values(c, *best, order, why);
        if (order == direction) best = &c;
    }
    if (best) return *best;
    if (seen_nil) return Value{};
    err = std::string(name) + "() of nothing";
    return Value{};
}

Value bi_min(Vm&, std::vector<Value>& args, std::string& err) { return extreme(args, err, -1, "min"); }
Value bi_max(Vm&, std::vector<Value>& args, std::string& err) { return extreme(args, err, 1, "max"); }

}  // namespace

VELTH_STARTUP_CODE void register_order_builtins(Vm& vm) {
    vm.register_native("sort", 1, 1, bi_sort);
    vm.register_native("map", 2, 2, bi_map);
    vm.register_native("flat_map", 2, 2, bi_flat_map);
    vm.register_native("filter", 2, 2, bi_filter);
    vm.register_native("reduce", 2, 3, bi_reduce);
    vm.register_native("each", 2, 2, bi_each);
    vm.register_native("for_each", 2, 2, bi_each);
    vm.register_native("any", 2, 2, bi_any);
    vm.register_native("all", 2, 2, bi_all);
    vm.register_native("find_if", 2, 2, bi_find_if);
    vm.register_native("unique", 1, 1, bi_unique);
    vm.register_native("dedup", 1, 1, bi_unique);
    vm.register_native("min", 1, -1, bi_min);
    vm.register_native("max", 1, -1, bi_max);
}

}  // namespace ovex::userland::velth
