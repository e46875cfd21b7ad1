// Number text for the lexer: the platform's locale-free conversion.
#pragma once

#include <string>

#include "hal/number_text.h"

namespace ovex::userland::velth {

inline double text_to_double(const std::string& text) { return ovex::hal::parse_double(text.c_str(), nullptr); }

}  // namespace ovex::userland::velth
