// Path text in both separator styles: roots (a leading separator, a drive,
// a network share), components, joining and normal forms.
#pragma once

#include <cstddef>
#include <string>

namespace ovex::userland::velth {

class Vm;

// path_join, basename, dirname, extname and their aliases, path_normalize,
// mkdir, rmdir, is_dir, abspath.
void register_path_builtins(Vm& vm);

size_t path_root_length(const std::string& path);
std::string last_path_component(const std::string& path);
std::string parent_path(const std::string& path);
std::string path_extension(const std::string& path);
std::string normalize_path(const std::string& path);

}  // namespace ovex::userland::velth
