// Widget values: the plain maps a pane's view returns, the checks every
// constructor shares, and the constructors of the ui module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;
using UiArgs = std::vector<Value>;

// ---- shared by every constructor ----
// The i-th argument, or nil when fewer were given.
Value arg_at(const UiArgs& args, size_t i);
// Nil or a map; otherwise "<name>() wants its options as a map, got a <type>".
bool want_opts_arg(const Value& v, std::string& err, const char* name);
// {"widget": kind, "opts": the options map itself, or a new one}.
Value make_widget(const char* kind, const Value& opts);
// A list whose every element is a map holding "widget".
bool want_widget_list_arg(const Value& v, std::string& err, const char* name);
bool is_callable_value(const Value& v);
MapObj* as_map(const Value& v);
// Whether a text may stand as a button's link.
bool is_allowed_link(const std::string& text);

// ---- accent colours ----
bool parse_colour_arg(std::string& err, const char* name, const Value& v, uint32_t& out);
bool parse_accent(const Value& v, uint32_t& light, uint32_t& dark, std::string& err,
                  const char* name);

// ---- plot shapes ----
bool plot_shapes(const Value& shapes, std::string& out, std::string& err);

// ---- constructors ----
Value ui_column(Vm&, UiArgs&, std::string&);
Value ui_row(Vm&, UiArgs&, std::string&);
Value ui_grid(Vm&, UiArgs&, std::string&);
Value ui_card(Vm&, UiArgs&, std::string&);
Value ui_flyout(Vm&, UiArgs&, std::string&);
Value ui_divider(Vm&, UiArgs&, std::string&);
Value ui_no_view(Vm&, UiArgs&, std::string&);

Value ui_button(Vm&, UiArgs&, std::string&);
Value ui_field(Vm&, UiArgs&, std::string&);
Value ui_editable(Vm&, UiArgs&, std::string&);
Value ui_file(Vm&, UiArgs&, std::string&);
Value ui_switch(Vm&, UiArgs&, std::string&);
Value ui_checkbox(Vm&, UiArgs&, std::string&);
Value ui_slider(Vm&, UiArgs&, std::string&);
Value ui_select(Vm&, UiArgs&, std::string&);
Value ui_menu(Vm&, UiArgs&, std::string&);
Value ui_tabs(Vm&, UiArgs&, std::string&);
Value ui_date_picker(Vm&, UiArgs&, std::string&);
Value ui_lazy(Vm&, UiArgs&, std::string&);

Value ui_text(Vm&, UiArgs&, std::string&);
Value ui_heading(Vm&, UiArgs&, std::string&);
Value ui_markdown(Vm&, UiArgs&, std::string&);
Value ui_badge(Vm&, UiArgs&, std::string&);
Value ui_icon(Vm&, UiArgs&, std::string&);
Value ui_tile(Vm&, UiArgs&, std::string&);
Value ui_table(Vm&, UiArgs&, std::string&);
Value ui_chart(Vm&, UiArgs&, std::string&);
Value ui_spark(Vm&, UiArgs&, std::string&);
Value ui_gauge(Vm&, UiArgs&, std::string&);
Value ui_progress(Vm&, UiArgs&, std::string&);
Value ui_ring(Vm&, UiArgs&, std::string&);
Value ui_signal(Vm&, UiArgs&, std::string&);
Value ui_bars(Vm&, UiArgs&, std::string&);
Value ui_markdown_text(Vm&, UiArgs&, std::string&);

Value ui_photo(Vm&, UiArgs&, std::string&);
Value ui_canvas(Vm&, UiArgs&, std::string&);
Value ui_plot(Vm&, UiArgs&, std::string&);

}  // namespace ovex::userland::velth
