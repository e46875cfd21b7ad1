// Constructors of the widgets that show something: texts, icons, tiles,
// tables, series, meters and bars, and ui.markdown_text.
#include <cmath>

#include "core/decimal/decimal.h"
#include "core/lang/builtin_args.h"
#include "text/markdown/markdown.h"
#include "ui/icons/icon_names.h"
#include "ui/pane_ui/widget_values.h"

namespace ovex::userland::velth {

namespace {

Value label_widget(const char* kind, const char* name, UiArgs& args, std::string& err) {
    Value opts = arg_at(args, 1);
    if (!want_opts_arg(opts, err, name)) return make_nil();
    Value w = make_widget(kind, opts);
    // A string label is shared as it is; other values get their display text.
    w.map_obj()->set("label", args[0].tag == ValueTag::String ? args[0] : make_string(args[0].to_text()));
    return w;
}

Value series_widget(const char* kind, const char* name, UiArgs& args, std::string& err) {
    if (!want_list_arg(args[0], err, name)) return make_nil();
    for (const Value& v : args[0].as_list()) {
        if (!v.is_nil() && !v.is_number()) {
            err = std::string(name) + "() wants a list of numbers, and one is a " + type_name(v.tag);
            return make_nil();
        }
    }
    Value opts = arg_at(args, 1);
    if (!want_opts_arg(opts, err, name)) return make_nil();
    Value w = make_widget(kind, opts);
    w.map_obj()->set("data", args[0]);
    return w;
}

Value meter_widget(const char* kind, const char* name, UiArgs& args, std::string& err) {
    if (!args[0].is_number()) {
        err = std::string(name) + "() wants a number";
        return make_nil();
    }
    Value opts = arg_at(args, 1);
    if (!want_opts_arg(opts, err, name)) return make_nil();
    Value w = make_widget(kind, opts);
    w.map_obj()->set("value", args[0]);
    return w;
}

double number_of(const Value& v) {
    switch (v.tag) {
        case ValueTag::Int: return static_cast<double>(v.as_int());
        case ValueTag::Real: return v.as_real();
        case ValueTag::Decimal: return decimal_to_real(v);
        default: return 0;
    }
}

}  // namespace

Value ui_text(Vm&, UiArgs& a, std::string& e) { return label_widget("text", "ui.text", a, e); }
Value ui_heading(Vm&, UiArgs& a, std::string& e) { return label_widget("heading", "ui.heading", a, e); }
Value ui_markdown(Vm&, UiArgs& a, std::string& e) { return label_widget("markdown", "ui.markdown", a, e); }
Value ui_badge(Vm&, UiArgs& a, std::string& e) { return label_widget("badge", "ui.badge", a, e); }

Value ui_icon(Vm&, UiArgs& args, std::string& err) {
    if (!want_string_arg(args[0], err, "ui.icon")) return make_nil();
    if (icon_id(args[0].as_string()) == 0) {
        err = "ui.icon(): no icon named \"" + args[0].as_string() + "\"";
        return make_nil();
    }
    Value opts = arg_at(args, 1);
    if (!want_opts_arg(opts, err, "ui.icon")) return make_nil();
    Value w = make_widget("icon", opts);
    w.map_obj()->set("label", args[0]);
    return w;
}

Value ui_tile(Vm&, UiArgs& args, std::string& err) {
    Value opts = arg_at(args, 2);
    if (!want_opts_arg(opts, err, "ui.tile")) return make_nil();
    Value w = make_widget("tile", opts);
    w.map_obj()->set("label", make_string(args[0].to_text()));
    w.map_obj()->set("value", args[1]);
    return w;
}

Value ui_table(Vm&, UiArgs& args, std::string& err) {
    if (!want_list_arg(args[0], err, "ui.table")) return make_nil();
    Value opts = arg_at(args, 1);
    if (!want_opts_arg(opts, err, "ui.table")) return make_nil();
    Value w = make_widget("table", opts);
    w.map_obj()->set("data", args[0]);
    return w;
}

Value ui_chart(Vm&, UiArgs& a, std::string& e) { return series_widget("chart", "ui.chart", a, e); }
Value ui_spark(Vm&, UiArgs& a, std::string& e) { return series_widget("sparkline", "ui.spark", a, e); }
Value ui_gauge(Vm&, UiArgs& a, std::string& e) { return meter_widget("gauge", "ui.gauge", a, e); }
Value ui_progress(Vm&, UiArgs& a, std::string& e) { return meter_widget("progress", "ui.progress", a, e); }
Value ui_ring(Vm&, UiArgs& a, std::string& e) { return meter_widget("ring", "ui.ring", a, e); }
Value ui_signal(Vm&, UiArgs& a, std::string& e) { return meter_widget("signal", "ui.signal", a, e); }

Value ui_bars(Vm&, UiArgs& args, std::string& err) {
    struct BarEntry {
        std::string label;
        double number = 0;
        Value text, accent;
    };
    std::vector<BarEntry> bars;
    if (const MapObj* m = as_map(args[0])) {
        for (const MapEntry& e : m->entries) bars.push_back({e.key, number_of(e.value), {}, {}});
    } else if (args[0].tag == ValueTag::List) {
        for (const Value& item : args[0].as_list()) {
            const std::vector<Value>& parts = item.as_list();
            if (item.tag != ValueTag::List || parts.size() < 2 || parts.size() > 4) {
                err = "ui.bars() wants [label, number] pairs (with a text and an accent after them, if "
                      "wanted) or a map";
                return make_nil();
            }
            if (!parts[1].is_number()) {
                err = "ui.bars(): \"" + parts[0].to_text() + "\" has a " + type_name(parts[1].tag) +
                      " where its number goes";
                return make_nil();
            }
            BarEntry b{parts[0].to_text(), number_of(parts[1]), {}, {}};
            if (parts.size() > 2) b.text = make_string(parts[2].to_text());
            if (parts.size() > 3) b.accent = make_string(parts[3].to_text());
            bars.push_back(std::move(b));
        }
    } else {
        err = std::string("ui.bars() wants a map or a list of pairs, got a ") + type_name(args[0].tag);
        return make_nil();
    }
    Value opts = arg_at(args, 1);
    if (!want_opts_arg(opts, err, "ui.bars")) return make_nil();
    double scale = 0;
    for (const BarEntry& b : bars) scale = std::max(scale, b.number);
    if (!(scale > 0)) scale = 1;
    const MapObj* o = as_map(opts);
    std::vector<Value> gauges;
    gauges.reserve(bars.size());
    for (const BarEntry& b : bars) {
        Value go = make_map_value();
        MapObj* g = go.map_obj();
        g->set("label", make_string(b.label));
        g->set("max", make_real(scale));
        if (o)
            for (const char* key : {"accent", "prefix", "suffix"})
                if (const Value* v = o->find(key)) g->set(key, *v);
        if (!b.text.is_nil()) g->set("text", b.text);
        if (!b.accent.is_nil()) g->set("accent", b.accent);
        Value gauge = make_widget("gauge", go);
        const double nearest = std::round(b.number);
        // Whole amounts read back as ints, so a bar of 3 shows "3", not "3.0".
        const bool whole = std::fabs(b.number - nearest) <= 1e-9 && std::fabs(nearest) < 9e15;
        gauge.map_obj()->set("value", whole ? make_int(static_cast<int64_t>(nearest)) : make_real(b.number));
        gauges.push_back(std::move(gauge));
    }
    int64_t gap = 10;
    if (o) {
        if (const Value* v = o->find("gap")) {
            switch (v->tag) {
                case ValueTag::Int: gap = v->as_int(); break;
                case ValueTag::Real: gap = v->to_int(); break;
                case ValueTag::Decimal: gap = decimal_to_int(*v); break;
                default: gap = 0;
            }
        }
    }
    Value co = make_map_value();
    co.map_obj()->set("gap", make_int(gap));
    Value column = make_widget("column", co);
    column.map_obj()->set("children", make_list(std::move(gauges)));
    return column;
}

Value ui_markdown_text(Vm&, UiArgs& args, std::string&) {
    return make_string(markup::markdown_to_text(markup::parse_markdown(args[0].to_text())));
}

}  // namespace ovex::userland::velth
