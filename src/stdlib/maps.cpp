// Map and nested-data builtins. Keys are always strings; how a key argument
// becomes key text depends on the builtin (strict, lenient or exact).
#include <cstdint>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "stdlib/collections.h"
#include "stdlib/stdlib_builtins.h"
#include "core/decimal/decimal.h"

namespace ovex::userland::velth {

namespace {

// Implements the script functions that read, build and update maps, and registers them with the
// Vm. A handler takes the argument list and returns a Value; on failure it fills err and returns
// an empty one. get, has and del take keys through strict_key, which can refuse them, while
// get_or_put, add_keys and add_into's field names use lenient_key. Code that copies values out of
// a whole map reads them through entry_value, so module maps yield their globals' current
// contents. add_into recurses through AddInto, down to the depth set here.
constexpr int kMaxAddDepth = 64;

// Strict key text: a string, or an int's digits.
const std::string* strict_key(const Value& key, std::string& buf, std::string& err, const char* name) {
    // The result may point into buf, so buf has to outlive the pointer. On null, err is already
    // filled.
    const std::string* k = key.map_key(buf);
    if (!k) err = std::string(name) + "(): a map key must be a string or an int, got a " + type_name(key.tag);
    return k;
}

// Lenient key text: a string, or any value's display text.
std::string lenient_key(const Value& key) {
    return key.tag == ValueTag::String ? key.as_string() : key.to_text();
}

// The value of entry i, read through a module map's binding to its global.
const Value& entry_value(const MapObj& m, size_t i) {
    // Bindings run parallel to entries but may be shorter or hold nulls, and then the stored value
    // counts. Reading entries[i].value directly would miss later changes to a module's global.
    if (i < m.bindings.size() && m.bindings[i]) return *m.bindings[i];
    return m.entries[i].value;
}

// Lists given a non-number key, and arguments that are neither list nor map, quietly give the
// fallback, but a bad key on a map is an error even with a fallback. A key stored with nil counts
// as found, so nil comes back.
Value bi_get(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    const Value& key = args[1];
    Value fallback = args.size() > 2 ? args[2] : Value{};
    if (x.tag == ValueTag::List) {
        if (!key.is_number()) return fallback;
        const auto& items = x.as_list();
        int64_t k = key.to_int();
        // Negative indexes count from the end: with 3 items, -1 becomes 2, while -4 becomes -1 and
        // gives the fallback.
        if (k < 0) k += static_cast<int64_t>(items.size());
        if (k < 0 || static_cast<uint64_t>(k) >= items.size()) return fallback;
        return items[static_cast<size_t>(k)];
    }
    if (MapObj* m = x.map_obj()) {
        std::string buf;
        const std::string* k = strict_key(key, buf, err, "get");
        if (!k) return Value{};
        const Value* v = m->find(*k);
        return v ? *v : fallback;
    }
    return fallback;
}

// A list index as get_in reads it from key text: optional leading white
// space and sign, then digits and nothing else.
bool parse_index(const std::string& text, int64_t& out) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size()) return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > (uint64_t{1} << 62)) return false;  // far beyond any list
    }
    out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

// Walks nested maps and lists one key at a time. The path "a.0.b" becomes the keys a, 0 and b, and
// the container reached decides whether 0 is an index or a map key. A missing key, a bad index or
// a nil on the way gives the fallback, but a nil at the very end is returned as nil. An empty path
// returns the first argument.
Value bi_get_in(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& path = args[1];
    Value fallback = args.size() > 2 ? args[2] : Value{};
    std::vector<std::string> keys;
    if (path.tag == ValueTag::List) {
        for (const Value& k : path.as_list()) keys.push_back(k.to_text());
    } else if (path.tag == ValueTag::String) {
        const std::string& s = path.as_string();
        size_t from = 0;
        for (size_t dot = s.find('.'); dot != std::string::npos; dot = s.find('.', from)) {
            keys.push_back(s.substr(from, dot - from));
            from = dot + 1;
        }
        if (from < s.size()) keys.push_back(s.substr(from));  // a trailing dot adds nothing
    } else {
        err = "get_in() wants a list of keys or a dot-separated string path";
        return Value{};
    }
    Value cur = args[0];
    for (const std::string& k : keys) {
        if (cur.is_nil()) return fallback;
        if (MapObj* m = cur.map_obj()) {
            const Value* v = m->find(k);
            if (!v) return fallback;
            // Copied out before cur is replaced, because v points into the map that cur holds and
            // may be keeping alive.
            Value next = *v;
            cur = std::move(next);
        } else if (cur.tag == ValueTag::List) {
            int64_t i;
            if (!parse_index(k, i)) return fallback;
            const auto& items = cur.as_list();
            if (i < 0) i += static_cast<int64_t>(items.size());
            if (i < 0 || static_cast<uint64_t>(i) >= items.size()) return fallback;
            Value next = items[static_cast<size_t>(i)];
            cur = std::move(next);
        } else {
            return fallback;
        }
    }
    return cur;
}

Value bi_get_or_put(Vm& vm, std::vector<Value>& args, std::string& err) {
    MapObj* m = args[0].map_obj();
    if (!m) {
        err = std::string("get_or_put() wants a map, got a ") + type_name(args[0].tag);
        return Value{};
    }
    std::string key = lenient_key(args[1]);
    // A stored nil is treated as absent and overwritten, whereas has() answers true for it.
    if (const Value* v = m->find(key); v && !v->is_nil()) return *v;
    m->set(key, args[2]);
    // The builtins here that store a container into an existing map report that map with
    // track_object afterwards; new ones should do the same.
    if (args[2].is_container()) vm.track_object(args[0].object);
    return args[2];
}

Value bi_has(Vm&, std::vector<Value>& args, std::string& err) {
    MapObj* m = args[0].map_obj();
    if (!m) {
        err = "has() wants a map";
        return Value{};
    }
    std::string buf;
    const std::string* k = strict_key(args[1], buf, err, "has");
    if (!k) return Value{};
    return make_bool(m->find(*k) != nullptr);
}

Value bi_del(Vm&, std::vector<Value>& args, std::string& err) {
    MapObj* m = args[0].map_obj();
    if (!m) {
        err = "del() wants a map";
        return Value{};
    }
    std::string buf;
    const std::string* k = strict_key(args[1], buf, err, "del");
    if (!k) return Value{};
    return make_bool(m->erase(*k));
}

Value bi_keys(Vm&, std::vector<Value>& args, std::string& err) {
    MapObj* m = args[0].map_obj();
    if (!m) {
        err = "keys() wants a map";
        return Value{};
    }
    std::vector<Value> out;
    out.reserve(m->size());
    for (const auto& e : m->entries) out.push_back(make_string(e.key));
    return make_list(std::move(out));
}

Value bi_values(Vm&, std::vector<Value>& args, std::string& err) {
    MapObj* m = args[0].map_obj();
    if (!m) {
        err = "values() wants a map";
        return Value{};
    }
    std::vector<Value> out;
    out.reserve(m->size());
    for (size_t i = 0; i < m->entries.size(); ++i) out.push_back(entry_value(*m, i));
    return make_list(std::move(out));
}

Value bi_entries(Vm&, std::vector<Value>& args, std::string& err) {
    MapObj* m = args[0].map_obj();
    if (!m) {
        err = "entries() wants a map";
        return Value{};
    }
    std::vector<Value> out;
    out.reserve(m->size());
    for (size_t i = 0; i < m->entries.size(); ++i)
        out.push_back(make_list({make_string(m->entries[i].key), entry_value(*m, i)}));
    return make_list(std::move(out));
}

Value bi_from_entries(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "from_entries")) return Value{};
    auto m = new_map();
    for (const Value& pair : args[0].as_list()) {
        const auto& p = pair.as_list();
        if (pair.tag != ValueTag::List || p.size() < 2 || p[0].tag != ValueTag::String) {
            err = "from_entries() wants a list of [string_key, value] pairs";
            return Value{};
        }
        m->set(p[0].as_string(), p[1]);
    }
    return make_map_value(std::move(m));
}

// Sets the entries of the arguments from left to right in a new map, so later maps win: {a: 1, b:
// 2} and {b: 3} give {a: 1, b: 3}. Nested maps stay shared with the arguments, and values from a
// module map are no longer bound to its globals.
Value bi_merge(Vm&, std::vector<Value>& args, std::string& err) {
    auto out = new_map();
    for (const Value& a : args) {
        MapObj* m = a.map_obj();
        if (!m) {
            err = std::string("merge() wants maps, got a ") + type_name(a.tag);
            return Value{};
        }
        for (size_t i = 0; i < m->entries.size(); ++i) out->set(m->entries[i].key, entry_value(*m, i));
    }
    return make_map_value(std::move(out));
}

Value bi_add_keys(Vm& vm, std::vector<Value>& args, std::string& err) {
    MapObj* m = args[0].map_obj();
    if (!m) {
        err = std::string("add_keys() wants a map, got a ") + type_name(args[0].tag);
        return Value{};
    }
    if (args[1].tag != ValueTag::List) {
        err = std::string("add_keys() wants a list of keys, got a ") + type_name(args[1].tag);
        return Value{};
    }
    Value value = args.size() > 2 ? args[2] : make_bool(true);
    // Copied first: the key list may be the map's own value list.
    std::vector<Value> keys = args[1].as_list();
    // Existing keys are overwritten too. All keys get the same value, so a container passed here
    // is shared between them.
    for (const Value& k : keys) m->set(lenient_key(k), value);
    if (value.is_container() && !keys.empty()) vm.track_object(args[0].object);
    return args[0];
}

bool is_blank_text(const std::string& s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

// Zero, false and empty lists count as present; only nil and empty or blank strings are passed
// over. With nothing left the result is nil.
Value bi_first_present(Vm&, std::vector<Value>& args, std::string&) {
    for (const Value& a : args) {
        if (a.is_nil()) continue;
        if (a.tag == ValueTag::String && is_blank_text(a.as_string())) continue;
        return a;
    }
    return Value{};
}

// Carries the Vm and the error text through the mutual recursion of add_field and add_map. A false
// result means err is set and the walk stops; fields added before that keep their new sums.
struct AddInto {
    Vm& vm;
    std::string& err;

    // Adds one field of the delta into `total` at `path`.
    bool add_field(const Value& total, const std::string& name, const Value& dv, const std::string& path,
                   int level) {
        MapObj* t = total.map_obj();
        if (dv.is_number()) {
            const Value* cur = t->find(name);
            if (!cur || cur->is_nil()) {
                t->set(name, dv);
                return true;
            }
            if (!cur->is_number()) {
                err = "add_into(): the total's " + path + " is a " + type_name(cur->tag) + ", not a number";
                return false;
            }
            Value sum;
            std::string why;
            if (!number_binop('+', *cur, dv, sum, why)) {
                err = "add_into(): " + path + ": " + why;
                return false;
            }
            t->set(name, std::move(sum));
            return true;
        }
        if (dv.tag == ValueTag::Map) {
            const Value* cur = t->find(name);
            Value inner;
            if (!cur || cur->is_nil()) {
                inner = make_map_value();
                // Inserted while still empty: inner and the stored value share one map object, so
                // what add_map puts into inner next appears in the total.
                t->set(name, inner);
                vm.track_object(total.object);
            } else {
                inner = *cur;
            }
            if (inner.tag != ValueTag::Map) {
                err = "add_into(): the total's " + path + " is a " + type_name(inner.tag) + ", not a map";
                return false;
            }
            return add_map(inner, dv, path, level + 1);
        }
        return true;  // strings, bools, lists and the rest are not added
    }

    bool add_map(const Value& total, const Value& delta, const std::string& path, int level) {
        // The top maps are level 0, so level 64 still passes and 65 fails. This also ends the
        // recursion when a delta contains itself.
        if (level > kMaxAddDepth) {
            err = "add_into(): nested more than 64 deep";
            return false;
        }
        // A copy, so that a map added into itself (or into a part of itself)
        // walks what it held when the level began.
        const MapObj& d = *delta.map_obj();
        std::vector<MapEntry> fields;
        fields.reserve(d.entries.size());
        for (size_t i = 0; i < d.entries.size(); ++i) fields.push_back({d.entries[i].key, entry_value(d, i)});
        for (const auto& f : fields) {
            // A nil in the delta neither clears the total's field nor creates one.
            if (f.value.is_nil()) continue;
            if (!add_field(total, f.key, f.value, path.empty() ? f.key : path + "." + f.key, level)) return false;
        }
        return true;
    }
};

// Adds in place and returns total itself: {n: 2, s: {hp: 1}} plus {n: 3, s: {hp: 4}} leaves {n: 5,
// s: {hp: 5}}. A list of names as third argument limits this to those top-level fields; names the
// delta lacks are skipped.
Value bi_add_into(Vm& vm, std::vector<Value>& args, std::string& err) {
    const Value& total = args[0];
    const Value& delta = args[1];
    if (total.tag != ValueTag::Map || delta.tag != ValueTag::Map || !total.object || !delta.object) {
        err = std::string("add_into() wants two maps, got a ") + type_name(total.tag) + " and a " +
              type_name(delta.tag);
        return Value{};
    }
    AddInto run{vm, err};
    if (args.size() > 2 && !args[2].is_nil()) {
        if (args[2].tag != ValueTag::List) {
            err = "add_into(): fields is a list of names";
            return Value{};
        }
        std::vector<Value> names = args[2].as_list();
        for (const Value& n : names) {
            std::string name = lenient_key(n);
            const Value* dv = delta.map_obj()->find(name);
            if (!dv || dv->is_nil()) continue;
            // Copied because dv points into the delta's map, which may be the very map being
            // written.
            Value copy = *dv;
            if (!run.add_field(total, name, copy, name, 0)) return Value{};
        }
        return total;
    }
    if (!run.add_map(total, delta, "", 0)) return Value{};
    return total;
}

}  // namespace

// The two numbers are the least and greatest argument count, with -1 for no upper bound. Handlers
// index args up to the minimum unchecked, so lowering a minimum calls for a size check in the
// handler.
VELTH_STARTUP_CODE void register_map_builtins(Vm& vm) {
    vm.register_native("keys", 1, 1, bi_keys);
    vm.register_native("values", 1, 1, bi_values);
    vm.register_native("has", 2, 2, bi_has);
    vm.register_native("del", 2, 2, bi_del);
    vm.register_native("get", 2, 3, bi_get);
    vm.register_native("get_in", 2, 3, bi_get_in);
    vm.register_native("merge", 1, -1, bi_merge);
    vm.register_native("entries", 1, 1, bi_entries);
    vm.register_native("from_entries", 1, 1, bi_from_entries);
    vm.register_native("add_into", 2, 3, bi_add_into);
    vm.register_native("first_present", 1, -1, bi_first_present);
    vm.register_native("get_or_put", 3, 3, bi_get_or_put);
    vm.register_native("add_keys", 2, 3, bi_add_keys);
}

}  // namespace ovex::userland::velth
