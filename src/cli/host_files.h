// The file storage of the command-line tool and the packed program: every
// operation goes straight to this machine's file system.
#pragma once

#include "core/files.h"

namespace velth_cli {

class HostFiles : public ovex::userland::velth::Files {
public:
    using FileStatus = ovex::userland::velth::FileStatus;
    using DirListEntry = ovex::userland::velth::DirListEntry;

    bool stat(const std::string& path, FileStatus& out, std::string& error) override;
    bool rename(const std::string& from, const std::string& to, std::string& error) override;
    bool read(const std::string& path, std::string& out, std::string& error) override;
    bool read_bytes(const std::string& path, std::vector<std::uint8_t>& out, std::string& error) override;
    bool write(const std::string& path, const std::string& data, bool append, std::string& error) override;
    bool write_checked(const std::string& path, const std::string& data, bool append, bool sync, std::string& error,
                       bool& denied) override;
    bool sync_folder_of(const std::string& path, std::string& error) override;
    bool replaced_file(const std::string& path, std::string& out, std::string& error) override;
    bool carry_access(const std::string& target, const std::string& temp, std::string& error,
                      bool& cannot_keep) override;
    bool list(const std::string& path, std::vector<DirListEntry>& out, std::string& error) override;
    bool remove(const std::string& path, std::string& error) override;
    bool exists(const std::string& path) override;
    bool is_dir(const std::string& path) override;
    bool absolute(const std::string& path, std::string& out, std::string& error) override;
};

// The process's one HostFiles, shared by every Vm and thread.
HostFiles& host_files();

}  // namespace velth_cli
