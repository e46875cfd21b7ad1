#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "hal/file_access.h"

namespace ovex::hal {

Error find_link_end(const std::string& path, std::string& out) {
    std::string at = path;
    // The system gives up on a longer chain (ELOOP) too.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            out = at;
            return Error();
        }
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size());
        std::string next = n < 0 || static_cast<std::size_t>(n) >= buf.size()
                               ? std::string()
                               : std::string(buf.data(), static_cast<std::size_t>(n));
        if (next.empty()) {
            out = at;
            return Error();
        }
        // A relative link is read from the folder that holds it.
        if (next[0] != '/') {
            const std::size_t slash = at.rfind('/');
            if (slash != std::string::npos) next = at.substr(0, slash + 1) + next;
        }
        at = next;
    }
    out = path;
    return Error(error_kind::invalid, std::strerror(ELOOP));
}

std::string link_end_of(const std::string& path) {
    std::string out;
    find_link_end(path, out);
    return out;
}

namespace {

// Copies every extended attribute of `from` (the ACL is one) onto `to`;
// false when one cannot be read or set.
bool copy_attributes(const std::string& from, const std::string& to) {
    ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // a file system without them has none to lose
    if (size == 0) return true;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::listxattr(from.c_str(), names.data(), names.size());
    if (size < 0) return false;
    std::vector<char> value;
    for (ssize_t at = 0; at < size;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        const ssize_t n = ::getxattr(from.c_str(), name, nullptr, 0);
        if (n < 0) return false;
        value.resize(static_cast<std::size_t>(n) + 1);
        const ssize_t got = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (got < 0 || ::setxattr(to.c_str(), name, value.data(), static_cast<std::size_t>(got), 0) != 0)
            return false;
    }
    return true;
}

// Removes from `to` every extended attribute that `from` lacks: a new file
// takes the folder's default ACL, which would open it to accounts the old
// file kept out. False when one cannot be removed.
bool drop_attributes_missing_from(const std::string& from, const std::string& to) {
    ssize_t size = ::listxattr(to.c_str(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    if (size == 0) return true;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::listxattr(to.c_str(), names.data(), names.size());
    if (size < 0) return false;
    for (ssize_t at = 0; at < size;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        if (::getxattr(from.c_str(), name, nullptr, 0) >= 0) continue;
        if (errno != ENODATA && errno != ENOTSUP) return false;
        if (::removexattr(to.c_str(), name) != 0 && errno != ENODATA) return false;
    }
    return true;
}

}  // namespace

Error copy_file_access(const std::string& from, const std::string& to) {
    struct stat st{};
    if (::stat(from.c_str(), &st) != 0) return Error(error_kind::io_error, std::strerror(errno));
    // Owner first: a change of owner clears the set-id bits that the mode
    // then puts back. Only root may give a file away; anyone may give it a
    // group they belong to.
    struct stat mine{};
    if (::stat(to.c_str(), &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid)) {
        if (::chown(to.c_str(), st.st_uid, st.st_gid) != 0) (void)!::chown(to.c_str(), static_cast<uid_t>(-1), st.st_gid);
    }
    // What the folder gave the new file and the old one lacks goes before
    // the mode is set: removing an ACL leaves its mask in the group bits.
    if (!drop_attributes_missing_from(from, to))
        return Error(error_kind::unsupported, "the extended attributes cannot be kept");
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0) {
        const int e = errno;
        return Error(e == EPERM || e == EACCES ? error_kind::denied : error_kind::io_error, std::strerror(e));
    }
    // A new file that is not the old one's owner's, or lacks its ACL or
    // attributes, would hand the file to the writer or open it wider.
    if (::stat(to.c_str(), &mine) != 0 || mine.st_uid != st.st_uid || mine.st_gid != st.st_gid)
        return Error(error_kind::unsupported, "the owner and group cannot be kept");
    if (!copy_attributes(from, to)) return Error(error_kind::unsupported, "the extended attributes cannot be kept");
    return Error();
}

}  // namespace ovex::hal
