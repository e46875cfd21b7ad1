// One question at the user's console and the line typed in answer, with the
// echo turned off for secrets such as key passphrases.
#pragma once

#include <string>

#include "hal/result.h"

namespace ovex::hal {

// not-found "no console to ask" without a console; io-error "reading the
// console failed" when the read fails. The end of input gives what was read.
Result<std::string> console_prompt(const std::string& question, bool echo);

}  // namespace ovex::hal
