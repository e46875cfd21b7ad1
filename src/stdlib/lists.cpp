// List and sequence builtins. Strings count in bytes here; the character
// view of strings lives with the string builtins.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/lang/lang_builtins.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "stdlib/collections.h"
#include "stdlib/stdlib_builtins.h"
#include "text/search.h"

namespace ovex::userland::velth {

namespace {

Value fail_kind(std::string& err, const char* prefix, const Value& v) {
    err = std::string(prefix) + type_name(v.tag);
    return Value{};
}

// Clamps a count to 0..len.
size_t clamp_count(int64_t n, size_t len) {
    if (n <= 0) return 0;
    return static_cast<uint64_t>(n) > len ? len : static_cast<size_t>(n);
}

// len and push are called from bytecode with their arguments in place.
Value len_in_place(Vm&, Value* args, size_t, std::string& err) {
    const Value& x = args[0];
    switch (x.tag) {
        case ValueTag::String: return make_int(static_cast<int64_t>(x.as_string().size()));
        case ValueTag::List: return make_int(static_cast<int64_t>(x.as_list().size()));
        case ValueTag::Map: {
            MapObj* m = x.map_obj();
            return make_int(m ? static_cast<int64_t>(m->size()) : 0);
        }
        case ValueTag::Bytes: return make_int(static_cast<int64_t>(x.as_bytes().size()));
        default: return fail_kind(err, "len() wants a string, list, map, bytes or tensor, got a ", x);
    }
}

Value bi_pop(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "pop")) return Value{};
    ListObj* l = args[0].list_obj();
    if (l->items.empty()) {
        err = "pop() on an empty list";
        return Value{};
    }
    Value out = std::move(l->items.back());
    l->items.pop_back();
    return out;
}

Value bi_insert(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "insert")) return Value{};
    if (!want_number_arg(args[1], err, "insert")) return Value{};
    ListObj* l = args[0].list_obj();
    const int64_t len = static_cast<int64_t>(l->items.size());
    int64_t k = args[1].to_int();
    if (k < 0) k += len + 1;  // -1 is after the last element
    if (k < 0 || k > len) {
        err = "insert() index out of bounds";
        return Value{};
    }
    l->items.insert(l->items.begin() + k, args[2]);
    if (args[2].is_container()) vm.track_object(args[0].object);
    return args[0];
}

Value bi_remove_at(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "remove_at")) return Value{};
    if (!want_number_arg(args[1], err, "remove_at")) return Value{};
    ListObj* l = args[0].list_obj();
    const int64_t len = static_cast<int64_t>(l->items.size());
    int64_t k = args[1].to_int();
    if (k < 0) k += len;
    if (k < 0 || k >= len) {
        err = "remove_at() index out of bounds";
        return Value{};
    }
    Value out = std::move(l->items[static_cast<size_t>(k)]);
    l->items.erase(l->items.begin() + k);
    return out;
}

Value bi_concat(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag == ValueTag::List) {
        size_t total = 0;
        for (const Value& a : args) total += a.tag == ValueTag::List ? a.as_list().size() : 1;
        std::vector<Value> out;
        out.reserve(total);
        for (const Value& a : args) {
            if (a.tag == ValueTag::List) {
                const auto& items = a.as_list();
                out.insert(out.end(), items.begin(), items.end());
            } else {
                out.push_back(a);
            }
        }
        return make_list(std::move(out));
    }
    if (args[0].tag == ValueTag::String) {
        std::string out;
        for (const Value& a : args) {
            if (a.tag == ValueTag::String) out += a.as_string();
            else out += a.to_text();
        }
        return make_string(std::move(out));
    }
    return fail_kind(err, "concat() wants lists or strings, got a ", args[0]);
}

Value bi_flatten(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "flatten")) return Value{};
    int64_t depth = 1;
    if (args.size() > 1) {
        if (!want_number_arg(args[1], err, "flatten")) return Value{};
        depth = args[1].to_int();
    }
    // Walked with an explicit stack so deep nesting cannot exhaust the C++
    // stack. A list already being opened further up is kept as an element
    // rather than opened again, so a list holding itself ends the walk.
    struct Level {
        const ListObj* list;
        size_t next;
        int64_t depth;
    };
    std::vector<Value> out;
    std::vector<Level> stack;
    std::unordered_set<const ListObj*> open;
    const ListObj* root = args[0].list_obj();
    stack.push_back({root, 0, depth});
    open.insert(root);
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next >= top.list->items.size()) {
            open.erase(top.list);
            stack.pop_back();
            continue;
        }
        const Value& v = top.list->items[top.next++];
        const ListObj* inner = v.list_obj();
        if (inner && top.depth != 0 && !open.count(inner)) {
            int64_t d = top.depth < 0 ? top.depth : top.depth - 1;
            open.insert(inner);
            stack.push_back({inner, 0, d});
            continue;
        }
        out.push_back(v);
    }
    return make_list(std::move(out));
}

Value bi_enumerate(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "enumerate")) return Value{};
    const auto& items = args[0].as_list();
    std::vector<Value> out;
    out.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        out.push_back(make_list({make_int(static_cast<int64_t>(i)), items[i]}));
    return make_list(std::move(out));
}

Value bi_zip(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "zip") || !want_list_arg(args[1], err, "zip")) return Value{};
    const auto& a = args[0].as_list();
    const auto& b = args[1].as_list();
    const size_t n = std::min(a.size(), b.size());
    std::vector<Value> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(make_list({a[i], b[i]}));
    return make_list(std::move(out));
}

// take and drop: the first n elements or bytes, or what follows them.
Value take_or_drop(std::vector<Value>& args, std::string& err, bool take) {
    const char* name = take ? "take" : "drop";
    if (!want_number_arg(args[1], err, name)) return Value{};
    const Value& x = args[0];
    const int64_t n = args[1].to_int();
    if (x.tag == ValueTag::List) {
        const auto& items = x.as_list();
        size_t k = clamp_count(n, items.size());
        if (take) return make_list(std::vector<Value>(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(k)));
        return make_list(std::vector<Value>(items.begin() + static_cast<std::ptrdiff_t>(k), items.end()));
    }
    if (x.tag == ValueTag::String) {
        const std::string& s = x.as_string();
        size_t k = clamp_count(n, s.size());
        if (take ? k == s.size() : k == 0) return x;  // strings are immutable: no copy
        return make_string(take ? s.substr(0, k) : s.substr(k));
    }
    return fail_kind(err, take ? "take() wants a list or string, got a " : "drop() wants a list or string, got a ", x);
}

Value bi_take(Vm&, std::vector<Value>& args, std::string& err) { return take_or_drop(args, err, true); }
Value bi_drop(Vm&, std::vector<Value>& args, std::string& err) { return take_or_drop(args, err, false); }

Value bi_slice(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    size_t len;
    switch (x.tag) {
        case ValueTag::String: len = x.as_string().size(); break;
        case ValueTag::Bytes: len = x.as_bytes().size(); break;
        case ValueTag::List: len = x.as_list().size(); break;
        default: return fail_kind(err, "slice() wants a string, list or bytes, got a ", x);
    }
    const int64_t n = static_cast<int64_t>(len);
    // Bounds are read, not checked: anything that is not a number reads 0.
    auto bound = [&](size_t i, int64_t absent) -> int64_t {
        if (args.size() <= i) return absent;
        int64_t v = args[i].is_number() ? args[i].to_int() : 0;
        if (v < 0) v += n;
        return v;
    };
    int64_t start = std::clamp<int64_t>(bound(1, 0), 0, n);
    int64_t end = std::min<int64_t>(bound(2, n), n);
    if (end < start) end = start;
    const size_t a = static_cast<size_t>(start), b = static_cast<size_t>(end);
    switch (x.tag) {
        case ValueTag::String:
            if (a == 0 && b == len) return x;
            return make_string(x.as_string().substr(a, b - a));
        case ValueTag::Bytes: {
            const auto& d = x.as_bytes();
            return make_bytes(std::vector<uint8_t>(d.begin() + start, d.begin() + end));
        }
        default: {
            const auto& items = x.as_list();
            return make_list(std::vector<Value>(items.begin() + start, items.begin() + end));
        }
    }
}

Value bi_reverse(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "reverse")) return Value{};
    const auto& items = args[0].as_list();
    return make_list(std::vector<Value>(items.rbegin(), items.rend()));
}

Value bi_compact(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "compact")) return Value{};
    std::vector<Value> out;
    for (const Value& v : args[0].as_list())
        if (!v.is_nil()) out.push_back(v);
    return make_list(std::move(out));
}

Value bi_count(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    if (x.tag == ValueTag::List) {
        int64_t n = 0;
        for (const Value& v : x.as_list())
            if (v.equals(args[1])) ++n;
        return make_int(n);
    }
    if (x.tag == ValueTag::String) {
        if (!want_string_arg(args[1], err, "count")) return Value{};
        const std::string& s = x.as_string();
        const std::string& needle = args[1].as_string();
        if (needle.empty()) return make_int(0);
        int64_t n = 0;
        const text::ByteSearch search(needle);
        for (size_t at = search.find(s); at != std::string::npos; at = search.find(s, at + needle.size())) ++n;
        return make_int(n);
    }
    return fail_kind(err, "count() wants a list or string, got a ", x);
}

Value bi_find(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    if (x.tag == ValueTag::List) {
        const auto& items = x.as_list();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].equals(args[1])) return make_int(static_cast<int64_t>(i));
        return make_int(-1);
    }
    if (!want_string_arg(x, err, "find") || !want_string_arg(args[1], err, "find")) return Value{};
    size_t at = text::find_bytes(x.as_string(), args[1].as_string());
    return make_int(at == std::string::npos ? -1 : static_cast<int64_t>(at));
}

Value bi_index_of(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    if (x.tag == ValueTag::String) {
        if (!want_string_arg(args[1], err, "index_of")) return Value{};
        int64_t start = 0;
        if (args.size() > 2) {
            if (!want_number_arg(args[2], err, "index_of")) return Value{};
            start = std::max<int64_t>(args[2].to_int(), 0);
        }
        const std::string& s = x.as_string();
        if (static_cast<uint64_t>(start) > s.size()) return make_int(-1);
        size_t at = text::find_bytes(s, args[1].as_string(), static_cast<size_t>(start));
        return make_int(at == std::string::npos ? -1 : static_cast<int64_t>(at));
    }
    if (x.tag == ValueTag::List) {
        int64_t start = 0;
        if (args.size() > 2) {
            if (!want_number_arg(args[2], err, "index_of")) return Value{};
            start = std::max<int64_t>(args[2].to_int(), 0);
        }
        const auto& items = x.as_list();
        if (static_cast<uint64_t>(start) >= items.size()) return make_int(-1);
        for (size_t i = static_cast<size_t>(start); i < items.size(); ++i)
            if (items[i].equals(args[1])) return make_int(static_cast<int64_t>(i));
        return make_int(-1);
    }
    return fail_kind(err, "index_of() wants a string or list, got a ", x);
}

Value bi_last_index_of(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    if (x.tag == ValueTag::String) {
        if (!want_string_arg(args[1], err, "last_index_of")) return Value{};
        size_t at = text::rfind_bytes(x.as_string(), args[1].as_string());
        return make_int(at == std::string::npos ? -1 : static_cast<int64_t>(at));
    }
    if (x.tag == ValueTag::List) {
        const auto& items = x.as_list();
        for (size_t i = items.size(); i-- > 0;)
            if (items[i].equals(args[1])) return make_int(static_cast<int64_t>(i));
        return make_int(-1);
    }
    return fail_kind(err, "last_index_of() wants a string or list, got a ", x);
}

Value bi_contains(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    const Value& v = args[1];
    switch (x.tag) {
        case ValueTag::String:
            if (!want_string_arg(v, err, "contains")) return Value{};
            return make_bool(text::find_bytes(x.as_string(), v.as_string()) != std::string::npos);
        case ValueTag::List:
            for (const Value& e : x.as_list())
                if (e.equals(v)) return make_bool(true);
            return make_bool(false);
        case ValueTag::Map: {
            MapObj* m = x.map_obj();
            return make_bool(v.tag == ValueTag::String && m && m->find(v.as_string()) != nullptr);
        }
        default: return fail_kind(err, "contains() wants a string, list or map, got a ", x);
    }
}

}  // namespace

VELTH_STARTUP_CODE void register_list_builtins(Vm& vm) {
    vm.register_in_place<len_in_place>("len", 1, 1);
    vm.register_in_place<list_push>("push", 1, -1);
    vm.register_native("compact", 1, 1, bi_compact);
    vm.register_native("pop", 1, 1, bi_pop);
    vm.register_native("reverse", 1, 1, bi_reverse);
    vm.register_native("flatten", 1, 2, bi_flatten);
    vm.register_native("concat", 1, -1, bi_concat);
    vm.register_native("insert", 3, 3, bi_insert);
    vm.register_native("remove_at", 2, 2, bi_remove_at);
    vm.register_native("zip", 2, 2, bi_zip);
    vm.register_native("enumerate", 1, 1, bi_enumerate);
    vm.register_native("take", 2, 2, bi_take);
    vm.register_native("drop", 2, 2, bi_drop);
    vm.register_native("count", 2, 2, bi_count);
    vm.register_native("find", 2, 2, bi_find);
    vm.register_native("slice", 1, 3, bi_slice);
    vm.register_native("contains", 2, 2, bi_contains);
    vm.register_native("index_of", 2, 3, bi_index_of);
    vm.register_native("last_index_of", 2, 2, bi_last_index_of);
}

}  // namespace ovex::userland::velth
