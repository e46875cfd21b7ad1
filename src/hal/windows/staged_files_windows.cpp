#include <windows.h>

#include "hal/staged_files.h"
#include "hal/windows/wide_path_windows.h"

namespace ovex::hal {

namespace {

// An open handle that reads: a clean-up, which opens the copy sharing
// nothing, is refused while it is open. It shares everything itself, so
// the writer still writes and renames the copy.
class StagedHold final : public FileLock {
public:
    explicit StagedHold(HANDLE h) : h_(h) {}
    ~StagedHold() override { CloseHandle(h_); }

private:
    HANDLE h_;
};

}  // namespace

std::unique_ptr<FileLock> hold_staged(const std::string& path) {
    HANDLE h = CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<StagedHold>(h);
}

bool remove_unheld_staged(const std::string& path) {
    // Sharing nothing: refused while any writer has the copy open.
    HANDLE h = CreateFileW(wide_path(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool removed = false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        FILE_DISPOSITION_INFO gone{};
        gone.DeleteFile = TRUE;
        removed = SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) != 0;
    }
    CloseHandle(h);
    return removed;
}

}  // namespace ovex::hal
