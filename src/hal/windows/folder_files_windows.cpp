/*
 * Turns UTF-8 paths into wide ones that the system accepts at great length, then describes, lists,
 * creates and removes files and folders with them. Paths go through wide_path first, which returns
 * them as they stand or, from 248 characters up, in the long form. Links are described by what
 * they lead to: path_facts and list_folder both hand reparse points to followed. When a call fails
 * its code is read at once, and missing_code decides whether the outcome counts as absent.
 */
#include <windows.h>

#include "hal/folder_files.h"
#include "hal/text.h"
#include "hal/windows/wide_path_windows.h"

namespace ovex::hal {

namespace {

// CreateDirectoryW's limit (MAX_PATH less room for an 8.3 name), the lowest
// of the calls' limits; a path this long or longer goes in its "\\?\" form.
constexpr std::size_t kLongFrom = MAX_PATH - 12;

std::wstring to_wide(const std::string& s) {
    // wchar_t is 16 bits wide on Windows, so the UTF-16 units are copied one for one, surrogate
    // pairs included.
    const std::u16string u = utf8_to_utf16(s);
    return std::wstring(u.begin(), u.end());
}

// A search limited to position 0 can match only at the start, so the rest of the string is not
// scanned.
bool starts_with(const std::wstring& s, const wchar_t* head) { return s.rfind(head, 0) == 0; }

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:\..." or "\\server\..." and the like: the system would not resolve it
// against the working folder.
bool fully_qualified(const std::wstring& w) {
    if (w.size() >= 3 && w[1] == L':' && is_sep(w[2])) return true;
    return w.size() >= 2 && is_sep(w[0]) && is_sep(w[1]);
}

std::wstring full_path_of(const std::wstring& w) {
    std::wstring full(w.size() + MAX_PATH, L'\0');
    for (;;) {
        // On success n is the length without the terminator; when the buffer is too small it is
        // the size needed with it. So n >= full.size() means try again with n. It loops because
        // the working folder may change between calls.
        const DWORD n = GetFullPathNameW(w.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return {};
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        full.assign(n, L'\0');
    }
}

std::string narrow(const wchar_t* s) { return utf16_to_utf8(reinterpret_cast<const char16_t*>(s)); }

bool missing_code(DWORD e) {
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME ||
           e == ERROR_BAD_NETPATH || e == ERROR_BAD_NET_NAME || e == ERROR_INVALID_DRIVE ||
           e == ERROR_NOT_READY || e == ERROR_DIRECTORY;
}

std::uint64_t size_of(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

PathKind kind_of_attributes(DWORD a) { return (a & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::folder : PathKind::file; }

// What a link leads to, through the system's own following of it.
PathFacts followed(const std::wstring& w) {
    PathFacts f;
    // Without FILE_FLAG_OPEN_REPARSE_POINT the open goes through the link to its target, and
    // FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened at all.
    HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A link whose target is gone is missing; one that cannot be opened for another reason is
        // other.
        f.kind = missing_code(GetLastError()) ? PathKind::missing : PathKind::other;
        return f;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        CloseHandle(h);
        f.kind = PathKind::other;
        return f;
    }
    CloseHandle(h);
    f.kind = kind_of_attributes(info.dwFileAttributes);
    f.size = f.kind == PathKind::folder ? 0 : size_of(info.nFileSizeHigh, info.nFileSizeLow);
    f.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0555 : 0777;
    return f;
}

Error system_error(DWORD e) {
    return Error(missing_code(e) ? error_kind::not_found
                 : e == ERROR_ACCESS_DENIED ? error_kind::denied
                                            : error_kind::io_error,
                 error_code_text(e));
}

}  // namespace

std::wstring wide_path(const std::string& path) {
    std::wstring w = to_wide(path);
    if (w.empty() || starts_with(w, L"\\\\?\\") || starts_with(w, L"\\\\.\\") || starts_with(w, L"\\??\\")) return w;
    // A short path that the system resolves against the working folder is
    // measured in its full form; a fully written one is long as it stands.
    if (fully_qualified(w) && w.size() < kLongFrom) return w;
    const std::wstring full = full_path_of(w);
    // A failed full_path_of gives an empty string, which also ends here: the path goes on
    // unchanged and the caller's own system call reports the error.
    if (full.size() < kLongFrom) return w;
    if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) return full;
    // The long form turns off the system's own clean-up of "." and "/", so it is built from the
    // resolved path. "\\server\share\a" loses its two leading backslashes and becomes
    // "\\?\UNC\server\share\a".
    if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\') return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() > 2 && full[1] == L':') return L"\\\\?\\" + full;
    return w;
}

std::string system_path_text(const std::string& path) { return narrow(wide_path(path).c_str()); }

std::filesystem::path stream_path(const std::string& path) { return std::filesystem::path(wide_path(path)); }

PathFacts path_facts(const std::string& path) {
    const std::wstring w = wide_path(path);
    PathFacts f;
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &a)) {
        const DWORD e = GetLastError();
        f.kind = missing_code(e) ? PathKind::missing : PathKind::error;
        return f;
    }
    // The attributes read here are the link's own, so its target has to be asked separately.
    if (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return followed(w);
    f.kind = kind_of_attributes(a.dwFileAttributes);
    f.size = f.kind == PathKind::folder ? 0 : size_of(a.nFileSizeHigh, a.nFileSizeLow);
    f.mode = (a.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0555 : 0777;
    return f;
}

Result<std::vector<FolderItem>> list_folder(const std::string& path) {
    const std::string folder = path.empty() ? std::string(".") : path;
    // The folder is never empty here, which base.back() below depends on.
    std::wstring base = wide_path(folder);
    // "C:" alone is that drive's current folder: "C:*", not its root.
    const bool ends_open = is_sep(base.back()) || (base.size() == 2 && base[1] == L':');
    const std::wstring pattern = base + (ends_open ? L"*" : L"\\*");
    WIN32_FIND_DATAW fd{};
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    std::vector<FolderItem> out;
    if (h == INVALID_HANDLE_VALUE) {
        // Saved before path_facts runs, since its system calls can replace the last error.
        const DWORD e = GetLastError();
        // A drive's empty root has not even "." and "..".
        if (e == ERROR_FILE_NOT_FOUND && path_facts(folder).kind == PathKind::folder) return out;
        return system_error(e);
    }
    const std::wstring joined = ends_open ? base : base + L"\\";
    for (;;) {
        const std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..") {
            FolderItem item;
            item.name = narrow(fd.cFileName);
            item.link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (item.link) {
                // Adding the name can push a short folder path over the limit, so the joined path
                // goes through wide_path again.
                const PathFacts f = followed(wide_path(narrow((joined + name).c_str())));
                item.kind = f.kind;
                item.size = f.size;
            } else {
                item.kind = kind_of_attributes(fd.dwFileAttributes);
                item.size = item.kind == PathKind::folder ? 0 : size_of(fd.nFileSizeHigh, fd.nFileSizeLow);
            }
            out.push_back(std::move(item));
        }
        if (!FindNextFileW(h, &fd)) {
            // Read before FindClose can change it. Any code but ERROR_NO_MORE_FILES drops the
            // items gathered so far and returns an error.
            const DWORD e = GetLastError();
            FindClose(h);
            if (e == ERROR_NO_MORE_FILES) return out;
            return system_error(e);
        }
    }
}

Error remove_file_at(const std::string& path) {
    if (DeleteFileW(wide_path(path).c_str())) return Error();
    return system_error(GetLastError());
}

Error make_folder(const std::string& path, bool parents) {
    if (CreateDirectoryW(wide_path(path).c_str(), nullptr)) return Error();
    DWORD e = GetLastError();
    // A folder that is already there counts as made; a file of that name does not.
    if (e == ERROR_ALREADY_EXISTS && path_facts(path).kind == PathKind::folder) return Error();
    if (parents && e == ERROR_PATH_NOT_FOUND) {
        std::size_t cut = path.find_last_of("/\\");
        while (cut != std::string::npos && cut > 0 && (path[cut - 1] == '/' || path[cut - 1] == '\\')) --cut;
        // Making "a/b/c" with nothing there recurses to "a/b", then "a", and creates them on the
        // way back. The recursion stops at a bare name, a leading separator or a drive such as
        // "C:", and the system's error then stands.
        if (cut != std::string::npos && cut > 0 && !(cut == 2 && path[1] == ':')) {
            if (Error up = make_folder(path.substr(0, cut), true); up.kind) return up;
            if (CreateDirectoryW(wide_path(path).c_str(), nullptr)) return Error();
            e = GetLastError();
            if (e == ERROR_ALREADY_EXISTS && path_facts(path).kind == PathKind::folder) return Error();
        }
    }
    return system_error(e);
}

Error remove_folder(const std::string& path) {
    if (RemoveDirectoryW(wide_path(path).c_str())) return Error();
    return system_error(GetLastError());
}

}  // namespace ovex::hal
