// The file storage of the command-line tool and the packed program: every
// operation goes straight to this machine's file system.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/files.h"

namespace velth_cli {

class HostFiles : public ovex::userland::velth::Files {
public:
    using FileStatus = ovex::userland::velth::FileStatus;
    using DirListEntry = ovex::userland::velth::DirListEntry;

    bool stat(const std::string& path, FileStatus& out, std::string& error) override;
    bool rename(const std::string& from, const std::string& to, std::string& error) override;
    bool rename_over(const std::string& from, const std::string& to, std::string& error, bool& in_use) override;
    bool read(const std::string& path, std::string& out, std::string& error) override;
    bool read_bytes(const std::string& path, std::vector<std::uint8_t>& out, std::string& error) override;
    bool read_range(const std::string& path, std::uint64_t offset, std::uint64_t length, std::string& out,
                    std::string& error) override;
    std::unique_ptr<ovex::userland::velth::FileReader> open_reader(const std::string& path,
                                                                  std::string& error) override;
    bool write(const std::string& path, const std::string& data, bool append, std::string& error) override;
    bool write_checked(const std::string& path, const std::string& data, bool append, bool sync, std::string& error,
                       bool& denied) override;
    bool sync_folder_of(const std::string& path, std::string& error) override;
    bool replaced_file(const std::string& path, std::string& out, std::string& error) override;
    bool carry_access(const std::string& target, const std::string& temp, std::string& error,
                      bool& cannot_keep) override;
    std::unique_ptr<ovex::userland::velth::StagedHold> hold_staged(const std::string& temp) override;
    bool list(const std::string& path, std::vector<DirListEntry>& out, std::string& error) override;
    bool remove(const std::string& path, std::string& error) override;
    bool exists(const std::string& path) override;
    bool make_dir(const std::string& path, bool recursive, std::string& error) override;
    bool remove_dir(const std::string& path, std::string& error) override;
    bool is_dir(const std::string& path) override;
    bool absolute(const std::string& path, std::string& out, std::string& error) override;
};

// Every file below `folder` (links to files followed, links to folders not
// walked into) whose own name `want` accepts, as `folder`, "/" and its path
// below. A folder that cannot be listed goes into `unlisted` as its path,
// ": " and the system's words, and the walk goes on with the rest.
void files_below(const std::string& folder, const std::function<bool(const std::string&)>& want,
                 std::vector<std::string>& out, std::vector<std::string>& unlisted);

// The process's one HostFiles, shared by every Vm and thread.
HostFiles& host_files();

}  // namespace velth_cli
