// Script logging: one line per call, stamped in UTC, as text or JSON.
#pragma once

#include <string>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// "debug" 0, "info" 1, "warn"/"warning" 2, "error" 3, in any case.
bool parse_log_level(const std::string& word, int& level);
// Writes one log line through the Vm's output when the level reaches its threshold.
void log_line(Vm& vm, int level, const std::string& message, const Value* fields);
void register_logging_builtins(Vm& vm);

}  // namespace ovex::userland::velth
