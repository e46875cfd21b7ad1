#include <windows.h>

#include "hal/file_lock.h"
#include "hal/text.h"
#include "hal/windows/wide_path_windows.h"

namespace ovex::hal {

namespace {

// The system lets go of a byte-range lock when its handle closes, also when
// the holder's process ends however it ends.
class WinFileLock final : public FileLock {
public:
    explicit WinFileLock(HANDLE h) : h_(h) {}
    ~WinFileLock() override { CloseHandle(h_); }

private:
    HANDLE h_;
};

std::wstring wide(const std::string& s) { return wide_path(s); }

ErrorKind kind_of_code(DWORD e) {
    if (e == ERROR_ACCESS_DENIED || e == ERROR_WRITE_PROTECT) return error_kind::denied;
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return error_kind::not_found;
    if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL) return error_kind::exhausted;
    return error_kind::io_error;
}

}  // namespace

namespace detail {

Result<std::unique_ptr<FileLock>> try_lock_file(const std::string& lock_path, bool& busy) {
    busy = false;
    // Shared for every use: the lock is the byte range, not the open file,
    // and read access is enough to take it.
    HANDLE h = CreateFileW(wide(lock_path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        return Error(kind_of_code(e), "cannot open the lock " + lock_path + ": " + error_code_text(e));
    }
    OVERLAPPED at{};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return std::unique_ptr<FileLock>(new WinFileLock(h));
    const DWORD e = GetLastError();
    CloseHandle(h);
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_SHARING_VIOLATION || e == ERROR_IO_PENDING) {
        busy = true;
        return std::unique_ptr<FileLock>();
    }
    return Error(kind_of_code(e), "cannot lock " + lock_path + ": " + error_code_text(e));
}

}  // namespace detail

}  // namespace ovex::hal
