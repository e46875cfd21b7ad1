#include "cli/host_files.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string_view>

#include "core/native_fs.h"
#include "hal/file_access.h"
#include "hal/file_ops.h"
#include "hal/file_time.h"
#include "hal/self.h"

namespace velth_cli {

namespace fs = std::filesystem;
using ovex::userland::velth::native_fs::from_path;
using ovex::userland::velth::native_fs::Kind;
using ovex::userland::velth::native_fs::kind_of;
using ovex::userland::velth::native_fs::to_path;

namespace {

constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

std::uint64_t size_of(const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? kUnknownSize : static_cast<std::uint64_t>(n);
}

}  // namespace

bool HostFiles::stat(const std::string& path, FileStatus& out, std::string&) {
    fs::path p = to_path(path);
    Kind k = kind_of(p);
    if (k == Kind::missing || k == Kind::error) return false;
    out.dir = k == Kind::folder;
    out.size = out.dir ? 0 : size_of(p);
    // Asked of the system itself: the standard library's clock gives some
    // systems' times in whole seconds, and none before 1970.
    std::int64_t modified = 0;
    if (ovex::hal::file_modified_ms(path, modified)) out.modified = modified;
    std::error_code ec;
    auto perms = fs::status(p, ec).permissions();
    if (std::string_view(ovex::hal::os_name()) == "windows") {
        // Windows files carry only a read-only mark.
        bool read_only = !ec && (perms & fs::perms::owner_write) == fs::perms::none;
        out.mode = read_only ? 0555 : 0777;
    } else {
        out.mode = ec ? 0 : static_cast<std::uint32_t>(perms) & 07777;
    }
    return true;
}

bool HostFiles::rename(const std::string& from, const std::string& to, std::string& error) {
    const ovex::Error moved = ovex::hal::rename_replacing(from, to);
    if (!moved.kind) return true;
    if (moved.kind != ovex::error_kind::conflict) {
        error = moved.message;
        return false;
    }
    // Another volume: copy, then drop the original.
    fs::path a = to_path(from), b = to_path(to);
    std::error_code ec;
    fs::copy(a, b, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
    if (!ec) fs::remove_all(a, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

// Opens a file for reading, with the errors read and read_bytes share.
static bool open_to_read(const fs::path& p, std::ifstream& in, std::string& error) {
    if (kind_of(p) == Kind::folder) {
        error = "is a directory";
        return false;
    }
    in.open(p, std::ios::binary);
    if (!in) {
        Kind k = kind_of(p);
        error = (k == Kind::missing || k == Kind::error) ? "no such file" : "cannot open";
        return false;
    }
    return true;
}

bool HostFiles::read(const std::string& path, std::string& out, std::string& error) {
    std::ifstream in;
    if (!open_to_read(to_path(path), in, error)) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool HostFiles::read_bytes(const std::string& path, std::vector<std::uint8_t>& out, std::string& error) {
    std::ifstream in;
    if (!open_to_read(to_path(path), in, error)) return false;
    // Sized up front when the file can say how long it is; a pipe or a file
    // that changes meanwhile is read on to its end all the same.
    out.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size > 0) {
        in.seekg(0, std::ios::beg);
        out.resize(static_cast<std::size_t>(size));
        in.read(reinterpret_cast<char*>(out.data()), size);
        out.resize(static_cast<std::size_t>(in.gcount()));
    }
    in.clear();
    if (size <= 0) in.seekg(0, std::ios::beg);
    in.clear();
    char more[65536];
    while (in.read(more, sizeof more), in.gcount() > 0) out.insert(out.end(), more, more + in.gcount());
    return true;
}

bool HostFiles::write(const std::string& path, const std::string& data, bool append, std::string& error) {
    bool denied = false;
    return write_checked(path, data, append, false, error, denied);
}

bool HostFiles::write_checked(const std::string& path, const std::string& data, bool append, bool sync,
                              std::string& error, bool& denied) {
    denied = false;
    if (kind_of(to_path(path)) == Kind::folder) {
        error = "is a directory";
        return false;
    }
    const ovex::Error e = ovex::hal::write_file_bytes(path, data.data(), data.size(), append, sync);
    if (!e.kind) return true;
    denied = e.kind == ovex::error_kind::denied;
    error = e.message.empty() ? "write failed" : e.message;
    return false;
}

bool HostFiles::sync_folder_of(const std::string& path, std::string& error) {
    const ovex::Error e = ovex::hal::sync_folder_of(path);
    if (!e.kind) return true;
    error = e.message;
    return false;
}

bool HostFiles::replaced_file(const std::string& path, std::string& out, std::string& error) {
    const ovex::Error e = ovex::hal::find_link_end(path, out);
    if (!e.kind) return true;
    error = e.message;
    return false;
}

bool HostFiles::carry_access(const std::string& target, const std::string& temp, std::string& error,
                             bool& cannot_keep) {
    const ovex::Error e = ovex::hal::copy_file_access(target, temp);
    cannot_keep = e.kind == ovex::error_kind::unsupported;
    if (!e.kind) return true;
    error = e.message;
    return false;
}

bool HostFiles::list(const std::string& path, std::vector<DirListEntry>& out, std::string& error) {
    fs::path p = to_path(path.empty() ? std::string(".") : path);
    std::error_code ec;
    fs::directory_iterator it(p, ec), end;
    std::vector<DirListEntry> entries;
    for (; !ec && it != end; it.increment(ec)) {
        DirListEntry e;
        e.name = from_path(it->path().filename());
        e.dir = kind_of(it->path()) == Kind::folder;
        e.size = e.dir ? 0 : size_of(it->path());
        entries.push_back(std::move(e));
    }
    if (ec) {
        error = ec.message();
        return false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirListEntry& a, const DirListEntry& b) { return a.name < b.name; });
    out = std::move(entries);
    return true;
}

bool HostFiles::remove(const std::string& path, std::string& error) {
    fs::path p = to_path(path);
    if (kind_of(p) != Kind::file) {
        error = "no such file";
        return false;
    }
    std::error_code ec;
    if (fs::remove(p, ec)) return true;
    error = ec ? ec.message() : "not removed";
    return false;
}

bool HostFiles::exists(const std::string& path) { return kind_of(to_path(path)) == Kind::file; }

bool HostFiles::is_dir(const std::string& path) { return kind_of(to_path(path)) == Kind::folder; }

bool HostFiles::absolute(const std::string& path, std::string& out, std::string& error) {
    std::error_code ec;
    fs::path abs = fs::absolute(to_path(path), ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    out = from_path(abs.lexically_normal());
    return true;
}

HostFiles& host_files() {
    static HostFiles* files = new HostFiles();  // lives until the process ends
    return *files;
}

}  // namespace velth_cli
