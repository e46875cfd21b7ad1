// The browser page of a ui.pane, shared by its HTML and JSON forms.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class FacePane;
class Vm;

// C's "%f": six decimals.
std::string format_6(double x);
// Seconds left before an expiry in milliseconds, 0 once it has passed.
double remaining_seconds(double expires_ms, double now_ms);
// What every page render does first: runs the view functions (results:
// view, header, footer, flyout) in web mode and starts a fresh action table.
bool begin_page(FacePane& pane, Vm& vm, Value results[4], std::string& err);

bool is_lazy_widget(const Value& v);
// One widget value, with its children, as the JSON the pane script builds
// from; false with err.
bool widget_json(FacePane& pane, const Value& value, std::string& out, std::string& err, int depth);
// A plain script value as JSON; functions are left out of maps, values
// nested past 32 levels become null.
void value_json(const Value& value, std::string& out, int depth);

// The pane services the web server calls for a ui.pane.
bool pane_act(Vm& vm, std::uint64_t pane, const std::string& action,
              const std::vector<std::pair<std::string, std::string>>& fields, std::string& err);
bool pane_open(Vm& vm, std::uint64_t pane, const std::string& query, std::string& err);

// ui.html(pane): the pane's page as HTML.
Value ui_html(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
