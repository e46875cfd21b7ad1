// The index of builtins in docs/builtins.md, made from the registrars the
// tool and a packed program run, so that it cannot drift from them.
#pragma once

#include <string>

namespace velth_guide {

// The whole text of docs/builtins.md. Fails (returns false, with the reason)
// when a registered builtin has no family here or a family here is no longer
// part of what a program gets.
bool builtins_index(std::string& text, std::string& error);

}  // namespace velth_guide
