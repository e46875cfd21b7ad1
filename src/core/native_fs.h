// Small helpers over std::filesystem shared by the file storages: UTF-8 text
// to and from native paths, and the kind of a path with links followed.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace ovex::userland::velth::native_fs {

// Paths are UTF-8 inside the system; the native form may be wide.
inline std::filesystem::path to_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string from_path(const std::filesystem::path& p) {
    std::u8string s = p.generic_u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

enum class Kind { missing, file, folder, other, error };

inline Kind kind_of(const std::filesystem::path& p) {
    std::error_code ec;
    auto st = std::filesystem::status(p, ec);
    if (st.type() == std::filesystem::file_type::not_found) return Kind::missing;
    if (ec) return Kind::error;
    switch (st.type()) {
        case std::filesystem::file_type::regular: return Kind::file;
        case std::filesystem::file_type::directory: return Kind::folder;
        default: return Kind::other;
    }
}

}  // namespace ovex::userland::velth::native_fs
