// Running the program packed onto this executable, and the builtins through
// which it reads its own packed files.
#pragma once

#include <string>
#include <vector>

#include "cli/pack.h"

namespace ovex::userland::velth {
class Vm;
}

namespace velth_cli {

// Reads this executable and looks for a pack at its end (see find_pack).
bool load_own_pack(Pack& pack, std::string& error);

// Runs the pack's main module with all the words as `args`; the exit status.
int run_pack(const Pack& pack, const std::vector<std::string>& words);

// Makes the pack visible to a Vm: module source hook, bundle_file, bundle_files;
// the first pack also gives the windows their icons (.icon/<size>.png).
void install_bundle_builtins(ovex::userland::velth::Vm& vm, const Pack& pack);

// The process-wide switch for `native fn` modules.
void set_native_code_allowed(bool on);

}  // namespace velth_cli
