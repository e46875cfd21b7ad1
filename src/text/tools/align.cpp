// seq_align (longest common subsequence of two lists of strings, with
// typed placeholders) and edit_distance (Levenshtein over bytes).
#include <algorithm>
#include <string>
#include <vector>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "text/text_tools.h"

namespace ovex::userland::velth {

namespace {

// "_<digits>:<class>", with at least one digit and a class of one byte or more.
bool placeholder_class(const std::string& s, std::string_view& cls) {
    if (s.size() < 4 || s[0] != '_') return false;
    size_t i = 1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == 1 || i >= s.size() || s[i] != ':' || i + 1 >= s.size()) return false;
    cls = std::string_view(s).substr(i + 1);
    return true;
}

Value pair_list(Value a, Value b) { return make_list({std::move(a), std::move(b)}); }

Value bi_seq_align(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "seq_align") || !want_list_arg(args[1], err, "seq_align")) return make_nil();
    const std::vector<Value> a = args[0].as_list();
    const std::vector<Value> b = args[1].as_list();
    for (const auto* side : {&a, &b})
        for (const Value& v : *side)
            if (v.tag != ValueTag::String) {
                err = "seq_align() wants lists of strings";
                return make_nil();
            }
    const bool typed = args.size() > 2 && !args[2].is_nil();
    std::vector<Value> classes;
    if (typed) {
        if (!want_list_arg(args[2], err, "seq_align")) return make_nil();
        classes = args[2].as_list();
        if (classes.size() != b.size()) {
            err = "seq_align() wants a class for each item of the second list";
            return make_nil();
        }
        for (const Value& c : classes)
            if (c.tag != ValueTag::String) {
                err = "seq_align() wants classes that are strings";
                return make_nil();
            }
    }
    const size_t n = a.size(), m = b.size();
    std::vector<std::string_view> cls(n);
    std::vector<char> is_ph(n, 0);
    if (typed)
        for (size_t i = 0; i < n; ++i) is_ph[i] = placeholder_class(a[i].as_string(), cls[i]);
    auto matches = [&](size_t i, size_t j) {
        if (is_ph[i]) return classes[j].as_string() == cls[i];
        return a[i].as_string() == b[j].as_string();
    };

    const size_t w = m + 1;
    std::vector<uint32_t> L((n + 1) * w, 0);
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            L[i * w + j] = matches(i, j) ? L[(i + 1) * w + j + 1] + 1
                                         : std::max(L[(i + 1) * w + j], L[i * w + j + 1]);

    std::vector<Value> pairs, at, typed_out, removed, added;
    size_t i = 0, j = 0;
    auto flush = [&] {
        if (removed.empty() && added.empty()) return;
        at.push_back(pair_list(make_int(static_cast<int64_t>(i - removed.size())),
                               make_int(static_cast<int64_t>(j - added.size()))));
        pairs.push_back(pair_list(make_list(std::move(removed)), make_list(std::move(added))));
        removed.clear();
        added.clear();
    };
    while (i < n || j < m) {
        if (i < n && j < m && matches(i, j)) {
            flush();
            if (is_ph[i]) typed_out.push_back(pair_list(a[i], b[j]));
            ++i;
            ++j;
        } else if (j < m && (i == n || L[(i + 1) * w + j] < L[i * w + j + 1])) {
            added.push_back(b[j++]);
        } else {
            removed.push_back(a[i++]);
        }
    }
    flush();

    auto out = new_map();
    out->set("same", make_int(static_cast<int64_t>(L[0])));
    out->set("pairs", make_list(std::move(pairs)));
    out->set("at", make_list(std::move(at)));
    if (typed) out->set("typed", make_list(std::move(typed_out)));
    return make_object_value(ValueTag::Map, out);
}

Value bi_edit_distance(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "edit_distance") || !want_string_arg(args[1], err, "edit_distance"))
        return make_nil();
    const std::string& s = args[0].as_string();
    const std::string& t = args[1].as_string();
    if (s.size() > 1000 || t.size() > 1000) {
        err = "edit_distance(): strings of up to 1000 bytes";
        return make_nil();
    }
    const size_t m = t.size();
    std::vector<uint32_t> prev(m + 1), cur(m + 1);
    for (size_t j = 0; j <= m; ++j) prev[j] = static_cast<uint32_t>(j);
    for (size_t i = 1; i <= s.size(); ++i) {
        cur[0] = static_cast<uint32_t>(i);
        for (size_t j = 1; j <= m; ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (s[i - 1] != t[j - 1] ? 1u : 0u)});
        std::swap(prev, cur);
    }
    return make_int(prev[m]);
}

}  // namespace

VELTH_STARTUP_CODE void register_align_builtins(Vm& vm) {
    vm.register_native("seq_align", 2, 3, bi_seq_align);
    vm.register_native("edit_distance", 2, 2, bi_edit_distance);
}

}  // namespace ovex::userland::velth
