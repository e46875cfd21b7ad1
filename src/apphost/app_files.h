// The file view of a hosted app: its own files from the bundle (read only)
// over its data folder, where it reads and writes freely. Disk paths stay
// inside the data folder: the store beside it holds every app's secrets and
// the host's keys.
#pragma once

#include <string>
#include <string_view>

#include "apphost/bundle.h"
#include "core/files.h"
#include "hal/platform_host.h"

namespace ovex::apps {

inline constexpr const char* kOutsideDataFolder = "outside this app's data folder";

class AppFiles final : public userland::velth::Files {
public:
    // `bundle` is not owned: the instance that holds this view holds it.
    AppFiles(hal::PlatformHost& host, const Bundle* bundle, std::string data_dir)
        : host_(host), bundle_(bundle), data_dir_(std::move(data_dir)) {}

    // The disk path for an app's path, or false when outside_reason refuses
    // the path.
    bool resolve(const std::string& path, std::string& out) const;

    bool stat(const std::string& path, userland::velth::FileStatus& out, std::string& error) override;
    bool rename(const std::string& from, const std::string& to, std::string& error) override;
    bool read(const std::string& path, std::string& out, std::string& error) override;
    bool read_range(const std::string& path, std::uint64_t offset, std::uint64_t length, std::string& out,
                    std::string& error) override;
    bool write(const std::string& path, const std::string& data, bool append, std::string& error) override;
    bool list(const std::string& path, std::vector<userland::velth::DirListEntry>& out,
              std::string& error) override;
    bool remove(const std::string& path, std::string& error) override;
    bool exists(const std::string& path) override;
    bool make_dir(const std::string& path, bool recursive, std::string& error) override;
    bool remove_dir(const std::string& path, std::string& error) override;
    bool is_dir(const std::string& path) override;
    bool write_private(const std::string& path, const std::string& data, std::string& error) override;
    bool absolute(const std::string& path, std::string& out, std::string& error) override;

private:
    const std::string* bundle_file(const std::string& path) const;
    // resolve() with outside_reason's words as the error.
    bool checked(const std::string& path, std::string& out, std::string& error) const;
    // checked() and a data folder, for the operations that write.
    bool disk_path(const std::string& path, std::string& out, std::string& error) const;

    hal::PlatformHost& host_;
    const Bundle* bundle_;
    std::string data_dir_;
};

// Why a path would not stay inside the folder it is joined to, or empty
// when it does: an absolute path, a drive, ".." past the top, a Windows
// device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with
// any extension, in any folder part), a ":" (a file stream), a \\.\ or
// \\?\ path, or a NUL byte. Each part is read as Windows reads it, trailing
// dots and blanks dropped (".. " climbs).
std::string outside_reason(const std::string& path);
// True when outside_reason has nothing against the path.
bool stays_inside(const std::string& path);
// The device a file name reaches on Windows, or empty: the part before the
// first dot with its trailing blanks dropped ("nul .txt" is NUL), any case.
// A name like that opens the device in every folder. Read so on every build.
std::string_view windows_device_of(std::string_view name);

}  // namespace ovex::apps
