// Files on another machine (ssh:// paths). The file builtins sit below the
// network code, so the SSH client installs these entries when a program is
// given the network builtins; until then none are set.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"

namespace ovex::userland::velth {

class Vm;

struct RemoteFiles {
    // False with the error set when this Vm may not reach other machines.
    bool (*allowed)(Vm& vm, std::string& error) = nullptr;
    bool (*read)(const std::string& path, std::string& data, std::string& error) = nullptr;
    // The file's bytes handed to `sink` as they arrive, for copies that must
    // not hold a whole file; a false from the sink stops the read, its error kept.
    bool (*read_streamed)(const std::string& path, const std::function<bool(std::string_view, std::string&)>& sink,
                          std::string& error) = nullptr;
    bool (*list)(const std::string& path, std::vector<DirListEntry>& entries, std::string& error) = nullptr;
    // False with an empty error when the path does not exist.
    bool (*stat)(const std::string& path, FileStatus& status, std::string& error) = nullptr;
};

void install_remote_files(const RemoteFiles& entries);
// Null until installed.
const RemoteFiles* remote_files();

}  // namespace ovex::userland::velth
