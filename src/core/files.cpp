#include "core/files.h"

#include <fstream>

#include "core/native_fs.h"

namespace ovex::userland::velth {

namespace fs = std::filesystem;
using native_fs::Kind;
using native_fs::kind_of;
using native_fs::to_path;

bool Files::read_range(const std::string& path, std::uint64_t offset, std::uint64_t length, std::string& out,
                       std::string& error) {
    fs::path p = to_path(path);
    std::ifstream in;
    // A folder opens on some systems but never reads; treat it as unopenable.
    if (kind_of(p) != Kind::folder) in.open(p, std::ios::binary);
    if (!in.is_open()) {
        Kind k = kind_of(p);
        error = (k == Kind::missing || k == Kind::error) ? "no such file" : "cannot open";
        return false;
    }
    in.seekg(0, std::ios::end);
    std::uint64_t size = static_cast<std::uint64_t>(in.tellg());
    out.clear();
    if (offset >= size) return true;
    std::uint64_t n = std::min(size - offset, length);
    out.resize(n);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(out.data(), static_cast<std::streamsize>(n));
    if (static_cast<std::uint64_t>(in.gcount()) != n) {
        out.clear();
        error = "read failed";
        return false;
    }
    return true;
}

bool Files::make_dir(const std::string& path, bool recursive, std::string& error) {
    fs::path p = to_path(path);
    if (kind_of(p) == Kind::folder) return true;
    std::error_code ec;
    bool made = recursive ? fs::create_directories(p, ec) : fs::create_directory(p, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    if (!made && kind_of(p) != Kind::folder) {
        error = "not made";
        return false;
    }
    return true;
}

bool Files::remove_dir(const std::string& path, std::string& error) {
    fs::path p = to_path(path);
    if (kind_of(p) != Kind::folder) {
        error = "no such directory";
        return false;
    }
    std::error_code ec;
    bool empty = fs::is_empty(p, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    if (!empty) {
        error = "not empty";
        return false;
    }
    bool removed = fs::remove(p, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    if (!removed) {
        error = "not removed";
        return false;
    }
    return true;
}

bool Files::write_private(const std::string& path, const std::string& data, std::string& error) {
    fs::path p = to_path(path);
    {
        std::ofstream touch(p, std::ios::binary | std::ios::trunc);
        if (!touch) {
            error = "cannot open for writing";
            return false;
        }
    }
    std::error_code ec;
    // Owner read and write only; on Windows this also clears the read-only mark.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    return write(path, data, false, error);
}

}  // namespace ovex::userland::velth
