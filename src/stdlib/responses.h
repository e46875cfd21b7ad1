// The response maps route handlers answer with (res_json, res_text,
// res_html, res_download, res_error, res_redirect, res_sse) and the text of
// one server-sent event.
#pragma once

#include <string>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// Appends one event for the value: a map's id, event, retry and data lines,
// a string as its data, anything else as one data line; then the empty line.
void sse_event_text(const Value& v, std::string& out);
// The text with every CR and LF taken out.
std::string strip_line_breaks(const std::string& text);

void register_response_builtins(Vm& vm);

}  // namespace ovex::userland::velth
