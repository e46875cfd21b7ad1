// Modules: import, module_file and hot reload, and the path and namespace
// rules they share.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ovex::userland::velth {

class Vm;
struct FnObj;

// Drops "." and empty segments, folds "name/..", keeps a leading "/".
std::string normalize_module_path(const std::string& path);

// The names a module defines at its top level (DEFGLOBAL operands).
void module_defined_names(const FnObj& top, std::set<std::string>& names);
// The aliases of every import("x", "alias") in the tree of functions.
void add_alias_import_names(const FnObj& top, std::set<std::string>& names);
// Source names, nested function names and (with a namespace) the global
// names of a module's function tree. `builtins`, when given, gets each
// builtin the renaming looked for and whether the Vm had it.
void namespace_module(Vm& vm, FnObj& top, const std::string& ns, const std::set<std::string>& names,
                      const std::string& path, std::vector<std::pair<std::string, bool>>* builtins = nullptr);
// A fresh copy of a compiled function and every plain function it holds.
std::shared_ptr<FnObj> copy_function_tree(const FnObj& fn);

void register_module_builtins(Vm& vm);  // import, module_file
void register_reload_builtin(Vm& vm);   // reload

}  // namespace ovex::userland::velth
