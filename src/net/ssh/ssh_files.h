// ssh://<machine>/<path>: read-only files on another machine, read by short
// POSIX shell commands over the machine's shared SSH link.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"

namespace ovex::userland::velth {
class Vm;
}

namespace ovex::net {

bool is_ssh_path(const std::string& path);
bool ssh_files_allowed(userland::velth::Vm& vm, std::string& error);
// quoted is one shell word (or "$HOME" and a word) for the remote path.
bool split_ssh_path(const std::string& path, std::string& machine, std::string& quoted, std::string& error);
std::string shell_quote(const std::string& text);
bool ssh_read_file(const std::string& path, std::string& data, std::string& error);
// The file's bytes handed to the sink as they arrive; a false from the sink
// stops the read with the sink's error.
bool ssh_read_file_streamed(const std::string& path, const std::function<bool(std::string_view, std::string&)>& sink,
                            std::string& error);
bool ssh_list_dir(const std::string& path, std::vector<userland::velth::DirListEntry>& entries, std::string& error);
// False with an empty error when the path does not exist.
bool ssh_stat_file(const std::string& path, userland::velth::FileStatus& status, std::string& error);
// A stat line "size seconds hexmode" as the stat command prints it.
bool parse_stat_line(const std::string& out, userland::velth::FileStatus& status);
// Records "name\tsize\ttype\0" as the find command prints them, sorted by
// name.
std::vector<userland::velth::DirListEntry> parse_find_records(const std::string& out);

// Lets the core file builtins reach these helpers.
void install_ssh_files();

}  // namespace ovex::net
