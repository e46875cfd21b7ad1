// Built-ins that give a face its data through the host's bindings (store,
// web, queries, files), checks against declared record types, list
// operations over records, and the undo history of the face's own state.
#include <algorithm>
#include <climits>
#include <cmath>

#include "ui/face/builtin_family.h"

namespace ovex::userland::face {

namespace {

const char kNoFiles[] = "no file system is bound to this face";

std::int32_t int_part(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT_MAX;
    if (x <= -2147483648.0) return INT_MIN;
    return static_cast<std::int32_t>(x);
}

Value list_or_empty(const std::string& json) {
    Value v = parse_value(json);
    return v.tag == Value::kList ? v : Value::make_list();
}

Value copy_list(const Value& v) {
    Value out = Value::make_list();
    if (v.tag == Value::kList && v.list) *out.list = *v.list;
    return out;
}

// ------------------------------------------------------------- the host

Value f_records(Ev& ev) {
    if (!ev.need(1, "kind")) return Value::make_list();
    return records_of_kind(ev, ev.arg_text(0));
}

Value fetch_body(Ev& ev, bool& empty_url, std::string& body) {
    std::string url = ev.arg_text(0);
    empty_url = url.empty();
    if (empty_url || !ev.impl) return Value();
    if (auto it = ev.impl->fetched.find(url); it != ev.impl->fetched.end()) {
        body = it->second;
        return Value();
    }
    bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    if (web && ev.host->web_get) {
        body = ev.host->web_get(url);
    } else if (ev.host->read_text_file) {
        body = ev.host->read_text_file(url.rfind("file://", 0) == 0 ? url.substr(7) : url);
    }
    ev.impl->fetched[url] = body;
    return Value();
}

Value f_fetch(Ev& ev) {
    if (!ev.need(1, "url")) return Value::make_text("");
    bool empty_url = false;
    std::string body;
    fetch_body(ev, empty_url, body);
    return Value::make_text(std::move(body));
}

Value f_fetch_json(Ev& ev) {
    if (!ev.need(1, "url")) return Value::make_record();
    bool empty_url = false;
    std::string body;
    fetch_body(ev, empty_url, body);
    if (empty_url) return Value::make_record();
    return parse_value(body);
}

Value f_query(Ev& ev) {
    if (!ev.need(1, "query_str") || !ev.host->query) return Value::make_list();
    return list_or_empty(ev.host->query(ev.arg_text(0)));
}

Value f_similar(Ev& ev) {
    if (!ev.need(1, "text [, k]") || !ev.host->similar) return Value::make_list();
    int k = ev.argc() >= 2 ? int_part(ev.arg_number(1, 5)) : 5;
    return list_or_empty(ev.host->similar(ev.arg_text(0), k));
}

Value f_read_file(Ev& ev) {
    if (!ev.need(1, "path")) return Value::make_text("");
    if (!ev.host->read_text_file) {
        ev.report(kNoFiles);
        return Value::make_text("");
    }
    return Value::make_text(ev.host->read_text_file(ev.arg_text(0)));
}

Value f_write_file(Ev& ev) {
    if (!ev.need(2, "path, data")) return Value::make_bool(false);
    if (!ev.host->write_file) {
        ev.report(kNoFiles);
        return Value::make_bool(false);
    }
    return Value::make_bool(ev.host->write_file(ev.arg_text(0), ev.arg_text(1)));
}

Value f_list_dir(Ev& ev) {
    Value out = Value::make_list();
    if (!ev.need(1, "path")) return out;
    if (!ev.host->list_dir) {
        ev.report(kNoFiles);
        return out;
    }
    for (std::string& name : ev.host->list_dir(ev.arg_text(0))) out.push(Value::make_text(std::move(name)));
    return out;
}

// ---------------------------------------------------------- record types

bool passes_type(const Ev& ev, const Value& record, const std::string& type_name) {
    if (!ev.impl) return true;
    const TypeDef* type = nullptr;
    for (const TypeDef& t : ev.impl->types) {
        if (t.name == type_name) {
            type = &t;
            break;
        }
    }
    if (!type) return true;
    for (const FieldDef& f : type->fields) {
        const Value* v = record.tag == Value::kRecord ? record.field(f.name) : nullptr;
        if (!v) return false;
        const std::string& t = f.type;
        if (t == "Enum" && !f.allowed.empty()) {
            std::string text = v->to_text();
            if (std::find(f.allowed.begin(), f.allowed.end(), text) == f.allowed.end()) return false;
        } else if (t == "Str" || t == "String") {
            if (v->tag != Value::kText) return false;
        } else if (t == "Num" || t == "Number" || t == "Int") {
            if (v->tag != Value::kNumber) return false;
        } else if (t == "Bool" || t == "Boolean") {
            if (v->tag != Value::kBool) return false;
        }
    }
    return true;
}

Value f_validate(Ev& ev) {
    if (!ev.need(2, "record, type_name")) return Value();
    return passes_type(ev, ev.arg_ref(0), ev.arg_text(1)) ? ev.arg(0) : Value();
}

Value f_is_valid(Ev& ev) {
    if (!ev.need(2, "record, type_name")) return Value::make_bool(false);
    return Value::make_bool(passes_type(ev, ev.arg_ref(0), ev.arg_text(1)));
}

// ------------------------------------------------------- lists of records

const Value* field_in(const Value& element, const std::string& name) {
    return element.tag == Value::kRecord ? element.field(name) : nullptr;
}

Value f_where(Ev& ev) {
    Value out = Value::make_list();
    if (!ev.need(3, "list, field, value") || ev.arg_ref(0).tag != Value::kList) return out;
    std::string name = ev.arg_text(1);
    const Value& want = ev.arg_ref(2);
    for (const Value& e : ev.arg_ref(0).items()) {
        const Value* f = field_in(e, name);
        if (f && f->equals(want)) out.list->push_back(e);
    }
    return out;
}

Value f_find(Ev& ev) {
    if (!ev.need(3, "list, field, value") || ev.arg_ref(0).tag != Value::kList) return Value();
    std::string name = ev.arg_text(1);
    const Value& want = ev.arg_ref(2);
    for (const Value& e : ev.arg_ref(0).items()) {
        const Value* f = field_in(e, name);
        if (f && f->equals(want)) return e;
    }
    return Value();
}

Value f_unique(Ev& ev) {
    if (!ev.need(2, "list, field") || ev.arg_ref(0).tag != Value::kList) return Value::make_list();
    return unique_by(ev.arg_ref(0), ev.arg_text(1));
}

Value f_sort(Ev& ev) {
    if (!ev.need(2, "list, field [, desc]") || ev.arg_ref(0).tag != Value::kList) return Value::make_list();
    Value out = copy_list(ev.arg_ref(0));
    std::string name = ev.arg_text(1);
    bool desc = ev.argc() >= 3 && ev.arg_ref(2).truthy();
    std::stable_sort(out.list->begin(), out.list->end(),
                     [&](const Value& a, const Value& b) { return record_field_less(name, desc, a, b); });
    return out;
}

double field_number(const Value& e, const std::string& name) {
    const Value* f = field_in(e, name);
    return f ? f->to_number() : 0.0;
}

Value extreme_by(Ev& ev, bool largest) {
    const Value& a = ev.arg_ref(0);
    if (a.tag != Value::kList || a.items().empty()) return Value();
    std::string name = ev.arg_text(1);
    const auto& items = a.items();
    std::size_t best = 0;
    double best_n = field_number(items[0], name);
    for (std::size_t i = 1; i < items.size(); ++i) {
        double n = field_number(items[i], name);
        if (largest ? n > best_n : n < best_n) {
            best = i;
            best_n = n;
        }
    }
    return items[best];
}
Value f_min_by(Ev& ev) { return extreme_by(ev, false); }
Value f_max_by(Ev& ev) { return extreme_by(ev, true); }

Value total_by(Ev& ev, bool average) {
    const Value& a = ev.arg_ref(0);
    if (a.tag != Value::kList || a.items().empty()) return Value::make_number(0);
    std::string name = ev.arg_text(1);
    double total = 0;
    for (const Value& e : a.items()) total += field_number(e, name);
    return Value::make_number(average ? total / static_cast<double>(a.items().size()) : total);
}
Value f_sum_by(Ev& ev) { return total_by(ev, false); }
Value f_avg_by(Ev& ev) { return total_by(ev, true); }

Value f_group_by(Ev& ev) {
    Value out = Value::make_record();
    const Value& a = ev.arg_ref(0);
    if (a.tag != Value::kList) return out;
    std::string name = ev.arg_text(1);
    for (const Value& e : a.items()) {
        const Value* f = field_in(e, name);
        std::string key = f ? f->to_text() : "default";
        Value* group = nullptr;
        for (auto& [k, v] : *out.record) {
            if (k == key) {
                group = &v;
                break;
            }
        }
        if (!group) {
            out.record->emplace_back(key, Value::make_list());
            group = &out.record->back().second;
        }
        group->list->push_back(e);
    }
    return out;
}

// ------------------------------------------------------------- history

Value f_history(Ev& ev) {
    Value out = Value::make_record();
    bool can_undo = ev.impl && !ev.impl->undo.empty();
    bool can_redo = ev.impl && !ev.impl->redo.empty();
    out.set_field("can_undo", Value::make_bool(can_undo));
    out.set_field("can_redo", Value::make_bool(can_redo));
    out.set_field("depth", Value::make_number(ev.impl ? static_cast<double>(ev.impl->undo.size()) : 0.0));
    return out;
}

Value f_snapshot(Ev& ev) {
    take_checkpoint(ev, ev.arg_text(0));
    return Value::make_bool(true);
}

Value f_undo(Ev& ev) { return Value::make_bool(step_history(ev, true)); }
Value f_redo(Ev& ev) { return Value::make_bool(step_history(ev, false)); }

const BuiltinEntry kStore[] = {
        {"list", f_records},
        {"records", f_records},
        {"fetch", f_fetch},
        {"fetch_json", f_fetch_json},
        {"query", f_query},
        {"fetch_query", f_query},
        {"similar", f_similar},
        {"read_file", f_read_file},
        {"file_read", f_read_file},
        {"write_file", f_write_file},
        {"file_write", f_write_file},
        {"list_dir", f_list_dir},
        {"dir_list", f_list_dir},
        {"validate", f_validate},
        {"is_valid", f_is_valid},
        {"where", f_where},
        {"filter", f_where},
        {"find", f_find},
        {"unique", f_unique},
        {"latest", f_unique},
        {"sort", f_sort},
        {"min_by", f_min_by},
        {"max_by", f_max_by},
        {"sum_by", f_sum_by},
        {"avg_by", f_avg_by},
        {"group_by", f_group_by},
        {"history", f_history},
        {"snapshot", f_snapshot},
        {"history_snapshot", f_snapshot},
        {"undo", f_undo},
        {"history_undo", f_undo},
        {"revert", f_undo},
        {"redo", f_redo},
        {"history_redo", f_redo},
};

}  // namespace

BuiltinTable store_builtins() { return {kStore, sizeof kStore / sizeof kStore[0]}; }

Value unique_by(const Value& list, const std::string& field) {
    Value out = Value::make_list();
    TextMap<std::size_t> where;
    for (const Value& e : list.items()) {
        const Value* f = field_in(e, field);
        std::string key = f ? f->to_text() : std::string();
        auto [it, fresh] = where.emplace(std::move(key), out.list->size());
        if (fresh) {
            out.list->push_back(e);
            continue;
        }
        Value& kept = (*out.list)[it->second];
        const Value* t_new = field_in(e, "_t");
        const Value* t_old = field_in(kept, "_t");
        if (t_new && (!t_old || t_old->to_number() < t_new->to_number())) kept = e;
    }
    return out;
}

Value records_of_kind(Ev& ev, const std::string& kind) {
    if (!ev.impl) return Value::make_list();
    Runtime::Impl& s = *ev.impl;
    if (auto it = s.records_cache.find(kind); it != s.records_cache.end()) return copy_list(it->second);
    std::int64_t version = ev.host->store_version ? ev.host->store_version() : 0;
    if (version != 0) {
        auto it = s.versioned_cache.find(kind);
        if (it != s.versioned_cache.end() && it->second.first == version) {
            s.records_cache[kind] = it->second.second;
            return copy_list(it->second.second);
        }
    }
    Value list = Value::make_list();
    if (ev.host->store_list) {
        Value read = parse_value(ev.host->store_list(kind));
        if (read.tag == Value::kList) list = std::move(read);
    }
    if (auto key = s.unique_keys.find(kind); key != s.unique_keys.end() && list.size() > 0) {
        list = unique_by(list, key->second);
    }
    s.records_cache[kind] = list;
    if (version != 0) s.versioned_cache[kind] = {version, list};
    return copy_list(list);
}

void take_checkpoint(Ev& ev, const std::string& label) {
    if (!ev.impl || !ev.fields) return;
    Runtime::Impl& s = *ev.impl;
    if (s.undo.size() >= s.history_limit && !s.undo.empty()) s.undo.erase(s.undo.begin());
    push_snapshot(s, *ev.fields, s.undo, label);
    s.redo.clear();
}

bool step_history(Ev& ev, bool back) {
    if (!ev.impl || !ev.fields) return false;
    std::vector<Snapshot>& from = back ? ev.impl->undo : ev.impl->redo;
    std::vector<Snapshot>& to = back ? ev.impl->redo : ev.impl->undo;
    if (from.empty()) return false;
    push_snapshot(*ev.impl, *ev.fields, to, "");
    Snapshot taken = std::move(from.back());
    from.pop_back();
    ev.impl->states = std::move(taken.states);
    *ev.fields = std::move(taken.fields);
    ev.impl->layout_valid = 0;
    return true;
}

void push_snapshot(Runtime::Impl& s, const TextMap<std::string>& fields, std::vector<Snapshot>& to,
                   const std::string& label) {
    Snapshot snap;
    snap.label = label;
    snap.time = s.now;
    snap.states = s.states;
    snap.fields = fields;
    to.push_back(std::move(snap));
}

}  // namespace ovex::userland::face
