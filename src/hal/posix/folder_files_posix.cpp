#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hal/folder_files.h"
#include "hal/text.h"

namespace ovex::hal {

namespace {

PathFacts facts_of(const struct stat& st) {
    PathFacts f;
    f.kind = S_ISREG(st.st_mode) ? PathKind::file : S_ISDIR(st.st_mode) ? PathKind::folder : PathKind::other;
    f.size = f.kind == PathKind::folder ? 0 : static_cast<std::uint64_t>(st.st_size);
    f.mode = static_cast<std::uint32_t>(st.st_mode) & 07777;
    return f;
}

Error errno_error(int e) {
    return Error(e == ENOENT || e == ENOTDIR ? error_kind::not_found
                 : e == EACCES || e == EPERM ? error_kind::denied
                                             : error_kind::io_error,
                 std::strerror(e));
}

}  // namespace

std::string system_path_text(const std::string& path) { return path; }

std::filesystem::path stream_path(const std::string& path) { return std::filesystem::path(path); }

PathFacts path_facts(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) return facts_of(st);
    PathFacts f;
    f.kind = errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP ? PathKind::missing
                                                                                             : PathKind::error;
    return f;
}

Result<std::vector<FolderItem>> list_folder(const std::string& path) {
    const std::string folder = path.empty() ? std::string(".") : path;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec), end;
    std::vector<FolderItem> out;
    for (; !ec && it != end; it.increment(ec)) {
        FolderItem item;
        item.name = it->path().filename().string();
        std::error_code link_ec;
        item.link = it->is_symlink(link_ec);
        const PathFacts f = path_facts(it->path().string());
        item.kind = f.kind;
        item.size = f.size;
        out.push_back(std::move(item));
    }
    if (ec) return errno_error(ec.value());
    return out;
}

Error remove_file_at(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return Error();
    return errno_error(errno);
}

Error make_folder(const std::string& path, bool parents) {
    if (::mkdir(path.c_str(), 0777) == 0) return Error();
    int e = errno;
    if (e == EEXIST && path_facts(path).kind == PathKind::folder) return Error();
    if (parents && e == ENOENT) {
        std::size_t cut = path.find_last_of('/');
        while (cut != std::string::npos && cut > 0 && path[cut - 1] == '/') --cut;
        if (cut != std::string::npos && cut > 0) {
            if (Error up = make_folder(path.substr(0, cut), true); up.kind) return up;
            if (::mkdir(path.c_str(), 0777) == 0) return Error();
            e = errno;
            if (e == EEXIST && path_facts(path).kind == PathKind::folder) return Error();
        }
    }
    return errno_error(e);
}

Error remove_folder(const std::string& path) {
    if (::rmdir(path.c_str()) == 0) return Error();
    return errno_error(errno);
}

}  // namespace ovex::hal
