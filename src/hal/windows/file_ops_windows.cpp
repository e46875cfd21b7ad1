#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <new>
#include <vector>

#include "hal/file_ops.h"
#include "hal/stop_cleanup.h"
#include "hal/text.h"
#include "hal/windows/wide_path_windows.h"

namespace ovex::hal {
namespace {

std::wstring wide(const std::string& s) { return wide_path(s); }

Error last_error(const char* what) {
    DWORD e = GetLastError();
    ErrorKind kind = (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) ? error_kind::conflict
                     : (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) ? error_kind::not_found
                     : (e == ERROR_ACCESS_DENIED || e == ERROR_WRITE_PROTECT) ? error_kind::denied
                                                                             : error_kind::io_error;
    return Error(kind, std::string(what) + " (" + std::to_string(e) + ")");
}

class WinNewFile final : public NewFile {
public:
    explicit WinNewFile(HANDLE h) : h_(h) {}
    ~WinNewFile() override {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    bool write(const std::uint8_t* bytes, std::size_t count) override {
        while (ok_ && count > 0) {
            DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count), done = 0;
            if (!WriteFile(h_, bytes, chunk, &done, nullptr) || done == 0) {
                const DWORD e = GetLastError();
                full_ = e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL;
                ok_ = false;
                break;
            }
            bytes += done;
            count -= done;
        }
        return ok_;
    }
    bool close() override {
        if (h_ == INVALID_HANDLE_VALUE) return ok_;
        if (!CloseHandle(h_)) {
            const DWORD e = GetLastError();
            if (ok_) full_ = e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL;
            ok_ = false;
        }
        h_ = INVALID_HANDLE_VALUE;
        return ok_;
    }
    bool disk_full() const override { return full_; }

private:
    HANDLE h_;
    bool ok_ = true, full_ = false;
};

}  // namespace

Result<std::unique_ptr<NewFile>> create_new_file(const std::string& path) {
    wait_out_a_stop();
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error("cannot create");
    return std::unique_ptr<NewFile>(std::make_unique<WinNewFile>(h));
}

Error move_file_no_replace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes it fail.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_COPY_ALLOWED)) return {};
    return last_error("cannot rename");
}

namespace {

Error system_error(DWORD e) {
    ErrorKind kind = (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)     ? error_kind::not_found
                     : e == ERROR_ACCESS_DENIED                                   ? error_kind::denied
                     : (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL)      ? error_kind::exhausted
                     : e == ERROR_NOT_SAME_DEVICE                                 ? error_kind::conflict
                                                                                  : error_kind::io_error;
    return Error(kind, error_code_text(e));
}

}  // namespace

namespace {

// Writes all `count` bytes where the handle stands; 0, or the system's error.
DWORD write_all(HANDLE h, const char* bytes, std::size_t count) {
    while (count > 0) {
        DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count), done = 0;
        if (!WriteFile(h, bytes, chunk, &done, nullptr) || done == 0) {
            const DWORD e = GetLastError();
            return e ? e : ERROR_DISK_FULL;
        }
        bytes += done;
        count -= done;
    }
    return 0;
}

// The same at `offset` of a disk file.
DWORD write_at(HANDLE h, const char* bytes, std::size_t count, std::uint64_t offset) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) return GetLastError();
    return write_all(h, bytes, count);
}

void cut_to(HANDLE h, std::uint64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) SetEndOfFile(h);
}

// The old bytes a write in place goes over, kept to put back should the
// write fail, read through a second handle on the same file (the writer's
// is write-only). False, with `failure`, when there is no memory for them;
// true with none kept where the file cannot be read by this process.
bool keep_old_bytes(HANDLE h, std::size_t keep, std::vector<char>& kept, DWORD& failure) {
    if (keep == 0) return true;
    HANDLE in = ReOpenFile(h, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (in == INVALID_HANDLE_VALUE) return true;
    try {
        kept.resize(keep);
    } catch (const std::bad_alloc&) {
        CloseHandle(in);
        failure = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    std::size_t at = 0;
    while (at < keep) {
        DWORD chunk = keep - at > (1u << 30) ? (1u << 30) : static_cast<DWORD>(keep - at), got = 0;
        if (!ReadFile(in, kept.data() + at, chunk, &got, nullptr) || got == 0) break;
        at += got;
    }
    kept.resize(at);
    CloseHandle(in);
    return true;
}

// A disk file written in place (from its start, not emptied) keeps every
// old byte until the new ones are all on the disk. Setting the end of the
// file reserves nothing on a file system that lengthens a file without
// blocks (Wine on ext4, a share served from one), so the part of the new
// bytes past the old end is written first: that takes the room, and a full
// disk refuses it with the old file whole. Only then are the old bytes
// written over; should that still fail, they and the old length go back.
DWORD write_in_place(HANDLE h, const char* bytes, std::size_t count) {
    LARGE_INTEGER size;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) return write_all(h, bytes, count);
    const std::uint64_t old_size = static_cast<std::uint64_t>(size.QuadPart);
    const std::size_t overlap = old_size < count ? static_cast<std::size_t>(old_size) : count;
    std::vector<char> kept;
    DWORD failure = 0;
    if (!keep_old_bytes(h, overlap, kept, failure)) return failure;
    if (count > overlap) {
        failure = write_at(h, bytes + overlap, count - overlap, overlap);
        if (failure) {
            cut_to(h, old_size);
            return failure;
        }
    }
    failure = write_at(h, bytes, overlap, 0);
    if (failure) {
        if (!kept.empty()) write_at(h, kept.data(), kept.size(), 0);
        cut_to(h, old_size);
        return failure;
    }
    // The old file's bytes past the new end go.
    if (old_size > count) {
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(count);
        if (!SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return GetLastError();
    }
    return 0;
}

}  // namespace

Error write_file_bytes(const std::string& path, const char* bytes, std::size_t count, bool append, bool sync) {
    // A stop has removed the staged copies; a copy written a piece at a
    // time would make its copy again with the next piece.
    wait_out_a_stop();
    // Opened without emptying: see write_in_place.
    HANDLE h = CreateFileW(wide(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return system_error(GetLastError());
    DWORD failure = append ? write_all(h, bytes, count) : write_in_place(h, bytes, count);
    // A flush that fails means the bytes may never reach the disk; a
    // device or pipe has nothing to flush and refuses the call (NUL with
    // "Access denied" on some systems), so only a disk file is asked.
    if (!failure && sync && GetFileType(h) == FILE_TYPE_DISK && !FlushFileBuffers(h)) {
        const DWORD e = GetLastError();
        if (e != ERROR_INVALID_FUNCTION && e != ERROR_INVALID_HANDLE) failure = e;
    }
    if (!CloseHandle(h) && !failure) failure = GetLastError();
    if (failure) return system_error(failure);
    return {};
}

Error rename_replacing(const std::string& from, const std::string& to) {
    const std::wstring a = wide(from), b = wide(to);
    // A folder is moved, never put in another's place.
    const DWORD attributes = GetFileAttributesW(a.c_str());
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (MoveFileExW(a.c_str(), b.c_str(), (folder ? 0 : MOVEFILE_REPLACE_EXISTING) | MOVEFILE_WRITE_THROUGH))
        return {};
    const DWORD e = GetLastError();
    // A file that another program holds open (a viewer, a reader sharing
    // everything) cannot be replaced while it does; a read-only one or a
    // folder is refused for what it is.
    const DWORD target = GetFileAttributesW(b.c_str());
    if (!folder && (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION) &&
        target != INVALID_FILE_ATTRIBUTES && !(target & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        return Error(error_kind::busy, error_code_text(e));
    return system_error(e);
}

Error sync_folder_of(const std::string&) { return {}; }

std::string user_home_folder() {
    auto get = [](const wchar_t* name, std::string& out) {
        wchar_t buffer[32768];
        DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
        if (n == 0 || n >= 32768) return false;
        out = utf16_to_utf8(std::u16string(buffer, buffer + n));
        return true;
    };
    std::string user, profile, pub;
    bool has_user = get(L"USERNAME", user), has_profile = get(L"USERPROFILE", profile);
    // The system account's own profile is no one's home: show the public one.
    if (has_user && has_profile && !(!user.empty() && user.back() == '$') &&
        !(profile.size() >= 13 && profile.find("systemprofile") != std::string::npos))
        return profile;
    if (get(L"PUBLIC", pub)) return pub;
    return "C:\\Users\\Public";
}

std::string account_name() {
    wchar_t buffer[257];
    DWORD n = 257;
    if (!GetUserNameW(buffer, &n) || n == 0) return {};
    return utf16_to_utf8(std::u16string(buffer, buffer + n - 1));
}

std::string account_home() {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(L"USERPROFILE", buffer, 32768);
    if (n == 0 || n >= 32768) return {};
    return utf16_to_utf8(std::u16string(buffer, buffer + n));
}

std::vector<std::string> drive_roots() {
    std::vector<std::string> out;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string root = std::string(1, letter) + ":\\";
        std::error_code ec;
        auto st = std::filesystem::status(std::filesystem::path(wide(root)), ec);
        if (ec || st.type() == std::filesystem::file_type::not_found ||
            st.type() == std::filesystem::file_type::none)
            continue;
        out.push_back(root);
    }
    return out;
}

}  // namespace ovex::hal
