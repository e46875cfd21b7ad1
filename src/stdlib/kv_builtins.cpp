// kv_get, kv_set, kv_del, kv_incr, kv_expire, kv_ttl, kv_keys, kv_mget:
// values kept as compact JSON in the Vm's kv store.
#include <algorithm>
#include <cmath>
#include <optional>

#include "core/decimal/decimal.h"
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "stdlib/json.h"
#include "stdlib/kv_store.h"

namespace ovex::userland::velth {

namespace {

constexpr int kMaxNesting = 512;

bool want_kv_key(const Value& v, std::string& err, const char* name) {
    if (!want_string_arg(v, err, name)) return false;
    const std::size_t n = v.as_string().size();
    if (n < 1 || n > kKvMaxKeyBytes) {
        err = std::string(name) + "(): a key is 1 to 1024 bytes";
        return false;
    }
    return true;
}

// The absolute expiry in ms, 0 for none; false with the error text.
bool want_ttl_arg(const std::vector<Value>& args, std::size_t index, const char* name, std::int64_t& expiry,
                  std::string& err) {
    expiry = 0;
    if (index >= args.size() || args[index].is_nil()) return true;
    const Value& v = args[index];
    if (!want_number_arg(v, err, name)) return false;
    const double ttl = v.tag == ValueTag::Decimal ? decimal_to_real(v) : v.to_real();
    const double ms = std::trunc(ttl * 1000.0);
    const std::int64_t now = kv_now_ms();
    // NaN and times past the end of the clock have no expiry to give.
    if (!(ttl > 0) || !(ms < 9.2e18 - static_cast<double>(now))) {
        err = std::string(name) + "(): ttl is a positive number of seconds";
        return false;
    }
    expiry = now + static_cast<std::int64_t>(ms);
    return true;
}

enum class Storable { yes, no, too_deep };

Storable kv_storable(const Value& v, int depth) {
    if (depth > kMaxNesting) return Storable::too_deep;
    switch (v.tag) {
        case ValueTag::Nil:
        case ValueTag::Bool:
        case ValueTag::Int:
        case ValueTag::Real:
        case ValueTag::String:
        case ValueTag::Decimal: return Storable::yes;
        case ValueTag::List:
            for (const auto& item : v.as_list())
                if (Storable s = kv_storable(item, depth + 1); s != Storable::yes) return s;
            return Storable::yes;
        case ValueTag::Map:
            for (const auto& e : v.map_obj()->entries)
                if (Storable s = kv_storable(e.value, depth + 1); s != Storable::yes) return s;
            return Storable::yes;
        default: return Storable::no;
    }
}

Value kv_value_from_json(const std::string& text) {
    std::string err;
    Value v = json_to_value(text, err);
    return err.empty() ? v : make_nil();
}

// A change that the journal refused (or a refused new key) fails the call:
// the script must not believe a value is kept that is gone at exit.
Value fail_with(std::string& err, const char* name, const std::string& why) {
    err = std::string(name) + "(): " + why;
    return make_nil();
}

Value bi_kv_get(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_kv_key(args[0], err, "kv_get")) return make_nil();
    KvStore& s = kv_current(vm);
    std::optional<std::string> text;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        text = s.find_live(args[0].as_string(), kv_now_ms());
    }
    if (text) return kv_value_from_json(*text);
    return args.size() > 1 ? args[1] : make_nil();
}

Value bi_kv_set(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_kv_key(args[0], err, "kv_set")) return make_nil();
    std::int64_t expiry = 0;
    if (!want_ttl_arg(args, 2, "kv_set", expiry, err)) return make_nil();
    const std::string& key = args[0].as_string();
    KvStore& s = kv_current(vm);
    if (args[1].is_nil()) {
        std::lock_guard<std::mutex> hold(s.lock);
        std::string why;
        s.remove(key, why);
        if (!why.empty()) return fail_with(err, "kv_set", why);
        return make_nil();
    }
    switch (kv_storable(args[1], 0)) {
        case Storable::no:
            err = "kv_set(): a value is a string, number, bool, list or map (bytes: base64_encode them)";
            return make_nil();
        case Storable::too_deep:
            err = "kv_set(): the value is nested deeper than 512 levels (or holds itself)";
            return make_nil();
        case Storable::yes: break;
    }
    const std::string text = value_to_json(args[1]);
    if (text.size() > kKvMaxValueJson) {
        err = "kv_set(): a value is at most 1 MB as JSON";
        return make_nil();
    }
    std::lock_guard<std::mutex> hold(s.lock);
    s.sweep_expired(kv_now_ms());
    std::string why;
    if (!s.put(key, text, expiry, why)) return fail_with(err, "kv_set", why);
    return make_nil();
}

Value bi_kv_del(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_kv_key(args[0], err, "kv_del")) return make_nil();
    KvStore& s = kv_current(vm);
    std::lock_guard<std::mutex> hold(s.lock);
    const std::string& key = args[0].as_string();
    if (!s.find_live(key, kv_now_ms())) return make_bool(false);
    std::string why;
    const bool gone = s.remove(key, why);
    if (!why.empty()) return fail_with(err, "kv_del", why);
    return make_bool(gone);
}

Value bi_kv_incr(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_kv_key(args[0], err, "kv_incr")) return make_nil();
    std::int64_t by = 1;
    if (args.size() > 1 && !args[1].is_nil()) {
        if (args[1].tag != ValueTag::Int) {
            err = "kv_incr(): by is a whole number";
            return make_nil();
        }
        by = args[1].as_int();
    }
    std::int64_t expiry = 0;
    if (!want_ttl_arg(args, 2, "kv_incr", expiry, err)) return make_nil();
    const std::string& key = args[0].as_string();
    KvStore& s = kv_current(vm);
    std::lock_guard<std::mutex> hold(s.lock);
    const std::int64_t now = kv_now_ms();
    s.sweep_expired(now);
    std::int64_t result = by;
    if (auto text = s.find_live(key, now)) {
        Value old = kv_value_from_json(*text);
        if (old.tag != ValueTag::Int) {
            err = "kv_incr(): " + key + " holds " + *text + ", not a whole number";
            return make_nil();
        }
        // Wraps like the language's own + on overflow would not: refuse.
        if (add_overflows(old.as_int(), by, result)) {
            err = "kv_incr(): " + key + " would pass the largest whole number";
            return make_nil();
        }
        expiry = s.entries[key].expiry;
    }
    std::string why;
    if (!s.put(key, std::to_string(result), expiry, why)) return fail_with(err, "kv_incr", why);
    return make_int(result);
}

Value bi_kv_expire(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_kv_key(args[0], err, "kv_expire")) return make_nil();
    std::int64_t expiry = 0;
    if (!want_ttl_arg(args, 1, "kv_expire", expiry, err)) return make_nil();
    if (expiry == 0) {
        err = "kv_expire(): give a ttl in seconds";
        return make_nil();
    }
    KvStore& s = kv_current(vm);
    std::lock_guard<std::mutex> hold(s.lock);
    auto text = s.find_live(args[0].as_string(), kv_now_ms());
    if (!text) return make_bool(false);
    std::string why;
    if (!s.put(args[0].as_string(), *text, expiry, why)) return fail_with(err, "kv_expire", why);
    return make_bool(true);
}

Value bi_kv_ttl(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_kv_key(args[0], err, "kv_ttl")) return make_nil();
    KvStore& s = kv_current(vm);
    std::lock_guard<std::mutex> hold(s.lock);
    const std::int64_t now = kv_now_ms();
    if (!s.find_live(args[0].as_string(), now)) return make_nil();
    const std::int64_t expiry = s.entries[args[0].as_string()].expiry;
    if (expiry == 0) return make_int(-1);
    return make_real(static_cast<double>(expiry - now) / 1000.0);
}

Value bi_kv_keys(Vm& vm, std::vector<Value>& args, std::string& err) {
    std::string prefix;
    if (!args.empty() && !args[0].is_nil()) {
        if (!want_string_arg(args[0], err, "kv_keys")) return make_nil();
        prefix = args[0].as_string();
    }
    KvStore& s = kv_current(vm);
    std::vector<std::string> keys;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        const std::int64_t now = kv_now_ms();
        for (const auto& [key, e] : s.entries)
            if (!KvStore::expired(e, now) && key.compare(0, prefix.size(), prefix) == 0 && key.size() >= prefix.size())
                keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<Value> out;
    out.reserve(keys.size());
    for (auto& k : keys) out.push_back(make_string(std::move(k)));
    return make_list(std::move(out));
}

Value bi_kv_mget(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::List) {
        err = "kv_mget() wants a list of keys";
        return make_nil();
    }
    const std::vector<Value> keys = args[0].as_list();
    for (const auto& k : keys)
        if (!want_kv_key(k, err, "kv_mget")) return make_nil();
    std::vector<std::optional<std::string>> texts(keys.size());
    {
        KvStore& s = kv_current(vm);
        std::lock_guard<std::mutex> hold(s.lock);
        const std::int64_t now = kv_now_ms();
        for (std::size_t i = 0; i < keys.size(); ++i) texts[i] = s.find_live(keys[i].as_string(), now);
    }
    std::vector<Value> out;
    out.reserve(keys.size());
    for (const auto& t : texts) out.push_back(t ? kv_value_from_json(*t) : make_nil());
    return make_list(std::move(out));
}

constexpr BuiltinRow kKvRows[] = {
    {"kv_get", 1, 2, bi_kv_get},     {"kv_set", 2, 3, bi_kv_set},       {"kv_del", 1, 1, bi_kv_del},
    {"kv_incr", 1, 3, bi_kv_incr},   {"kv_expire", 2, 2, bi_kv_expire}, {"kv_ttl", 1, 1, bi_kv_ttl},
    {"kv_keys", 0, 1, bi_kv_keys},   {"kv_mget", 1, 1, bi_kv_mget},
};

}  // namespace

void register_kv_builtins(Vm& vm) { register_rows(vm, kKvRows); }

}  // namespace ovex::userland::velth
